// Every output family end to end, driven the way the audio file object
// drives its write converter: a setter, SetOutputFamily, 16-bit stereo PCM
// arrays at 44100 Hz (whole seconds and one piece that splits a frame), a
// drain with an empty array; the stored bytes then go into the file a
// reference tool reads, and ffprobe and ffmpeg judge the result.
#include "encode_families_support.h"
#include "support/byte_image.h"
#include "support/files.h"
#include "support/run_tool.h"

#include <VekRorizIzud3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

using namespace convtest;

namespace {

namespace fs = std::filesystem;

constexpr HRESULT kUnsupported = HRESULT(0x80040A01);
constexpr uint32_t kInputRate = 44100;
constexpr uint16_t kInputChannels = 2;
constexpr size_t kInputFrames = 3 * kInputRate;

// How the stored bytes reach a reference decoder.
enum class Store {
    Wave,        // RIFF WAVE, the output record as "fmt "
    Raw,         // the bytes alone (MPEG, Ogg, AC-3, ADTS, G.729)
    AmrNb,       // "#!AMR\n" and the frames
    AmrWb,       // "#!AMR-WB\n" and the frames
    OwnDecoder,  // no container ffmpeg reads: decoded by the converter itself
};

struct Family {
    const char* name;
    std::function<HRESULT(IFormatConverter*)> select;  // the family's setter and arguments
    LONG code;                                         // SetOutputFamily's argument
    uint16_t tag;                                      // the output record's tag, rate and channels
    uint32_t rate;
    uint16_t channels;
    Store store;
    const char* extension = ".wav";
    const char* demuxer = "";       // ffmpeg input options for a raw stream
    const char* codec = "";         // ffprobe's codec name
    int64_t bitrate = 0;            // bit/s of a constant-rate family; 0: not checked
    size_t delay = 0;               // frames a decoder gives the input back late (coder delay, priming)
    size_t padding = 0;             // frames the decode may hold beyond input and delay (the last block's rest)
    double floor = 0;               // correlation floor against the resampled input at the delay
    const char* infoTag = nullptr;  // MP3: the info frame the header write leaves in the file
    bool exact = false;             // the decode is the input bit for bit
    int amrMode = -1;               // AMR: the mode every frame must carry
};

void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }

template <class I>
vekcom::ComPtr<I> CreateSettings(const char16_t* progId)
{
    vekcom::ComPtr<I> object;
    CLSID clsid{};
    if (CLSIDFromProgID(progId, &clsid) != S_OK) return object;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, vekcom::IidOf<I>(), object.PutVoid());
    return object;
}

HRESULT SelectMp3Vbr(IFormatConverter* c)
{
    auto mp3 = CreateSettings<IAudioFormatMP3>(u"VekFormatSettings.AudioFormatMP3.1");
    if (!mp3) return E_NOINTERFACE;
    if (FAILED(mp3->put_VbrCodingMethod(3)) || FAILED(mp3->put_VbrQuality(2)) ||
        FAILED(mp3->put_WritingVBRHeader(VARIANT_TRUE)))
        return E_FAIL;
    vekcom::ComPtr<IDispatch> format;
    if (FAILED(mp3.As(format))) return E_NOINTERFACE;
    return c->SetFormatMP3Ex(format.Get());
}

HRESULT SelectAac(IFormatConverter* c)
{
    auto aac = CreateSettings<IAudioFormatAAC>(u"VekFormatSettings.AudioFormatAAC.1");
    if (!aac) return E_NOINTERFACE;
    if (FAILED(aac->put_SampleRate(44100)) || FAILED(aac->put_Channels(2)) || FAILED(aac->put_Bitrate(128)))
        return E_FAIL;
    vekcom::ComPtr<IDispatch> format;
    if (FAILED(aac.As(format))) return E_NOINTERFACE;
    return c->SetFormatAAC(format.Get());
}

