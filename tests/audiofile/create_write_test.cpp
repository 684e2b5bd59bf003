// Creating and writing: a real signal copied through CreateFile, WriteFile
// and CloseFile into every output family this build encodes, each result
// read back by the library and by the reference tools; the choice of
// conversion, the arrays that are refused, and the kinds that cannot be
// created.
#include "media.h"
#include "probe.h"

#include <cmath>
#include <functional>

using namespace audiotest;

namespace {

constexpr HRESULT kFileAccessError = HRESULT(0x80040303);
constexpr HRESULT kFileFormatError = HRESULT(0x80040304);
constexpr HRESULT kAudioFormatUnsupported = HRESULT(0x80040306);
constexpr HRESULT kInvalidArgument = HRESULT(0x80040308);
constexpr int64_t kSourceFrames = 88200;  // 2 s at 44100 Hz

using Select = std::function<HRESULT(vek::RorizIzud3*)>;

uint32_t Le(const std::vector<uint8_t>& bytes, size_t at, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value |= uint32_t(bytes.at(at + size_t(i))) << (8 * i);
    return value;
}

double Rms(const std::vector<uint8_t>& pcm16)
{
    double sum = 0;
    const size_t n = pcm16.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        const double v = int16_t(pcm16[2 * i] | (pcm16[2 * i + 1] << 8));
        sum += v * v;
    }
    return n ? std::sqrt(sum / double(n)) : 0;
}

LONG StatusOf(vek::RorizIzud3* audio)
{
    LONG status = -1;
    audio->get_Status(&status);
    return status;
}

// A self-describing array of the given bytes.
SAFEARRAY* ArrayOf(const std::vector<uint8_t>& bytes) { return vek::NewByteArray(bytes).release(); }

std::vector<uint8_t> PcmHead(uint32_t rate, uint16_t channels)
{
    const vek::WaveFormat format = vek::MakePcmFormat(rate, channels, 16);
    return std::vector<uint8_t>(format.Bytes().begin(), format.Bytes().begin() + 18);
}

struct Copied {
    HRESULT created = E_FAIL;
    HRESULT closed = E_FAIL;
    std::vector<HRESULT> writes;
    int64_t samplesBeforeClose = 0;
};

// Reads source as PCM in blocks of one second and writes every block into
// `out`, created by writer with ReConvertFormat `choice`.
Copied Copy(vek::RorizIzud3* writer, const std::string& source, const std::string& out, LONG choice = 1000)
{
    Copied result;
    auto reader = NewAudioFile();
    if (reader->OpenFile(Name(source).Get()) != S_OK) return result;
    result.created = writer->CreateFile(Name(out).Get(), choice);
    if (result.created != S_OK) return result;
    for (int guard = 0; guard < 1000; ++guard) {
        SAFEARRAY* block = nullptr;
        if (reader->ReadFileSample(44100, &block) != S_OK || !block) break;
        result.writes.push_back(writer->WriteFile(block));
        SafeArrayDestroy(block);
    }
    result.samplesBeforeClose = writer->Stream().Samples;
    result.closed = writer->CloseFile();
    return result;
}

HRESULT SelectAac(vek::RorizIzud3* audio, LONG rate, LONG channels, LONG bitrate)
{
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(u"VekFormatSettings.AudioFormatAAC.1", &clsid);
    vekcom::ComPtr<IAudioFormatAAC> format;
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFormatAAC, format.PutVoid());
    if (FAILED(hr)) return hr;
    format->put_SampleRate(rate);
    format->put_Channels(channels);
    format->put_Bitrate(bitrate);
    return audio->SetFormatAAC(format.Get());
}

struct RoundTrip {
    std::string file;
    Select select;
    std::string codec;  // ffprobe's codec_name; empty: no container ffprobe reads
    LONG rate, channels;
    std::vector<std::string> rawInput;  // ffmpeg's input options for a headerless stream
    LONG tag;                           // the format tag the library reopens with; 0: no reader yet
    Select prepareReader;               // headerless settings for the reopen
    int64_t tolerance;                  // sample frames the length may differ by
};

