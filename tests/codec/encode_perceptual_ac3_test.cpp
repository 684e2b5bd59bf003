#include "codec/encoders_perceptual.h"
#include "encode_helpers.h"
#include "encode_perceptual_util.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using namespace vek::codec;
using encode_test::EncodeAll;
using encode_test::MakeSignal;
using encode_test::TempDir;

constexpr size_t kFrame = 1536;
constexpr size_t kDelay = 256;  // the encoder's transform delay

struct Ac3Case {
    const char* name;
    Ac3Settings settings;
    uint32_t layout;     // the mask the input must come in
    const char* probed;  // the decoder's name of the layout
};

void PrintTo(const Ac3Case& c, std::ostream* os) { *os << c.name; }

class Ac3EncodeTest : public ::testing::TestWithParam<Ac3Case> {};

TEST_P(Ac3EncodeTest, WritesAStreamThatDecodesToTheInput)
{
    const Ac3Settings& s = GetParam().settings;
    std::string error;
    auto encoder = CreateAc3Encoder(s, &error);
    ASSERT_TRUE(encoder) << error;
    const uint16_t channels = uint16_t(s.channels);
    EXPECT_EQ(encoder->InputFormat().sample, SampleFormat::F32);
    EXPECT_EQ(encoder->InputFormat().channels, channels);
    EXPECT_EQ(encoder->InputFormat().channelMask, GetParam().layout);

    // The record of the AC-3 setup.
    const WaveFormat& f = encoder->OutputFormat();
    EXPECT_EQ(f.formatTag, vek::formattag::Ac3Spdif);
    EXPECT_EQ(f.channels, channels);
    EXPECT_EQ(f.sampleRate, uint32_t(s.sampleRate));
    EXPECT_EQ(f.avgBytesPerSec, uint32_t(s.bitrate) * 125);
    EXPECT_EQ(f.blockAlign, 1);
    EXPECT_EQ(f.bitsPerSample, 16);
    EXPECT_EQ(f.extra, (std::vector<uint8_t>{0, 0}));

    // A length whose last frame leaves less room than the delay, so the
    // tail needs a frame of its own.
    const size_t frames = kFrame * size_t(s.sampleRate / 1536) + kFrame - 100;
    const std::vector<int16_t> signal = MakeSignal(uint32_t(s.sampleRate), channels, frames);
    const auto stream = EncodeAll(*encoder, perceptual_test::FloatBytes(signal), {6007, 12});

    TempDir dir;
    const auto file = dir.File("out.ac3");
    encode_test::WriteRaw(file, stream);
    auto probe = perceptual_test::Probe(file);
    EXPECT_EQ(probe["codec_name"], "ac3");
    EXPECT_EQ(probe["sample_rate"], std::to_string(s.sampleRate));
    EXPECT_EQ(probe["channels"], std::to_string(s.channels));
    EXPECT_EQ(probe["channel_layout"], GetParam().probed);
    EXPECT_EQ(probe["bit_rate"], std::to_string(s.bitrate * 1000));

    const auto decoded = perceptual_test::Decode(file);
    ASSERT_TRUE(decoded.ok) << decoded.errors;
    EXPECT_EQ(decoded.errors, "");
    const size_t expected = (frames + kDelay + kFrame - 1) / kFrame * kFrame;
    EXPECT_EQ(decoded.samples.size(), expected * channels) << "whole frames covering the input and the delay";

    const size_t lag = perceptual_test::FindLag(signal, decoded.samples, channels, 2 * kDelay);
    EXPECT_EQ(lag, kDelay);
    const int lfe = perceptual_test::LfeIndex(GetParam().layout);
    for (uint16_t ch = 0; ch < channels; ++ch) {
        if (ch == lfe) continue;  // band-limited to the lowest octaves
        EXPECT_GT(perceptual_test::ChannelSnrDb(signal, decoded.samples, channels, ch, lag), 20.0) << "channel " << ch;
    }
    // The last samples of the input survive the padding.
    const size_t tail = 512;
    std::vector<int16_t> end(signal.end() - std::ptrdiff_t(tail * channels), signal.end());
    std::vector<int16_t> decodedEnd(decoded.samples.begin() + std::ptrdiff_t((frames - tail) * channels),
                                    decoded.samples.end());
    EXPECT_GT(perceptual_test::ChannelSnrDb(end, decodedEnd, channels, 0, lag), 10.0);
}

INSTANTIATE_TEST_SUITE_P(Settings, Ac3EncodeTest,
                         ::testing::Values(Ac3Case{"Defaults", {44100, 192, 2, 0}, 0x3, "stereo"},
                                           Ac3Case{"Stereo32k", {32000, 96, 2, 0x3}, 0x3, "stereo"},
                                           Ac3Case{"MonoAsAnalysed", {44100, 64, 1, 0x1}, 0x4, "mono"},
                                           Ac3Case{"MonoCentre", {48000, 32, 1, 0x4}, 0x4, "mono"},
                                           Ac3Case{"ThreeFront", {48000, 192, 3, 0x7}, 0x7, "3.0"},
                                           Ac3Case{"Quad", {44100, 256, 4, 0}, 0x33, "quad(side)"},
                                           Ac3Case{"FivePointZero", {48000, 384, 5, 0x37}, 0x37, "5.0(side)"},
                                           Ac3Case{"FivePointOne", {48000, 448, 6, 0x3F}, 0x3F, "5.1(side)"},
                                           Ac3Case{"StereoWithLfe", {48000, 192, 3, 0xB}, 0xB, "2.1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Ac3Encoder, SplitInputAndANewStreamGiveTheSameBytes)
{
    const auto input = perceptual_test::FloatBytes(MakeSignal(48000, 2, 10000));
    auto encoder = CreateAc3Encoder({48000, 192, 2, 0}, nullptr);
    ASSERT_TRUE(encoder);
    const auto whole = EncodeAll(*encoder, input);
    const auto split = EncodeAll(*encoder, input, {1, 7, 4096, 333});
    EXPECT_FALSE(whole.empty());
    EXPECT_TRUE(whole == split);
}

TEST(Ac3Encoder, RefusesInvalidSettings)
{
    const struct {
        const char* why;
        Ac3Settings settings;
    } cases[] = {
        {"rate not an AC-3 rate", {22050, 192, 2, 0}},
        {"no channels", {48000, 192, 0, 0}},
        {"seven channels", {48000, 640, 7, 0}},
        {"negative channels", {48000, 192, -2, 0}},
        {"bitrate not an AC-3 rate", {48000, 100, 2, 0}},
        {"bitrate zero", {48000, 0, 2, 0}},
        {"bitrate too low for 5.1", {48000, 64, 6, 0x3F}},
        {"mask of two speakers for six channels", {48000, 448, 6, 0x3}},
        {"mask with no AC-3 layout", {48000, 192, 3, 0x13}},
        {"LFE alone", {48000, 192, 1, 0x8}},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(CreateAc3Encoder(c.settings, &error)) << c.why;
        EXPECT_EQ(error.rfind("AC-3: ", 0), 0u) << c.why << ": " << error;
    }
}

}  // namespace
