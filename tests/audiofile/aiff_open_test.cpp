// AIFF, AIFC and AU files through the audio file object: the description an
// open gives, the kind their content says whatever their name, the PCM
// ReadFileSample hands out (ffmpeg's decode, bit for bit, for PCM and
// G.711), the seeks, and hostile files that fail cleanly.
#include "media.h"
#include "probe.h"
#include "support.h"

#include "containers/aiff_chunks.h"
#include "support/byte_image.h"
#include "support/media_tools.h"

#include <gtest/gtest.h>

namespace {

using namespace audiotest;

constexpr HRESULT kFileFormatError = HRESULT(0x80040304);

// The sine of the audio file tests, in an AIFF-family container.
std::string Made(const std::string& name, int rate, int channels, const std::string& codec)
{
    const std::string muxer = name.ends_with(".au") ? "au" : "aiff";
    return Generated(name, rate, channels, 0.5, "-c:a " + codec + " -f " + muxer);
}

std::string SoxMade(const std::string& name, const std::string& options)
{
    return Media(name, "sox -n -r 44100 -c 2 " + options + " OUT synth 0.5 sine 440 sine 660");
}

struct Opened {
    LONG kind = 0, rate = 0, channels = 0, sampleSize = 0, tag = 0, align = 0, bitrate = 0;
    int64_t samples = 0, duration = 0, size = 0;
    std::u16string format;
};

Opened Describe(vek::RorizIzud3* audio)
{
    Opened d;
    Var kind;
    vek::Bstr name(SysAllocString(u"FileKind"));
    audio->GetAdditionalParam(name.Get(), &kind.v);
    d.kind = kind.v.vt == VT_I4 ? kind.v.lVal : -1;
    vek::StreamInfo& info = audio->Stream();
    d.rate = info.SampleRate;
    d.channels = info.Channels;
    d.sampleSize = info.SampleSize;
    d.tag = info.FormatTag;
    d.align = info.BlockAlign;
    d.bitrate = LONG(info.Bitrate);
    d.samples = info.Samples;
    d.duration = info.Duration;
    d.size = info.Size;
    d.format = std::u16string(info.FormatString.View());
    return d;
}

class AiffOpenTest : public ::testing::Test {
protected:
    void SetUp() override { audio = NewAudioFile(); }
    HRESULT Open(const std::string& path) { return audio->OpenFile(Name(path).Get()); }
    vekcom::ComPtr<vek::RorizIzud3> audio;
};

struct FileCase {
    const char* name;
    std::string path;
    LONG kind;
    const char16_t* format;  // how the format string begins
    LONG tag;
    LONG sampleSize;
    LONG align;
    // ffmpeg's decode the PCM must equal, in this raw format, exactly
    // (otherwise within 1 of its 16-bit decode).
    const char* pcm;
};

std::vector<FileCase> FileCases()
{
    return {
        {"aiff8", Made("s8.aiff", 22050, 1, "pcm_s8"), 23, u"AIFC: PCM: 22050 Hz,  Mono, 176.40 kbps; 8 bits, ", 1, 8,
         1, "u8"},
        {"aiff16", Made("s16.aiff", 44100, 2, "pcm_s16be"), 23,
         u"AIFC: PCM: 44100 Hz,  Stereo, 1411.20 kbps; 16 bits, ", 1, 16, 4, "s16le"},
        {"aiff24", Made("s24.aiff", 48000, 2, "pcm_s24be"), 23, u"AIFC: PCM: 48000 Hz,  Stereo", 1, 24, 6, "s24le"},
        {"aiff32", Made("s32.aiff", 44100, 1, "pcm_s32be"), 23, u"AIFC: PCM: 44100 Hz,  Mono", 1, 32, 4, "s32le"},
        {"aifcSowt", Made("sowt.aifc", 22050, 2, "pcm_s16le"), 23, u"AIFC: PCM: 22050 Hz", 1, 16, 4, "s16le"},
        {"aifcALaw", Made("alaw.aifc", 8000, 1, "pcm_alaw"), 23, u"AIFC: CCITT A-law 2:1 8000 Hz,  Mono, 64.00 kbps; ",
         6, 16, 1, "s16le"},
        {"aifcMuLaw", Made("ulaw.aifc", 8000, 2, "pcm_mulaw"), 23, u"AIFC: CCITT u-law 2:1 8000 Hz,  Stereo", 7, 16, 2,
         "s16le"},
        {"aifcIma4", Made("ima4.aifc", 22050, 2, "adpcm_ima_qt"), 23, u"AIFC: IMA ADPCM 4:1 (QT) 22050 Hz,  Stereo",
         3017, 16, 68, "s16le"},
        {"aifcFloat", Made("f32.aifc", 44100, 2, "pcm_f32be"), 23, u"AIFC: 44100 Hz,  Stereo, 2822.40 kbps; ", 3, 16, 8,
         nullptr},
        {"soxAiffWithComment", SoxMade("sox16.aiff", "-b 16 -e signed"), 23, u"AIFC: PCM: 44100 Hz", 1, 16, 4, "s16le"},
        {"soxAifcDouble", SoxMade("sox64.aifc", "-b 64 -e floating-point"), 23, u"AIFC: 44100 Hz", 3, 16, 16, nullptr},
        {"au8", Made("s8.au", 8000, 1, "pcm_s8"), 24, u"AU: PCM: 8000 Hz,  Mono, 64.00 kbps; 8 bits, ", 1, 8, 1, "u8"},
        {"au16", Made("s16.au", 44100, 2, "pcm_s16be"), 24, u"AU: PCM: 44100 Hz,  Stereo", 1, 16, 4, "s16le"},
        {"au24", Made("s24.au", 48000, 1, "pcm_s24be"), 24, u"AU: PCM: 48000 Hz", 1, 24, 3, "s24le"},
        {"auMuLaw", Made("ulaw.au", 8000, 1, "pcm_mulaw"), 24, u"AU: CCITT u-law 2:1 8000 Hz", 7, 16, 1, "s16le"},
        {"auALaw", Made("alaw.au", 8000, 2, "pcm_alaw"), 24, u"AU: CCITT A-law 2:1 8000 Hz", 6, 16, 2, "s16le"},
        {"auFloat", Made("f32.au", 22050, 1, "pcm_f32be"), 24, u"AU: 22050 Hz,  Mono", 3, 16, 4, nullptr},
        {"soxAuWithAnnotation", SoxMade("sox16.au", "-b 16 -e signed"), 24, u"AU: PCM: 44100 Hz", 1, 16, 4, "s16le"},
    };
}

TEST_F(AiffOpenTest, FilesAreDescribedFromTheirHeaders)
{
    for (const FileCase& c : FileCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Open(c.path), S_OK);
        const Opened d = Describe(audio.Get());
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.format.substr(0, std::u16string_view(c.format).size()), c.format)
            << std::string(d.format.begin(), d.format.end());
        EXPECT_EQ(d.tag, c.tag);
        EXPECT_EQ(d.sampleSize, c.sampleSize);
        EXPECT_EQ(d.align, c.align);
        const auto probe = Ffprobe(c.path);
        EXPECT_EQ(d.rate, ProbeNumber(probe, "sample_rate"));
        EXPECT_EQ(d.channels, ProbeNumber(probe, "channels"));
        EXPECT_EQ(audio->Access(), vek::access::Aiff);
        LONG status = 0;
        audio->get_Status(&status);
        EXPECT_EQ(status, 1);
        if (c.tag == 3017) {
            // Packets of 64 frames: the count comes from the byte rate.
            EXPECT_NEAR(double(d.samples), double(ProbeNumber(probe, "duration_ts")), 64.0);
            continue;
        }
        EXPECT_EQ(d.samples, ProbeNumber(probe, "duration_ts"));
        EXPECT_EQ(d.duration, d.samples * 1000 / d.rate);
        EXPECT_EQ(d.size, d.samples * d.align);
    }
}