std::vector<RoundTrip> RoundTrips()
{
    const Select none = [](vek::RorizIzud3*) { return S_OK; };
    return {
        {"pcm.wav", [](auto* a) { return a->SetFormatPCM(44100, 2, 16, 0); }, "pcm_s16le", 44100, 2, {}, 1, none, 0},
        {"pcm-22050-mono.wav",
         [](auto* a) { return a->SetFormatPCM(22050, 1, 16, 0); },
         "pcm_s16le",
         22050,
         1,
         {},
         1,
         none,
         32},
        {"alaw.wav", [](auto* a) { return a->SetFormatALAW(8000, 1); }, "pcm_alaw", 8000, 1, {}, 6, none, 16},
        {"msadpcm.wav", [](auto* a) { return a->SetFormatMSADPCM(44100, 2); }, "adpcm_ms", 44100, 2, {}, 2, none, 2036},
        {"ima.wav",
         [](auto* a) { return a->SetFormatIMAADPCM(22050, 1, 2); },
         "adpcm_ima_wav",
         22050,
         1,
         {},
         0x11,
         none,
         1017},
        {"gsm.wav", [](auto* a) { return a->SetFormatGSM(8000); }, "gsm_ms", 8000, 1, {}, 0x31, none, 320},
        {"speech.g726",
         [](auto* a) { return a->SetFormatG726(8000, 4); },
         "adpcm_g726",
         8000,
         1,
         {"-f", "g726", "-code_size", "4", "-sample_rate", "8000"},
         0x64,
         [](auto* a) { return a->SetFormatG726(8000, 4); },
         16},
        {"speech.g721",
         [](auto* a) { return a->SetFormatG721(8000); },
         "adpcm_g726",
         8000,
         1,
         {"-f", "g726", "-code_size", "4", "-sample_rate", "8000"},
         0x40,
         none,
         16},
        {"speech.g723",
         [](auto* a) { return a->SetFormatG723(8000, 3); },
         "adpcm_g726",
         8000,
         1,
         {"-f", "g726", "-code_size", "3", "-sample_rate", "8000"},
         0x14,
         none,
         16},
        {"speech.g729",
         [](auto* a) { return a->SetFormatG729(8000); },
         "g729",
         8000,
         1,
         {"-f", "g729"},
         0x777,
         none,
         80},
        {"ulaw.wav", [](auto* a) { return a->SetFormatULAW(8000, 1); }, "pcm_mulaw", 8000, 1, {}, 7, none, 16},
        {"speech.vox",
         [](auto* a) { return a->SetFormatVOX(8000); },
         "",
         8000,
         1,
         {"-f", "u8", "-ar", "8000", "-ac", "1", "-c:a", "adpcm_ima_oki"},
         0x17,
         none,
         16},
        {"song.mp3", [](auto* a) { return a->SetFormatMP3(44100, 128, 2); }, "mp3", 44100, 2, {}, 0x55, none, 0},
        {"song.mp2", [](auto* a) { return a->SetFormatMP2(44100, 192, 2); }, "mp2", 44100, 2, {}, 0x50, none, 1152},
        {"song.ogg",
         [](auto* a) { return a->SetFormatOggVorbis(44100, 2, 128, 0, 0, -1); },
         "vorbis",
         44100,
         2,
         {},
         0x674F,
         none,
         0},
        {"song.ac3", [](auto* a) { return a->SetFormatAC3(48000, 192, 2, 0); }, "ac3", 48000, 2, {}, 0, none, 1536},
        {"song.mpc",
         [](auto* a) { return a->SetFormatMPC(44100, 2, 5.0f); },
         "musepack7",
         44100,
         2,
         {},
         0x0888,
         none,
         1152},
        {"song.aac", [](auto* a) { return SelectAac(a, 44100, 2, 128); }, "aac", 44100, 2, {}, 0xA106, none, 2048},
        {"speech.amr", [](auto* a) { return a->SetFormatAMR(8000, 7); }, "amr_nb", 8000, 1, {}, 0, none, 160},
        {"wide.amr", [](auto* a) { return a->SetFormatAMR(16000, 8); }, "amr_wb", 16000, 1, {}, 0, none, 320},
    };
}

class CreateWriteTest : public ::testing::Test {
protected:
    void SetUp() override { audio = NewAudioFile(); }
    std::string Out(const std::string& name) { return Scratch() + "/out-" + name; }
    vekcom::ComPtr<vek::RorizIzud3> audio;
};