HRESULT SelectAlawRecord(IFormatConverter* c)
{
    auto record = CreateSettings<IAudioFormat>(u"VekFormatSettings.AudioFormat.1");
    if (!record) return E_NOINTERFACE;
    if (FAILED(record->put_FormatTag(6)) || FAILED(record->put_Channels(1)) || FAILED(record->put_SampleRate(8000)) ||
        FAILED(record->put_BlockAlign(1)) || FAILED(record->put_AvgBytesPerSec(8000)) ||
        FAILED(record->put_SampleSize(8)))
        return E_FAIL;
    vekcom::ComPtr<IDispatch> format;
    if (FAILED(record.As(format))) return E_NOINTERFACE;
    return c->SetTargetFormat(format.Get());
}

// One row per family and setting. The floors sit well below what the
// codecs reach on this signal and far above what silence, noise, a wrong
// rate or a swapped channel would give.
const Family kFamilies[] = {
    {.name = "Pcm24Bit",
     .select = [](IFormatConverter* c) { return c->SetPcmTarget(44100, 2, 24, 0); },
     .code = 20,
     .tag = 0xFFFE,
     .rate = 44100,
     .channels = 2,
     .store = Store::Wave,
     .codec = "pcm_s24le",
     .bitrate = 44100 * 2 * 24,
     .floor = 0.999,
     .exact = true},
    {.name = "Pcm8BitMono22050",
     .select = [](IFormatConverter* c) { return c->SetPcmTarget(22050, 1, 8, 0); },
     .code = 20,
     .tag = 1,
     .rate = 22050,
     .channels = 1,
     .store = Store::Wave,
     .codec = "pcm_u8",
     .bitrate = 22050 * 8,
     .floor = 0.99},
    {.name = "Alaw",
     .select = [](IFormatConverter* c) { return c->SetFormatALAW(8000, 1); },
     .code = 17,
     .tag = 6,
     .rate = 8000,
     .channels = 1,
     .store = Store::Wave,
     .codec = "pcm_alaw",
     .bitrate = 64000,
     .floor = 0.99},
    {.name = "Mulaw",
     .select = [](IFormatConverter* c) { return c->SetFormatULAW(16000, 2); },
     .code = 18,
     .tag = 7,
     .rate = 16000,
     .channels = 2,
     .store = Store::Wave,
     .codec = "pcm_mulaw",
     .bitrate = 256000,
     .floor = 0.99},
    {.name = "MsAdpcm",
     .select = [](IFormatConverter* c) { return c->SetFormatMSADPCM(22050, 1); },
     .code = 15,
     .tag = 2,
     .rate = 22050,
     .channels = 1,
     .store = Store::Wave,
     .codec = "adpcm_ms",
     .padding = 1011,
     .floor = 0.95},
    {.name = "ImaAdpcmWave",
     .select = [](IFormatConverter* c) { return c->SetFormatIMAADPCM(22050, 2, 2); },
     .code = 16,
     .tag = 0x11,
     .rate = 22050,
     .channels = 2,
     .store = Store::Wave,
     .codec = "adpcm_ima_wav",
     .padding = 1016,
     .floor = 0.95},
    // QuickTime IMA4 lives in AIFC and movie files only, so the container
    // check is skipped: the packets are decoded by the converter's own
    // decoder, which the codec tests hold to ffmpeg's IMA4 decode bit for bit.
    {.name = "ImaAdpcmQuickTime",
     .select = [](IFormatConverter* c) { return c->SetFormatIMAADPCM(22050, 2, 1); },
     .code = 16,
     .tag = 0x0BC9,
     .rate = 22050,
     .channels = 2,
     .store = Store::OwnDecoder,
     .padding = 63,
     .floor = 0.95},
    {.name = "Gsm",
     .select = [](IFormatConverter* c) { return c->SetFormatGSM(8000); },
     .code = 19,
     .tag = 0x31,
     .rate = 8000,
     .channels = 1,
     .store = Store::Wave,
     .codec = "gsm_ms",
     .bitrate = 13000,
     .padding = 319,
     .floor = 0.9},
    {.name = "G721",
     .select = [](IFormatConverter* c) { return c->SetFormatG721(8000); },
     .code = 6,
     .tag = 0x40,
     .rate = 8000,
     .channels = 1,
     .store = Store::Wave,
     .codec = "adpcm_g726",
     .bitrate = 32000,
     .padding = 7,
     .floor = 0.95},
    {.name = "G723Bits3",
     .select = [](IFormatConverter* c) { return c->SetFormatG723(8000, 3); },
     .code = 7,
     .tag = 0x14,
     .rate = 8000,
     .channels = 1,
     .store = Store::Wave,
     .codec = "adpcm_g726",
     .bitrate = 24000,
     .padding = 31,
     .floor = 0.95},
    {.name = "G723Bits5",
     .select = [](IFormatConverter* c) { return c->SetFormatG723(8000, 5); },
     .code = 7,
     .tag = 0x14,
     .rate = 8000,
     .channels = 1,
     .store = Store::Wave,
     .codec = "adpcm_g726",
     .bitrate = 40000,
     .padding = 31,
     .floor = 0.95},
    {.name = "G726Bits2",
     .select = [](IFormatConverter* c) { return c->SetFormatG726(8000, 2); },
     .code = 8,
     .tag = 0x64,
     .rate = 8000,
     .channels = 1,
     .store = Store::Wave,
     .codec = "adpcm_g726",
     .bitrate = 16000,
     .padding = 31,
     .floor = 0.9},
    {.name = "G726Bits3",
     .select = [](IFormatConverter* c) { return c->SetFormatG726(8000, 3); },
     .code = 8,
     .tag = 0x64,
     .rate = 8000,
     .channels = 1,
     .store = Store::Wave,
     .codec = "adpcm_g726",
     .bitrate = 24000,
     .padding = 31,
     .floor = 0.95},
    {.name = "G726Bits4",
     .select = [](IFormatConverter* c) { return c->SetFormatG726(8000, 4); },
     .code = 8,
     .tag = 0x64,
     .rate = 8000,
     .channels = 1,
     .store = Store::Wave,
     .codec = "adpcm_g726",
     .bitrate = 32000,
     .padding = 31,
     .floor = 0.95},
    {.name = "G726Bits5",
     .select = [](IFormatConverter* c) { return c->SetFormatG726(8000, 5); },
     .code = 8,
     .tag = 0x64,
     .rate = 8000,
     .channels = 1,
     .store = Store::Wave,
     .codec = "adpcm_g726",
     .bitrate = 40000,
     .padding = 31,
     .floor = 0.95},
    // Tag 0x777 is not one ffmpeg's WAVE reader knows: the raw frames.
    {.name = "G729",
     .select = [](IFormatConverter* c) { return c->SetFormatG729(8000); },
     .code = 10,
     .tag = 0x777,
     .rate = 8000,
     .channels = 1,
     .store = Store::Raw,
     .extension = ".g729",
     .demuxer = "-f g729",
     .codec = "g729",
     .bitrate = 8000,
     .delay = 40,
     .padding = 79,
     .floor = 0.9},
    {.name = "Vox",
     .select = [](IFormatConverter* c) { return c->SetFormatVOX(8000); },
     .code = 5,
     .tag = 0x17,
     .rate = 8000,
     .channels = 1,
     .store = Store::Wave,
     .codec = "adpcm_ima_oki",
     .bitrate = 32000,
     .padding = 7,
     .floor = 0.95},
    {.name = "Mp2",
     .select = [](IFormatConverter* c) { return c->SetFormatMP2(48000, 192, 2); },
     .code = 3,
     .tag = 0x50,
     .rate = 48000,
     .channels = 2,
     .store = Store::Raw,
     .extension = ".mp2",
     .codec = "mp2",
     .bitrate = 192000,
     .delay = 481,
     .padding = 1151,
     .floor = 0.95},
    // The audio file object writes the info frame after closing every MP3
    // file; with it ffmpeg removes the coder's delay and padding exactly.
    {.name = "Mp3Cbr",
     .select = [](IFormatConverter* c) { return c->SetFormatMP3(44100, 128, 2); },
     .code = 2,
     .tag = 0x55,
     .rate = 44100,
     .channels = 2,
     .store = Store::Raw,
     .extension = ".mp3",
     .codec = "mp3",
     .bitrate = 128000,
     .floor = 0.95,
     .infoTag = "Info"},
    {.name = "Mp3Vbr",
     .select = SelectMp3Vbr,
     .code = 2,
     .tag = 0x55,
     .rate = 44100,
     .channels = 2,
     .store = Store::Raw,
     .extension = ".mp3",
     .codec = "mp3",
     .floor = 0.95,
     .infoTag = "Xing"},
    {.name = "OggVorbis",
     .select = [](IFormatConverter* c) { return c->SetFormatOggVorbis(44100, 2, 0, 0, 0, 5); },
     .code = 4,
     .tag = 0x674F,
     .rate = 44100,
     .channels = 2,
     .store = Store::Raw,
     .extension = ".ogg",
     .codec = "vorbis",
     .floor = 0.95},
    // Stereo input upmixed to 5.1 by the converter: the fronts carry it.
    {.name = "Ac3Surround",
     .select = [](IFormatConverter* c) { return c->SetFormatAC3(48000, 384, 6, 0x3F); },
     .code = 14,
     .tag = 0x92,
     .rate = 48000,
     .channels = 6,
     .store = Store::Raw,
     .extension = ".ac3",
     .codec = "ac3",
     .bitrate = 384000,
     .delay = 256,
     .padding = 1535,
     .floor = 0.95},
    {.name = "Aac",
     .select = SelectAac,
     .code = 22,
     .tag = 0xA106,
     .rate = 44100,
     .channels = 2,
     .store = Store::Raw,
     .extension = ".aac",
     .codec = "aac",
     .delay = 1024,
     .padding = 1023,
     .floor = 0.95},
    // ffprobe's AMR bitrate is an estimate of its own; the frames show the
    // mode, which fixes the rate. Mode 8 is the interface's default and
    // asks narrow band for its best mode.
    {.name = "AmrNbMode7",
     .select = [](IFormatConverter* c) { return c->SetFormatAMR(8000, 7); },
     .code = 23,
     .tag = 0x136,
     .rate = 8000,
     .channels = 1,
     .store = Store::AmrNb,
     .extension = ".amr",
     .codec = "amr_nb",
     .delay = 40,
     .padding = 159,
     .floor = 0.9,
     .amrMode = 7},
    {.name = "AmrNbDefaultMode",
     .select = [](IFormatConverter* c) { return c->SetFormatAMR(8000, 8); },
     .code = 23,
     .tag = 0x136,
     .rate = 8000,
     .channels = 1,
     .store = Store::AmrNb,
     .extension = ".amr",
     .codec = "amr_nb",
     .delay = 40,
     .padding = 159,
     .floor = 0.9,
     .amrMode = 7},
    {.name = "AmrWbMode8",
     .select = [](IFormatConverter* c) { return c->SetFormatAMR(16000, 8); },
     .code = 23,
     .tag = 0x136,
     .rate = 16000,
     .channels = 1,
     .store = Store::AmrWb,
     .extension = ".awb",
     .codec = "amr_wb",
     .delay = 95,
     .padding = 319,
     .floor = 0.9,
     .amrMode = 8},
    {.name = "AlawByFormatRecord",
     .select = SelectAlawRecord,
     .code = 1,
     .tag = 6,
     .rate = 8000,
     .channels = 1,
     .store = Store::Wave,
     .codec = "pcm_alaw",
     .bitrate = 64000,
     .floor = 0.99},
};

