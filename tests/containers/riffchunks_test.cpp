// The chunk payloads as pure functions: what a "fmt " payload gives or why
// it is refused, what the writer puts into "fmt " and "mext", and that no
// payload, however hostile, makes the parser read or keep more than it holds.
#include "containers/byte_reader.h"
#include "containers/riff_chunks.h"

#include "container_fixtures.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace containers_test;
using vek::WaveFormat;

struct FmtCase {
    const char* name;
    Bytes payload;
    bool accepted;
    uint16_t blockAlign = 0;
    uint32_t byteRate = 0;
    uint16_t bits = 0;
    size_t extraSize = 0;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const FmtCase& c, std::ostream* os) { *os << c.name; }

Bytes First(const Bytes& bytes, size_t count) { return Bytes(bytes.begin(), bytes.begin() + long(count)); }

std::vector<FmtCase> FmtCases()
{
    const Bytes extra300 = Ramp(300, 7);
    const Bytes gsm = FmtPayload(0x31, 1, 8000, 1625, 65, 0);
    return {
        {"PcmOfSixteenBytesHasNoExtraSizeField", FmtPayload(1, 2, 44100, 176400, 4, 16), true, 4, 176400, 16, 0},
        {"PcmWrongBlockAlignAndRateAreRecomputed", FmtPayload(1, 2, 44100, 1, 3, 16, 0), true, 4, 176400, 16, 0},
        {"PcmTwelveBitsRoundDown", FmtPayload(1, 1, 8000, 0, 0, 12, 0), true, 1, 8000, 12, 0},
        {"PcmIgnoresDeclaredExtraData", FmtPayload(1, 1, 8000, 16000, 2, 16, 4, Ramp(4)), true, 2, 16000, 16, 0},
        {"FloatIgnoresDeclaredExtraData", FmtPayload(3, 1, 8000, 32000, 4, 32, 2, Ramp(2)), true, 4, 32000, 32, 0},
        {"ALawIgnoresDeclaredExtraData", FmtPayload(6, 1, 8000, 8000, 1, 8, 2, Ramp(2)), true, 1, 8000, 8, 0},
        {"MuLawIgnoresDeclaredExtraData", FmtPayload(7, 1, 8000, 8000, 1, 8, 2, Ramp(2)), true, 1, 8000, 8, 0},
        {"CompressedOfSixteenBytesHasNoExtraData", FmtPayload(0x11, 1, 8000, 4055, 256, 4), true, 256, 4055, 4, 0},
        {"CompressedKeepsTheFileRates", FmtPayload(2, 1, 22050, 11155, 512, 4, 32, Ramp(32)), true, 512, 11155, 4, 32},
        {"ExtraLongerThanTheChunkIsCutToTheChunk", FmtPayload(2, 1, 8000, 4096, 256, 4, 50, Ramp(10)), true, 256, 4096,
         4, 10},
        {"ExtraLongerThanTheRecordIsCutTo162", FmtPayload(0x1234, 1, 8000, 1000, 1, 0, 300, extra300), true, 1, 1000, 0,
         162},
        {"ExtensibleKeepsItsTwentyTwoBytes", FmtPayload(0xFFFE, 6, 48000, 576000, 12, 16, 22, Ramp(22)), true, 12,
         576000, 16, 22},
        {"OldFourteenByteCompressedRecordHasNoBits", First(gsm, 14), true, 65, 1625, 0, 0},
        {"ThirteenBytesAreRefused", First(gsm, 13), false},
        {"PcmWithoutBitsPerSampleIsRefused", First(FmtPayload(1, 1, 8000, 16000, 2, 16), 14), false},
        {"EmptyPayloadIsRefused", Bytes{}, false},
        {"FormatTagZeroIsRefused", FmtPayload(0, 1, 8000, 8000, 1, 8, 0), false},
        {"PcmWithoutChannelsIsRefused", FmtPayload(1, 0, 8000, 0, 0, 16), false},
        {"PcmWithABlockBeyondSixteenBitsIsRefused", FmtPayload(1, 65535, 8000, 0, 0, 32), false},
        {"PcmWithAByteRateBeyondThirtyTwoBitsIsRefused", FmtPayload(1, 8, 0xFFFFFFFF, 0, 0, 32), false},
    };
}

class FmtChunkTest : public ::testing::TestWithParam<FmtCase> {};

