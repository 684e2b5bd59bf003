// Garbage, truncated and bit-flipped streams for every decoder family: no
// crash (the suite runs under ASan/UBSan), no hang, and output bounded by
// what the input could legitimately expand to.
#include "decode_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace vek::codec::testing {
namespace {

Bytes QtExtra(const char* code)
{
    Bytes e;
    Append32(e, 0);
    Append32(e, (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
                    (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3])));
    for (int i = 0; i < 4; ++i)
        Append32(e, 0);
    return e;
}

Bytes MsExtra()
{
    Bytes e;
    Append16(e, 500), Append16(e, 7);
    for (auto [a, b] : {std::pair{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}})
        Append16(e, uint16_t(a)), Append16(e, uint16_t(b));
    return e;
}

Bytes Extensible24()
{
    Bytes e;
    Append16(e, 24), Append32(e, 0x3F);
    const uint8_t guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    e.insert(e.end(), guid, guid + 16);
    return e;
}

Bytes EvrcExtra()
{
    Bytes e(132, 0);
    const uint8_t guid[16] = {0x8d, 0xd4, 0x89, 0xe6, 0x76, 0x90, 0xb5, 0x46,
                              0x91, 0xef, 0x73, 0x6a, 0x51, 0x00, 0xce, 0xb4};
    std::copy(guid, guid + 16, e.begin() + 2);
    return e;
}

struct Named {
    std::string name;
    WaveFormat record;
    Bytes prefix;  // bytes that make the garbage reach the codec (a stream header)
};

std::vector<Named> Records()
{
    Bytes aac;
    Append16(aac, 3), Append16(aac, 0), Append16(aac, 0), Append16(aac, 1);
    aac.insert(aac.end(), {0xFF, 0xF1, 0x50, 0x80, 0x00, 0x1F, 0xFC});
    return {
        {"pcm16", Record(0x0001, 2, 44100, 4, 16), {}},
        {"pcm12", Record(0x0001, 1, 8000, 2, 12), {}},
        {"float", Record(0x0003, 2, 44100, 8, 32), {}},
        {"alaw", Record(0x0006, 1, 8000, 1, 8), {}},
        {"mulaw", Record(0x0007, 2, 8000, 2, 8), {}},
        {"extensible", Record(0xFFFE, 6, 48000, 18, 24, Extensible24()), {}},
        {"ms_adpcm", Record(0x0002, 2, 22050, 512, 4, MsExtra()), {}},
        {"ms_adpcm_bare", Record(0x0002, 1, 8000, 256, 4), {}},
        {"ima_adpcm", Record(0x0011, 2, 44100, 2048, 4, {0xF9, 0x07}), {}},
        {"ima4", Record(0x0BC9, 2, 44100, 68, 4, {65, 0}), {}},
        {"vox", Record(0x0017, 1, 8000, 4, 4), {}},
        {"g721", Record(0x0040, 1, 8000, 4, 4, {4, 0}), {}},
        {"g723", Record(0x0014, 1, 8000, 12, 3, {0, 0, 3, 0}), {}},
        {"g726", Record(0x0064, 1, 8000, 8, 2, {0, 0, 2, 0}), {}},
        {"gsm", Record(0x0031, 1, 8000, 65, 0, {0x40, 0x01}), {}},
        {"g723_1", Record(0x0042, 1, 8000, 2, 16), {}},
        {"g729", Record(0x0777, 1, 8000, 2, 16), {}},
        {"amr_nb", Record(0x0136, 1, 8000, 64, 16, {7, 0}), {}},
        {"amr_wb", Record(0x0136, 1, 16000, 64, 16, {8, 0}), {}},
        {"qcelp", Record(0x0150, 1, 8000, 160, 16), {}},
        {"evrc", Record(0x0150, 1, 8000, 160, 16, EvrcExtra()), {}},
        {"mp3", Record(0x0055, 2, 44100, 1, 0), {}},
        {"mp2", Record(0x0050, 2, 44100, 1, 0), {}},
        {"aac", Record(0xA106, 2, 44100, 1, 16, aac), {}},
        {"aac_adts_sync", Record(0xA106, 2, 44100, 1, 16, aac), {0xFF, 0xF1}},
        {"ac3", Record(0x0092, 2, 48000, 1, 16, {0, 0}), {}},
        {"dts", Record(0x0008, 2, 44100, 1, 16, {0, 0}), {}},
        {"vorbis", Record(0x674F, 2, 44100, 1, 16, {0, 0, 1, 2, 2, 0x20, 0x17, 7}), {}},
        {"speex", Record(0xA109, 1, 16000, 1, 16), {}},
        {"musepack_sv7", Record(0x0888, 2, 44100, 4096, 16), {'M', 'P', '+', 0x07}},
        {"musepack_sv8", Record(0x0888, 2, 44100, 4096, 16), {'M', 'P', 'C', 'K'}},
        {"qt_mace3", Record(0x0FA1, 2, 22050, 4, 8, QtExtra("MAC3")), {}},
        {"qt_in24", Record(0x0FA1, 2, 44100, 6, 24, QtExtra("in24")), {}},
        {"qt_ima4", Record(0x0FA1, 1, 44100, 34, 16, QtExtra("ima4")), {}},
    };
}