// Each family: the file is what the reference tools expect of that format,
// as long as the source, and the library reads it back where it has a
// reader for the kind.
TEST_F(CreateWriteTest, RoundTripsThroughEveryOutputFamily)
{
    const std::vector<uint8_t> input = FfmpegPcm16(SweepWave());
    const double inputRms = Rms(input);
    for (const RoundTrip& t : RoundTrips()) {
        SCOPED_TRACE(t.file);
        auto writer = NewAudioFile();
        ASSERT_EQ(t.select(writer.Get()), S_OK);
        const std::string out = Out(t.file);
        const Copied copied = Copy(writer.Get(), SweepWave(), out);
        ASSERT_EQ(copied.created, S_OK);
        for (HRESULT hr : copied.writes)
            EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(copied.closed, S_OK);
        const int64_t expected = kSourceFrames * t.rate / 44100;
        EXPECT_NEAR(double(copied.samplesBeforeClose), double(expected), double(t.tolerance + t.rate / 10));

        if (!t.codec.empty()) {
            const auto probe = Ffprobe(out, t.rawInput);
            EXPECT_EQ(probe.count("codec_name") ? probe.at("codec_name") : "", t.codec);
            EXPECT_EQ(ProbeNumber(probe, "sample_rate"), t.rate);
            EXPECT_EQ(ProbeNumber(probe, "channels"), t.channels);
        }
        const std::vector<uint8_t> decoded = FfmpegPcm16(out, t.rawInput);
        const int64_t frames = int64_t(decoded.size()) / (2 * t.channels);
        EXPECT_NEAR(double(frames), double(expected), double(t.tolerance)) << "ffmpeg decodes " << frames;
        EXPECT_GT(Rms(decoded), inputRms * 0.3) << "the decoded signal is too weak";
        EXPECT_LT(Rms(decoded), inputRms * 2.0);

        if (t.tag == 0) continue;
        auto reader = NewAudioFile();
        ASSERT_EQ(t.prepareReader(reader.Get()), S_OK);
        ASSERT_EQ(reader->OpenFile(Name(out).Get()), S_OK);
        const vek::StreamInfo& info = reader->Stream();
        EXPECT_EQ(info.FormatTag, t.tag);
        EXPECT_EQ(info.SampleRate, t.rate);
        EXPECT_EQ(info.Channels, t.channels);
        // MPEG streams are measured from their frames: a frame or two of
        // encoder delay and padding more.
        const int64_t slack = t.tag == 0x55 || t.tag == 0x50 ? 3 * 1152 : t.tolerance;
        EXPECT_NEAR(double(info.Samples), double(expected), double(slack));
    }
}

// The PCM copy is exact, and the RIFF sizes describe the file.
TEST_F(CreateWriteTest, PcmWaveIsTheSourceBitForBit)
{
    ASSERT_EQ(audio->SetFormatPCM(44100, 2, 16, 0), S_OK);
    const std::string out = Out("exact.wav");
    const Copied copied = Copy(audio.Get(), SweepWave(), out);
    ASSERT_EQ(copied.closed, S_OK);
    EXPECT_EQ(WaveAudio(out), WaveAudio(SweepWave()));
    const std::vector<uint8_t> file = ReadFileBytes(out);
    EXPECT_EQ(Le(file, 4, 4), file.size() - 8);
    const RiffLayout layout = ReadRiffLayout(file);
    EXPECT_EQ(layout.dataSize, 352800u);
    // The 18-byte record and a "fact" chunk: audio from byte 58 on.
    EXPECT_EQ(layout.fmt.size(), 18u);
    EXPECT_EQ(layout.dataOffset, 58u);
    EXPECT_EQ(std::string(file.begin() + 38, file.begin() + 42), "fact");
    EXPECT_EQ(Le(file, 46, 4), uint32_t(kSourceFrames));
    EXPECT_EQ(copied.samplesBeforeClose, kSourceFrames);
}