TEST_F(AiffOpenTest, PcmIsFfmpegsDecode)
{
    for (const FileCase& c : FileCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Open(c.path), S_OK);
        std::vector<uint8_t> head;
        // An odd request, so that blocks split across calls.
        const std::vector<uint8_t> pcm = ReadAllPcm(audio.Get(), 777, &head);
        ASSERT_GE(head.size(), 18u);
        EXPECT_EQ(head[0] | (head[1] << 8), 1);  // PCM
        if (c.pcm) {
            const vektest::PcmDecode decode = vektest::DecodeToPcm(c.path, {.format = c.pcm});
            ASSERT_TRUE(decode.ran) << decode.errors;
            EXPECT_EQ(pcm.size(), decode.pcm.size());
            EXPECT_TRUE(pcm == decode.pcm);
        } else {
            // Floats become 16-bit PCM, rounded as the converter rounds.
            const std::vector<uint8_t> expected = FfmpegPcm16(c.path);
            ASSERT_EQ(pcm.size(), expected.size());
            int largest = 0;
            for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
                const int a = int16_t(pcm[i] | (pcm[i + 1] << 8)), b = int16_t(expected[i] | (expected[i + 1] << 8));
                largest = std::max(largest, std::abs(a - b));
            }
            EXPECT_LE(largest, 1);
        }
    }
}

