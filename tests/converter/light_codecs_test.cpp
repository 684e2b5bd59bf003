// The MP3 and Vorbis encoders and the MPEG decoder the module takes from
// the light codecs plugin, with the module's own sample conversion before
// or after them, give the bytes of the codec layer linked in here (the
// codec plugin's codecs with the real converter) for the same input. Ogg
// serial numbers are random per stream, so pages are compared without them
// and their CRC.
#include "converter_support.h"

#include "codec/codec.h"
#include "codec/encoders_mpeg.h"
#include "codec/encoders_perceptual.h"

#include <gtest/gtest.h>

namespace {

using namespace convtest;
namespace codec = vek::codec;

constexpr uint32_t kRate = 44100;
constexpr uint16_t kChannels = 2;

// The stored bytes of the module's conversion: 1-second arrays, an odd
// piece, then the drain.
std::vector<uint8_t> EncodeThroughModule(IFormatConverter* c, const std::vector<uint8_t>& pcm)
{
    std::vector<uint8_t> stored;
    auto take = [&](const std::vector<uint8_t>& array) {
        size_t size = 0;
        ParseHeader(array, &size);
        if (size <= array.size()) stored.insert(stored.end(), array.begin() + ptrdiff_t(size), array.end());
    };
    const size_t second = kRate * kChannels * 2;
    for (size_t at = 0; at < pcm.size();) {
        const size_t n = std::min(at == second ? size_t(4242) : second, pcm.size() - at);
        take(Convert(c, Join(Pcm(kRate, kChannels, 16), std::span(pcm).subspan(at, n))));
        at += n;
    }
    take(Convert(c, {}));
    return stored;
}

// The same through the linked-in layer: its converter to the encoder's
// input, then the encoder.
std::vector<uint8_t> EncodeLinkedIn(codec::Encoder& encoder, const std::vector<uint8_t>& pcm)
{
    std::string error;
    auto converter = codec::CreatePcmConverter(encoder.InputFormat(), &error);
    EXPECT_TRUE(converter) << error;
    if (!converter) return {};
    std::vector<uint8_t> input, stored;
    EXPECT_TRUE(converter->Convert(codec::AudioChunk{{kRate, kChannels, codec::SampleFormat::S16, 0}, pcm}, input));
    EXPECT_TRUE(converter->Drain(input));
    EXPECT_TRUE(encoder.Encode(input, stored));
    EXPECT_TRUE(encoder.Drain(stored));
    return stored;
}

// Ogg pages with the serial number and CRC fields zeroed; empty when the
// bytes are not whole pages.
std::vector<uint8_t> WithoutSerials(std::vector<uint8_t> ogg)
{
    size_t at = 0;
    while (at + 27 <= ogg.size() && std::equal(ogg.begin() + ptrdiff_t(at), ogg.begin() + ptrdiff_t(at + 4), "OggS")) {
        const size_t segments = ogg[at + 26];
        if (at + 27 + segments > ogg.size()) return {};
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i)
            body += ogg[at + 27 + i];
        std::fill(ogg.begin() + ptrdiff_t(at + 14), ogg.begin() + ptrdiff_t(at + 18), 0);
        std::fill(ogg.begin() + ptrdiff_t(at + 22), ogg.begin() + ptrdiff_t(at + 26), 0);
        at += 27 + segments + body;
    }
    return at == ogg.size() ? ogg : std::vector<uint8_t>{};
}

// The module's decode of stored bytes to 16-bit PCM at the stream's rate.
std::vector<uint8_t> DecodeThroughModule(IFormatConverter* c, const codec::WaveFormat& format,
                                         const std::vector<uint8_t>& stored)
{
    if (c->SetPcmTarget(LONG(format.sampleRate), format.channels, 16, 0) != S_OK || c->SetOutputFamily(20) != S_OK)
        return {};
    const Record record{format.formatTag,  format.channels,      format.sampleRate, format.avgBytesPerSec,
                        format.blockAlign, format.bitsPerSample, format.extra};
    std::vector<uint8_t> pcm;
    for (const std::vector<uint8_t>& array : {Convert(c, Join(record, stored)), Convert(c, {})}) {
        size_t size = 0;
        ParseHeader(array, &size);
        if (size <= array.size()) pcm.insert(pcm.end(), array.begin() + ptrdiff_t(size), array.end());
    }
    return pcm;
}

