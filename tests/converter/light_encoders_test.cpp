// The MP3 and Vorbis encoders the module takes from the light codecs
// plugin, fed 16-bit PCM through the module's own sample conversion, give
// the bytes of the codec layer linked in here (the encoders of the codec
// plugin, fed by the real converter) for the same input. Ogg serial numbers
// are random per stream, so pages are compared without them and their CRC.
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

class LightEncodersTest : public ConverterTest {};

TEST_F(LightEncodersTest, Mp3GivesTheLinkedInEncodersBytes)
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

TEST_F(LightEncodersTest, VorbisGivesTheLinkedInEncodersPackets)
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

}  // namespace
