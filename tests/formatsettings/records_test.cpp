// The format records the settings objects describe, byte for byte, and how
// the format of an opened file is taken from its description and header.
#include "components/formatsettings/formatrecord.h"
#include "fs_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace vekfmt;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(FormatRecord, SerializesTheWaveFormatLayoutAndParsesItBack)
{
    FormatRecord record;
    record.formatTag = 0x0002;
    record.channels = 1;
    record.sampleRate = 22050;
    record.avgBytesPerSec = 11155;
    record.blockAlign = 512;
    record.bitsPerSample = 4;
    record.extra = {0xF4, 0x03, 0x07, 0x00};
    const Bytes expected = {0x02, 0x00, 0x01, 0x00, 0x22, 0x56, 0x00, 0x00, 0x93, 0x2B, 0x00,
                            0x00, 0x00, 0x02, 0x04, 0x00, 0x04, 0x00, 0xF4, 0x03, 0x07, 0x00};
    EXPECT_EQ(Serialize(record), expected);
    // Audio bytes after the header do not belong to it.
    EXPECT_EQ(ParseHeader(Concat(expected, {1, 2, 3})), record);
    EXPECT_EQ(Serialize(FormatRecord{}), (Bytes{0x01, 0x00, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x10, 0xB1, 0x02, 0x00,
                                                0x04, 0x00, 0x10, 0x00, 0x00, 0x00}));
}

TEST(FormatRecord, HeadersThatDoNotHoldWhatTheyDeclareAreRefused)
{
    FormatRecord record;
    record.extra.assign(22, 0xAB);
    const Bytes whole = Serialize(record);
    EXPECT_FALSE(ParseHeader(Bytes(whole.begin(), whole.begin() + 17)));
    EXPECT_FALSE(ParseHeader(Bytes(whole.begin(), whole.end() - 1)));
    EXPECT_TRUE(ParseHeader(whole));
    // A declared extra size beyond the record's 162 bytes, even with the bytes present.
    Bytes huge = Serialize(FormatRecord{});
    huge[16] = 163;
    huge.resize(18 + 163);
    EXPECT_FALSE(ParseHeader(huge));
    huge[16] = 0xFF;
    huge[17] = 0xFF;
    EXPECT_FALSE(ParseHeader(huge));
}

