// ADTS streams: the bit reader, the header decoder, and the analyser's
// search and frame walk over byte images built frame by frame.
#include "analysers/aacanalyzer.h"
#include "analysers/adtsheader.h"
#include "analysers/bitreader.h"
#include "containers/byte_source.h"

#include "support/byte_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vek::AacAnalyzer;
using vek::adts::HeaderFault;

struct AdtsFields {
    int id = 0;
    int layer = 0;
    bool crc = false;
    int profile = 1;
    int rateIndex = 4;
    int channels = 2;
    int length = 200;
    int fullness = 0x7FF;
    int rawBlocks = 1;
};

// An ADTS header built bit by bit as the standard lays it out.
std::vector<uint8_t> Header(const AdtsFields& f)
{
    const int len = f.length;
    return {0xFF,
            uint8_t(0xF0 | f.id << 3 | f.layer << 1 | (f.crc ? 0 : 1)),
            uint8_t(f.profile << 6 | f.rateIndex << 2 | f.channels >> 2),
            uint8_t((f.channels & 3) << 6 | ((len >> 11) & 3)),
            uint8_t(len >> 3),
            uint8_t((len & 7) << 5 | ((f.fullness >> 6) & 0x1F)),
            uint8_t((f.fullness & 0x3F) << 2 | (f.rawBlocks - 1))};
}

// A frame of f.length bytes (at least its header), the payload filled with
// a byte that cannot start a sync.
vektest::ByteImage& Frame(vektest::ByteImage& image, const AdtsFields& f = {})
{
    const std::vector<uint8_t> h = Header(f);
    image.Raw(h);
    if (f.length > int(h.size())) image.Fill(size_t(f.length) - h.size(), 0x21);
    return image;
}

TEST(AacBitReader, ReadsAcrossBytesAndFailsWithoutMovingAtTheEnd)
{
    const std::vector<uint8_t> bytes{0xA5, 0x3C, 0xF0};
    vek::BitReader bits(bytes);
    EXPECT_EQ(bits.Peek(4), 0xAu);
    EXPECT_EQ(bits.Read(3), 0x5u);
    EXPECT_EQ(bits.Read(9), 0x053u);  // 0 0101 0011
    EXPECT_EQ(bits.Position(), 12u);
    EXPECT_FALSE(bits.Read(13));
    EXPECT_FALSE(bits.Skip(13));
    EXPECT_FALSE(bits.Read(33));
    EXPECT_EQ(bits.Position(), 12u);
    EXPECT_EQ(bits.Read(12), 0xCF0u);
    EXPECT_TRUE(bits.AtEnd());
    EXPECT_EQ(bits.Read(0), 0u);
    EXPECT_FALSE(bits.Peek(1));
    const std::vector<uint8_t> word{0x12, 0x34, 0x56, 0x78, 0x9A};
    vek::BitReader wide(word);
    EXPECT_TRUE(wide.Skip(4));
    EXPECT_EQ(wide.Read(32), 0x23456789u);
}