// ReadFile hands out the stored bytes, PCM in WAVE order.
TEST_F(AiffOpenTest, StoredBytesOfPcmAreInWaveOrder)
{
    const std::string path = Made("s24.aiff", 48000, 2, "pcm_s24be");
    ASSERT_EQ(Open(path), S_OK);
    std::vector<uint8_t> stored;
    for (int guard = 0; guard < 1000; ++guard) {
        SAFEARRAY* array = nullptr;
        ASSERT_EQ(audio->ReadFile(10001, &array), S_OK);
        const std::vector<uint8_t> bytes = Take(array);
        ASSERT_GE(bytes.size(), 18u);
        if (bytes.size() == 18) break;
        EXPECT_EQ((bytes.size() - 18) % 3, 0u);  // whole samples
        stored.insert(stored.end(), bytes.begin() + 18, bytes.end());
    }
    EXPECT_TRUE(stored == vektest::DecodeToPcm(path, {.format = "s24le"}).pcm);
}

TEST_F(AiffOpenTest, SeeksLandOnTheFrameAskedFor)
{
    const std::string path = Made("s16.aiff", 44100, 2, "pcm_s16be");
    const std::vector<uint8_t> all = FfmpegPcm16(path);
    ASSERT_EQ(Open(path), S_OK);
    Var at;
    ASSERT_EQ(audio->SeekFile(I4(1001), 3, &at.v), S_OK);
    EXPECT_EQ(at.v.vt, VT_I4);
    EXPECT_EQ(at.v.lVal, 1000);
    for (const int64_t frame : {int64_t(12345), int64_t(0), int64_t(21950), int64_t(1)}) {
        SCOPED_TRACE(frame);
        Var reached;
        ASSERT_EQ(audio->SeekFileToSample(I8(frame), 3, &reached.v), S_OK);
        EXPECT_EQ(Quantity(reached.v), frame);
        SAFEARRAY* array = nullptr;
        ASSERT_EQ(audio->ReadFileSample(100, &array), S_OK);
        const std::vector<uint8_t> bytes = Take(array);
        ASSERT_EQ(bytes.size(), 18u + 400);
        EXPECT_TRUE(std::vector<uint8_t>(bytes.begin() + 18, bytes.end()) == Slice(all, size_t(frame) * 4, 400));
    }
    Var ms;
    ASSERT_EQ(audio->SeekFileToMs(I4(250), 3, &ms.v), S_OK);
    EXPECT_EQ(Quantity(ms.v), 250);
    EXPECT_EQ(audio->Stream().Position, 11025 * 4);
}

// A known type without a format record opens described as nothing; its
// stored bytes are still handed out as the file holds them.
TEST_F(AiffOpenTest, TypesWithoutARecordOpenDescribedAsNothing)
{
    std::vector<uint8_t> file = ReadFileBytes(Made("sowt.aifc", 22050, 2, "pcm_s16le"));
    const auto type = std::search(file.begin(), file.end(), std::begin("sowt"), std::begin("sowt") + 4);
    ASSERT_NE(type, file.end());
    std::copy_n("ACE2", 4, type);
    ASSERT_EQ(Open(WriteFileBytes("ace2.aifc", file)), S_OK);
    const Opened d = Describe(audio.Get());
    EXPECT_EQ(d.kind, 23);
    EXPECT_EQ(d.tag, 0);
    EXPECT_EQ(d.rate, 0);
    EXPECT_EQ(d.format, u"AIFC:  Channels 0 ( ), ");
    SAFEARRAY* array = nullptr;
    ASSERT_EQ(audio->ReadFile(1000, &array), S_OK);
    const std::vector<uint8_t> bytes = Take(array);
    ASSERT_EQ(bytes.size(), 18u + 1000);
    // ffmpeg's AIFC head: FORM, FVER, COMM of 24 bytes, the SSND head.
    EXPECT_TRUE(std::vector<uint8_t>(bytes.begin() + 18, bytes.end()) == Slice(file, 12 + 12 + 32 + 16, 1000));
}