TEST_P(FmtChunkTest, ParsesOrRefuses)
{
    const FmtCase& c = GetParam();
    const auto format = vek::ParseFmtChunk(c.payload);
    ASSERT_EQ(format.has_value(), c.accepted);
    if (!format) return;
    EXPECT_EQ(format->FormatTag(), ReadLe16(c.payload, 0));
    EXPECT_EQ(format->Channels(), ReadLe16(c.payload, 2));
    EXPECT_EQ(format->SampleRate(), ReadLe32(c.payload, 4));
    EXPECT_EQ(format->BlockAlign(), c.blockAlign);
    EXPECT_EQ(format->AvgBytesPerSec(), c.byteRate);
    EXPECT_EQ(format->BitsPerSample(), c.bits);
    EXPECT_EQ(format->StoredExtraSize(), c.extraSize);
    const auto& bytes = format->Bytes();
    for (size_t i = 0; i < c.extraSize; ++i)
        ASSERT_EQ(bytes[18 + i], c.payload[18 + i]) << "extra byte " << i;
    for (size_t i = 18 + c.extraSize; i < WaveFormat::kSize; ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i << " past the kept extra data";
}

INSTANTIATE_TEST_SUITE_P(Cases, FmtChunkTest, ::testing::ValuesIn(FmtCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Random payloads of every length around the record's size: whatever they
// claim, an accepted record holds exactly the extra bytes it says it holds,
// never more than the payload had, and the parser reads nothing past it
// (the sanitizers watch the reads).
TEST(FmtChunkFuzz, AcceptedRecordsNeverClaimMoreThanThePayloadHeld)
{
    std::mt19937 random(20240611);
    for (int round = 0; round < 20000; ++round) {
        Bytes payload(random() % 260);
        for (auto& byte : payload)
            byte = uint8_t(random());
        if (payload.size() >= 2 && round % 3 == 0)
            payload[0] = uint8_t(round % 7), payload[1] = 0;  // the tags with rules of their own
        const auto format = vek::ParseFmtChunk(payload);
        if (!format) continue;
        const size_t held = payload.size() > 18 ? std::min<size_t>(payload.size() - 18, 162) : 0;
        ASSERT_LE(format->StoredExtraSize(), held);
        ASSERT_EQ(format->ExtraSize(), format->StoredExtraSize());
        ASSERT_NE(format->FormatTag(), 0);
    }
}

TEST(FactChunk, HoldsOneSampleCount)
{
    EXPECT_EQ(vek::ParseFactChunk(Bytes{0xD2, 0x04, 0, 0}), 1234u);
    EXPECT_EQ(vek::ParseFactChunk(Bytes{0xD2, 0x04, 0, 0, 9, 9}), 1234u);
    EXPECT_FALSE(vek::ParseFactChunk(Bytes{0xD2, 0x04, 0}).has_value());
}

WaveFormat FormatOf(const Bytes& fmtPayload)
{
    auto format = vek::ParseFmtChunk(fmtPayload);
    EXPECT_TRUE(format.has_value());
    return format.value_or(WaveFormat());
}

TEST(FmtPayloadBuild, SizesFollowTheFormat)
{
    struct Case {
        const char* name;
        WaveFormat format;
        size_t size;
        bool fact;
    };
    WaveFormat strayExtra = vek::MakePcmFormat(44100, 2, 16);
    strayExtra.SetStoredExtraSize(4);
    WaveFormat overfull = FormatOf(FmtPayload(0x1234, 1, 8000, 1000, 1, 0, 162, Ramp(162)));
    overfull.SetStoredExtraSize(500);
    const Case cases[] = {
        {"plain PCM 16-bit stereo", vek::MakePcmFormat(44100, 2, 16), 18, true},
        {"plain PCM 8-bit mono", vek::MakePcmFormat(8000, 1, 8), 18, true},
        {"PCM with a stray extra size", strayExtra, 18, true},
        {"PCM 24-bit", vek::MakePcmFormat(48000, 2, 24), 18, true},
        {"PCM with six channels", vek::MakePcmFormat(48000, 6, 16), 18, true},
        {"float", FormatOf(FmtPayload(3, 2, 48000, 384000, 8, 32)), 18, true},
        {"MS ADPCM", FormatOf(FmtPayload(2, 1, 22050, 11155, 512, 4, 32, Ramp(32))), 50, true},
        {"extensible", FormatOf(FmtPayload(0xFFFE, 6, 48000, 576000, 12, 16, 22, Ramp(22))), 40, true},
        {"extra size beyond the record", overfull, 180, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes payload = vek::BuildFmtPayload(c.format);
        ASSERT_EQ(payload.size(), c.size);
        EXPECT_TRUE(std::equal(payload.begin(), payload.begin() + 16, c.format.Bytes().begin()));
        EXPECT_EQ(vek::NeedsFactChunk(c.format), c.fact);
        if (c.size > 16) {
            EXPECT_EQ(ReadLe16(payload, 16), c.size - 18);
        }
        // What is written reads back as the same record.
        const auto back = vek::ParseFmtChunk(payload);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->StoredExtraSize(), c.size > 18 ? c.size - 18 : 0);
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), back->Bytes().begin()));
    }
}