// Output a stream can hold per input byte stays below this: the densest are
// one-byte speech frames (up to 640 output bytes) and the smallest AAC
// frames of eight channels (about 4 KiB per byte).
void ExpectBounded(const Decoded& d, size_t inputBytes, const std::string& what)
{
    EXPECT_LE(d.data.size(), inputBytes * 8192 + (1 << 20)) << what;
}

class Garbage : public ::testing::TestWithParam<Named> {};

TEST_P(Garbage, RandomBytesNeitherCrashNorRunAway)
{
    const Named& n = GetParam();
    std::mt19937 rng(17);
    for (size_t size : {size_t(0), size_t(1), size_t(7), size_t(4099), size_t(150000)}) {
        Bytes junk = n.prefix;
        for (size_t i = 0; i < size; ++i)
            junk.push_back(uint8_t(rng()));
        const Decoded whole = DecodeWhole(n.record, junk);
        ExpectBounded(whole, junk.size(), n.name + " whole");
        const Decoded split = DecodeSplit(n.record, junk, uint32_t(size), 333);
        ExpectBounded(split, junk.size(), n.name + " split");
        // Decoders keep working after garbage: Reset and more garbage.
        auto decoder = CreateDecoder(n.record, nullptr);
        ASSERT_TRUE(decoder);
        std::vector<AudioChunk> out;
        decoder->Decode(junk, out);
        decoder->Reset();
        decoder->Decode(junk, out);
        decoder->Drain(out);
    }
}

INSTANTIATE_TEST_SUITE_P(Records, Garbage, ::testing::ValuesIn(Records()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------- damaged real streams
uint32_t OggCrc(const uint8_t* data, size_t size)
{
    static uint32_t table[256];
    static bool made = false;
    if (!made) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int b = 0; b < 8; ++b)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            table[i] = r;
        }
        made = true;
    }
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

// Flips bits in page bodies and fixes the page checksums, so that the damage
// reaches the codec instead of being dropped by the page layer.
void DamageOggPages(Bytes& ogg, std::mt19937& rng)
{
    for (size_t at = 0; at + 27 <= ogg.size();) {
        if (std::memcmp(&ogg[at], "OggS", 4) != 0) break;
        const size_t segments = ogg[at + 26];
        if (at + 27 + segments > ogg.size()) break;
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i)
            body += ogg[at + 27 + i];
        const size_t start = at + 27 + segments, size = 27 + segments + body;
        if (at + size > ogg.size()) break;
        for (size_t i = 0; i < body; ++i)
            if (rng() % 200 == 0) ogg[start + i] ^= uint8_t(1 << (rng() % 8));
        std::fill(&ogg[at + 22], &ogg[at + 26], 0);
        const uint32_t crc = OggCrc(&ogg[at], size);
        for (int i = 0; i < 4; ++i)
            ogg[at + 22 + size_t(i)] = uint8_t(crc >> (8 * i));
        at += size;
    }
}

struct DamagedCase {
    std::string name;
    std::string args;  // ffmpeg output options
    WaveFormat record;
    bool ogg = false;
    bool wav = false;  // record and stored bytes come from the WAVE file
};

class Damaged : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(Damaged, FlippedAndTruncatedStreamsDecodeSafely)
{
    const DamagedCase& c = GetParam();
    const std::string out = TempPath("damaged-" + c.name);
    ASSERT_TRUE(RunWith("ffmpeg -nostdin -v error -y -i {in} " + c.args + " {out}",
                        MakeSource("damaged44100x2", 44100, 2, 1.5), out));
    Stored stored;
    stored.data = ReadFileBytes(out);
    stored.format = c.record;
    if (c.wav) {
        ASSERT_TRUE(ParseWav(Bytes(stored.data), stored));
    }
    ASSERT_GT(stored.data.size(), 100u);
    const Bytes clean = stored.data;
    const WaveFormat& record = stored.format;
    const size_t cleanFrames = DecodeWhole(record, clean).Frames();
    EXPECT_GT(cleanFrames, 0u);
    std::mt19937 rng(23);
    for (int round = 0; round < 4; ++round) {
        Bytes damaged = clean;
        if (c.ogg)
            DamageOggPages(damaged, rng);
        else
            for (auto& b : damaged)
                if (rng() % 200 == 0) b ^= uint8_t(1 << (rng() % 8));
        damaged.resize(damaged.size() - rng() % (damaged.size() / 3));
        const Decoded d = DecodeSplit(record, damaged, uint32_t(round), 2000);
        // Damage is concealed or skipped; it never makes a stream longer
        // than intact (by more than a little: a broken header may be taken
        // as a different frame size).
        EXPECT_LE(d.Frames(), cleanFrames * 2 + 4096) << c.name << " round " << round;
    }
}