// Compressed WAVE: RIFF size = file length - 8, "data" = the audio bytes and
// "fact" = the sample frames the converter encoded.
TEST_F(CreateWriteTest, CompressedWaveGetsItsSizesAndFactOnClose)
{
    ASSERT_EQ(audio->SetFormatMSADPCM(44100, 2), S_OK);
    const std::string out = Out("fact.wav");
    const Copied copied = Copy(audio.Get(), SweepWave(), out);
    ASSERT_EQ(copied.closed, S_OK);
    const std::vector<uint8_t> file = ReadFileBytes(out);
    EXPECT_EQ(Le(file, 4, 4), file.size() - 8);
    const RiffLayout layout = ReadRiffLayout(file);
    EXPECT_EQ(int64_t(layout.dataOffset) + layout.dataSize + (layout.dataSize & 1), int64_t(file.size()));
    // The "fact" chunk sits between "fmt " and "data".
    size_t at = 12;
    uint32_t fact = 0;
    bool found = false;
    while (at + 8 <= layout.dataOffset) {
        const std::string id(file.begin() + ptrdiff_t(at), file.begin() + ptrdiff_t(at + 4));
        const uint32_t size = Le(file, at + 4, 4);
        if (id == "fact") {
            fact = Le(file, at + 8, 4);
            found = true;
        }
        at += 8 + size + (size & 1);
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(int64_t(fact), copied.samplesBeforeClose);
    EXPECT_EQ(fact, uint32_t(kSourceFrames));
}

// Without conversion each array is written as it comes: its head becomes
// the source format (and so the container header) and only the bytes after
// it reach the file; the sample frames the arrays really hold are counted.
TEST_F(CreateWriteTest, UnconvertedArraysAreWrittenAsTheyCome)
{
    // Stored ADPCM blocks, read as they are, into a new WAVE file.
    auto reader = NewAudioFile();
    ASSERT_EQ(reader->OpenFile(Name(MsAdpcm()).Get()), S_OK);
    const int64_t sourceSamples = reader->Stream().Samples;
    // Whole blocks of the samples per block the record states.
    const RiffLayout layout = ReadRiffLayout(ReadFileBytes(MsAdpcm()));
    const int64_t blockFrames = int64_t(layout.dataSize / Le(layout.fmt, 12, 2)) * Le(layout.fmt, 18, 2);
    const std::string out = Out("stored.wav");
    ASSERT_EQ(audio->CreateFile(Name(out).Get(), 0), S_OK);
    for (;;) {
        SAFEARRAY* block = nullptr;
        ASSERT_EQ(reader->ReadFile(8192, &block), S_OK);
        const size_t size = vek::BytesOf(block).size();
        EXPECT_EQ(audio->WriteFile(block), S_OK);
        SafeArrayDestroy(block);
        if (size <= reader->SourceFormat().HeadSize()) break;
    }
    EXPECT_EQ(audio->SourceFormat().FormatTag(), 2);
    EXPECT_EQ(audio->Stream().Samples, blockFrames);
    ASSERT_EQ(audio->CloseFile(), S_OK);
    EXPECT_EQ(WaveAudio(out), WaveAudio(MsAdpcm()));
    ASSERT_EQ(reader->OpenFile(Name(out).Get()), S_OK);
    EXPECT_EQ(reader->Stream().FormatTag, 2);
    EXPECT_EQ(reader->Stream().Samples, sourceSamples);
    EXPECT_EQ(Ffprobe(out)["codec_name"], "adpcm_ms");

    // ReConvertFormat 40 means no conversion too: PCM into a raw file.
    const std::string raw = Out("plain.pcm");
    ASSERT_EQ(audio->CreateFile(Name(raw).Get(), 40), S_OK);
    std::vector<uint8_t> block = PcmHead(8000, 1);
    for (int i = 0; i < 800; ++i)
        block.push_back(uint8_t(i));
    SAFEARRAY* array = ArrayOf(block);
    EXPECT_EQ(audio->WriteFile(array), S_OK);
    SafeArrayDestroy(array);
    EXPECT_EQ(audio->Stream().Samples, 400);
    EXPECT_EQ(audio->Stream().Duration, 50);
    EXPECT_EQ(audio->Stream().Size, 800);
    ASSERT_EQ(audio->CloseFile(), S_OK);
    EXPECT_EQ(ReadFileBytes(raw), std::vector<uint8_t>(block.begin() + 18, block.end()));
}

// What CreateFile makes of the extension and of ReConvertFormat, and the
// description it starts with.
TEST_F(CreateWriteTest, CreateDescribesTheOutputAndPicksTheContainer)
{
    ASSERT_EQ(audio->SetFormatMP3(44100, 128, 2), S_OK);
    const std::string mp3 = Out("created.mp3");
    ASSERT_EQ(audio->CreateFile(Name(mp3).Get(), 1000), S_OK);
    EXPECT_EQ(StatusOf(audio.Get()), 3);
    EXPECT_EQ(audio->ConversionFamily(), vek::family::MpegLayer3);
    EXPECT_EQ(audio->Access(), vek::access::Binary);
    const vek::StreamInfo& info = audio->Stream();
    EXPECT_EQ(info.FormatTag, 0x55);
    EXPECT_EQ(info.SampleRate, 44100);
    EXPECT_EQ(info.Channels, 2);
    EXPECT_EQ(info.Bitrate, 128);
    EXPECT_EQ(info.FormatString.View().substr(0, 4), u"MPEG");
    EXPECT_EQ(info.Samples, 0);
    ASSERT_EQ(audio->CloseFile(), S_OK);
    EXPECT_EQ(FileSize(mp3), 0);  // nothing written: nothing to describe

    // 2000: a RIFF WAVE file whatever the name says; a ".raw" name with
    // conversion gets the "RAW: " prefix.
    ASSERT_EQ(audio->SetFormatPCM(8000, 1, 16, 0), S_OK);
    const std::string forced = Out("forced.raw");
    ASSERT_EQ(audio->CreateFile(Name(forced).Get(), 2000), S_OK);
    EXPECT_EQ(audio->Access(), vek::access::RiffWave);
    EXPECT_EQ(audio->Stream().FormatString.View().substr(0, 4), u"PCM:");
    std::vector<uint8_t> block = PcmHead(8000, 1);
    block.resize(18 + 1600, 0x10);
    SAFEARRAY* array = ArrayOf(block);
    EXPECT_EQ(audio->WriteFile(array), S_OK);
    SafeArrayDestroy(array);
    ASSERT_EQ(audio->CloseFile(), S_OK);
    EXPECT_EQ(Ffprobe(forced)["format_name"], "wav");
    EXPECT_EQ(WaveAudio(forced).size(), 1600u);

    const std::string raw = Out("described.raw");
    ASSERT_EQ(audio->CreateFile(Name(raw).Get(), 1000), S_OK);
    EXPECT_EQ(audio->Access(), vek::access::Binary);
    EXPECT_EQ(audio->Stream().FormatString.View().substr(0, 9), u"RAW: PCM:");
    EXPECT_EQ(audio->CloseFile(), S_OK);

    // Another positive value names the family: it must be the one selected.
    const std::string wrong = Out("wrong-family.mp3");
    EXPECT_EQ(audio->CreateFile(Name(wrong).Get(), vek::family::MpegLayer3), kFileFormatError);
    EXPECT_EQ(TakeErrorText(), u"File format error.");
    EXPECT_EQ(FileSize(wrong), -1);
    EXPECT_EQ(StatusOf(audio.Get()), 0);
}

// AMR files start with the storage header of the AMR kind the last
// SetFormatAMR chose; ".tmp" files with the record of what they hold.
TEST_F(CreateWriteTest, StorageHeadersOfAmrAndFormatPrefixedFiles)
{
    struct Case {
        LONG rate;
        std::string magic;
    };
    for (const Case& c : {Case{16000, "#!AMR-WB\n"}, Case{8000, "#!AMR\n"}}) {
        ASSERT_EQ(audio->SetFormatAMR(c.rate, 8), S_OK);
        const std::string out = Out("magic-" + std::to_string(c.rate) + ".amr");
        ASSERT_EQ(audio->CreateFile(Name(out).Get(), 1000), S_OK);
        ASSERT_EQ(audio->CloseFile(), S_OK);
        const std::vector<uint8_t> file = ReadFileBytes(out);
        EXPECT_EQ(std::string(file.begin(), file.end()), c.magic);
    }

    ASSERT_EQ(audio->SetFormatIMAADPCM(44100, 2, 2), S_OK);
    const std::string out = Out("prefixed.tmp");
    const Copied copied = Copy(audio.Get(), SweepWave(), out);
    ASSERT_EQ(copied.closed, S_OK);
    const std::vector<uint8_t> file = ReadFileBytes(out);
    ASSERT_GT(file.size(), 40u);
    EXPECT_EQ(Le(file, 0, 2), 0x11u);
    EXPECT_EQ(Le(file, 2, 2), 2u);
    EXPECT_EQ(Le(file, 4, 4), 44100u);
    const uint32_t extra = Le(file, 16, 2);
    EXPECT_EQ(extra, 2u);
    const uint32_t blockAlign = Le(file, 12, 2);
    EXPECT_EQ((file.size() - 18 - extra) % blockAlign, 0u);
    // The same blocks as the converter makes for a WAVE file.
    ASSERT_EQ(audio->SetFormatIMAADPCM(44100, 2, 2), S_OK);
    const std::string wave = Out("prefixed-twin.wav");
    ASSERT_EQ(Copy(audio.Get(), SweepWave(), wave).closed, S_OK);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 18 + extra, file.end()), WaveAudio(wave));
    // Created only: nothing in such a file says how to open it.
    EXPECT_EQ(audio->OpenFile(Name(out).Get()), kFileFormatError);
}

