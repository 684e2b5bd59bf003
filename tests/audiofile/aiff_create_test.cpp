// Creating AIFC and AU files: a real signal copied through CreateFile,
// WriteFile and CloseFile in each format the two layouts hold; every file
// read by ffprobe, decoded by ffmpeg and opened again by the library; the
// formats the layouts cannot hold refused at the first write.
#include "media.h"
#include "probe.h"

#include "support/media_tools.h"

#include <functional>

namespace {

using namespace audiotest;

constexpr HRESULT kAudioFormatUnsupported = HRESULT(0x80040306);
constexpr int64_t kSourceFrames = 88200;  // 2 s at 44100 Hz

using Select = std::function<HRESULT(vek::RorizIzud3*)>;

struct Copied {
    HRESULT created = E_FAIL;
    HRESULT closed = E_FAIL;
    std::vector<HRESULT> writes;
    std::u16string format;  // the format string after the create
};

// Reads source as PCM in blocks of one second and writes every block into
// `out`, created with conversion into the output chosen.
Copied Copy(vek::RorizIzud3* writer, const std::string& source, const std::string& out)
{
    Copied result;
    auto reader = NewAudioFile();
    if (reader->OpenFile(Name(source).Get()) != S_OK) return result;
    result.created = writer->CreateFile(Name(out).Get(), 1000);
    if (result.created != S_OK) return result;
    result.format = std::u16string(writer->Stream().FormatString.View());
    for (int guard = 0; guard < 1000; ++guard) {
        SAFEARRAY* block = nullptr;
        if (reader->ReadFileSample(44100, &block) != S_OK || !block) break;
        result.writes.push_back(writer->WriteFile(block));
        SafeArrayDestroy(block);
    }
    result.closed = writer->CloseFile();
    return result;
}

std::vector<uint8_t> Pcm16Of(const std::string& path) { return FfmpegPcm16(path); }

int LargestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    int largest = 0;
    for (size_t i = 0; i + 1 < std::min(a.size(), b.size()); i += 2)
        largest = std::max(largest, std::abs(int16_t(a[i] | (a[i + 1] << 8)) - int16_t(b[i] | (b[i + 1] << 8))));
    return largest;
}

class AiffCreateTest : public ::testing::Test {
protected:
    void SetUp() override { audio = NewAudioFile(); }
    std::string Out(const std::string& name) { return Scratch() + "/created-" + name; }
    vekcom::ComPtr<vek::RorizIzud3> audio;
};

struct CreateCase {
    const char* name;
    const char* file;
    Select select;
    const char* codec;              // ffprobe's codec_name
    int tolerance;                  // of ffmpeg's 16-bit decode against the source
    const char16_t* start;          // how the format string begins after the create
    const char* encoder = nullptr;  // ffmpeg's encoder that makes the same bytes
};

