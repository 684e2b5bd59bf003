// The converter module's codec layer: PCM from the part linked in, the rest
// from the codec plugin, loaded on first need. Built twice: without a
// plugin beside the program (every non-PCM factory fails cleanly, naming the
// file) and with one (the PCM converter hands over to the real one).
#include "codec/codec.h"
#include "codec/encoders.h"
#include "codec/encoders_mpeg.h"
#include "codec/encoders_musepack.h"
#include "codec/encoders_perceptual.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace {

using namespace vek::codec;

bool PluginMapped()
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("libvekcodecs.so") != std::string::npos) return true;
    return false;
}

WaveFormat Record(uint16_t tag, uint32_t rate, uint16_t channels, uint16_t bits, std::vector<uint8_t> extra = {})
{
    WaveFormat f;
    f.formatTag = tag;
    f.sampleRate = rate;
    f.channels = channels;
    f.bitsPerSample = bits;
    f.blockAlign = uint16_t(channels * bits / 8);
    f.avgBytesPerSec = rate * f.blockAlign;
    f.extra = std::move(extra);
    return f;
}

// The extensible record of 16-bit PCM with the given speakers.
WaveFormat ExtensiblePcm(uint16_t channels, uint32_t mask)
{
    std::vector<uint8_t> extra{16, 0, uint8_t(mask), uint8_t(mask >> 8), uint8_t(mask >> 16), uint8_t(mask >> 24)};
    const uint8_t guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    extra.insert(extra.end(), guid, guid + 16);
    return Record(0xFFFE, 44100, channels, 16, extra);
}

// A layer III record: id 1, flags 2, block size 417, 1 frame per block, delay 1393.
WaveFormat Mp3Record() { return Record(0x55, 44100, 2, 0, {1, 0, 2, 0, 0, 0, 0xA1, 1, 1, 0, 0x71, 5}); }

AudioChunk Chunk(uint32_t rate, uint16_t channels, size_t frames, uint32_t mask = 0)
{
    AudioChunk c;
    c.format = PcmFormat{rate, channels, SampleFormat::S16, mask};
    for (size_t i = 0; i < frames * channels; ++i) {
        const int16_t v = int16_t((i * 37) % 2000 - 1000);
        c.data.push_back(uint8_t(v));
        c.data.push_back(uint8_t(uint16_t(v) >> 8));
    }
    return c;
}

// PCM and G.711 streams decode without any plugin, as the linked-in layer
// decodes them.
TEST(CodecLoaderTest, PcmFamiliesDecodeWithoutThePlugin)
{
    struct Case {
        const char* name;
        WaveFormat format;
        std::vector<uint8_t> stored;
        std::vector<uint8_t> expected;
    };
    const std::vector<Case> cases = {
        {"pcm16", Record(1, 8000, 1, 16), {0x34, 0x12, 0xFF, 0x7F, 0x01}, {0x34, 0x12, 0xFF, 0x7F}},
        {"float", Record(3, 8000, 1, 32), {0, 0, 0x80, 0x3F}, {0, 0, 0x80, 0x3F}},
        {"alaw", Record(6, 8000, 1, 8), {0xD5}, {8, 0}},
        {"mulaw", Record(7, 8000, 1, 8), {0xFF}, {0, 0}},
        {"extensible", ExtensiblePcm(4, 0x33), std::vector<uint8_t>(8, 1), std::vector<uint8_t>(8, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto decoder = CreateDecoder(c.format, &error);
        ASSERT_TRUE(decoder) << error;
        std::vector<AudioChunk> out;
        ASSERT_TRUE(decoder->Decode(c.stored, out));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].data, c.expected);
    }
    // The linked-in part keeps the layer's refusals too.
    std::string error;
    EXPECT_FALSE(CreateDecoder(Record(1, 8000, 9, 16), &error));
    EXPECT_NE(error.find("channel count 9"), std::string::npos) << error;
    EXPECT_FALSE(PluginMapped());
}