// The input frames at another rate, as the converter's resampler counts them.
size_t FramesAt(uint32_t rate) { return (kInputFrames * rate + kInputRate / 2) / kInputRate; }

void WriteBytes(const fs::path& path, std::string_view prefix, const std::vector<uint8_t>& bytes)
{
    vektest::WriteFileBytes(path, vektest::ByteImage().Raw(prefix).Raw(bytes).bytes);
}

bool Contains(const std::vector<uint8_t>& bytes, size_t limit, std::string_view text)
{
    const auto end = bytes.begin() + ptrdiff_t(std::min(limit, bytes.size()));
    return std::search(bytes.begin(), end, text.begin(), text.end()) != end;
}

// Every storage frame of an AMR stream: its table-of-contents byte names
// `mode` with the quality bit, and `count` frames fill the stream exactly.
void ExpectAmrFrames(const std::vector<uint8_t>& stored, bool wide, int mode, size_t count)
{
    static constexpr size_t kNarrowBytes[] = {13, 14, 16, 18, 20, 21, 27, 32};
    static constexpr size_t kWideBytes[] = {18, 24, 33, 37, 41, 47, 51, 59, 61};
    const size_t frameBytes = wide ? kWideBytes[mode] : kNarrowBytes[mode];
    size_t at = 0, frames = 0;
    for (; at < stored.size(); at += frameBytes, ++frames) {
        if (stored[at] != uint8_t((mode << 3) | 0x04)) {
            ADD_FAILURE() << "frame " << frames << " has the table-of-contents byte " << int(stored[at]);
            return;
        }
    }
    EXPECT_EQ(at, stored.size()) << "the last frame is cut";
    EXPECT_EQ(frames, count);
}

