// Every encoder's stream, decoded by an independent decoder (ffmpeg, or sox
// for VOX): accepted, of the input's length (up to the last block's
// padding), and close to the input.
#include "codec/encoders.h"
#include "encode_helpers.h"

#include "support/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

using namespace vek::codec;
using namespace encode_test;

namespace {

enum class Container { Wave, Aifc, Raw };

struct RoundTripCase {
    const char* name;
    std::function<std::unique_ptr<Encoder>(std::string*)> make;
    Container container;
    std::string decodeCommand;  // the decoder's words; %IN% = the file, %RATE% = its sample rate
    double minSnrDb;            // measured values lie 3-5 dB above (A-law/mu-law 38, 8000 Hz ADPCM 27-28)
    size_t maxLag = 0;          // decoder delay in frames searched for the best alignment
    friend void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<std::string> Expand(const std::string& command, const std::string& file, uint32_t rate)
{
    std::vector<std::string> args = vektest::SplitWords(command);
    for (std::string& word : args) {
        if (word == "%IN%")
            word = file;
        else if (word == "%RATE%")
            word = std::to_string(rate);
    }
    return args;
}

const std::string kFfmpeg = "ffmpeg -nostdin -v error -i %IN% -f s16le -acodec pcm_s16le -";
std::string FfmpegRaw(const std::string& inputOptions)
{
    return "ffmpeg -nostdin -v error " + inputOptions + " -i %IN% -f s16le -acodec pcm_s16le -";
}

// Frames of padding a stream may end with: one block less one frame.
size_t BlockFrames(const WaveFormat& f)
{
    switch (f.formatTag) {
    case vek::formattag::MsAdpcm:
    case vek::formattag::ImaAdpcm:
    case vek::formattag::Gsm610:
    case vek::formattag::QuickTimeIma4: return size_t(f.extra[0] | (f.extra[1] << 8));
    case vek::formattag::G729: return 80;
    case vek::formattag::DialogicOki:
    case vek::formattag::G721:
    case vek::formattag::G723:
    case vek::formattag::G726: return size_t(f.blockAlign) * 8 / f.bitsPerSample;
    default: return 1;
    }
}

class EncodeRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(EncodeRoundTrip, IndependentDecoderReproducesTheInput)
{
    const RoundTripCase& c = GetParam();
    std::string error;
    std::unique_ptr<Encoder> encoder = c.make(&error);
    ASSERT_TRUE(encoder) << error;
    const PcmFormat& in = encoder->InputFormat();
    ASSERT_EQ(in.sample, SampleFormat::S16);
    const size_t frames = in.sampleRate * 13 / 10 + 7;  // not a whole number of blocks
    const std::vector<int16_t> signal = MakeSignal(in.sampleRate, in.channels, frames);
    const std::vector<uint8_t> stream = EncodeAll(*encoder, AsBytes(signal));
    const WaveFormat& format = encoder->OutputFormat();
    if (format.blockAlign > 1 && format.formatTag != vek::formattag::G729) {
        EXPECT_EQ(stream.size() % format.blockAlign, 0u) << "the stream is not made of whole blocks";
    }

