// PcmConverter: identity copies, exact integer widening, 8- and 24-bit
// packing, frame counts of resampling over any chunking, time alignment,
// channel mixing, format changes and bad input.
#include "decode_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace vek::codec::testing {
namespace {

PcmFormat Pcm(uint32_t rate, uint16_t channels, SampleFormat sample, uint32_t mask = 0)
{
    PcmFormat f;
    f.sampleRate = rate;
    f.channels = channels;
    f.sample = sample;
    f.channelMask = mask;
    return f;
}

AudioChunk Chunk(const PcmFormat& f, Bytes data) { return AudioChunk{f, std::move(data)}; }

// Converts `frames` in random chunk sizes (whole frames) and drains.
Bytes Convert(const PcmFormat& target, const AudioChunk& in, uint32_t seed, size_t maxFrames,
              vek::codec::ResampleQuality quality = vek::codec::ResampleQuality::High)
{
    auto c = CreatePcmConverter(target, nullptr, quality);
    EXPECT_TRUE(c);
    Bytes out;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> size(1, maxFrames);
    const size_t fb = in.format.FrameBytes();
    for (size_t at = 0; at < in.data.size();) {
        const size_t n = std::min(size(rng) * fb, in.data.size() - at);
        Status s = c->Convert(
            Chunk(in.format, Bytes(in.data.begin() + ptrdiff_t(at), in.data.begin() + ptrdiff_t(at + n))), out);
        EXPECT_TRUE(s) << s.message;
        at += n;
    }
    EXPECT_TRUE(c->Drain(out));
    return out;
}

Bytes RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
        x = uint8_t(rng());
    return b;
}