// Chunks in the target's format pass through the PCM converter unchanged
// and without the plugin; the target checks of the real converter apply.
TEST(CodecLoaderTest, ConverterPassesTheTargetFormatThrough)
{
    std::string error;
    EXPECT_FALSE(CreatePcmConverter(PcmFormat{4000, 1, SampleFormat::S16, 0}, &error));
    EXPECT_EQ(error, "unsupported target sample rate 4000");
    EXPECT_FALSE(CreatePcmConverter(PcmFormat{44100, 2, SampleFormat::S16, 0x7}, &error));
    EXPECT_EQ(error, "channel mask does not match the channel count");

    const PcmFormat target{44100, 2, SampleFormat::S16, 0x3};
    auto converter = CreatePcmConverter(target, &error);
    ASSERT_TRUE(converter) << error;
    EXPECT_EQ(converter->Target().sampleRate, 44100u);
    EXPECT_EQ(converter->Target().channelMask, 0x3u);
    std::vector<uint8_t> out;
    // Stereo without a mask is the stereo pair the target names.
    const AudioChunk first = Chunk(44100, 2, 100, 0);
    const AudioChunk second = Chunk(44100, 2, 50, 0x3);
    ASSERT_TRUE(converter->Convert(first, out));
    ASSERT_TRUE(converter->Convert(second, out));
    ASSERT_TRUE(converter->Drain(out));
    std::vector<uint8_t> expected = first.data;
    expected.insert(expected.end(), second.data.begin(), second.data.end());
    EXPECT_EQ(out, expected);

    AudioChunk partial = Chunk(44100, 2, 1);
    partial.data.pop_back();
    const Status s = converter->Convert(partial, out);
    EXPECT_FALSE(s);
    EXPECT_EQ(s.message, "input is not a whole number of frames");
    EXPECT_FALSE(PluginMapped());
}

// Integer PCM of every width in a chunk of `frames` stereo frames: bytes
// that run through all values, so the extremes are there.
AudioChunk IntegerChunk(SampleFormat sample, size_t frames, uint32_t mask = 0)
{
    AudioChunk c;
    c.format = PcmFormat{44100, 2, sample, mask};
    c.data.resize(frames * c.format.FrameBytes());
    for (size_t i = 0; i < c.data.size(); ++i)
        c.data[i] = uint8_t(i * 151 + i / 7);
    return c;
}

// Float stereo frames: ramps across the 16-bit range, past full scale and
// through the rounding ties of the 16-bit steps.
AudioChunk FloatChunk(size_t frames)
{
    AudioChunk c;
    c.format = PcmFormat{44100, 2, SampleFormat::F32, 0};
    std::vector<float> samples;
    for (size_t i = 0; i < frames * 2; ++i)
        samples.push_back(i % 2 ? float(i % 4000) / 2000.0f - 1.1f : (float(i % 700) - 350.0f + 0.5f) / 32768.0f);
    c.data.resize(samples.size() * sizeof(float));
    std::memcpy(c.data.data(), samples.data(), c.data.size());
    return c;
}

// An encoder's input (16-bit or float samples at the source's rate and
// speakers) and a decoder's float output in 16 bits are converted without
// the plugin: exact scalings by powers of two, rounding to even, clipping.
TEST(CodecLoaderTest, SampleFormatAloneConvertsWithoutThePlugin)
{
    std::string error;
    auto toFloat = CreatePcmConverter(PcmFormat{44100, 1, SampleFormat::F32, 0x4}, &error);
    ASSERT_TRUE(toFloat) << error;
    AudioChunk s16{PcmFormat{44100, 1, SampleFormat::S16, 0}, {0x00, 0x40, 0x00, 0x80, 0xFF, 0x7F}};
    AudioChunk u8{PcmFormat{44100, 1, SampleFormat::U8, 0}, {0x00, 0x80, 0xC0}};
    std::vector<uint8_t> out;
    ASSERT_TRUE(toFloat->Convert(s16, out));
    ASSERT_TRUE(toFloat->Convert(u8, out));
    ASSERT_TRUE(toFloat->Drain(out));
    ASSERT_EQ(out.size(), 6 * sizeof(float));
    std::vector<float> samples(6);
    std::memcpy(samples.data(), out.data(), out.size());
    EXPECT_EQ(samples, (std::vector<float>{0.5f, -1.0f, 32767.0f / 32768.0f, -1.0f, 0.0f, 0.5f}));

    auto toS16 = CreatePcmConverter(PcmFormat{44100, 2, SampleFormat::S16, 0}, &error);
    ASSERT_TRUE(toS16) << error;
    out.clear();
    // 24-bit: the top 16 bits; 8-bit: shifted up around the midpoint.
    ASSERT_TRUE(
        toS16->Convert(AudioChunk{PcmFormat{44100, 2, SampleFormat::S24, 0}, {0xFF, 0x34, 0x12, 0, 0, 0x80}}, out));
    ASSERT_TRUE(toS16->Convert(AudioChunk{PcmFormat{44100, 2, SampleFormat::U8, 0}, {0x81, 0x7F}}, out));
    EXPECT_EQ(out, (std::vector<uint8_t>{0x34, 0x12, 0x00, 0x80, 0x00, 0x01, 0x00, 0xFF}));
    AudioChunk partial = IntegerChunk(SampleFormat::S24, 2);
    partial.data.pop_back();
    EXPECT_FALSE(toS16->Convert(partial, out));
    out.clear();
    const std::vector<float> floats{0.5f, -1.0f, 1.5f, -2.0f, 0.5f / 32768, 1.5f / 32768};
    AudioChunk f32{PcmFormat{44100, 2, SampleFormat::F32, 0x3}, std::vector<uint8_t>(floats.size() * sizeof(float))};
    std::memcpy(f32.data.data(), floats.data(), f32.data.size());
    ASSERT_TRUE(toS16->Convert(f32, out));
    EXPECT_EQ(out, (std::vector<uint8_t>{0x00, 0x40, 0x00, 0x80, 0xFF, 0x7F, 0x00, 0x80, 0x00, 0x00, 0x02, 0x00}));
    EXPECT_FALSE(PluginMapped());
}