TEST_F(AiffCreateTest, WrittenFilesAreReadByTheToolsAndTheLibrary)
{
    const std::string source = SweepWave();
    const std::vector<uint8_t> original = Pcm16Of(source);
    auto pcm = [](LONG bits) { return [bits](vek::RorizIzud3* a) { return a->SetFormatPCM(44100, 2, bits, 0); }; };
    const CreateCase cases[] = {
        {"aiff16", "pcm16.aiff", pcm(16), "pcm_s16be", 0, u"AIFC: PCM: 44100 Hz,  Stereo"},
        {"aif24", "pcm24.aif", pcm(24), "pcm_s24be", 0, u"AIFC: PCM: 44100 Hz"},
        {"aifc32", "pcm32.aifc", pcm(32), "pcm_s32be", 0, u"AIFC: PCM: 44100 Hz"},
        {"aiff8", "pcm8.aiff", pcm(8), "pcm_s8", 256, u"AIFC: PCM: 44100 Hz"},
        {"aifcALaw", "alaw.aifc", [](vek::RorizIzud3* a) { return a->SetFormatALAW(44100, 2); }, "pcm_alaw", 1024,
         u"AIFC: CCITT A-law 2:1 44100 Hz", "pcm_alaw"},
        {"aifcMuLaw", "ulaw.aifc", [](vek::RorizIzud3* a) { return a->SetFormatCompressedAIFC(1, 44100, 2); },
         "pcm_mulaw", 1024, u"AIFC: CCITT u-law 2:1 44100 Hz", "pcm_mulaw"},
        {"aifcIma4", "ima4.aifc", [](vek::RorizIzud3* a) { return a->SetFormatCompressedAIFC(3, 44100, 2); },
         "adpcm_ima_qt", 16384, u"AIFC: IMA ADPCM 4:1 (QT) 44100 Hz", "adpcm_ima_qt"},
        {"aifcUncompressed", "uncompressed.aifc",
         [](vek::RorizIzud3* a) { return a->SetFormatUncompressedAIFC(44100, 2, 16, 0, 0); }, "pcm_s16be", 0,
         u"AIFC: PCM: 44100 Hz"},
        {"au16", "pcm16.au", pcm(16), "pcm_s16be", 0, u"AU: PCM: 44100 Hz,  Stereo"},
        {"au24", "pcm24.au", pcm(24), "pcm_s24be", 0, u"AU: PCM: 44100 Hz"},
        {"au8", "pcm8.au", pcm(8), "pcm_s8", 256, u"AU: PCM: 44100 Hz"},
        {"auMuLaw", "ulaw.au", [](vek::RorizIzud3* a) { return a->SetFormatULAW(44100, 2); }, "pcm_mulaw", 1024,
         u"AU: CCITT u-law 2:1 44100 Hz", "pcm_mulaw"},
        {"auALaw", "alaw.au", [](vek::RorizIzud3* a) { return a->SetFormatCompressedAIFC(0, 44100, 2); }, "pcm_alaw",
         1024, u"AU: CCITT A-law 2:1 44100 Hz", "pcm_alaw"},
    };
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.select(audio.Get()), S_OK);
        const std::string out = Out(c.file);
        const Copied copied = Copy(audio.Get(), source, out);
        ASSERT_EQ(copied.created, S_OK);
        EXPECT_EQ(copied.closed, S_OK);
        for (HRESULT hr : copied.writes)
            EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(copied.format.substr(0, std::u16string_view(c.start).size()), c.start)
            << std::string(copied.format.begin(), copied.format.end());

        const auto probe = Ffprobe(out);
        EXPECT_EQ(probe.count("codec_name") ? probe.at("codec_name") : "", c.codec);
        EXPECT_EQ(ProbeNumber(probe, "sample_rate"), 44100);
        EXPECT_EQ(ProbeNumber(probe, "channels"), 2);
        const std::vector<uint8_t> decoded = Pcm16Of(out);
        if (std::string(c.codec) == "adpcm_ima_qt") {
            // Whole packets of 64 frames: the last one padded.
            EXPECT_EQ(decoded.size(), size_t((kSourceFrames + 63) / 64 * 64 * 4));
        } else {
            EXPECT_EQ(decoded.size(), original.size());
            EXPECT_EQ(ProbeNumber(probe, "duration_ts"), kSourceFrames);
        }
        EXPECT_LE(LargestDifference(decoded, original), c.tolerance);
        if (c.tolerance == 0) EXPECT_TRUE(decoded == original);
        if (c.encoder) {
            // The same bytes as ffmpeg's encoder makes of the source.
            const std::vector<std::string> audioOnly{"-map", "0:a"};
            const vektest::PcmDecode stored =
                vektest::DecodeToPcm(out, {.format = "data", .codec = "copy", .outputArgs = audioOnly});
            const vektest::PcmDecode reference =
                vektest::DecodeToPcm(source, {.format = "data", .codec = c.encoder, .outputArgs = audioOnly});
            ASSERT_TRUE(stored.ran && reference.ran) << stored.errors << reference.errors;
            EXPECT_TRUE(stored.pcm == reference.pcm);
        }

        // The library opens it again and decodes it as ffmpeg does.
        auto reader = NewAudioFile();
        ASSERT_EQ(reader->OpenFile(Name(out).Get()), S_OK);
        EXPECT_EQ(reader->Stream().SampleRate, 44100);
        EXPECT_EQ(reader->Stream().Channels, 2);
        vek::Bstr rate16(SysAllocString(u"AudioArraySampleSize"));
        VARIANT sixteen = I4(16);
        vek::Bstr enable(SysAllocString(u"AudioArrayEnabled"));
        VARIANT on = I4(1);
        reader->SetAdditionalParam(enable.Get(), on);
        reader->SetAdditionalParam(rate16.Get(), sixteen);
        const std::vector<uint8_t> again = ReadAllPcm(reader.Get(), 44100);
        if (std::string(c.codec) == "pcm_s8" || std::string(c.codec) == "pcm_s24be" ||
            std::string(c.codec) == "pcm_s32be")
            EXPECT_LE(LargestDifference(again, decoded), 1);
        else
            EXPECT_TRUE(again == decoded);
    }
}

