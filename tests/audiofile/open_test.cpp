// Opening: the kinds this build opens, their descriptions by the rules of
// each kind, content outranking the extension, and the failures that leave
// the object closed.
#include "media.h"

#include <bit>
#include <cmath>
#include <filesystem>

using namespace audiotest;

namespace {

struct Description {
    LONG status = -1, kind = -1, rate = 0, channels = 0, mask = 0, size16 = 0, tag = 0, align = 0, bitrate = 0;
    int64_t duration = 0, samples = 0, size = 0, position = -1;
    double compress = 0;
    std::u16string format;
    bool formatNull = true;
};

Description Describe(vek::RorizIzud3* audio)
{
    Description d;
    vekcom::ComPtr<IAudioInfo> info;
    EXPECT_EQ(audio->get_AudioInfo(info.Put()), S_OK);
    audio->get_Status(&d.status);
    VARIANT v;
    VariantInit(&v);
    vek::Bstr kindName(SysAllocString(u"FileKind"));
    audio->GetAdditionalParam(kindName.Get(), &v);
    d.kind = v.vt == VT_I4 ? v.lVal : -1;
    info->get_SampleRate(&d.rate);
    info->get_Channels(&d.channels);
    info->get_ChannelsMask(&d.mask);
    info->get_SampleSize(&d.size16);
    info->get_FormatTag(&d.tag);
    info->get_BlockAlign(&d.align);
    info->get_Bitrate(&d.bitrate);
    info->get_CompressRate(&d.compress);
    info->get_Duration(&v);
    d.duration = Quantity(v);
    info->get_Samples(&v);
    d.samples = Quantity(v);
    info->get_Size(&v);
    d.size = Quantity(v);
    info->get_Position(&v);
    d.position = Quantity(v);
    BSTR text = nullptr;
    info->get_FormatString(&text);
    d.formatNull = text == nullptr;
    if (text) d.format.assign(text, SysStringLen(text));
    SysFreeString(text);
    return d;
}

std::vector<uint8_t> Slice16(const std::vector<uint8_t>& bytes, size_t count)
{
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(std::min(count, bytes.size())));
}

bool StartsWith(const std::u16string& text, const std::u16string& prefix) { return text.rfind(prefix, 0) == 0; }

uint32_t Le(const std::vector<uint8_t>& b, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint32_t(b[at + size_t(i)]) << (8 * i);
    return v;
}

class OpenTest : public ::testing::Test {
protected:
    void SetUp() override { audio = NewAudioFile(); }
    HRESULT Open(const std::string& path) { return audio->OpenFile(Name(path).Get()); }
    vekcom::ComPtr<vek::RorizIzud3> audio;
};