    TempDir dir;
    const auto file = dir.File("stream");
    switch (c.container) {
    case Container::Wave: WriteWave(file, format, stream); break;
    case Container::Aifc: WriteAifcIma4(file, format.sampleRate, format.channels, stream); break;
    case Container::Raw: WriteRaw(file, stream); break;
    }
    const auto decodedBytes = RunCommand(Expand(c.decodeCommand, file.string(), format.sampleRate));
    ASSERT_TRUE(decodedBytes) << "the decoder refused the stream";
    const std::vector<int16_t> decoded = AsSamples(*decodedBytes);
    const size_t decodedFrames = decoded.size() / in.channels;
    EXPECT_GE(decodedFrames, frames);
    EXPECT_LT(decodedFrames, frames + BlockFrames(format));
    size_t lag = 0;
    const double snr = SnrDb(signal, decoded, in.channels, c.maxLag, &lag);
    EXPECT_GT(snr, c.minSnrDb) << "at a decoder delay of " << lag << " frames";
    RecordProperty("snr_db", std::to_string(snr));
    RecordProperty("lag", std::to_string(lag));
}

TEST_P(EncodeRoundTrip, StreamDoesNotDependOnHowTheInputIsSplit)
{
    const RoundTripCase& c = GetParam();
    std::unique_ptr<Encoder> whole = c.make(nullptr);
    std::unique_ptr<Encoder> split = c.make(nullptr);
    ASSERT_TRUE(whole && split);
    const PcmFormat& in = whole->InputFormat();
    const std::vector<uint8_t> input = AsBytes(MakeSignal(in.sampleRate, in.channels, in.sampleRate / 3 + 5));
    const std::vector<uint8_t> reference = EncodeAll(*whole, input);
    EXPECT_EQ(EncodeAll(*split, input, {1, 3, 7, 13, 101, 4099, 2}), reference);
    // After Drain the encoder starts a new stream from its initial state.
    EXPECT_EQ(EncodeAll(*split, input), reference);
}

// G.711 has one right code per sample: the same bytes as ffmpeg's own
// A-law and mu-law encoders give for the same PCM.
struct G711Case {
    const char* name;
    bool alaw;
    uint32_t rate;
    uint16_t channels;
    friend void PrintTo(const G711Case& c, std::ostream* os) { *os << c.name; }
};

class EncodeG711 : public ::testing::TestWithParam<G711Case> {};

TEST_P(EncodeG711, MatchesFfmpegsEncoder)
{
    const G711Case& c = GetParam();
    std::unique_ptr<Encoder> encoder =
        c.alaw ? CreateAlawEncoder(c.rate, c.channels, nullptr) : CreateMulawEncoder(c.rate, c.channels, nullptr);
    ASSERT_TRUE(encoder);
    // Full scale and beyond the noise, so every segment of the code is used.
    std::vector<int16_t> signal = MakeSignal(c.rate, c.channels, c.rate / 2);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = int16_t(std::clamp(int(signal[i]) * 2 + int(i % 97) - 48, -32768, 32767));
    // And every 16-bit value once, so each decision level is crossed.
    for (int v = -32768; v <= 32767; ++v)
        signal.push_back(int16_t(v));
    while (signal.size() % c.channels)
        signal.push_back(0);
    const std::vector<uint8_t> pcm = AsBytes(signal);
    TempDir dir;
    WriteRaw(dir.File("in.raw"), pcm);
    const auto reference = RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "s16le", "-ar",
                                       std::to_string(c.rate), "-ac", std::to_string(c.channels), "-i",
                                       dir.File("in.raw").string(), "-f", c.alaw ? "alaw" : "mulaw", "-"});
    ASSERT_TRUE(reference) << "ffmpeg failed";
    EXPECT_EQ(EncodeAll(*encoder, pcm, {3, 1000}), *reference);
}