vekcom::ComPtr<IFormatConverter> CreateByVersionedProgId()
{
    vekcom::ComPtr<IFormatConverter> converter;
    CLSID clsid{};
    if (CLSIDFromProgID(u"VekConverter.FormatConverter.1", &clsid) != S_OK) return converter;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IFormatConverter, converter.PutVoid());
    return converter;
}

// Convert through the vtable with a failure reported by its text; an empty
// `input` is an empty array (the drain), as the audio file object sends it.
std::vector<uint8_t> ConvertArray(IFormatConverter* c, std::span<const uint8_t> input)
{
    Array in = MakeArray(input);
    SAFEARRAY* out = nullptr;
    const HRESULT hr = c->Convert(in.get(), &out);
    Array holder(out);
    EXPECT_EQ(hr, S_OK) << Narrow(TakeErrorText());
    return BytesOf(out);
}

// The format-settings module is registered beside the converter in the
// process's own registry, and the test signal is made once per process.
class FamiliesTest : public ConverterTest {
protected:
    static void SetUpTestSuite()
    {
        ConverterTest::SetUpTestSuite();
        if (!registered_ || settingsRegistered_) return;
        char resolved[PATH_MAX];
        if (!realpath((moduleDir_ + "/VekFormatSettings.so").c_str(), resolved)) return;
        settingsRegistered_ = vektest::RunTool({regsvr_, "/s", resolved}).Succeeded();
    }