// Content outranks the name.
TEST_F(AiffOpenTest, ContentGivesTheKindWhateverTheName)
{
    const std::vector<uint8_t> au = ReadFileBytes(Made("s16.au", 44100, 2, "pcm_s16be"));
    const std::vector<uint8_t> aiff = ReadFileBytes(Made("s16.aiff", 44100, 2, "pcm_s16be"));
    struct Case {
        const char* name;
        const std::vector<uint8_t>& bytes;
        LONG kind;
        const char16_t* prefix;
    };
    for (const Case& c : {Case{"au-named.aiff", au, 24, u"AU: "}, Case{"aiff-named.au", aiff, 23, u"AIFC: "},
                          Case{"aiff-named.wav", aiff, 23, u"AIFC: "}, Case{"aiff-named.mp3", aiff, 23, u"AIFC: "},
                          Case{"au-named.raw", au, 24, u"AU: "}, Case{"au-without-extension", au, 24, u"AU: "}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Open(WriteFileBytes(c.name, c.bytes)), S_OK);
        const Opened d = Describe(audio.Get());
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.format.substr(0, 4), std::u16string(c.prefix).substr(0, 4));
        EXPECT_EQ(d.rate, 44100);
        EXPECT_EQ(d.channels, 2);
    }
}

// Files whose header no reader can trust fail with ErrorCode 4 and leave the
// object closed: no overrun, no division by zero, no allocation from a size.
TEST_F(AiffOpenTest, HostileFilesFailCleanly)
{
    const std::vector<uint8_t> good = ReadFileBytes(Made("s16.aiff", 44100, 2, "pcm_s16be"));
    ASSERT_GT(good.size(), 54u);
    auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        std::vector<uint8_t> file = good;
        std::copy(bytes.begin(), bytes.end(), file.begin() + ptrdiff_t(at));
        return file;
    };
    // ffmpeg's plain AIFF: COMM at 12 (channels at 20, rate at 28), SSND at 38.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"zero channels", patched(20, {0, 0})},
        {"rate 0", patched(28, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"rate NaN", patched(28, {0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 1})},
        {"rate infinite", patched(28, {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0})},
        {"rate 2^32", patched(28, {0x40, 0x1F, 0x80, 0, 0, 0, 0, 0, 0, 0})},
        {"sample size 0", patched(26, {0, 0})},
        {"COMM larger than the FORM", patched(16, {0x7F, 0xFF, 0xFF, 0xF0})},
        {"SSND offset past its chunk", patched(46, {0x7F, 0xFF, 0xFF, 0xF0})},
        {"header cut off", std::vector<uint8_t>(good.begin(), good.begin() + 30)},
        {"AU header size past the file",
         vektest::ByteImage().Be32(0x2E736E64).Be32(0x7FFFFFFF).Be32(0).Be32(3).Be32(8000).Be32(1).Fill(64, 0).bytes},
        {"AU without channels",
         vektest::ByteImage().Be32(0x2E736E64).Be32(24).Be32(0).Be32(3).Be32(8000).Be32(0).Fill(64, 0).bytes},
        {"noise", std::vector<uint8_t>(4096, 0x33)},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        for (const char* name : {"hostile.aiff", "hostile.au"}) {
            ASSERT_EQ(Open(Pcm16Stereo()), S_OK);
            EXPECT_EQ(Open(WriteFileBytes(name, bytes)), kFileFormatError);
            EXPECT_EQ(TakeErrorText(), u"File format error.");
            LONG status = -1;
            audio->get_Status(&status);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(audio->Stream().SampleRate, 0);
            SAFEARRAY* array = nullptr;
            EXPECT_EQ(audio->ReadFile(10, &array), S_OK);
            EXPECT_EQ(Take(array).size(), 0u);
        }
    }
}

}  // namespace