INSTANTIATE_TEST_SUITE_P(Laws, EncodeG711,
                         ::testing::Values(G711Case{"AlawMono", true, 8000, 1}, G711Case{"AlawStereo", true, 44100, 2},
                                           G711Case{"MulawMono", false, 8000, 1},
                                           G711Case{"MulawStereo", false, 22050, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<RoundTripCase> Cases()
{
    return {
        {"Pcm16Stereo", [](std::string* e) { return CreatePcmEncoder(44100, 2, 16, 0, SampleFormat::S16, e); },
         Container::Wave, kFfmpeg, 150},
        {"Pcm8Mono", [](std::string* e) { return CreatePcmEncoder(8000, 1, 8, 0, SampleFormat::S16, e); },
         Container::Wave, kFfmpeg, 40},
        {"Pcm24SixChannels", [](std::string* e) { return CreatePcmEncoder(48000, 6, 24, 0x3F, SampleFormat::S16, e); },
         Container::Wave, kFfmpeg, 150},
        {"Pcm32Stereo", [](std::string* e) { return CreatePcmEncoder(22050, 2, 32, 0, SampleFormat::S16, e); },
         Container::Wave, kFfmpeg, 150},
        {"AlawMono", [](std::string* e) { return CreateAlawEncoder(8000, 1, e); }, Container::Wave, kFfmpeg, 35},
        {"AlawStereo", [](std::string* e) { return CreateAlawEncoder(44100, 2, e); }, Container::Wave, kFfmpeg, 35},
        {"MulawMono", [](std::string* e) { return CreateMulawEncoder(8000, 1, e); }, Container::Wave, kFfmpeg, 35},
        {"MulawStereo", [](std::string* e) { return CreateMulawEncoder(22050, 2, e); }, Container::Wave, kFfmpeg, 35},
        {"MsAdpcm8000Mono", [](std::string* e) { return CreateAdpcmMsEncoder(8000, 1, e); }, Container::Wave, kFfmpeg,
         24},
        {"MsAdpcm22050Stereo", [](std::string* e) { return CreateAdpcmMsEncoder(22050, 2, e); }, Container::Wave,
         kFfmpeg, 30},
        {"MsAdpcm44100Stereo", [](std::string* e) { return CreateAdpcmMsEncoder(44100, 2, e); }, Container::Wave,
         kFfmpeg, 36},
        {"MsAdpcm16000Mono", [](std::string* e) { return CreateAdpcmMsEncoder(16000, 1, e); }, Container::Wave, kFfmpeg,
         30},
        {"ImaWave8000Mono", [](std::string* e) { return CreateAdpcmImaEncoder(8000, 1, 2, e); }, Container::Wave,
         kFfmpeg, 23},
        {"ImaWave44100Stereo", [](std::string* e) { return CreateAdpcmImaEncoder(44100, 2, 2, e); }, Container::Wave,
         kFfmpeg, 36},
        {"ImaWave48000Stereo", [](std::string* e) { return CreateAdpcmImaEncoder(48000, 2, 2, e); }, Container::Wave,
         kFfmpeg, 36},
        {"ImaQuickTime8000Mono", [](std::string* e) { return CreateAdpcmImaEncoder(8000, 1, 1, e); }, Container::Aifc,
         kFfmpeg, 23},
        {"ImaQuickTime44100Stereo", [](std::string* e) { return CreateAdpcmImaEncoder(44100, 2, 1, e); },
         Container::Aifc, kFfmpeg, 36},
        {"Gsm", [](std::string* e) { return CreateGsmEncoder(8000, e); }, Container::Wave, kFfmpeg, 15, 400},
        {"G721", [](std::string* e) { return CreateG721Encoder(8000, e); }, Container::Wave, kFfmpeg, 26},
        {"G723ThreeBit", [](std::string* e) { return CreateG723Encoder(8000, 3, e); }, Container::Wave, kFfmpeg, 24},
        {"G723FiveBit", [](std::string* e) { return CreateG723Encoder(8000, 5, e); }, Container::Wave, kFfmpeg, 26},
        {"G726TwoBit", [](std::string* e) { return CreateG726Encoder(8000, 2, e); }, Container::Wave, kFfmpeg, 18},
        {"G726ThreeBit", [](std::string* e) { return CreateG726Encoder(8000, 3, e); }, Container::Wave, kFfmpeg, 24},
        {"G726FourBit", [](std::string* e) { return CreateG726Encoder(8000, 4, e); }, Container::Wave, kFfmpeg, 26},
        {"G726FiveBit", [](std::string* e) { return CreateG726Encoder(8000, 5, e); }, Container::Wave, kFfmpeg, 26},
        // Headerless, as the library stores G.726: the raw reader's packing.
        {"G726FourBitRaw", [](std::string* e) { return CreateG726Encoder(8000, 4, e); }, Container::Raw,
         FfmpegRaw("-f g726 -code_size 4 -sample_rate %RATE%"), 26},
        {"G729", [](std::string* e) { return CreateG729Encoder(8000, e); }, Container::Raw, FfmpegRaw("-f g729"), 16,
         400},
        {"Vox8000", [](std::string* e) { return CreateVoxEncoder(8000, e); }, Container::Raw,
         "sox -t vox -r %RATE% %IN% -t s16 -", 25},
        {"Vox6000Wave", [](std::string* e) { return CreateVoxEncoder(6000, e); }, Container::Wave, kFfmpeg, 22},
    };
}

INSTANTIATE_TEST_SUITE_P(Families, EncodeRoundTrip, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