TEST(FormatRecord, Mp3RecordsFollowTheLayer3Rules)
{
    struct Case {
        int32_t rate, channels, bitrate;
        Bytes expected;
    };
    const Case cases[] = {
        // 44100 Hz, 128 kbit/s: block 128 x 144000 / 44100 = 417 (0x1A1).
        {44100, 2, 128, {0x55, 0x00, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x01, 0x00, 0x00,
                         0x00, 0x0C, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0xA1, 0x01, 0x01, 0x00, 0x71, 0x05}},
        // Below 32000 Hz the block is halved: 64 x 144000 / 22050 = 417, 208.
        {22050, 1, 64, {0x55, 0x00, 0x01, 0x00, 0x22, 0x56, 0x00, 0x00, 0x40, 0x1F, 0x00, 0x00, 0x01, 0x00, 0x00,
                        0x00, 0x0C, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0xD0, 0x00, 0x01, 0x00, 0x71, 0x05}},
        // More than two channels are described as two: 320 x 144000 / 48000 = 960.
        {48000, 6, 320, {0x55, 0x00, 0x02, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x40, 0x9C, 0x00, 0x00, 0x01, 0x00, 0x00,
                         0x00, 0x0C, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x01, 0x00, 0x71, 0x05}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const RecordResult built = BuildMp3Record(c.rate, c.channels, c.bitrate);
        ASSERT_TRUE(built.record) << std::string(built.error.begin(), built.error.end());
        EXPECT_EQ(Serialize(*built.record), c.expected);
    }
}

TEST(FormatRecord, Mp3SettingsThatNoRecordCanHoldAreRefusedWithAReason)
{
    const std::tuple<int32_t, int32_t, int32_t> cases[] = {{0, 2, 128},
                                                           {-44100, 2, 128},
                                                           {44100, 0, 128},
                                                           {44100, 2, 0},
                                                           {44100, 2, -128},
                                                           // The block size has 16 bits and the byte rate 31.
                                                           {8000, 2, 8000},
                                                           {44100, 2, 0x7FFFFFFF}};
    for (const auto& [rate, channels, bitrate] : cases) {
        const RecordResult built = BuildMp3Record(rate, channels, bitrate);
        EXPECT_FALSE(built.record) << rate << " " << channels << " " << bitrate;
        EXPECT_FALSE(built.error.empty());
    }
}

TEST(FormatRecord, AacRecordsCarryMaskProfileAndAdtsTemplate)
{
    struct Case {
        int32_t rate, channels, bitrate, type;
        Bytes expected;
    };
    const Case cases[] = {
        {44100, 2, 128, 2, {0x06, 0xA1, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x80, 0x3E, 0x00,
                            0x00, 0x01, 0x00, 0x10, 0x00, 0x0F, 0x00, 0x03, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x01, 0x00, 0xFF, 0xF1, 0x50, 0x80, 0x00, 0xFF, 0xFC}},
        // 5.1 at 48000 Hz, Main profile: index 3, configuration 6.
        {48000, 6, 320, 1, {0x06, 0xA1, 0x06, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x40, 0x9C, 0x00,
                            0x00, 0x01, 0x00, 0x10, 0x00, 0x0F, 0x00, 0x3F, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0xFF, 0xF1, 0x0D, 0x80, 0x00, 0xFF, 0xFC}},
        // Eight channels are ADTS configuration 7; LTP at 96000 Hz is profile 3, index 0.
        {96000, 8, 512, 4, {0x06, 0xA1, 0x08, 0x00, 0x00, 0x77, 0x01, 0x00, 0x00, 0xFA, 0x00,
                            0x00, 0x01, 0x00, 0x10, 0x00, 0x0F, 0x00, 0x3F, 0x06, 0x00, 0x00,
                            0x00, 0x00, 0x03, 0x00, 0xFF, 0xF1, 0xC1, 0xC0, 0x00, 0xFF, 0xFC}},
        // Mono names the front centre; 8000 Hz is index 11.
        {8000, 1, 16, 2, {0x06, 0xA1, 0x01, 0x00, 0x40, 0x1F, 0x00, 0x00, 0xD0, 0x07, 0x00,
                          0x00, 0x01, 0x00, 0x10, 0x00, 0x0F, 0x00, 0x04, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x01, 0x00, 0xFF, 0xF1, 0x6C, 0x40, 0x00, 0xFF, 0xFC}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const RecordResult built = BuildAacRecord(c.rate, c.channels, c.bitrate, c.type);
        ASSERT_TRUE(built.record) << std::string(built.error.begin(), built.error.end());
        EXPECT_EQ(Serialize(*built.record), c.expected);
    }
}

TEST(FormatRecord, AacSettingsOutsideAdtsAreRefusedWithAReason)
{
    const std::tuple<int32_t, int32_t, int32_t, int32_t> cases[] = {
        {44000, 2, 128, 2}, {7350, 2, 128, 2},  {0, 2, 128, 2},     {44100, 0, 128, 2}, {44100, 7, 128, 2},
        {44100, 9, 128, 2}, {44100, 2, 128, 0}, {44100, 2, 128, 5}, {44100, 2, 0, 2},   {44100, 2, 0x7FFFFFFF, 2}};
    for (const auto& [rate, channels, bitrate, type] : cases) {
        const RecordResult built = BuildAacRecord(rate, channels, bitrate, type);
        EXPECT_FALSE(built.record) << rate << " " << channels << " " << bitrate << " " << type;
        EXPECT_FALSE(built.error.empty());
    }
}

// The template agrees with the header of a real ADTS stream in every field
// but the frame length (that of the real frame).
TEST(FormatRecord, AdtsTemplateMatchesTheHeaderOfARealEncoderStream)
{
    fstest::TempFolder folder;
    ASSERT_FALSE(folder.Folder().empty());
    const std::pair<int32_t, int32_t> cases[] = {{44100, 2}, {22050, 1}, {48000, 6}};
    for (const auto& [rate, channels] : cases) {
        SCOPED_TRACE(rate);
        const std::string out = (folder.Folder() / ("s" + std::to_string(rate) + ".aac")).string();
        ASSERT_EQ(fstest::RunProgram("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                                "sine=frequency=440:duration=0.2:sample_rate=" + std::to_string(rate),
                                                "-ac", std::to_string(channels), "-c:a", "aac", "-f", "adts", out}),
                  0)
            << "ffmpeg (a declared test dependency) could not write " << out;
        const Bytes real = vektest::ReadFileBytes(out);
        ASSERT_GE(real.size(), 7u);
        const auto made = BuildAdtsTemplate(rate, channels, 2);
        ASSERT_TRUE(made);
        ASSERT_EQ(made->size(), 7u);
        const Bytes masks = {0xFF, 0xFF, 0xFF, 0xFC, 0x00, 0x1F, 0xFF};
        for (size_t i = 0; i < 7; ++i)
            EXPECT_EQ((*made)[i] & masks[i], real[i] & masks[i]) << "byte " << i;
        // The template's own frame length is the header's 7 bytes.
        EXPECT_EQ((((*made)[3] & 3) << 11) | ((*made)[4] << 3) | ((*made)[5] >> 5), 7);
    }
}

TEST(FormatRecord, WmaRecordsDescribeOneCodedFrame)
{
    struct Case {
        int32_t rate, channels, bitrate;
        Bytes expected;
    };
    const Case cases[] = {
        // 2048-sample frames: 128000 x 2048 / (44100 x 8) = 743 bytes.
        {44100, 2, 128000, {0x61, 0x01, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0xE7, 0x02,
                            0x10, 0x00, 0x0A, 0x00, 0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
        // 512-sample frames at 16000 Hz and below: 8000 x 512 / 64000 = 64.
        {8000, 1, 8000, {0x61, 0x01, 0x01, 0x00, 0x40, 0x1F, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x40, 0x00,
                         0x10, 0x00, 0x0A, 0x00, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const RecordResult built = BuildWmaRecord(c.rate, c.channels, c.bitrate);
        ASSERT_TRUE(built.record);
        EXPECT_EQ(Serialize(*built.record), c.expected);
    }
    EXPECT_FALSE(BuildWmaRecord(0, 2, 128000).record);
    EXPECT_FALSE(BuildWmaRecord(44100, 2, 0).record);
}

SourceFacts PcmFacts()
{
    SourceFacts facts;
    facts.formatTag = 1;
    facts.sampleRate = 44100;
    facts.channels = 2;
    facts.blockAlign = 4;
    facts.sampleSize = 16;
    facts.bitrate = 1411;
    return facts;
}

TEST(SourceFormat, AHeaderOfTheSameStreamGivesTheFullRecord)
{
    // WAVE_FORMAT_EXTENSIBLE 5.1 with its 22 extra bytes.
    FormatRecord record;
    record.formatTag = vek::formattag::Extensible;
    record.channels = 6;
    record.sampleRate = 48000;
    record.avgBytesPerSec = 576000;
    record.blockAlign = 12;
    record.bitsPerSample = 16;
    record.extra = {0x10, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                    0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    SourceFacts facts;
    facts.formatTag = vek::formattag::Extensible;
    facts.sampleRate = 48000;
    facts.channels = 6;
    facts.blockAlign = 12;
    facts.sampleSize = 16;
    facts.bitrate = 4608;
    EXPECT_EQ(DescribeSource(facts, Concat(Serialize(record), Bytes(100, 0x55))), record);
}

TEST(SourceFormat, WithoutAMatchingHeaderTheDescriptionAloneIsUsed)
{
    FormatRecord pcm;
    pcm.extra.clear();
    // No header, a malformed one, and one of another stream (the decoded
    // PCM of a compressed source) all leave the description.
    EXPECT_EQ(DescribeSource(PcmFacts(), {}), pcm);
    Bytes truncated = Serialize(pcm);
    truncated[16] = 10;
    EXPECT_EQ(DescribeSource(PcmFacts(), truncated), pcm);
    FormatRecord huge = pcm;
    huge.avgBytesPerSec = 0x80000000u;  // beyond what the AvgBytesPerSec property holds
    EXPECT_EQ(DescribeSource(PcmFacts(), Serialize(huge)), pcm);

    SourceFacts aac;
    aac.formatTag = vek::formattag::Aac;
    aac.sampleRate = 44100;
    aac.channels = 2;
    aac.blockAlign = 1;
    aac.sampleSize = 16;
    aac.bitrate = 96;
    FormatRecord expected;
    expected.formatTag = vek::formattag::Aac;
    expected.avgBytesPerSec = 12000;  // the bitrate in bytes
    expected.blockAlign = 1;
    EXPECT_EQ(DescribeSource(aac, Serialize(pcm)), expected);
}

TEST(SourceFormat, DescriptionsWithoutAUsableFormatGiveNone)
{
    SourceFacts none;
    EXPECT_FALSE(DescribeSource(none, Serialize(FormatRecord{})));
    SourceFacts noRate = PcmFacts();
    noRate.sampleRate = 0;
    EXPECT_FALSE(DescribeSource(noRate, {}));
    SourceFacts wide = PcmFacts();
    wide.channels = 70000;
    EXPECT_FALSE(DescribeSource(wide, {}));
    SourceFacts extensible = PcmFacts();
    extensible.formatTag = vek::formattag::Extensible;
    EXPECT_FALSE(DescribeSource(extensible, {}));
}

}  // namespace
