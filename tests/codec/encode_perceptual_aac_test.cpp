#include "codec/encoders_perceptual.h"
#include "encode_helpers.h"
#include "encode_perceptual_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>

namespace {

using namespace vek::codec;
using encode_test::EncodeAll;
using encode_test::MakeSignal;
using encode_test::TempDir;

constexpr size_t kFrame = 1024;

struct AacCase {
    const char* name;
    AacSettings settings;
    uint32_t layout;     // the mask the input must come in
    const char* probed;  // the decoder's name of the layout
};

void PrintTo(const AacCase& c, std::ostream* os) { *os << c.name; }

AacSettings Settings(int32_t rate, int32_t channels, int32_t bitrate)
{
    AacSettings s;
    s.sampleRate = rate;
    s.channels = channels;
    s.bitrate = bitrate;
    return s;
}

AacSettings WithLfe(AacSettings s, bool lfe)
{
    s.lfe = lfe;
    return s;
}

AacSettings Vbr(AacSettings s, int32_t quality)
{
    s.bitrate = 0;
    s.quality = quality;
    return s;
}

// The fields of an ADTS header other than the frame length.
std::vector<uint8_t> FixedFields(const uint8_t* header)
{
    return {header[0], header[1], header[2], uint8_t(header[3] & 0xFC), uint8_t(header[5] & 0x1F), header[6]};
}

size_t FrameLength(const uint8_t* header)
{
    return size_t(header[3] & 3) << 11 | size_t(header[4]) << 3 | size_t(header[5] >> 5);
}

std::vector<int16_t> Channel(const std::vector<int16_t>& samples, uint16_t channels, uint16_t channel)
{
    std::vector<int16_t> out(samples.size() / channels);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = samples[i * channels + channel];
    return out;
}

class AacEncodeTest : public ::testing::TestWithParam<AacCase> {};

TEST_P(AacEncodeTest, WritesAdtsThatDecodesToTheInput)
{
    const AacSettings& s = GetParam().settings;
    std::string error;
    auto encoder = CreateAacEncoder(s, &error);
    ASSERT_TRUE(encoder) << error;
    const uint16_t channels = uint16_t(s.channels);
    EXPECT_EQ(encoder->InputFormat().sample, SampleFormat::F32);
    EXPECT_EQ(encoder->InputFormat().channels, channels);
    EXPECT_EQ(encoder->InputFormat().channelMask, GetParam().layout);

    const size_t frames = size_t(s.sampleRate) * 3 / 2 + 333;
    const std::vector<int16_t> signal = MakeSignal(uint32_t(s.sampleRate), channels, frames);
    const auto stream = EncodeAll(*encoder, perceptual_test::FloatBytes(signal), {8191, 6});

    // The record of the AAC setup: mask, two zero words, profile, then the
    // stream's own header with a zero frame length.
    const WaveFormat& f = encoder->OutputFormat();
    EXPECT_EQ(f.formatTag, vek::formattag::Aac);
    EXPECT_EQ(f.channels, channels);
    EXPECT_EQ(f.sampleRate, uint32_t(s.sampleRate));
    EXPECT_EQ(f.avgBytesPerSec, uint32_t(s.bitrate) * 125);
    EXPECT_EQ(f.blockAlign, 1);
    EXPECT_EQ(f.bitsPerSample, 16);
    ASSERT_EQ(f.extra.size(), 15u);
    EXPECT_EQ(f.extra[0] | f.extra[1] << 8, int(GetParam().layout));
    EXPECT_EQ(std::vector<uint8_t>(f.extra.begin() + 2, f.extra.begin() + 8), (std::vector<uint8_t>{0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(FrameLength(&f.extra[8]), 0u);

    // Every frame starts with a header equal to the template but for its
    // length, and the lengths chain through the whole stream.
    size_t count = 0;
    for (size_t at = 0; at < stream.size(); ++count) {
        ASSERT_LE(at + 7, stream.size()) << "truncated header at " << at;
        EXPECT_EQ(FixedFields(&stream[at]), FixedFields(&f.extra[8])) << "frame " << count;
        const size_t length = FrameLength(&stream[at]);
        ASSERT_GT(length, 7u);
        at += length;
        ASSERT_LE(at, stream.size());
    }

    TempDir dir;
    const auto file = dir.File("out.aac");
    encode_test::WriteRaw(file, stream);
    auto probe = perceptual_test::Probe(file);
    EXPECT_EQ(probe["codec_name"], "aac");
    EXPECT_EQ(probe["profile"], "LC");
    EXPECT_EQ(probe["sample_rate"], std::to_string(s.sampleRate));
    EXPECT_EQ(probe["channels"], std::to_string(s.channels));
    EXPECT_EQ(probe["channel_layout"], GetParam().probed);

    if (s.bitrate > 0) {
        // Average bitrate coding lands near the rate asked for (a simple
        // signal needs less, never much more).
        const double kbps = double(stream.size()) * 8.0 * s.sampleRate / double(count * kFrame) / 1000.0;
        EXPECT_GT(kbps, 0.5 * s.bitrate);
        EXPECT_LT(kbps, 1.15 * s.bitrate);
    }

    const auto decoded = perceptual_test::Decode(file);
    ASSERT_TRUE(decoded.ok) << decoded.errors;
    EXPECT_EQ(decoded.errors, "");
    EXPECT_EQ(decoded.samples.size(), count * kFrame * channels);
    EXPECT_GE(decoded.samples.size(), (frames + kFrame) * channels) << "the input after the encoder's priming";
    EXPECT_LE(decoded.samples.size(), (frames + 3 * kFrame) * channels) << "at most the padding of the frames";

    const int lfe = perceptual_test::LfeIndex(GetParam().layout);
    if (std::string(GetParam().probed) == "unknown") {
        // The decoder gives a layout of a program configuration element in
        // the element order: every input channel must be among its outputs.
        for (uint16_t ch = 0; ch < channels; ++ch) {
            const auto in = Channel(signal, channels, ch);
            double best = -INFINITY;
            for (uint16_t out = 0; out < channels; ++out)
                best = std::max(
                    best, perceptual_test::ChannelSnrDb(in, Channel(decoded.samples, channels, out), 1, 0, kFrame));
            EXPECT_GT(best, 20.0) << "channel " << ch;
        }
        return;
    }
    const size_t lag = perceptual_test::FindLag(signal, decoded.samples, channels, 2 * kFrame);
    EXPECT_EQ(lag, kFrame) << "the encoder's priming";
    for (uint16_t ch = 0; ch < channels; ++ch) {
        if (ch == lfe) continue;  // band-limited
        EXPECT_GT(perceptual_test::ChannelSnrDb(signal, decoded.samples, channels, ch, lag), 20.0) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, AacEncodeTest,
                         ::testing::Values(AacCase{"Stereo", Settings(44100, 2, 128), 0x3, "stereo"},
                                           AacCase{"Mono48k", Settings(48000, 1, 64), 0x4, "mono"},
                                           AacCase{"Narrow8k", Settings(8000, 1, 24), 0x4, "mono"},
                                           AacCase{"QualityVbr", Vbr(Settings(22050, 2, 0), 100), 0x3, "stereo"},
                                           AacCase{"FivePointOne", WithLfe(Settings(48000, 6, 320), true), 0x3F, "5.1"},
                                           AacCase{"SixPointZero", WithLfe(Settings(48000, 6, 320), false), 0x137,
                                                   "unknown"},
                                           AacCase{"Surround", Settings(32000, 3, 160), 0x7, "3.0"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The amplitude of one frequency in a channel (Goertzel).
double Level(const std::vector<int16_t>& samples, uint16_t channels, double frequency, uint32_t rate)
{
    const double w = 2.0 * M_PI * frequency / rate;
    double s1 = 0, s2 = 0;
    const size_t frames = samples.size() / channels;
    for (size_t i = 0; i < frames; ++i) {
        const double s0 = samples[i * channels] + 2.0 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return std::sqrt(s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2) / double(frames);
}

TEST(AacEncoder, BandwidthCutsHighFrequencies)
{
    const uint32_t rate = 32000;
    std::vector<int16_t> signal(rate);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = int16_t(8000 * std::sin(2 * M_PI * 500 * double(i) / rate) +
                            8000 * std::sin(2 * M_PI * 9000 * double(i) / rate));
    auto levels = [&](int32_t bandwidth) {
        AacSettings s = Settings(int32_t(rate), 1, 96);
        s.bandwidth = bandwidth;
        auto encoder = CreateAacEncoder(s, nullptr);
        EXPECT_TRUE(encoder);
        TempDir dir;
        const auto file = dir.File("band.aac");
        encode_test::WriteRaw(file, EncodeAll(*encoder, perceptual_test::FloatBytes(signal)));
        const auto decoded = perceptual_test::Decode(file);
        EXPECT_TRUE(decoded.ok) << decoded.errors;
        return std::make_pair(Level(decoded.samples, 1, 500, rate), Level(decoded.samples, 1, 9000, rate));
    };
    const auto full = levels(0);
    const auto cut = levels(4000);
    EXPECT_GT(full.second, 0.5 * full.first) << "without a limit the 9 kHz tone stays";
    EXPECT_GT(cut.first, 0.5 * full.first);
    EXPECT_LT(cut.second, 0.05 * full.second) << "a 4 kHz bandwidth removes it";
}

TEST(AacEncoder, QualityDecidesTheRateOfVbr)
{
    const auto music = perceptual_test::FloatBytes(MakeSignal(44100, 2, 44100));
    auto low = CreateAacEncoder(Vbr(Settings(44100, 2, 0), 30), nullptr);
    auto high = CreateAacEncoder(Vbr(Settings(44100, 2, 0), 300), nullptr);
    ASSERT_TRUE(low && high);
    EXPECT_EQ(low->OutputFormat().avgBytesPerSec, 0u) << "no nominal rate for VBR";
    EXPECT_GT(EncodeAll(*high, music).size(), 2 * EncodeAll(*low, music).size());
}

TEST(AacEncoder, SplitInputAndANewStreamGiveTheSameBytes)
{
    const auto input = perceptual_test::FloatBytes(MakeSignal(44100, 2, 9000));
    auto encoder = CreateAacEncoder(Settings(44100, 2, 128), nullptr);
    ASSERT_TRUE(encoder);
    const auto whole = EncodeAll(*encoder, input);
    const auto split = EncodeAll(*encoder, input, {3, 1021, 4096});
    EXPECT_FALSE(whole.empty());
    EXPECT_TRUE(whole == split);
}

TEST(AacEncoder, ExplicitMaskChoosesTheLayout)
{
    AacSettings s = Settings(48000, 4, 192);
    s.channelMask = 0x33;
    auto encoder = CreateAacEncoder(s, nullptr);
    ASSERT_TRUE(encoder);
    EXPECT_EQ(encoder->InputFormat().channelMask, 0x33u);
    EXPECT_EQ(encoder->OutputFormat().extra[0], 0x33);
    TempDir dir;
    const auto file = dir.File("quad.aac");
    encode_test::WriteRaw(file, EncodeAll(*encoder, perceptual_test::FloatBytes(MakeSignal(48000, 4, 20000))));
    EXPECT_EQ(perceptual_test::Probe(file)["channel_layout"], "quad");
}

TEST(AacEncoder, RefusesInvalidSettings)
{
    auto with = [](auto change) {
        AacSettings s = Settings(44100, 2, 128);
        change(s);
        return s;
    };
    const struct {
        const char* why;
        AacSettings settings;
    } cases[] = {
        {"rate not an AAC rate", with([](AacSettings& s) { s.sampleRate = 44000; })},
        {"no channels", with([](AacSettings& s) { s.channels = 0; })},
        {"nine channels", with([](AacSettings& s) { s.channels = 9; })},
        {"negative bitrate", with([](AacSettings& s) { s.bitrate = -1; })},
        {"bitrate above the frame limit", with([](AacSettings& s) { s.bitrate = 600; })},
        {"VBR quality too low", with([](AacSettings& s) {
             s.bitrate = 0;
             s.quality = 5;
         })},
        {"VBR quality too high", with([](AacSettings& s) {
             s.bitrate = 0;
             s.quality = 501;
         })},
        {"bandwidth above half the rate", with([](AacSettings& s) { s.bandwidth = 30000; })},
        {"negative bandwidth", with([](AacSettings& s) { s.bandwidth = -1; })},
        {"Main profile", with([](AacSettings& s) { s.type = 1; })},
        {"LTP profile", with([](AacSettings& s) { s.type = 4; })},
        {"unknown type", with([](AacSettings& s) { s.type = 7; })},
        {"mask of the wrong size", with([](AacSettings& s) { s.channelMask = 0x7; })},
        {"mask with no AAC layout", with([](AacSettings& s) { s.channelMask = 0xC; })},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(CreateAacEncoder(c.settings, &error)) << c.why;
        EXPECT_EQ(error.rfind("AAC: ", 0), 0u) << c.why << ": " << error;
    }
}

}  // namespace