// Kinds without a writer are refused before anything reaches the disk.
TEST_F(CreateWriteTest, KindsWithoutAWriterLeaveNothingOnDisk)
{
    struct Case {
        const char* name;
        HRESULT result;
    };
    for (const Case& c : {Case{"movie.avi", kFileFormatError}, Case{"voice.qcp", kFileFormatError}}) {
        SCOPED_TRACE(c.name);
        const std::string out = Out(c.name);
        for (LONG choice : {0, 1000}) {
            EXPECT_EQ(audio->CreateFile(Name(out).Get(), choice), c.result);
            EXPECT_NE(TakeErrorText(), u"");
            EXPECT_EQ(FileSize(out), -1);
            EXPECT_EQ(StatusOf(audio.Get()), 0);
        }
    }
    // A name that cannot be created: nothing is left either.
    EXPECT_EQ(audio->CreateFile(Name(Scratch() + "/no-such-folder/a.mp3").Get(), 1000), kFileAccessError);
    EXPECT_EQ(audio->CreateFile(Name(Scratch() + "/no-such-folder/a.wav").Get(), 1000), kFileFormatError);
    EXPECT_EQ(StatusOf(audio.Get()), 0);
}

// Arrays that are not self-describing PCM are refused whole: ErrorCode 8,
// nothing written, nothing counted.
TEST_F(CreateWriteTest, MalformedArraysAreRefusedAndWriteNothing)
{
    ASSERT_EQ(audio->SetFormatPCM(44100, 2, 16, 0), S_OK);
    const std::string out = Out("refused.wav");
    ASSERT_EQ(audio->CreateFile(Name(out).Get(), 1000), S_OK);
    std::vector<uint8_t> good = PcmHead(44100, 2);
    good.resize(18 + 4000, 0x22);
    SAFEARRAY* array = ArrayOf(good);
    ASSERT_EQ(audio->WriteFile(array), S_OK);
    SafeArrayDestroy(array);
    const int64_t samples = audio->Stream().Samples;
    const int64_t size = audio->Stream().Size;

    std::vector<uint8_t> longExtra = PcmHead(44100, 2);
    longExtra[16] = 40;  // 40 extra bytes claimed, 10 there
    longExtra.resize(18 + 10);
    std::vector<uint8_t> tooMuchExtra = PcmHead(44100, 2);
    tooMuchExtra[16] = 200;  // more than a format record holds
    tooMuchExtra.resize(18 + 200 + 64);
    std::vector<uint8_t> mp3 = PcmHead(44100, 2);
    mp3[0] = 0x55;
    mp3.resize(18 + 400, 0xFF);
    for (const std::vector<uint8_t>& bytes :
         {std::vector<uint8_t>(5, 1), std::vector<uint8_t>(17, 0), longExtra, tooMuchExtra, mp3}) {
        SCOPED_TRACE(bytes.size());
        array = ArrayOf(bytes);
        EXPECT_EQ(audio->WriteFile(array), kInvalidArgument);
        EXPECT_EQ(TakeErrorText(), u"Invalid argument.");
        SafeArrayDestroy(array);
    }
    // An array of other elements than bytes.
    SAFEARRAY* words = SafeArrayCreateVector(VT_I4, 0, 100);
    EXPECT_EQ(audio->WriteFile(words), kInvalidArgument);
    SafeArrayDestroy(words);
    EXPECT_EQ(audio->Stream().Samples, samples);
    EXPECT_EQ(audio->Stream().Size, size);

    // A head alone writes nothing and still becomes the source format.
    array = ArrayOf(PcmHead(44100, 2));
    EXPECT_EQ(audio->WriteFile(array), S_OK);
    SafeArrayDestroy(array);
    EXPECT_EQ(audio->Stream().Size, size);
    EXPECT_EQ(audio->SourceFormat().FormatTag(), 1);
    ASSERT_EQ(audio->CloseFile(), S_OK);
    EXPECT_EQ(WaveAudio(out), std::vector<uint8_t>(good.begin() + 18, good.end()));
}