TEST(AdtsHeader, FieldsAndFaults)
{
    struct Case {
        const char* name;
        AdtsFields fields;
        size_t keep;  // bytes of the header handed in
        HeaderFault fault;
        int rate;
    };
    const Case cases[] = {
        {"LC 44100 stereo", {}, 7, HeaderFault::None, 44100},
        {"MPEG-2 main 48000 5.1", {.id = 1, .profile = 0, .rateIndex = 3, .channels = 6}, 7, HeaderFault::None, 48000},
        {"index 11", {.rateIndex = 11}, 7, HeaderFault::None, 8000},
        {"reserved index 13", {.rateIndex = 13}, 7, HeaderFault::None, 0},
        {"with CRC", {.crc = true, .length = 9}, 7, HeaderFault::None, 44100},
        {"cut", {}, 6, HeaderFault::Truncated, 44100},
        {"one byte", {}, 1, HeaderFault::Truncated, 44100},
        {"layer 1", {.layer = 1}, 7, HeaderFault::BadLayer, 44100},
        {"length 0", {.length = 0}, 7, HeaderFault::ShortFrame, 44100},
        {"length 6", {.length = 6}, 7, HeaderFault::ShortFrame, 44100},
        {"CRC header of 8", {.crc = true, .length = 8}, 7, HeaderFault::ShortFrame, 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = Header(c.fields);
        bytes.resize(c.keep);
        const vek::adts::DecodedHeader d = vek::adts::DecodeHeader(bytes);
        EXPECT_EQ(d.fault, c.fault) << vek::adts::FaultName(d.fault);
        if (d.fault == HeaderFault::Truncated) continue;
        EXPECT_EQ(d.header.id, c.fields.id);
        EXPECT_EQ(d.header.profile, c.fields.profile);
        EXPECT_EQ(d.header.rateIndex, c.fields.rateIndex);
        EXPECT_EQ(d.header.sampleRate, c.rate);
        EXPECT_EQ(d.header.channelConfig, c.fields.channels);
        EXPECT_EQ(d.header.frameLength, c.fields.length);
        EXPECT_EQ(d.header.protectionAbsent, !c.fields.crc);
        EXPECT_EQ(d.header.headerBytes, c.fields.crc ? 9 : 7);
        EXPECT_EQ(d.header.bufferFullness, 0x7FF);
        EXPECT_EQ(d.header.rawBlocks, 1);
    }
    EXPECT_EQ(vek::adts::DecodeHeader(std::vector<uint8_t>{0xFF, 0xE1, 0, 0, 0, 0, 0}).fault, HeaderFault::NoSync);
    const AdtsFields longest{.length = vek::adts::kMaxFrameBytes};
    EXPECT_EQ(vek::adts::DecodeHeader(Header(longest)).header.frameLength, 8191);
}

TEST(AacAnalyzer, MeasuresFramesAfterJunk)
{
    vektest::ByteImage image;
    image.Raw("junk").Fill(96, 0xFF);  // 0xFF runs whose headers fail: layer 3
    Frame(image);
    Frame(image, {.length = 150});
    image.Fill(5, 0x00);  // a damaged stretch between frames is stepped over
    Frame(image, {.length = 7});
    Frame(image, {.length = 8191});
    image.Fill(4, 0x00);  // a tail shorter than a header
    vek::MemorySource source(image.bytes);
    AacAnalyzer a;
    ASSERT_TRUE(a.Analyze(source));
    EXPECT_EQ(a.FirstFrameOffset(), 100);
    EXPECT_EQ(a.Frames(), 4);
    EXPECT_EQ(a.Samples(), 4096);
    EXPECT_EQ(a.SkippedBytes(), 5);
    EXPECT_FALSE(a.TruncatedTail());
    EXPECT_EQ(a.SampleRate(), 44100);
    EXPECT_EQ(a.Channels(), 2);
    EXPECT_EQ(a.Profile(), 1);
    EXPECT_EQ(a.FileLength(), int64_t(image.bytes.size()));
    EXPECT_EQ(a.StreamLength(), int64_t(image.bytes.size()) - 100);
    EXPECT_EQ(a.HeaderLength(), 7);
    const std::vector<uint8_t> first = Header({});
    EXPECT_TRUE(std::equal(first.begin(), first.end(), a.HeaderTemplate().begin()));
}

// Headers of another rate or layout inside a stream are junk of it (a sync
// word in the payload): the walk steps over them.
TEST(AacAnalyzer, CountsOnlyHeadersOfTheFirstFramesStream)
{
    vektest::ByteImage image;
    Frame(image);
    Frame(image, {.rateIndex = 3});
    Frame(image, {.channels = 1});
    Frame(image);
    vek::MemorySource source(image.bytes);
    AacAnalyzer a;
    ASSERT_TRUE(a.Analyze(source));
    EXPECT_EQ(a.Frames(), 2);
    EXPECT_EQ(a.SkippedBytes(), 400);
}

TEST(AacAnalyzer, HostileStreams)
{
    struct Case {
        const char* name;
        vektest::ByteImage image;
        bool analysed;
        AacAnalyzer::Fault fault;
        int64_t frames;
        bool truncatedTail;
    };
    auto frames = [](std::initializer_list<AdtsFields> list, size_t junk = 0, size_t cut = 0) {
        vektest::ByteImage image;
        image.Fill(junk, 0x00);
        for (const AdtsFields& f : list)
            Frame(image, f);
        image.bytes.resize(image.bytes.size() - cut);
        return image;
    };
    vektest::ByteImage adif;
    adif.Raw("ADIF");
    Frame(adif);
    vektest::ByteImage syncAtEnd;
    syncAtEnd.Fill(100, 0x00).Raw(std::vector<uint8_t>{0xFF, 0xF1, 0x50});
    std::vector<Case> cases;
    cases.push_back({"empty", {}, false, AacAnalyzer::Fault::NoHeader, 0, false});
    cases.push_back({"no sync", frames({}, 5000), false, AacAnalyzer::Fault::NoHeader, 0, false});
    cases.push_back({"ADIF", adif, false, AacAnalyzer::Fault::Adif, 0, false});
    cases.push_back({"a sync in the last bytes", syncAtEnd, false, AacAnalyzer::Fault::NoHeader, 0, false});
    cases.push_back(
        {"frame sizes of 0", frames({{.length = 0}, {.length = 0}}), false, AacAnalyzer::Fault::NoHeader, 0, false});
    cases.push_back({"the only frame cut", frames({{}}, 0, 1), false, AacAnalyzer::Fault::NoWholeFrame, 0, true});
    cases.push_back({"the last frame cut", frames({{}, {}, {}}, 0, 50), true, AacAnalyzer::Fault::None, 2, true});
    cases.push_back({"junk up to a header that ends at byte 4095", frames({{}}, 4095 - 7), true,
                     AacAnalyzer::Fault::None, 1, false});
    cases.push_back({"4096 bytes of junk", frames({{}}, 4096), false, AacAnalyzer::Fault::NoHeader, 0, false});
    cases.push_back(
        {"a zero-length frame after one", frames({{}, {.length = 0}, {}}), true, AacAnalyzer::Fault::None, 2, false});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        vek::MemorySource source(c.image.bytes);
        AacAnalyzer a;
        EXPECT_EQ(a.Analyze(source), c.analysed);
        EXPECT_EQ(a.LastFault(), c.fault);
        EXPECT_EQ(a.Frames(), c.frames);
        EXPECT_EQ(a.TruncatedTail(), c.truncatedTail);
    }
}

}  // namespace