    void SetUp() override
    {
        ConverterTest::SetUp();
        ASSERT_TRUE(settingsRegistered_) << "registering VekFormatSettings.so from VEK_BUILD_MODULE_DIR must succeed";
    }

    // 3 s of 440 Hz (left) and 660 Hz (right) sines with white noise, by ffmpeg.
    const Pcm16& Input()
    {
        if (!input_) {
            input_ = FfmpegPcm({"-f", "lavfi", "-i",
                                "aevalsrc=0.4*sin(2*PI*440*t)+0.05*(2*random(0)-1)|"
                                "0.4*sin(2*PI*660*t)+0.05*(2*random(1)-1):s=44100:d=3:c=stereo"},
                               kInputRate, kInputChannels);
        }
        static const Pcm16 kNone;
        EXPECT_TRUE(input_ && input_->Frames() == kInputFrames) << "ffmpeg could not make the test signal";
        return input_ ? *input_ : kNone;
    }
    std::vector<uint8_t> InputBytes()
    {
        const Pcm16& pcm = Input();
        std::vector<uint8_t> bytes(pcm.samples.size() * 2);
        std::memcpy(bytes.data(), pcm.samples.data(), bytes.size());
        return bytes;
    }
    // The input resampled (and mixed) by ffmpeg.
    std::optional<Pcm16> Reference(uint32_t rate, uint16_t channels)
    {
        const fs::path input = dir_.File("input.wav");
        WriteWave(input, Pcm(kInputRate, kInputChannels, 16), InputBytes());
        return FfmpegPcm({"-i", input.string()}, rate, channels);
    }