Bytes Mp3Extra()
{
    Bytes e;
    Append16(e, 1), Append32(e, 2), Append16(e, 417), Append16(e, 1), Append16(e, 1393);
    return e;
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, Damaged,
    ::testing::Values(
        DamagedCase{"mp3", "-c:a libmp3lame -b:a 128k -f mp3", Record(0x0055, 2, 44100, 1, 0, Mp3Extra())},
        DamagedCase{"mp2", "-c:a mp2 -b:a 192k -f mp2", Record(0x0050, 2, 44100, 1, 0)},
        DamagedCase{"aac", "-c:a aac -f adts", Record(0xA106, 2, 44100, 1, 16)},
        DamagedCase{"ac3", "-c:a ac3 -f ac3", Record(0x0092, 2, 44100, 1, 16, {0, 0})},
        DamagedCase{"dts", "-strict -2 -c:a dca -ar 48000 -f dts", Record(0x0008, 2, 44100, 1, 16, {0, 0})},
        DamagedCase{"vorbis", "-c:a libvorbis -f ogg", Record(0x674F, 2, 44100, 1, 16, {0, 0, 1, 2, 2, 0x20, 0x17, 7}),
                    true},
        DamagedCase{"speex", "-ar 16000 -ac 1 -c:a libspeex -f ogg", Record(0xA109, 1, 16000, 1, 16), true},
        DamagedCase{"g723_1", "-ar 8000 -ac 1 -c:a g723_1 -b:a 6300 -f g723_1", Record(0x0042, 1, 8000, 2, 16)},
        DamagedCase{"ms_adpcm", "-c:a adpcm_ms -f wav", WaveFormat{}, false, true},
        DamagedCase{"gsm", "-ar 8000 -ac 1 -c:a libgsm_ms -b:a 13k -f wav", WaveFormat{}, false, true}),
    [](const auto& info) { return info.param.name; });