// The same through the linked-in decoder and converter.
std::vector<uint8_t> DecodeLinkedIn(const codec::WaveFormat& format, const std::vector<uint8_t>& stored)
{
    std::string error;
    auto decoder = codec::CreateDecoder(format, &error);
    auto converter =
        codec::CreatePcmConverter({format.sampleRate, format.channels, codec::SampleFormat::S16, 0}, &error);
    EXPECT_TRUE(decoder && converter) << error;
    if (!decoder || !converter) return {};
    std::vector<codec::AudioChunk> chunks;
    EXPECT_TRUE(decoder->Decode(stored, chunks));
    EXPECT_TRUE(decoder->Drain(chunks));
    std::vector<uint8_t> pcm;
    for (const codec::AudioChunk& chunk : chunks)
        EXPECT_TRUE(converter->Convert(chunk, pcm));
    EXPECT_TRUE(converter->Drain(pcm));
    return pcm;
}

class LightCodecsTest : public ConverterTest {};

TEST_F(LightCodecsTest, Mp3GivesTheLinkedInEncodersBytes)
{
    const std::vector<uint8_t> pcm = MakeSignal(kRate, kChannels, kRate * 2 + 333);
    auto c = Create();
    ASSERT_TRUE(c);
    ASSERT_EQ(c->SetFormatMP3(kRate, 128, kChannels), S_OK);
    const std::vector<uint8_t> ours = EncodeThroughModule(c.Get(), pcm);
    std::string error;
    auto encoder = codec::CreateMp3Encoder(codec::Mp3CbrSettings(kRate, 128, kChannels), &error);
    ASSERT_TRUE(encoder) << error;
    const std::vector<uint8_t> linked = EncodeLinkedIn(*encoder, pcm);
    ASSERT_GT(linked.size(), 30000u);
    EXPECT_TRUE(ours == linked) << ours.size() << " bytes against " << linked.size();
}

TEST_F(LightCodecsTest, VorbisGivesTheLinkedInEncodersPackets)
{
    const std::vector<uint8_t> pcm = MakeSignal(kRate, kChannels, kRate * 2 + 333);
    // By quality and by bitrate: the two set-ups of libvorbisenc.
    const codec::VorbisSettings settings[] = {{kRate, kChannels, 0, 0, 0, 4}, {kRate, kChannels, 128, 0, 0, -1}};
    for (const codec::VorbisSettings& s : settings) {
        auto c = Create();
        ASSERT_TRUE(c);
        ASSERT_EQ(c->SetFormatOggVorbis(LONG(s.sampleRate), s.channels, s.nominalBitrate, s.minBitrate, s.maxBitrate,
                                        s.quality),
                  S_OK);
        const std::vector<uint8_t> ours = WithoutSerials(EncodeThroughModule(c.Get(), pcm));
        std::string error;
        auto encoder = codec::CreateVorbisEncoder(s, &error);
        ASSERT_TRUE(encoder) << error;
        const std::vector<uint8_t> linked = WithoutSerials(EncodeLinkedIn(*encoder, pcm));
        ASSERT_GT(linked.size(), 10000u);
        EXPECT_TRUE(ours == linked) << "quality " << s.quality << ": " << ours.size() << " bytes against "
                                    << linked.size();
    }
}

// MPEG audio decoded by the light codecs plugin's decoder, its float output
// turned into 16 bits by the module, is the linked-in layer's PCM.
TEST_F(LightCodecsTest, Mp3DecodesToTheLinkedInDecodersPcm)
{
    std::string error;
    auto encoder = codec::CreateMp3Encoder(codec::Mp3CbrSettings(kRate, 160, kChannels), &error);
    ASSERT_TRUE(encoder) << error;
    std::vector<uint8_t> stored;
    ASSERT_TRUE(encoder->Encode(MakeSignal(kRate, kChannels, kRate * 2), stored));
    ASSERT_TRUE(encoder->Drain(stored));
    auto c = Create();
    ASSERT_TRUE(c);
    const std::vector<uint8_t> ours = DecodeThroughModule(c.Get(), encoder->OutputFormat(), stored);
    const std::vector<uint8_t> linked = DecodeLinkedIn(encoder->OutputFormat(), stored);
    ASSERT_GT(linked.size(), kRate * 4u);
    EXPECT_TRUE(ours == linked) << ours.size() << " bytes against " << linked.size();
}

}  // namespace