    static bool settingsRegistered_;
    static std::optional<Pcm16> input_;
    TempDir dir_;
};

bool FamiliesTest::settingsRegistered_ = false;
std::optional<Pcm16> FamiliesTest::input_;

struct Encoded {
    Record header;
    std::vector<uint8_t> stored;
};

class EncodeFamilyTest : public FamiliesTest, public ::testing::WithParamInterface<Family> {
protected:
    // The whole conversion: 1-second arrays and one piece that splits a
    // frame, then the drain. Every output array starts with the same header.
    Encoded Encode(IFormatConverter* c, const Family& f)
    {
        const std::vector<uint8_t> pcm = InputBytes();
        const size_t second = kInputRate * kInputChannels * 2;
        const size_t odd = 12345;
        const std::vector<size_t> pieces{second, second, odd, pcm.size() - 2 * second - odd};
        Encoded out;
        std::vector<uint8_t> firstHeader;
        auto take = [&](const std::vector<uint8_t>& array) {
            size_t size = 0;
            const Record header = ParseHeader(array, &size);
            const std::vector<uint8_t> bytes = header.Header();
            if (firstHeader.empty()) {
                firstHeader = bytes;
                out.header = header;
            }
            EXPECT_TRUE(bytes == firstHeader) << "an output array's header differs from the first";
            if (size <= array.size()) out.stored.insert(out.stored.end(), array.begin() + ptrdiff_t(size), array.end());
        };
        size_t at = 0;
        for (size_t n : pieces) {
            take(ConvertArray(c, Join(Pcm(kInputRate, kInputChannels, 16), std::span(pcm).subspan(at, n))));
            at += n;
        }
        take(ConvertArray(c, {}));
        EXPECT_EQ(out.header.tag, f.tag);
        EXPECT_EQ(out.header.rate, f.rate);
        EXPECT_EQ(out.header.channels, f.channels);
        return out;
    }

    // The frames delivered to the encoder at the output rate, and their time.
    void ExpectCounts(IFormatConverter* c, const Family& f)
    {
        vekcom::ComPtr<IConverterOutputInfo> info;
        ASSERT_EQ(c->GetOutputInfo(info.Put()), S_OK);
        VARIANT samples, duration;
        VariantInit(&samples);
        VariantInit(&duration);
        ASSERT_EQ(info->get_Samples(&samples), S_OK);
        ASSERT_EQ(info->get_Duration(&duration), S_OK);
        ASSERT_EQ(samples.vt, VT_I8);
        EXPECT_EQ(samples.llVal, int64_t(FramesAt(f.rate)));
        EXPECT_EQ(duration.llVal, int64_t(FramesAt(f.rate)) * 1000 / f.rate);
        LONG rate = 0, channels = 0, tag = 0;
        info->get_SampleRate(&rate);
        info->get_Channels(&channels);
        info->get_FormatTag(&tag);
        EXPECT_EQ(rate, LONG(f.rate));
        EXPECT_EQ(channels, f.channels);
        EXPECT_EQ(tag, f.tag);
    }

