// PCM input whose samples change format or channels on their way to the
// output: the converter reads such records itself (keeping its buffers
// from call to call), and must give exactly what the codec layer's PCM
// decoder, PCM converter and encoder give for the same input, however the
// input is split.
#include "codec/codec.h"
#include "codec/encoders.h"
#include "converter_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace convtest;

namespace {

namespace codec = vek::codec;

std::vector<uint8_t> Noise(size_t bytes, uint32_t seed)
{
    std::vector<uint8_t> out(bytes);
    std::mt19937 random(seed);
    for (uint8_t& b : out)
        b = uint8_t(random());
    return out;
}

codec::WaveFormat CodecRecord(const Record& r)
{
    codec::WaveFormat f;
    f.formatTag = r.tag;
    f.channels = r.channels;
    f.sampleRate = r.rate;
    f.avgBytesPerSec = r.avgBytes;
    f.blockAlign = r.blockAlign;
    f.bitsPerSample = r.bits;
    f.extra = r.extra;
    return f;
}

// The codec layer's own chain for 44100 Hz stereo 16-bit output: the
// record's decoder, a PCM converter to what the PCM encoder takes, the
// encoder; each piece in turn, then the drains.
std::vector<uint8_t> ThroughTheCodecLayer(const Record& record, std::span<const uint8_t> audio,
                                          const std::vector<size_t>& pieces)
{
    std::string error;
    auto decoder = codec::CreateDecoder(CodecRecord(record), &error);
    auto encoder = codec::CreatePcmEncoder(44100, 2, 16, 0, codec::SampleFormat::S16, &error);
    auto converter = encoder ? codec::CreatePcmConverter(encoder->InputFormat(), &error) : nullptr;
    EXPECT_TRUE(decoder && encoder && converter) << error;
    std::vector<uint8_t> out;
    if (!decoder || !encoder || !converter) return out;
    auto convert = [&](std::vector<codec::AudioChunk>& chunks) {
        for (const codec::AudioChunk& chunk : chunks) {
            if (chunk.data.empty()) continue;
            std::vector<uint8_t> pcm;
            EXPECT_TRUE(converter->Convert(chunk, pcm));
            EXPECT_TRUE(encoder->Encode(pcm, out));
        }
        chunks.clear();
    };
    std::vector<codec::AudioChunk> chunks;
    for (size_t at = 0, i = 0; at < audio.size(); ++i) {
        const size_t n = std::min(pieces[i % pieces.size()], audio.size() - at);
        EXPECT_TRUE(decoder->Decode(audio.subspan(at, n), chunks));
        convert(chunks);
        at += n;
    }
    EXPECT_TRUE(decoder->Drain(chunks));
    convert(chunks);
    std::vector<uint8_t> pcm;
    EXPECT_TRUE(converter->Drain(pcm));
    EXPECT_TRUE(encoder->Encode(pcm, out));
    EXPECT_TRUE(encoder->Drain(out));
    return out;
}

std::vector<uint8_t> ThroughTheConverter(IFormatConverter* c, const Record& record, std::span<const uint8_t> audio,
                                         const std::vector<size_t>& pieces)
{
    std::vector<uint8_t> out;
    auto take = [&out](const std::vector<uint8_t>& converted) {
        size_t head = 0;
        ParseHeader(converted, &head);
        out.insert(out.end(), converted.begin() + ptrdiff_t(std::min(head, converted.size())), converted.end());
    };
    for (size_t at = 0, i = 0; at < audio.size(); ++i) {
        const size_t n = std::min(pieces[i % pieces.size()], audio.size() - at);
        take(Convert(c, Join(record, audio.subspan(at, n))));
        at += n;
    }
    take(Convert(c, {}));
    return out;
}

Record Extensible(uint16_t channels, uint16_t bits, uint32_t mask, uint8_t subFormat)
{
    Record r = Pcm(44100, channels, bits);
    r.tag = 0xFFFE;
    r.extra = {uint8_t(bits),
               0,
               uint8_t(mask),
               uint8_t(mask >> 8),
               uint8_t(mask >> 16),
               uint8_t(mask >> 24),
               subFormat,
               0,
               0,
               0,
               0,
               0,
               0x10,
               0,
               0x80,
               0,
               0,
               0xAA,
               0,
               0x38,
               0x9B,
               0x71};
    return r;
}

using PcmInputTest = ConverterTest;

TEST_F(PcmInputTest, ReadsLikeTheCodecLayersDecoderAtAnySplit)
{
    Record floats = Pcm(44100, 2, 32);
    floats.tag = 3;
    std::vector<uint8_t> floatAudio;
    for (int i = 0; i < 301; ++i) {
        const float v = float(std::sin(i * 0.01)) * 0.8f;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
        floatAudio.insert(floatAudio.end(), p, p + 4);
    }
    const struct {
        const char* name;
        Record record;
        std::vector<uint8_t> audio;
    } inputs[] = {
        {"mono 16-bit", Pcm(44100, 1, 16), Noise(301 * 2 + 1, 1)},
        {"stereo 8-bit", Pcm(44100, 2, 8), Noise(299 * 2, 2)},
        {"stereo 24-bit", Pcm(44100, 2, 24), Noise(201 * 6 + 5, 3)},
        {"stereo float", floats, floatAudio},
        {"5.1 extensible 16-bit", Extensible(6, 16, 0x3F, 1), Noise(100 * 12 + 7, 4)},
        {"quad extensible 32-bit, no mask", Extensible(4, 32, 0, 1), Noise(100 * 16, 5)},
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.name);
        for (const std::vector<size_t>& pieces :
             std::vector<std::vector<size_t>>{{input.audio.size()}, {1}, {7, 1, 300}, {input.record.blockAlign + 1u}}) {
            SCOPED_TRACE(pieces.front());
            auto c = Create();
            ASSERT_TRUE(c);
            ASSERT_EQ(c->SetPcmTarget(44100, 2, 16, 0), S_OK);
            ASSERT_EQ(c->SetOutputFamily(20), S_OK);
            const std::vector<uint8_t> expected = ThroughTheCodecLayer(input.record, input.audio, pieces);
            EXPECT_FALSE(expected.empty());
            EXPECT_TRUE(ThroughTheConverter(c.Get(), input.record, input.audio, pieces) == expected);
        }
    }
}

}  // namespace