// Every WAVE flavour is described from its own "fmt " record: PCM by its
// sample size, everything else as the 16-bit PCM it stands for.
TEST_F(OpenTest, WaveFilesAreDescribedFromTheirFormatRecord)
{
    struct Case {
        const char* name;
        std::string path;
        const char16_t* formatPrefix;
    };
    const Case cases[] = {
        {"u8", Generated("u8.wav", 22050, 1, 0.5, "-c:a pcm_u8"), u"PCM: 22050 Hz"},
        {"s16", Pcm16Stereo(), u"PCM: 44100 Hz"},
        {"s24", Generated("s24.wav", 48000, 2, 0.5, "-c:a pcm_s24le"), u"PCM: 48000 Hz"},
        {"s32", Generated("s32.wav", 44100, 2, 0.5, "-c:a pcm_s32le"), u"PCM: 44100 Hz"},
        {"float", Media("float.wav", "sox -n -r 44100 -c 2 -e floating-point -b 32 OUT synth 0.5 sine 440"),
         u"44100 Hz"},
        {"5.1", Generated("surround.wav", 48000, 6, 0.5, "-c:a pcm_s16le"), u"PCM: 48000 Hz"},
        {"alaw", Generated("alaw.wav", 8000, 1, 1.0, "-c:a pcm_alaw"), u"CCITT A-law 2:1 8000 Hz"},
        {"mulaw", Generated("mulaw.wav", 8000, 1, 1.0, "-c:a pcm_mulaw"), u"CCITT u-law 2:1 8000 Hz"},
        {"msadpcm", MsAdpcm(), u"Microsoft ADPCM 4:1 22050 Hz"},
        {"ima", Generated("ima.wav", 22050, 1, 1.0, "-c:a adpcm_ima_wav"), u"IMA ADPCM 4:1 (MS) 22050 Hz"},
        {"gsm", Generated("gsm.wav", 8000, 1, 1.0, "-c:a libgsm_ms"), u"MS GSM 6.10 8000 Hz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = ReadFileBytes(c.path);
        const RiffLayout layout = ReadRiffLayout(file);
        ASSERT_GE(layout.fmt.size(), 16u);
        const uint32_t tag = Le(layout.fmt, 0, 2), channels = Le(layout.fmt, 2, 2), rate = Le(layout.fmt, 4, 4);
        const uint32_t avg = Le(layout.fmt, 8, 4), align = Le(layout.fmt, 12, 2), bits = Le(layout.fmt, 14, 2);
        const int64_t data = std::min<int64_t>(layout.dataSize, int64_t(file.size() - layout.dataOffset));
        const bool pcm = tag == 1 || tag == 0xFFFE;
        // ADPCM blocks are counted by their samples per block, whatever byte
        // rate the writer stored (ffmpeg stores 16000).
        const uint32_t perBlock = layout.fmt.size() >= 20 ? Le(layout.fmt, 18, 2) : 0;
        const bool blocks = (tag == 2 || tag == 0x11) && perBlock > 0;
        const uint32_t byteRate = blocks ? uint32_t(uint64_t(rate) * align / perBlock) : avg;

        ASSERT_EQ(Open(c.path), S_OK);
        const Description d = Describe(audio.Get());
        EXPECT_EQ(d.status, 1);
        EXPECT_EQ(d.kind, 1);
        EXPECT_EQ(d.tag, LONG(tag));
        EXPECT_EQ(d.rate, LONG(rate));
        EXPECT_EQ(d.channels, LONG(channels));
        EXPECT_EQ(d.align, LONG(align));
        EXPECT_EQ(d.size, data);
        EXPECT_EQ(d.position, 0);
        EXPECT_EQ(audio->Stream().Bitrate, byteRate / 125.0);
        const int64_t sampleSize = pcm ? bits : 16;
        EXPECT_EQ(d.size16, sampleSize);
        const int64_t samples = pcm      ? data / (channels * bits / 8)
                                : blocks ? data * perBlock / align
                                         : data * (int64_t(rate) * 2 * channels) / avg / (channels * 2);
        EXPECT_EQ(d.samples, samples);
        EXPECT_EQ(d.duration, samples * 1000 / rate);
        if (pcm)
            EXPECT_EQ(d.compress, 1.0);
        else
            EXPECT_NEAR(d.compress, std::max(1.0, 2.0 * rate * channels / byteRate), 1e-9);  // shown as at least 1
        EXPECT_TRUE(StartsWith(d.format, c.formatPrefix)) << std::string(d.format.begin(), d.format.end());
        // A mask that names the channels is kept, a missing one defaulted.
        EXPECT_EQ(std::popcount(uint32_t(d.mask)), int(channels));
        EXPECT_EQ(audio->OutputFamily(), pcm ? vek::family::Pcm : tag == 0x55 ? vek::family::MpegLayer3 : 1);
    }
}

TEST_F(OpenTest, OneSecondOfCdAudio)
{
    ASSERT_EQ(Open(Pcm16Stereo()), S_OK);
    const Description d = Describe(audio.Get());
    EXPECT_EQ(d.samples, 44100);
    EXPECT_EQ(d.duration, 1000);
    EXPECT_EQ(d.size, 176400);
    EXPECT_EQ(audio->Stream().Bitrate, 1411.2);
    EXPECT_EQ(d.compress, 1.0);
    EXPECT_EQ(d.mask, 3);
    EXPECT_EQ(d.format, u"PCM: 44100 Hz,  Stereo, 1411.20 kbps; 16 bits, ");
    EXPECT_EQ(d.status, 1);
    EXPECT_EQ(audio->ConversionFamily(), vek::family::Generic);
    EXPECT_EQ(audio->Access(), vek::access::RiffWave);
}

// Headerless telephony streams take their format from the headerless
// settings and count samples from the file size.
TEST_F(OpenTest, TelephonyStreams)
{
    const std::string sine8k =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=8000:duration=1 ";
    struct Case {
        std::string path;
        LONG kind, tag;
        int64_t samples;
        double compress;
        const char16_t* prefix;
    };
    const std::vector<uint8_t> bytes1000(1000, 0x55);
    const Case cases[] = {
        {Vox(), 5, 0x17, 8000, 4.0, u"Dialogic ADPCM: 8000 Hz"},
        {Media("tone.g721", sine8k + "-c:a g726 -code_size 4 -f g726 OUT"), 6, 0x40, 8000, 4.0,
         u"CCITT G.721 ADPCM: 8000 Hz"},
        {Media("tone.g723", sine8k + "-c:a g726 -code_size 3 -f g726 OUT"), 7, 0x14, 8000, 1.0,
         u"CCITT G.723 ADPCM: 8000 Hz"},
        {Media("tone.g726", sine8k + "-c:a g726 -code_size 3 -f g726 OUT"), 8, 0x64, 8000, 1.0,
         u"CCITT G.726 ADPCM: 8000 Hz"},
        {WriteFileBytes("speech.g729", bytes1000), 10, 0x777, 8000, 1.0, u"CCITT G.729 ADPCM: 8000 Hz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(Open(c.path), S_OK);
        const Description d = Describe(audio.Get());
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.tag, c.tag);
        EXPECT_EQ(d.rate, 8000);
        EXPECT_EQ(d.channels, 1);
        EXPECT_EQ(d.mask, 1);
        EXPECT_EQ(d.size16, 16);
        EXPECT_EQ(d.align, 2);
        EXPECT_EQ(d.samples, c.samples);
        EXPECT_EQ(d.duration, 1000);
        EXPECT_EQ(d.size, int64_t(std::filesystem::file_size(c.path)));
        EXPECT_EQ(audio->Stream().Bitrate, 128.0);
        EXPECT_EQ(d.compress, c.compress);
        EXPECT_TRUE(StartsWith(d.format, c.prefix)) << std::string(d.format.begin(), d.format.end());
        EXPECT_EQ(audio->OutputFamily(), c.kind);
    }
    // The VOX and G.726 sizes of the rules: 4000 bytes, and 3000 bytes of 3-bit codes.
    EXPECT_EQ(std::filesystem::file_size(cases[0].path), 4000u);
    EXPECT_EQ(std::filesystem::file_size(cases[3].path), 3000u);
}

// G.723.1 frames vary in length; their headers are walked for the count.
TEST_F(OpenTest, G7231CountsItsFrames)
{
    const std::string path =
        Media("speech.g7231", "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                              "sine=frequency=440:sample_rate=8000:duration=1 -c:a g723_1 -b:a 6300 -f g723_1 OUT");
    ASSERT_EQ(Open(path), S_OK);
    const Description d = Describe(audio.Get());
    EXPECT_EQ(d.kind, 9);
    EXPECT_EQ(d.tag, 0x42);
    const int64_t frames = int64_t(std::filesystem::file_size(path)) / 24;
    EXPECT_EQ(d.samples, frames * 240);
    EXPECT_EQ(d.duration, frames * 30);
    EXPECT_EQ(d.compress, 8.0);
    // Reading starts at the first frame after the walk.
    SAFEARRAY* array = nullptr;
    ASSERT_EQ(audio->ReadFile(24, &array), S_OK);
    const std::vector<uint8_t> head = Take(array);
    ASSERT_EQ(head.size(), 18u + 24u);
    const std::vector<uint8_t> file = ReadFileBytes(path);
    EXPECT_EQ(std::vector<uint8_t>(head.begin() + 18, head.end()),
              std::vector<uint8_t>(file.begin(), file.begin() + 24));
}

TEST_F(OpenTest, RawFilesUseTheRawSettings)
{
    std::vector<uint8_t> bytes(176400);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7);
    // Also a ".wma" name while no WMA component is held.
    for (const char* name : {"clip.pcm", "noextension", "clip.xyz", "song.wma"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(Open(WriteFileBytes(name, bytes)), S_OK);
        const Description d = Describe(audio.Get());
        EXPECT_EQ(d.kind, 22);
        EXPECT_EQ(d.tag, 1);
        EXPECT_EQ(d.rate, 44100);
        EXPECT_EQ(d.channels, 2);
        EXPECT_EQ(d.size16, 16);
        EXPECT_EQ(d.align, 4);
        EXPECT_EQ(d.samples, 44100);  // sample frames, not bytes
        EXPECT_EQ(d.duration, 1000);
        EXPECT_EQ(d.size, 176400);
        EXPECT_TRUE(StartsWith(d.format, u"RAW: PCM: 44100 Hz"));
        EXPECT_EQ(audio->OutputFamily(), vek::family::Generic);
    }
}

TEST_F(OpenTest, DtsWithoutACoreFrameIsAFormatError)
{
    EXPECT_EQ(Open(WriteFileBytes("any.dts", std::vector<uint8_t>(5000, 1))), HRESULT(0x80040304));
    EXPECT_EQ(TakeErrorText(), u"File format error.");
    EXPECT_EQ(Describe(audio.Get()).status, 0);
}

TEST_F(OpenTest, SpeexOpensAsAPlainFileWithoutFormat)
{
    ASSERT_EQ(Open(WriteFileBytes("voice.spx", std::vector<uint8_t>(300, 9))), S_OK);
    const Description d = Describe(audio.Get());
    EXPECT_EQ(d.status, 1);
    EXPECT_EQ(d.kind, 11);
    EXPECT_EQ(d.tag, 0);
    EXPECT_EQ(d.size, 300);
    SAFEARRAY* array = nullptr;
    ASSERT_EQ(audio->ReadFile(1000, &array), S_OK);
    EXPECT_EQ(Take(array).size(), 18u + 300u);
}

TEST_F(OpenTest, OggVorbis)
{
    const std::string path =
        Media("tone.ogg",
              "sox -n -r 44100 -c 2 -b 16 -e signed -t wav - synth 1 sine 440 sine 660 | oggenc -Q -b 128 -o OUT -");
    ASSERT_EQ(Open(path), S_OK);
    const Description d = Describe(audio.Get());
    EXPECT_EQ(d.kind, 4);
    EXPECT_EQ(d.tag, 0x674F);
    EXPECT_EQ(d.rate, 44100);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.samples, 44100);
    EXPECT_EQ(d.duration, 1000);
    EXPECT_EQ(d.bitrate, 128);
    EXPECT_NEAR(d.compress, 1411.2 / 128, 1e-9);
    EXPECT_EQ(d.size, int64_t(std::filesystem::file_size(path)));
    EXPECT_TRUE(StartsWith(d.format, u"Ogg Vorbis: 44100 Hz,  Stereo, 128.00 kbps"));
    EXPECT_EQ(audio->OutputFamily(), vek::family::OggVorbis);
    // The Vorbis record's head: eight extra bytes declared.
    EXPECT_EQ(audio->SourceFormat().HeadSize(), 26u);
}

// Content outranks the extension.
TEST_F(OpenTest, WaveContentWinsOverTheName)
{
    const std::vector<uint8_t> wave = ReadFileBytes(Pcm16Stereo());
    for (const char* name : {"wave.mp3", "wave.vox", "wave.raw", "wave.ogg"}) {
        ASSERT_EQ(Open(WriteFileBytes(name, wave)), S_OK) << name;
        EXPECT_EQ(Describe(audio.Get()).kind, 1) << name;
    }
}

// Bytes named as a movie that hold no track fail cleanly with ErrorCode 11.
TEST_F(OpenTest, MovieNamesWithoutAMovieFailAndLeaveTheObjectClosed)
{
    ASSERT_EQ(Open(Pcm16Stereo()), S_OK);
    const std::vector<uint8_t> noise(4096, 0x33);
    std::vector<std::string> paths;
    for (const char* name : {"a.mov", "a.3gp", "a.mp4"})
        paths.push_back(WriteFileBytes(name, noise));
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Open(path), HRESULT(0x80040401));
        EXPECT_EQ(TakeErrorText(), u"QuickTime container not correct.");
        const Description d = Describe(audio.Get());
        EXPECT_EQ(d.status, 0);
        EXPECT_EQ(d.kind, 0);
        EXPECT_EQ(d.rate, 0);
        EXPECT_TRUE(d.formatNull);
        SAFEARRAY* array = nullptr;
        EXPECT_EQ(audio->ReadFile(10, &array), S_OK);
        EXPECT_EQ(Take(array).size(), 0u);
    }
}