    // The file a reference tool reads.
    fs::path WriteStored(const Family& f, const Encoded& e)
    {
        const fs::path path = dir_.File(std::string("out") + f.extension);
        switch (f.store) {
        case Store::Wave: WriteWave(path, e.header, e.stored); break;
        case Store::Raw: WriteBytes(path, "", e.stored); break;
        case Store::AmrNb: WriteBytes(path, "#!AMR\n", e.stored); break;
        case Store::AmrWb: WriteBytes(path, "#!AMR-WB\n", e.stored); break;
        case Store::OwnDecoder: break;
        }
        return path;
    }

    // What the audio file object does after closing an MP3 file: the
    // converter completes the info frame in place.
    void WriteInfoFrame(IFormatConverter* c, const Family& f, const fs::path& path)
    {
        const size_t firstFrame = 1500;
        EXPECT_FALSE(Contains(vektest::ReadFileBytes(path), firstFrame, f.infoTag))
            << "the reserved frame is filled already";
        VARIANT name;
        VariantInit(&name);
        name.vt = VT_BSTR;
        const std::u16string wide = Wide(path.string());
        name.bstrVal = SysAllocStringLen(wide.data(), UINT(wide.size()));
        BSTR param = SysAllocString(u"WriteMpeg3VbrHeader");
        const HRESULT hr = c->SetParam(param, name);
        SysFreeString(param);
        VariantClear(&name);
        ASSERT_EQ(hr, S_OK) << Narrow(TakeErrorText());
        EXPECT_TRUE(Contains(vektest::ReadFileBytes(path), firstFrame, f.infoTag)) << "no " << f.infoTag << " frame";
    }

    // IMA4 packets through a second converter's decoder.
    std::optional<Pcm16> DecodeOwn(const Family& f, const Encoded& e)
    {
        auto decoder = CreateByVersionedProgId();
        if (!decoder || decoder->SetPcmTarget(LONG(f.rate), f.channels, 16, 0) != S_OK ||
            decoder->SetOutputFamily(20) != S_OK)
            return std::nullopt;
        std::vector<uint8_t> pcm;
        for (const std::vector<uint8_t>& array :
             {ConvertArray(decoder.Get(), Join(e.header, e.stored)), ConvertArray(decoder.Get(), {})}) {
            size_t size = 0;
            ParseHeader(array, &size);
            if (size <= array.size()) pcm.insert(pcm.end(), array.begin() + ptrdiff_t(size), array.end());
        }
        return Pcm16{f.rate, f.channels, Samples(pcm)};
    }

    std::optional<Pcm16> DecodeReference(const Family& f, const fs::path& path)
    {
        const auto probed = Probe(path, f.demuxer);
        EXPECT_TRUE(probed) << "ffprobe cannot read " << path;
        if (!probed) return std::nullopt;
        EXPECT_EQ(probed->codec, f.codec);
        EXPECT_EQ(probed->rate, f.rate);
        EXPECT_EQ(probed->channels, f.channels);
        if (f.bitrate) {
            EXPECT_EQ(probed->bitrate, f.bitrate);
        }
        const ReferenceDecode decoded = DecodeWithFfmpeg(path, f.demuxer);
        EXPECT_TRUE(decoded.ran) << decoded.errors;
        EXPECT_EQ(decoded.errors, "") << "ffmpeg reported errors while decoding";
        if (!decoded.ran) return std::nullopt;
        return Pcm16{f.rate, f.channels, decoded.samples};
    }