TEST(MextPayloadBuild, FrameSizeFollowsRateAndByteRate)
{
    struct Case {
        uint32_t rate;
        uint32_t byteRate;
        uint16_t frameSize;
    };
    // 16000 B/s at 44100 Hz: 16000 x 1152 / 44100 = 417.96; below 32000 Hz
    // a frame holds half as many samples; a zero rate gives no size.
    const Case cases[] = {
        {44100, 16000, 417}, {22050, 8000, 208}, {48000, 40000, 960}, {0, 16000, 0}, {8000, 0xFFFFFFFF, 0xFFFF}};
    for (const Case& c : cases) {
        WaveFormat format;
        format.SetFormatTag(0x55);
        format.SetSampleRate(c.rate);
        format.SetAvgBytesPerSec(c.byteRate);
        const auto payload = vek::BuildMextPayload(format);
        const Bytes bytes(payload.begin(), payload.end());
        EXPECT_EQ(ReadLe16(bytes, 0), 0x000F);
        EXPECT_EQ(ReadLe16(bytes, 2), c.frameSize) << c.rate << " Hz, " << c.byteRate << " B/s";
        for (size_t i = 4; i < bytes.size(); ++i)
            EXPECT_EQ(bytes[i], 0);
    }
}

TEST(Ds64Payload, SizesAndTableAsTheyAreHeld)
{
    // What is written reads back; no table, table length 0.
    const auto written = vek::BuildDs64Payload(0x123456789AULL, 0x1000000002ULL, 0x800000001ULL);
    const auto sizes = vek::ParseDs64Chunk(written);
    ASSERT_TRUE(sizes.has_value());
    EXPECT_EQ(sizes->riffSize, 0x123456789AULL);
    EXPECT_EQ(sizes->dataSize, 0x1000000002ULL);
    EXPECT_EQ(sizes->sampleCount, 0x800000001ULL);
    EXPECT_TRUE(sizes->table.empty());
    EXPECT_EQ(ReadLe32(Bytes(written.begin(), written.end()), 24), 0u);

    // A table that claims three entries but holds one and a half keeps one.
    Image table;
    table.Le64(1).Le64(2).Le64(3).Le32(3).FourCc("bext").Le64(0x100000000ULL).FourCc("LIST").Le32(7);
    const auto cut = vek::ParseDs64Chunk(table.bytes);
    ASSERT_TRUE(cut.has_value());
    ASSERT_EQ(cut->table.size(), 1u);
    EXPECT_EQ(cut->table[0].first, vek::FourCc("bext"));
    EXPECT_EQ(cut->table[0].second, 0x100000000ULL);

    // Without the table length the sizes still count; under 24 bytes nothing does.
    EXPECT_TRUE(vek::ParseDs64Chunk(Bytes(written.begin(), written.begin() + 24)).has_value());
    EXPECT_FALSE(vek::ParseDs64Chunk(Bytes(written.begin(), written.begin() + 23)).has_value());
}

TEST(WaveLayoutWalk, GivesUpAfterSixtyFiveThousandChunks)
{
    const Bytes pcmFmt = FmtPayload(1, 1, 8000, 16000, 2, 16);
    for (const int empty : {1000, 70000}) {
        SCOPED_TRACE(empty);
        Image image = Image::Riff();
        for (int i = 0; i < empty; ++i)
            image.ChunkHeader("zero", 0);
        image.Chunk("fmt ", pcmFmt).Chunk("data", Ramp(10)).FixRiffSize();
        vek::MemorySource bytes(image.bytes);
        const auto layout = vek::ReadWaveLayout(bytes, int64_t(image.size()));
        ASSERT_EQ(layout.has_value(), empty < 65536);
        if (layout) EXPECT_EQ(layout->dataSize, 10);
    }
}

}  // namespace