// Encoding PCM needs no plugin either.
TEST(CodecLoaderTest, PcmEncoderIsLinkedIn)
{
    std::string error;
    auto encoder = CreatePcmEncoder(44100, 2, 24, 0, SampleFormat::S16, &error);
    ASSERT_TRUE(encoder) << error;
    EXPECT_EQ(encoder->OutputFormat().formatTag, 0xFFFE);
    std::vector<uint8_t> out;
    ASSERT_TRUE(encoder->Encode(std::vector<uint8_t>{0x34, 0x12, 0xFF, 0x7F}, out));
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0x34, 0x12, 0, 0xFF, 0x7F}));
    EXPECT_FALSE(PluginMapped());
}

#ifndef VEK_LOADER_HAS_PLUGIN

// Without the plugins every other codec fails with the reason, naming the
// file that is missing; nothing crashes and PCM keeps working.
TEST(CodecLoaderTest, MissingPluginIsAnErrorNamingIt)
{
    auto namesFile = [](const std::string& error, const std::string& file) {
        return error.find("cannot load the codec library") != std::string::npos &&
               error.find("codecs/" + file) != std::string::npos && error.find("No such file") != std::string::npos;
    };
    auto names = [&](const std::string& error) { return namesFile(error, "libvekcodecs.so"); };
    std::string error;
    EXPECT_FALSE(CreateDecoder(Record(0x31, 8000, 1, 0), &error));
    EXPECT_TRUE(names(error)) << error;
    error.clear();
    EXPECT_FALSE(CreateGsmEncoder(8000, &error));
    EXPECT_TRUE(names(error)) << error;
    error.clear();
    EXPECT_FALSE(CreateMusepackEncoder({44100, 2, 5.0f}, &error));
    EXPECT_TRUE(names(error)) << error;
    // The MP3 and Vorbis encoders and the MPEG decoder are the light codecs plugin's.
    error.clear();
    EXPECT_FALSE(CreateDecoder(Mp3Record(), &error));
    EXPECT_TRUE(namesFile(error, "libvekcodecchecks.so")) << error;
    error.clear();
    EXPECT_FALSE(CreateMp3Encoder(Mp3CbrSettings(44100, 128, 2), &error));
    EXPECT_TRUE(namesFile(error, "libvekcodecchecks.so")) << error;
    error.clear();
    EXPECT_FALSE(CreateVorbisEncoder(VorbisSettings{}, &error));
    EXPECT_TRUE(namesFile(error, "libvekcodecchecks.so")) << error;
    // The info frame writer is linked in: its own reason, no plugin's.
    const Status written = WriteMp3InfoFrame("/nonexistent.mp3", {});
    EXPECT_FALSE(written);
    EXPECT_EQ(written.message.find("codec library"), std::string::npos) << written.message;

    // A chunk that needs the real converter: the same reason, as a status.
    auto converter = CreatePcmConverter(PcmFormat{44100, 2, SampleFormat::S16, 0}, &error);
    ASSERT_TRUE(converter);
    std::vector<uint8_t> out;
    const Status s = converter->Convert(Chunk(48000, 2, 10), out);
    EXPECT_FALSE(s);
    EXPECT_TRUE(names(s.message)) << s.message;
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(converter->Convert(Chunk(44100, 2, 10), out)) << "PCM still passes";
}