    // All of the input comes back, after the codec's delay and before the
    // rest of its last block; the first two channels follow the resampled
    // input at that delay and at its level.
    void ExpectFollowsInput(const Family& f, const Pcm16& decoded)
    {
        const size_t frames = FramesAt(f.rate);
        EXPECT_GE(decoded.Frames(), frames + f.delay) << "the end of the input is missing";
        EXPECT_LE(decoded.Frames(), frames + f.delay + f.padding);
        if (f.exact) {
            ASSERT_GE(decoded.samples.size(), Input().samples.size());
            EXPECT_TRUE(std::equal(Input().samples.begin(), Input().samples.end(), decoded.samples.begin()))
                << "the decode differs from the input";
        }
        const uint16_t compared = std::min<uint16_t>(f.channels, 2);
        const auto reference = Reference(f.rate, compared);
        ASSERT_TRUE(reference) << "ffmpeg could not resample the input";
        for (uint16_t ch = 0; ch < compared; ++ch) {
            SCOPED_TRACE("channel " + std::to_string(ch));
            const std::vector<double> got = decoded.Channel(ch), want = reference->Channel(ch);
            // A sample either way: two resamplers need not agree on the phase.
            const long delay = long(f.delay);
            const Match match = BestMatch(got, want, delay - 1, delay + 1, f.rate / 4);
            EXPECT_GE(match.correlation, f.floor) << "at a delay of " << match.lag << " frames";
            const double level = Rms(got) / Rms(want);
            EXPECT_GT(level, 0.7);
            EXPECT_LT(level, 1.4);
            RecordProperty("correlation_" + std::to_string(ch), std::to_string(match.correlation));
        }
    }
};

TEST_P(EncodeFamilyTest, ReferenceToolsReadWhatTheConverterWrites)
{
    const Family& f = GetParam();
    ASSERT_EQ(Input().Frames(), kInputFrames);
    auto c = CreateByVersionedProgId();
    ASSERT_TRUE(c) << "VekConverter.FormatConverter.1 cannot be created";
    ASSERT_EQ(f.select(c.Get()), S_OK) << Narrow(TakeErrorText());
    ASSERT_EQ(c->SetOutputFamily(f.code), S_OK) << Narrow(TakeErrorText());
    const Encoded encoded = Encode(c.Get(), f);
    ASSERT_FALSE(encoded.stored.empty());
    ExpectCounts(c.Get(), f);

    if (f.amrMode >= 0) {
        // 20 ms frames: the input and the coder's delay, rounded up.
        const size_t frameSamples = f.rate / 50;
        ExpectAmrFrames(encoded.stored, f.store == Store::AmrWb, f.amrMode,
                        (FramesAt(f.rate) + f.delay + frameSamples - 1) / frameSamples);
    }

    std::optional<Pcm16> decoded;
    if (f.store == Store::OwnDecoder) {
        decoded = DecodeOwn(f, encoded);
    } else {
        const fs::path path = WriteStored(f, encoded);
        if (f.infoTag) WriteInfoFrame(c.Get(), f, path);
        decoded = DecodeReference(f, path);
    }
    ASSERT_TRUE(decoded);
    ExpectFollowsInput(f, *decoded);
}

INSTANTIATE_TEST_SUITE_P(AllFamilies, EncodeFamilyTest, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

using UnsupportedOutputTest = FamiliesTest;

// Formats with no encoder here refuse their setter with the converter's
// unsupported-format code and a reason, and keep the selection they found.
TEST_F(UnsupportedOutputTest, DspSetterFails)
{
    auto c = CreateByVersionedProgId();
    ASSERT_TRUE(c);
    ASSERT_EQ(c->SetFormatGSM(8000), S_OK);
    SAFEARRAY* before = nullptr;
    ASSERT_EQ(c->GetOutputHeader(&before), S_OK);
    Array beforeHolder(before);
    const struct {
        const char* name;
        std::function<HRESULT()> call;
        const char* reason;
    } setters[] = {{"SetFormatDSP", [&] { return c->SetFormatDSP(); }, "DSP"}};
    for (const auto& s : setters) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.call(), kUnsupported);
        const std::string text = Narrow(TakeErrorText());
        EXPECT_NE(text.find(s.name), std::string::npos) << text;
        EXPECT_NE(text.find(s.reason), std::string::npos) << text;
        SAFEARRAY* after = nullptr;
        ASSERT_EQ(c->GetOutputHeader(&after), S_OK);
        Array afterHolder(after);
        EXPECT_TRUE(BytesOf(after) == BytesOf(before)) << "the GSM selection was lost";
    }
}

}  // namespace