// An ADTS stream found by fuzzing: the library decodes one of its frames
// with a sample rate of 0. Such a frame cannot be played and is left out;
// every chunk has a usable format.
TEST(DamagedAac, FramesWithoutASampleRateAreLeftOut)
{
    static const uint8_t kStream[] = {
        0xff, 0xf1, 0x50, 0x80, 0x0a, 0x7f, 0xfc, 0x21, 0x24, 0xca, 0x03, 0xff, 0xad, 0x63, 0x13, 0x5d, 0x7a, 0xca,
        0xdd, 0xdf, 0x1c, 0x2d, 0xd2, 0x67, 0x18, 0x19, 0xf1, 0xc1, 0x9c, 0xc6, 0xfe, 0x1e, 0x5a, 0x2a, 0xaa, 0xaf,
        0x97, 0xcb, 0x2f, 0xca, 0x2a, 0x8f, 0xf2, 0xf9, 0x7c, 0xb2, 0xf1, 0x23, 0x94, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x01, 0x5b, 0x22, 0xaa, 0xaa, 0xaa, 0x19, 0x22, 0xa3, 0x37, 0x55, 0xcf, 0x53, 0x85, 0xba, 0x4c,
        0xe3, 0x05, 0x32, 0x20, 0x35, 0x69, 0x6d, 0x16, 0xd1, 0xef, 0xff, 0x6f, 0xe1, 0x4d, 0x4d, 0x10, 0x00, 0x5f,
        0x01, 0xff, 0xf1, 0x10, 0x01, 0x00, 0xe0, 0xfc, 0x21, 0x45, 0x6c, 0xa3, 0x60, 0x0d, 0x15, 0x91, 0x94, 0x46,
        0x51, 0x29, 0x64, 0xa3, 0xbf, 0xbb, 0x37, 0xe3, 0xef, 0x7d, 0x7f, 0x1d, 0xff, 0x2d, 0x7e, 0x7b, 0xff, 0x4d,
        0xda, 0x06, 0x5d, 0x17, 0xff, 0xf9, 0x0b, 0xee, 0x68, 0xc6, 0x54, 0x17, 0xd4, 0x12, 0x7e, 0xc4, 0xd7, 0x56,
        0x82, 0x38, 0x26, 0x79, 0xb2, 0x3c, 0x9e, 0x98, 0x1c, 0x31, 0xdf, 0xe9, 0x52, 0xc3, 0x82, 0x1a, 0x0c, 0x9d,
        0x86, 0x5c, 0xaa, 0x32, 0x3e, 0x04, 0x6a, 0x0d, 0xae, 0x86, 0xc8, 0x9f, 0x76, 0x44, 0xf3, 0xb2, 0x47, 0xdd,
        0xaf, 0x6f, 0x12, 0x9d, 0x78, 0xe7, 0x87, 0x9f, 0x99, 0x4f, 0xbe, 0xf9, 0xe0, 0x99, 0x76, 0xf2, 0x40, 0x00,
        0x17, 0xe0, 0xa5, 0x1e, 0xb9, 0x9c, 0x62, 0x03, 0x7d, 0xac, 0x0b, 0xec, 0x65, 0xf5, 0x89, 0x9f, 0x04, 0x46,
        0x26, 0x72, 0x88, 0xcd, 0x0e, 0xff, 0xf1, 0x50, 0x80, 0x0d, 0xff, 0xfc, 0x21, 0x45, 0xda, 0x88, 0x26, 0xa2,
        0xb2, 0x52, 0xc8, 0xcb, 0x23, 0x1e, 0x3f, 0x5c, 0xd7, 0x29, 0xaf, 0x5f, 0x7e, 0x27, 0xbf, 0xaf, 0xd6, 0xf6,
        0x8c, 0xbb, 0xb0, 0x04, 0x03, 0x2e, 0xb1, 0xc0, 0x00, 0x8e, 0x79, 0xa2, 0x11, 0xdc, 0xb0, 0x2e, 0xe7, 0x84,
        0x17, 0xc9, 0x8c, 0x3e, 0x55, 0xfc, 0x80, 0xd3, 0xfb, 0x09, 0x86, 0x5c, 0x0d, 0x7d, 0x94, 0x60, 0x9b, 0x4b,
        0xf7, 0x83, 0xf0, 0xd4, 0x3d, 0x6b, 0x8a, 0xbd, 0xcf, 0x11, 0x85, 0x29, 0x9d, 0x15, 0x25, 0x9e, 0x96, 0x7e,
        0x59, 0xe8, 0xbc, 0x24, 0xc4, 0xbd, 0x6e, 0xf6, 0x06, 0xe9, 0x81, 0x76, 0x79, 0x79, 0xb4, 0xcf, 0x3a, 0x37,
        0xa9, 0x51, 0x77, 0x60, 0xbf, 0x9f, 0x1b, 0xbd, 0x38, 0xff, 0xf1, 0x50, 0x80, 0x06, 0xdf, 0xfc, 0x21, 0x45,
        0xda, 0xf0, 0x00, 0xa1, 0x3a, 0x14, 0x2a, 0xfa, 0xe6, 0x0f, 0xe2, 0x1f, 0x86, 0x3f, 0xfe, 0x1d, 0x1f, 0x11,
        0x14, 0x00, 0x83, 0xee, 0xcb, 0x28, 0x6c, 0xac, 0x0a, 0x15, 0x7d, 0x40, 0x83, 0xfe, 0x24, 0x53, 0x00, 0x3b,
        0x3e, 0x3a, 0x93, 0xcb, 0x87, 0x66, 0x0e, 0x1b, 0xb0, 0xd0, 0x70,
    };
    auto decoder = CreateDecoder(Record(0xA106, 2, 44100, 1, 16), nullptr);
    ASSERT_TRUE(decoder);
    std::vector<AudioChunk> chunks;
    decoder->Decode(kStream, chunks);
    decoder->Drain(chunks);
    for (const AudioChunk& c : chunks) {
        EXPECT_GT(c.format.sampleRate, 0u);
        EXPECT_GT(c.format.channels, 0u);
    }
}

// Musepack's decoder library reads the stream through the decoder's window;
// damaged frames must stay inside it.
TEST(DamagedMusepack, FlippedStreamsDecodeSafely)
{
    VEKTEST_SKIP_WITHOUT("mpcenc");
    const std::string out = TempPath("damaged.mpc");
    ASSERT_TRUE(RunWith("mpcenc --silent --standard {in} {out}", MakeSource("damaged44100x2", 44100, 2, 1.5), out));
    const Bytes clean = ReadFileBytes(out);
    const WaveFormat record = Record(0x0888, 2, 44100, 4096, 16);
    ASSERT_EQ(DecodeWhole(record, clean).Frames(), size_t(1.5 * 44100));
    std::mt19937 rng(29);
    for (int round = 0; round < 4; ++round) {
        Bytes damaged = clean;
        for (size_t i = 64; i < damaged.size(); ++i)
            if (rng() % 300 == 0) damaged[i] ^= uint8_t(1 << (rng() % 8));
        damaged.resize(damaged.size() - rng() % (damaged.size() / 3));
        const Decoded d = DecodeSplit(record, damaged, uint32_t(round), 5000);
        EXPECT_LE(d.Frames(), size_t(44100 * 2));
    }
}

}  // namespace
}  // namespace vek::codec::testing