#else

// The first chunk that needs converting brings in the real converter; the
// frame count stays exact across the hand-over.
TEST(CodecLoaderTest, ConverterHandsOverToThePlugin)
{
    std::string error;
    auto converter = CreatePcmConverter(PcmFormat{44100, 2, SampleFormat::S16, 0}, &error);
    ASSERT_TRUE(converter) << error;
    std::vector<uint8_t> out;
    const AudioChunk same = Chunk(44100, 2, 441);
    ASSERT_TRUE(converter->Convert(same, out));
    EXPECT_FALSE(PluginMapped());
    ASSERT_TRUE(converter->Convert(Chunk(22050, 1, 1000), out));
    EXPECT_TRUE(PluginMapped());
    ASSERT_TRUE(converter->Convert(same, out));
    ASSERT_TRUE(converter->Drain(out));
    EXPECT_EQ(out.size(), (441 + 2000 + 441) * 4u);
    EXPECT_TRUE(std::equal(same.data.begin(), same.data.end(), out.begin())) << "the first chunk passed unchanged";
}

// The sample-format conversion made without the plugin gives the bytes the
// real converter gives for the same chunk.
TEST(CodecLoaderTest, SampleFormatConversionMatchesTheRealConverter)
{
    struct Case {
        SampleFormat from;
        SampleFormat to;
        uint32_t inMask;
        uint32_t targetMask;
    };
    const Case cases[] = {
        {SampleFormat::U8, SampleFormat::F32, 0, 0x3},  {SampleFormat::S16, SampleFormat::F32, 0, 0x3},
        {SampleFormat::S24, SampleFormat::F32, 0x3, 0}, {SampleFormat::S32, SampleFormat::F32, 0x3, 0x3},
        {SampleFormat::U8, SampleFormat::S16, 0, 0},    {SampleFormat::S24, SampleFormat::S16, 0, 0x3},
        {SampleFormat::S32, SampleFormat::S16, 0, 0},   {SampleFormat::F32, SampleFormat::S16, 0, 0x3},
    };
    for (const Case& c : cases) {
        const PcmFormat target{44100, 2, c.to, c.targetMask};
        AudioChunk chunk = IntegerChunk(c.from, 3000, c.inMask);
        if (c.from == SampleFormat::F32) chunk = FloatChunk(3000);
        std::string error;
        auto light = CreatePcmConverter(target, &error);
        ASSERT_TRUE(light) << error;
        std::vector<uint8_t> expected;
        ASSERT_TRUE(light->Convert(chunk, expected));
        ASSERT_TRUE(light->Drain(expected));
        ASSERT_EQ(expected.size(), 3000 * target.FrameBytes());

        // A resampled chunk first makes the real converter take over.
        auto real = CreatePcmConverter(target, &error);
        std::vector<uint8_t> out;
        ASSERT_TRUE(
            real->Convert(c.from == SampleFormat::F32 ? FloatChunk(10) : IntegerChunk(c.from, 10, c.inMask), out));
        ASSERT_TRUE(real->Convert(Chunk(22050, 2, 100), out));
        ASSERT_TRUE(real->Drain(out));
        ASSERT_TRUE(PluginMapped());
        out.clear();
        ASSERT_TRUE(real->Convert(chunk, out));
        ASSERT_TRUE(real->Drain(out));
        EXPECT_EQ(out, expected) << "from " << int(c.from) << " to " << int(c.to);
    }
}

// The plugin's decoders and encoders come through the table.
TEST(CodecLoaderTest, PluginServesTheOtherCodecs)
{
    std::string error;
    EXPECT_TRUE(CreateDecoder(Mp3Record(), &error)) << error;
    auto gsm = CreateGsmEncoder(8000, &error);
    ASSERT_TRUE(gsm) << error;
    EXPECT_EQ(gsm->OutputFormat().formatTag, 0x31);
    auto musepack = CreateMusepackEncoder({44100, 2, 5.0f}, &error);
    ASSERT_TRUE(musepack) << error;
    EXPECT_EQ(musepack->OutputFormat().formatTag, 0x0888);
    EXPECT_EQ(Mp3CbrSettings(32000, 96, 1).bitrate, 96);
    EXPECT_FALSE(CreateDecoder(Record(0x1234, 8000, 1, 16), &error));
    EXPECT_NE(error.find("0x1234"), std::string::npos) << error;
}

#endif

}  // namespace