TEST_F(OpenTest, FailuresByKind)
{
    std::vector<uint8_t> broken = ReadFileBytes(Pcm16Stereo());
    broken[12] = 'x';  // no "fmt " chunk any more
    struct Case {
        std::string path;
        HRESULT result;
        const char16_t* message;
    };
    const Case cases[] = {
        {Scratch() + "/missing.wav", HRESULT(0x80040304), u"File format error."},
        {WriteFileBytes("broken.wav", broken), HRESULT(0x80040304), u"File format error."},
        {WriteFileBytes("notvorbis.ogg", std::vector<uint8_t>(500, 1)), HRESULT(0x80040304), u"File format error."},
        {Scratch() + "/missing.vox", HRESULT(0x80040303), u"File access error."},
        {Scratch() + "/missing.raw", HRESULT(0x80040303), u"File access error."},
        {Scratch() + "/missing.dts", HRESULT(0x80040303), u"File access error."},
        // Created-only kinds say nothing of what they hold.
        {WriteFileBytes("scratch.tmp", std::vector<uint8_t>(100, 1)), HRESULT(0x80040304), u"File format error."},
        {WriteFileBytes("plain.lpcm", std::vector<uint8_t>(100, 1)), HRESULT(0x80040304), u"File format error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(Open(Pcm16Stereo()), S_OK);
        EXPECT_EQ(Open(c.path), c.result);
        EXPECT_EQ(TakeErrorText(), c.message);
        const Description d = Describe(audio.Get());
        EXPECT_EQ(d.status, 0);
        EXPECT_EQ(d.samples, 0);
        EXPECT_TRUE(d.formatNull);
    }
    // A name that would pick the kind by a tail behind a NUL is refused.
    std::u16string name = u"/no/such.wav";
    name.push_back(u'\0');
    name += u".raw";
    vek::Bstr tricky(SysAllocStringLen(name.data(), UINT(name.size())));
    EXPECT_EQ(audio->OpenFile(tricky.Get()), HRESULT(0x80040303));
}

TEST_F(OpenTest, ReadModesAndTheFileLeftUntouched)
{
    const std::string path = WriteFileBytes("modes.wav", ReadFileBytes(Pcm16Stereo()));
    const auto before = ReadFileBytes(path);
    ASSERT_EQ(audio->put_FileReadMode(2), S_OK);
    ASSERT_EQ(Open(path), S_OK);
    EXPECT_EQ(Describe(audio.Get()).status, 2);
    ASSERT_EQ(audio->CloseFile(), S_OK);
    // Any other read mode could create or truncate: refused, nothing touched.
    for (LONG mode : {0, 3, 99}) {
        ASSERT_EQ(audio->put_FileReadMode(mode), S_OK);
        EXPECT_EQ(Open(path), HRESULT(0x80040308)) << mode;
        EXPECT_EQ(Describe(audio.Get()).status, 0);
    }
    EXPECT_EQ(ReadFileBytes(path), before);
    // Share modes pass to the container: read-sharing still opens.
    ASSERT_EQ(audio->put_FileReadMode(1), S_OK);
    ASSERT_EQ(audio->put_FileShareMode(0x40), S_OK);
    EXPECT_EQ(Open(path), S_OK);
}

// A RIFF file whose "data" chunk claims more than the file holds is read up
// to the end of the file.
TEST_F(OpenTest, TruncatedWaveReadsWhatItHas)
{
    std::vector<uint8_t> file = ReadFileBytes(Pcm16Stereo());
    const RiffLayout layout = ReadRiffLayout(file);
    file.resize(layout.dataOffset + 1000);
    ASSERT_EQ(Open(WriteFileBytes("truncated.wav", file)), S_OK);
    const Description d = Describe(audio.Get());
    EXPECT_EQ(d.size, 1000);
    EXPECT_EQ(d.samples, 250);
    SAFEARRAY* array = nullptr;
    ASSERT_EQ(audio->ReadFile(100000, &array), S_OK);
    EXPECT_EQ(Take(array).size(), 18u + 1000u);
    ASSERT_EQ(audio->SeekFile(I4(0), 3, nullptr), E_POINTER);
    Var current;
    ASSERT_EQ(audio->SeekFile(I4(0), 3, &current.v), S_OK);
    const std::vector<uint8_t> pcm = ReadAllPcm(audio.Get(), 300);
    EXPECT_EQ(pcm, std::vector<uint8_t>(file.begin() + ptrdiff_t(layout.dataOffset), file.end()));
}

// A block codec cut in the middle of a block decodes what it has and ends.
TEST_F(OpenTest, TruncatedBlockCodecEndsCleanly)
{
    std::vector<uint8_t> file = ReadFileBytes(MsAdpcm());
    const RiffLayout layout = ReadRiffLayout(file);
    const size_t blockAlign = layout.fmt[12] | (layout.fmt[13] << 8);
    file.resize(layout.dataOffset + blockAlign * 2 + blockAlign / 2);
    ASSERT_EQ(Open(WriteFileBytes("truncated-adpcm.wav", file)), S_OK);
    EXPECT_EQ(Describe(audio.Get()).size, int64_t(blockAlign * 2 + blockAlign / 2));
    const std::vector<uint8_t> pcm = ReadAllPcm(audio.Get(), 500);
    const size_t samplesPerBlock = layout.fmt[18] | (layout.fmt[19] << 8);
    EXPECT_GE(pcm.size(), samplesPerBlock * 2 * 4);
    EXPECT_LE(pcm.size(), samplesPerBlock * 3 * 4);
    EXPECT_EQ(Slice16(pcm, samplesPerBlock * 2 * 4), Slice16(FfmpegPcm16(MsAdpcm()), samplesPerBlock * 2 * 4));
    SAFEARRAY* array = reinterpret_cast<SAFEARRAY*>(1);
    EXPECT_EQ(audio->ReadFileSample(100, &array), S_OK);
    EXPECT_EQ(array, nullptr);
}

TEST_F(OpenTest, ReopeningDescribesTheNewFile)
{
    ASSERT_EQ(Open(Pcm16Stereo()), S_OK);
    ASSERT_EQ(Open(Vox()), S_OK);
    const Description d = Describe(audio.Get());
    EXPECT_EQ(d.kind, 5);
    EXPECT_EQ(d.rate, 8000);
    EXPECT_EQ(d.size, 4000);
}

// Through the registered module, as a host sees it.
TEST(OpenThroughCom, ProgIdVtableAndAudioInfo)
{
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"VekRorizIzud3.RorizIzud3", &clsid), S_OK);
    vekcom::ComPtr<IRorizIzud3> audio;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IRorizIzud3, audio.PutVoid()), S_OK);
    ASSERT_EQ(audio->OpenFile(Name(Vox()).Get()), S_OK);
    vekcom::ComPtr<IAudioInfo> info;
    ASSERT_EQ(audio->get_AudioInfo(info.Put()), S_OK);
    VARIANT samples;
    VariantInit(&samples);
    ASSERT_EQ(info->get_Samples(&samples), S_OK);
    EXPECT_EQ(samples.vt, VT_I8);
    EXPECT_EQ(samples.llVal, 8000);
    SAFEARRAY* array = nullptr;
    ASSERT_EQ(audio->ReadFileMs(1000, &array), S_OK);
    EXPECT_EQ(Take(array).size(), 18u + 16000u);  // 8000 frames of 16-bit mono PCM
    EXPECT_EQ(audio->CloseFile(), S_OK);
}

}  // namespace