// The header says the sizes once the file is closed: the sample-frame
// count, the SSND and FORM sizes, the AU data size.
TEST_F(AiffCreateTest, SizesAreWrittenAtClose)
{
    ASSERT_EQ(audio->SetFormatPCM(44100, 2, 16, 0), S_OK);
    const std::string aifc = Out("sizes.aifc");
    ASSERT_EQ(Copy(audio.Get(), SweepWave(), aifc).closed, S_OK);
    const std::vector<uint8_t> bytes = ReadFileBytes(aifc);
    auto be32 = [&](size_t at) {
        return uint32_t(bytes.at(at)) << 24 | uint32_t(bytes.at(at + 1)) << 16 | uint32_t(bytes.at(at + 2)) << 8 |
               uint32_t(bytes.at(at + 3));
    };
    ASSERT_EQ(bytes.size(), 86u + kSourceFrames * 4);
    EXPECT_EQ(be32(4), bytes.size() - 8);
    EXPECT_EQ(be32(34), uint32_t(kSourceFrames));
    EXPECT_EQ(be32(74), uint32_t(kSourceFrames * 4 + 8));

    const std::string au = Out("sizes.au");
    ASSERT_EQ(Copy(audio.Get(), SweepWave(), au).closed, S_OK);
    const std::vector<uint8_t> auBytes = ReadFileBytes(au);
    ASSERT_EQ(auBytes.size(), 32u + kSourceFrames * 4);
    EXPECT_EQ(auBytes[8] << 24 | auBytes[9] << 16 | auBytes[10] << 8 | auBytes[11], kSourceFrames * 4);
}

// A format neither layout holds is refused at the first write, which
// writes nothing; the file closes as an empty one.
TEST_F(AiffCreateTest, FormatsALayoutCannotHoldAreRefused)
{
    struct Case {
        const char* file;
        Select select;
    };
    for (const Case& c : {Case{"mp3.aiff", [](vek::RorizIzud3* a) { return a->SetFormatMP3(44100, 128, 2); }},
                          Case{"gsm.au", [](vek::RorizIzud3* a) { return a->SetFormatGSM(8000); }},
                          Case{"ima.au", [](vek::RorizIzud3* a) { return a->SetFormatIMAADPCM(44100, 2, 1); }},
                          Case{"msadpcm.aifc", [](vek::RorizIzud3* a) { return a->SetFormatMSADPCM(44100, 2); }}}) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(c.select(audio.Get()), S_OK);
        const std::string out = Out(c.file);
        const Copied copied = Copy(audio.Get(), SweepWave(), out);
        ASSERT_EQ(copied.created, S_OK);
        ASSERT_FALSE(copied.writes.empty());
        EXPECT_EQ(copied.writes.front(), kAudioFormatUnsupported);
        EXPECT_EQ(FileSize(out), 0);
    }
}

}  // namespace