// Closed or open for reading only: nothing is written, the caller's array
// comes back empty, and the call succeeds.
TEST_F(CreateWriteTest, WritingWithoutAWritableFileHandsBackAnEmptyArray)
{
    const std::string copy = WriteFileBytes("untouched.wav", ReadFileBytes(Pcm16Stereo()));
    const std::vector<uint8_t> before = ReadFileBytes(copy);
    for (bool open : {false, true}) {
        if (open) ASSERT_EQ(audio->OpenFile(Name(copy).Get()), S_OK);
        std::vector<uint8_t> block = PcmHead(44100, 2);
        block.resize(18 + 400, 7);
        SAFEARRAY* array = ArrayOf(block);
        EXPECT_EQ(audio->WriteFile(array), S_OK);
        EXPECT_EQ(vek::BytesOf(array).size(), 0u);
        EXPECT_EQ(SafeArrayGetDim(array), 1u);
        SafeArrayDestroy(array);
    }
    ASSERT_EQ(audio->CloseFile(), S_OK);
    EXPECT_EQ(ReadFileBytes(copy), before);
}

// Opened for reading and writing, a WAVE file is overwritten in place: the
// file keeps its format and its size.
TEST_F(CreateWriteTest, ReadWriteOpenOverwritesAudioInPlace)
{
    const std::string copy = WriteFileBytes("inplace.wav", ReadFileBytes(Pcm16Stereo()));
    const size_t length = ReadFileBytes(copy).size();
    ASSERT_EQ(audio->put_FileReadMode(2), S_OK);
    ASSERT_EQ(audio->OpenFile(Name(copy).Get()), S_OK);
    ASSERT_EQ(audio->CloseFile(), S_OK);  // a close clears the conversion of a fresh object
    ASSERT_EQ(audio->OpenFile(Name(copy).Get()), S_OK);
    EXPECT_EQ(StatusOf(audio.Get()), 2);
    std::vector<uint8_t> block = PcmHead(8000, 1);  // the head is not the file's format
    block.resize(18 + 1000, 0x5A);
    SAFEARRAY* array = ArrayOf(block);
    EXPECT_EQ(audio->WriteFile(array), S_OK);
    SafeArrayDestroy(array);
    EXPECT_EQ(audio->SourceFormat().SampleRate(), 44100u);
    EXPECT_EQ(audio->Stream().Position, 1000);
    SAFEARRAY* read = nullptr;
    ASSERT_EQ(audio->ReadFile(4, &read), S_OK);
    const std::vector<uint8_t> after = Take(read);
    EXPECT_EQ(Le(after, 4, 4), 44100u);  // reads still describe the file
    ASSERT_EQ(audio->CloseFile(), S_OK);
    const std::vector<uint8_t> file = ReadFileBytes(copy);
    EXPECT_EQ(file.size(), length);
    const std::vector<uint8_t> audioBytes = WaveAudio(copy);
    const std::vector<uint8_t> original = WaveAudio(Pcm16Stereo());
    ASSERT_EQ(audioBytes.size(), original.size());
    EXPECT_EQ(std::vector<uint8_t>(audioBytes.begin(), audioBytes.begin() + 1000), std::vector<uint8_t>(1000, 0x5A));
    EXPECT_TRUE(std::equal(audioBytes.begin() + 1000, audioBytes.end(), original.begin() + 1000));
}

}  // namespace