Bytes S16(const std::vector<int16_t>& v)
{
    Bytes b(v.size() * 2);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// Interleaved float sine per channel (amplitude 0 for channels not in `on`).
Bytes Sine(size_t frames, uint16_t channels, uint32_t rate, double hz, uint32_t on = ~0u, double amplitude = 0.5)
{
    std::vector<float> v(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < channels; ++c)
            v[i * channels + c] = (on >> c & 1) ? float(amplitude * std::sin(2 * M_PI * hz * double(i) / rate)) : 0.f;
    Bytes b(v.size() * 4);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

double Rms(const std::vector<double>& v, size_t channels, size_t channel, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += v[i * channels + channel] * v[i * channels + channel];
    return std::sqrt(sum / double(to - from));
}

TEST(PcmConverter, IdentityIsABitExactCopy)
{
    for (const PcmFormat& f : {Pcm(44100, 2, SampleFormat::S16), Pcm(8000, 1, SampleFormat::U8),
                               Pcm(48000, 6, SampleFormat::S24, 0x3F), Pcm(96000, 2, SampleFormat::F32)}) {
        const AudioChunk in = Chunk(f, RandomBytes(f.FrameBytes() * 10007, f.channels));
        PcmFormat target = f;
        target.channelMask = 0;  // no layout asked for
        EXPECT_EQ(Convert(target, in, 1, 3000), in.data);
        EXPECT_EQ(Convert(f, in, 2, 1), in.data);
    }
}

TEST(PcmConverter, IntegerWideningAndNarrowingAreExact)
{
    std::vector<int16_t> s16 = {0, 1, -1, 32767, -32768, 12345, -2222};
    const AudioChunk in = Chunk(Pcm(44100, 1, SampleFormat::S16), S16(s16));

    const Bytes s32 = Convert(Pcm(44100, 1, SampleFormat::S32), in, 1, 3);
    ASSERT_EQ(s32.size(), s16.size() * 4);
    const Bytes s24 = Convert(Pcm(44100, 1, SampleFormat::S24), in, 1, 3);
    ASSERT_EQ(s24.size(), s16.size() * 3);
    const Bytes u8 = Convert(Pcm(44100, 1, SampleFormat::U8), in, 1, 3);
    ASSERT_EQ(u8.size(), s16.size());
    for (size_t i = 0; i < s16.size(); ++i) {
        int32_t w;
        std::memcpy(&w, &s32[4 * i], 4);
        EXPECT_EQ(w, int32_t(s16[i]) * 65536);
        const int32_t t = int32_t((uint32_t(s24[3 * i]) << 8) | (uint32_t(s24[3 * i + 1]) << 16) |
                                  (uint32_t(s24[3 * i + 2]) << 24)) >>
                          8;
        EXPECT_EQ(t, int32_t(s16[i]) * 256) << "24-bit packing";
        EXPECT_EQ(u8[i], uint8_t((s16[i] >> 8) + 128)) << "8-bit offset binary";
    }
    // Back from 8-bit and 24-bit.
    const Bytes fromU8 =
        Convert(Pcm(44100, 1, SampleFormat::S16), Chunk(Pcm(44100, 1, SampleFormat::U8), {0, 128, 255}), 1, 1);
    EXPECT_EQ(fromU8, S16({-32768, 0, 32512}));
    // 24-bit from 32-bit rounds to nearest and saturates.
    Bytes s32in;
    for (int32_t v : {0x7FFFFFFF, int32_t(0x80000000), 0x00000080, 0x0000007F, -0x81})
        Append32(s32in, uint32_t(v));
    const Bytes r24 = Convert(Pcm(44100, 1, SampleFormat::S24), Chunk(Pcm(44100, 1, SampleFormat::S32), s32in), 1, 2);
    EXPECT_EQ(r24, Bytes({0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF}));
}

TEST(PcmConverter, ResampledFrameCountIsExactForAnyChunking)
{
    struct Case {
        uint32_t from, to;
        size_t frames;
    } cases[] = {{44100, 48000, 1},     {44100, 48000, 441},  {44100, 48000, 100003}, {48000, 44100, 77777},
                 {8000, 192000, 12345}, {96000, 8000, 50001}, {22050, 11025, 3}};
    for (const Case& c : cases) {
        const AudioChunk in = Chunk(Pcm(c.from, 2, SampleFormat::S16), RandomBytes(c.frames * 4, 9));
        const size_t expected = size_t((uint64_t(c.frames) * c.to * 2 + c.from) / (2 * uint64_t(c.from)));
        for (uint32_t seed : {1u, 2u, 3u}) {
            const Bytes out = Convert(Pcm(c.to, 2, SampleFormat::S16), in, seed, seed == 3 ? 1 : 5000);
            EXPECT_EQ(out.size() / 4, expected)
                << c.from << " -> " << c.to << ", " << c.frames << " frames, seed " << seed;
        }
    }
}

TEST(PcmConverter, ResamplingIsAlignedAndTransparent)
{
    // An impulse keeps its time; a sine keeps its level and shape.
    const PcmFormat in = Pcm(44100, 1, SampleFormat::F32);
    Bytes impulse(44100 * 4, 0);
    const float one = 0.9f;
    std::memcpy(&impulse[4410 * 4], &one, 4);
    const auto out =
        ToDoubles(Convert(Pcm(48000, 1, SampleFormat::S32), Chunk(in, impulse), 4, 4096), SampleFormat::S32);
    const size_t peak = size_t(std::max_element(out.begin(), out.end()) - out.begin());
    EXPECT_NEAR(double(peak), 4800.0, 1.0);

    const auto a = Convert(Pcm(48000, 1, SampleFormat::S32), Chunk(in, Sine(44100, 1, 44100, 1000)), 5, 999);
    const auto b = Convert(Pcm(48000, 1, SampleFormat::S32), Chunk(in, Sine(44100, 1, 44100, 1000)), 6, 7);
    EXPECT_EQ(a, b) << "output depends on the chunking";
    const auto v = ToDoubles(a, SampleFormat::S32);
    std::vector<double> ideal(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        ideal[i] = 0.5 * std::sin(2 * M_PI * 1000 * double(i) / 48000);
    const std::vector<double> mid(v.begin() + 2000, v.end() - 2000), idealMid(ideal.begin() + 2000, ideal.end() - 2000);
    EXPECT_GT(SnrDb(idealMid, mid), 80);
}

// The faster engine keeps the same guarantees of count, timing and level; it
// is another filter, so its samples differ from the high-quality ones.
TEST(PcmConverter, StandardQualityKeepsCountTimingAndLevel)
{
    using vek::codec::ResampleQuality;
    const PcmFormat in = Pcm(44100, 1, SampleFormat::F32);
    const PcmFormat out48 = Pcm(48000, 1, SampleFormat::S32);
    const AudioChunk sine = Chunk(in, Sine(44100, 1, 44100, 1000));
    const Bytes standard = Convert(out48, sine, 5, 999, ResampleQuality::Standard);
    EXPECT_EQ(standard.size() / 4, 48000u);
    EXPECT_EQ(standard, Convert(out48, sine, 6, 7, ResampleQuality::Standard)) << "output depends on the chunking";
    EXPECT_NE(standard, Convert(out48, sine, 5, 999, ResampleQuality::High));
    const auto v = ToDoubles(standard, SampleFormat::S32);
    std::vector<double> ideal(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        ideal[i] = 0.5 * std::sin(2 * M_PI * 1000 * double(i) / 48000);
    const std::vector<double> mid(v.begin() + 2000, v.end() - 2000), idealMid(ideal.begin() + 2000, ideal.end() - 2000);
    EXPECT_GT(SnrDb(idealMid, mid), 60);

    Bytes impulse(44100 * 4, 0);
    const float one = 0.9f;
    std::memcpy(&impulse[4410 * 4], &one, 4);
    const auto moved =
        ToDoubles(Convert(out48, Chunk(in, impulse), 4, 4096, ResampleQuality::Standard), SampleFormat::S32);
    const size_t peak = size_t(std::max_element(moved.begin(), moved.end()) - moved.begin());
    EXPECT_NEAR(double(peak), 4800.0, 1.0);
}

TEST(PcmConverter, DownmixFiveOneToStereoUsesTheStandardMatrix)
{
    // 5.1 order: FL FR FC LFE BL BR.
    const PcmFormat in = Pcm(48000, 6, SampleFormat::F32, 0x3F);
    const PcmFormat stereo = Pcm(48000, 2, SampleFormat::S16);
    auto level = [&](uint32_t on, size_t channel) {
        const auto v =
            ToDoubles(Convert(stereo, Chunk(in, Sine(9600, 6, 48000, 440, on, 0.3)), 1, 4000), SampleFormat::S16);
        return Rms(v, 2, channel, 1000, 9000);
    };
    const double full = 0.3 / std::sqrt(2.0);
    const double fl = level(1 << 0, 0);
    EXPECT_GT(fl, 0.2 * full);
    EXPECT_LT(level(1 << 0, 1), 1e-4) << "front left leaks into the right";
    EXPECT_NEAR(level(1 << 2, 0), level(1 << 2, 1), 1e-4) << "centre goes to both sides equally";
    EXPECT_NEAR(level(1 << 2, 0) / fl, std::sqrt(0.5), 0.01) << "centre at -3 dB";
    EXPECT_NEAR(level(1 << 4, 0) / fl, std::sqrt(0.5), 0.01) << "back left at -3 dB into the left";
    EXPECT_LT(level(1 << 4, 1), 1e-4);
    EXPECT_LT(level(1 << 3, 0), 1e-4) << "the low-frequency channel is not mixed in";
    // Nothing clips with all channels at full level.
    const auto all =
        ToDoubles(Convert(stereo, Chunk(in, Sine(9600, 6, 48000, 440, ~0u, 1.0)), 2, 4000), SampleFormat::S16);
    EXPECT_LT(*std::max_element(all.begin(), all.end()), 1.0);
}

TEST(PcmConverter, MonoUpmixFeedsBothChannels)
{
    const Bytes out = Convert(Pcm(44100, 2, SampleFormat::S16),
                              Chunk(Pcm(44100, 1, SampleFormat::S16), S16({1000, -2000, 3000})), 1, 1);
    const auto v = ToDoubles(out, SampleFormat::S16);
    ASSERT_EQ(v.size(), 6u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(v[2 * i], v[2 * i + 1]);
        EXPECT_NE(v[2 * i], 0);
    }
}

TEST(PcmConverter, EachFormatRunIsCountedOnItsOwn)
{
    auto c = CreatePcmConverter(Pcm(48000, 2, SampleFormat::S16), nullptr);
    Bytes out;
    ASSERT_TRUE(c->Convert(Chunk(Pcm(44100, 2, SampleFormat::S16), RandomBytes(4 * 1001, 1)), out));
    ASSERT_TRUE(c->Convert(Chunk(Pcm(22050, 1, SampleFormat::F32), Sine(777, 1, 22050, 300)), out));
    ASSERT_TRUE(c->Convert(Chunk(Pcm(48000, 2, SampleFormat::S16), RandomBytes(4 * 50, 2)), out));
    ASSERT_TRUE(c->Drain(out));
    EXPECT_EQ(out.size() / 4, size_t(1090 + 1691 + 50));  // round(1001*48000/44100), round(777*48000/22050), 50
}

TEST(PcmConverter, ResetForgetsBufferedAudio)
{
    auto c = CreatePcmConverter(Pcm(48000, 1, SampleFormat::S16), nullptr);
    Bytes out;
    ASSERT_TRUE(c->Convert(Chunk(Pcm(44100, 1, SampleFormat::F32), Sine(4410, 1, 44100, 500)), out));
    c->Reset();
    Bytes after;
    ASSERT_TRUE(c->Convert(Chunk(Pcm(44100, 1, SampleFormat::F32), Sine(441, 1, 44100, 500)), after));
    ASSERT_TRUE(c->Drain(after));
    EXPECT_EQ(after.size() / 2, 480u);
}

TEST(PcmConverter, BadTargetsAndInputsAreRefused)
{
    std::string error;
    EXPECT_FALSE(CreatePcmConverter(Pcm(7999, 2, SampleFormat::S16), &error));
    EXPECT_EQ(error, "unsupported target sample rate 7999");
    EXPECT_FALSE(CreatePcmConverter(Pcm(192001, 2, SampleFormat::S16), &error));
    EXPECT_FALSE(CreatePcmConverter(Pcm(44100, 9, SampleFormat::S16), &error));
    EXPECT_EQ(error, "unsupported target channel count 9");
    EXPECT_FALSE(CreatePcmConverter(Pcm(44100, 2, SampleFormat::S16, 0x7), &error));
    EXPECT_EQ(error, "channel mask does not match the channel count");

    auto c = CreatePcmConverter(Pcm(44100, 2, SampleFormat::S16), nullptr);
    Bytes out;
    EXPECT_FALSE(c->Convert(Chunk(Pcm(44100, 0, SampleFormat::S16), {}), out));
    EXPECT_FALSE(c->Convert(Chunk(Pcm(44100, 9, SampleFormat::S16), Bytes(18)), out));
    EXPECT_FALSE(c->Convert(Chunk(Pcm(100, 2, SampleFormat::S16), Bytes(4)), out));
    const Status partial = c->Convert(Chunk(Pcm(44100, 2, SampleFormat::S16), Bytes(5)), out);
    EXPECT_FALSE(partial);
    EXPECT_EQ(partial.message, "input is not a whole number of frames");
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace vek::codec::testing
