// QCP files: the "fmt " and "vrat" payloads, the packet lengths the decoder
// splits by, and QcpFile over hand-built images: the format record, the
// sample count, packet-exact seeks and the files it refuses.
#include "containers/qcp_chunks.h"
#include "containers/qcpfile.h"

#include "container_fixtures.h"
#include "support/qcp_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace containers_test;
using OpenResult = vek::RiffFormFile::OpenResult;
using vektest::QcelpPackets;
using vektest::QcpFmtFields;
using vektest::QcpFmtPayload;

TEST(QcpFmt, FieldsAndRoundTrip)
{
    const Bytes payload = QcpFmtPayload();
    ASSERT_EQ(payload.size(), vek::kQcpFmtSize);
    const std::optional<vek::QcpCodecInfo> info = vek::ParseQcpFmt(payload);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->guid, vek::kQcelpGuid);
    EXPECT_EQ(info->averageBitrate, 13000);
    EXPECT_EQ(info->packetSize, 35);
    EXPECT_EQ(info->blockSize, 160);
    EXPECT_EQ(info->sampleRate, 8000);
    EXPECT_EQ(info->sampleSize, 16);
    EXPECT_EQ(info->rateCount, 5u);
    ASSERT_EQ(info->rateMap.size(), 5u);
    EXPECT_EQ(info->rateMap[0].size, 34);
    EXPECT_EQ(info->rateMap[0].rate, 4);
    EXPECT_EQ(vek::BuildQcpFmt(*info), payload);
}

TEST(QcpFmt, RefusedAndShortPayloads)
{
    const Bytes full = QcpFmtPayload();
    EXPECT_FALSE(vek::ParseQcpFmt(Bytes(full.begin(), full.begin() + 109)));
    // The five numbers are there, the rate map is not: the codec's own rates apply.
    const auto numbersOnly = vek::ParseQcpFmt(Bytes(full.begin(), full.begin() + 110));
    ASSERT_TRUE(numbersOnly);
    EXPECT_TRUE(numbersOnly->rateMap.empty());
    const auto cutMap = vek::ParseQcpFmt(Bytes(full.begin(), full.begin() + 120));
    ASSERT_TRUE(cutMap);
    EXPECT_EQ(cutMap->rateCount, 5u);
    EXPECT_TRUE(cutMap->rateMap.empty());
    QcpFmtFields zeroRate, zeroBlock, zeroPacket;
    zeroRate.sampleRate = 0;
    zeroBlock.blockSize = 0;
    zeroPacket.packetSize = 0;
    EXPECT_FALSE(vek::ParseQcpFmt(QcpFmtPayload(zeroRate)));
    EXPECT_FALSE(vek::ParseQcpFmt(QcpFmtPayload(zeroBlock)));
    EXPECT_TRUE(vek::ParseQcpFmt(QcpFmtPayload(zeroPacket)));
    EXPECT_FALSE(vek::ParseQcpVrat(Bytes(7, 0)));
    const auto vrat = vek::ParseQcpVrat(vek::BuildQcpVrat({1, 321}));
    ASSERT_TRUE(vrat);
    EXPECT_EQ(vrat->flag, 1u);
    EXPECT_EQ(vrat->packets, 321u);
}

// Packet lengths by rate byte, as the decoder splits them.
TEST(QcpFmt, PacketLengthsByCodecAndRateMap)
{
    struct Case {
        const char* name;
        QcpFmtFields fields;
        std::vector<int> lengths;  // rate bytes 0 to 5
    };
    QcpFmtFields evrc, noMap, ownMap, wideMap;
    evrc.evrc = true;
    evrc.rates = {};
    noMap.rates = {};
    ownMap.rates = {{20, 4}, {9, 2}, {200, 9}};
    wideMap.rates = std::vector<std::pair<uint8_t, uint8_t>>(12, {5, 1});
    const Case cases[] = {
        {"QCELP-13K with its map", QcpFmtFields{}, {1, 4, 8, 17, 35, 0}},
        {"QCELP-13K without a map", noMap, {1, 4, 8, 17, 35, 0}},
        {"EVRC without a map", evrc, {1, 3, 6, 11, 23, 0}},
        {"a map of its own", ownMap, {1, 0, 10, 0, 21, 0}},
        {"a map of more than 8 entries", wideMap, {1, 6, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto info = vek::ParseQcpFmt(QcpFmtPayload(c.fields));
        ASSERT_TRUE(info);
        const vek::FrameLengths lengths = vek::QcpPacketLengths(*info);
        for (size_t rate = 0; rate < c.lengths.size(); ++rate)
            EXPECT_EQ(lengths[rate], c.lengths[rate]) << "rate byte " << rate;
        for (size_t rate = 6; rate < 256; ++rate)
            EXPECT_EQ(lengths[rate], 0);
    }
}

struct Opened {
    OpenResult result = OpenResult::NotOpened;
    vek::WaveFormat format;
    int64_t samples = 0;
    int32_t dataSize = 0;
};

Opened OpenImage(vek::QcpFile& qcp, const Bytes& image)
{
    Opened o;
    o.result = qcp.TryOpenImage(image);
    o.format = qcp.Format();
    o.samples = qcp.TotalSamples();
    o.dataSize = qcp.DataSize();
    return o;
}

TEST(QcpFileImage, FormatRecordAndSampleCount)
{
    struct Case {
        const char* name;
        Bytes image;
        int64_t samples;
        uint16_t blockAlign;
        int32_t dataSize;
    };
    // 100 full-rate packets of 35 bytes: 3500 bytes, 16000 sample frames.
    const Bytes fixed = QcelpPackets(100, {4});
    const Bytes variable = QcelpPackets(60, {4, 3, 2, 1, 0, 4});
    Bytes withJunk = variable;
    withJunk.insert(withJunk.begin() + 35, {7, 9, 200});  // rate bytes of no packet
    Bytes cut = fixed;
    cut.resize(cut.size() - 10);
    const Case cases[] = {
        {"fixed rate", vektest::QcpFile(fixed, false), 16000, 35, 3500},
        {"variable rate", vektest::QcpFile(variable, true), 60 * 160, 1, int32_t(variable.size())},
        {"bytes of no packet", vektest::QcpFile(withJunk, true), 60 * 160, 1, int32_t(withJunk.size())},
        {"last packet cut", vektest::QcpFile(cut, false), 99 * 160, 35, int32_t(cut.size())},
        {"no packets", vektest::QcpFile({}, false), 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vek::QcpFile qcp;
        const Opened o = OpenImage(qcp, c.image);
        ASSERT_EQ(o.result, OpenResult::Opened);
        EXPECT_EQ(o.samples, c.samples);
        EXPECT_EQ(o.dataSize, c.dataSize);
        const vek::WaveFormat& f = o.format;
        EXPECT_EQ(f.FormatTag(), 0x0150);
        EXPECT_EQ(f.Channels(), 1);
        EXPECT_EQ(f.SampleRate(), 8000u);
        // 13000 bit/s.
        EXPECT_EQ(f.AvgBytesPerSec(), 1625u);
        EXPECT_EQ(f.BlockAlign(), c.blockAlign);
        EXPECT_EQ(f.BitsPerSample(), 16);
        ASSERT_EQ(f.StoredExtraSize(), 132);
        const Bytes fmt = QcpFmtPayload();
        EXPECT_EQ(Bytes(f.Extra().begin(), f.Extra().end()), Bytes(fmt.begin(), fmt.begin() + 132));
    }
}

// Hostile sizes fail the open or are held to what the file has.
TEST(QcpFileImage, HostileLayouts)
{
    const Bytes packets = QcelpPackets(20, {4, 3});
    const Bytes fmt = QcpFmtPayload();
    const Bytes vrat(8, 0);
    QcpFmtFields zeroRate;
    zeroRate.sampleRate = 0;
    struct Case {
        const char* name;
        Bytes image;
        OpenResult result;
    };
    const Case cases[] = {
        {"no fmt", Image::Riff("QLCM").Chunk("vrat", vrat).Chunk("data", packets).FixRiffSize().bytes,
         OpenResult::WrongLayout},
        {"no data", Image::Riff("QLCM").Chunk("fmt ", fmt).Chunk("vrat", vrat).FixRiffSize().bytes,
         OpenResult::WrongLayout},
        {"fmt larger than the RIFF",
         Image::Riff("QLCM").ChunkHeader("fmt ", 0x7FFFFFF0).Raw(fmt).Chunk("data", packets).FixRiffSize().bytes,
         OpenResult::WrongLayout},
        {"vrat larger than the RIFF",
         Image::Riff("QLCM")
             .Chunk("fmt ", fmt)
             .ChunkHeader("vrat", 0xFFFFFFF0)
             .Raw(vrat)
             .Chunk("data", packets)
             .FixRiffSize()
             .bytes,
         OpenResult::WrongLayout},
        {"short fmt",
         Image::Riff("QLCM")
             .Chunk("fmt ", Bytes(fmt.begin(), fmt.begin() + 60))
             .Chunk("data", packets)
             .FixRiffSize()
             .bytes,
         OpenResult::WrongLayout},
        {"zero sample rate", vektest::QcpFile(packets, true, zeroRate), OpenResult::WrongLayout},
        {"a WAVE form", Image::Riff("WAVE").Chunk("fmt ", fmt).Chunk("data", packets).FixRiffSize().bytes,
         OpenResult::WrongLayout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vek::QcpFile qcp;
        EXPECT_EQ(qcp.TryOpenImage(c.image), c.result);
        EXPECT_EQ(qcp.Mode(), 0);
        EXPECT_EQ(qcp.TotalSamples(), 0);
    }
    // A "data" chunk that claims more than the file holds is read to its end.
    const Bytes claims =
        Image::Riff("QLCM").Chunk("fmt ", fmt).ChunkHeader("data", 100000).Raw(packets).FixRiffSize().bytes;
    vek::QcpFile qcp;
    const Opened o = OpenImage(qcp, claims);
    ASSERT_EQ(o.result, OpenResult::Opened);
    EXPECT_EQ(o.dataSize, int32_t(packets.size()));
    EXPECT_EQ(o.samples, 20 * 160);
}

// Byte and sample seeks land on packet starts.
TEST(QcpFileImage, SeeksLandOnPacketStarts)
{
    // Packets of 35, 17, 8, 4, 1 bytes, repeated: 65 bytes per 5 packets.
    const Bytes packets = QcelpPackets(50, {4, 3, 2, 1, 0});
    const Bytes image = vektest::QcpFile(packets, true);
    vek::QcpFile qcp;
    ASSERT_EQ(qcp.TryOpenImage(image), OpenResult::Opened);
    struct Case {
        int32_t offset;
        vek::SeekOrigin origin;
        int32_t position;
    };
    const Case byteCases[] = {
        {0, 3, 0},   {34, 3, 0},    {35, 3, 35},   {59, 3, 52},  {60, 3, 60}, {64, 3, 64},   {65, 3, 65},
        {-1, 3, 65}, {100, 1, 165}, {-10, 1, 130}, {-1, 2, 649}, {0, 2, 650}, {900, 3, 650}, {-2000, 2, 650},
    };
    for (const Case& c : byteCases) {
        SCOPED_TRACE(std::to_string(c.offset) + " from " + std::to_string(c.origin));
        qcp.SeekPacket(c.offset, c.origin);
        EXPECT_EQ(qcp.Position(), c.position);
    }
    qcp.SeekPacket(0, 3);
    EXPECT_EQ(qcp.SeekSample(3 * 160 + 20, 3), 3 * 160);
    EXPECT_EQ(qcp.Position(), 35 + 17 + 8);
    EXPECT_EQ(qcp.SeekSample(160 * 2, 1), 5 * 160);
    EXPECT_EQ(qcp.Position(), 65);
    EXPECT_EQ(qcp.SeekSample(-160, 2), 49 * 160);
    EXPECT_EQ(qcp.Position(), 649);
    EXPECT_EQ(qcp.SeekSample(-1, 3), 49 * 160) << "a target before the start moves nothing";
    EXPECT_EQ(qcp.Position(), 649);
    // The bytes read from a packet start are that packet's.
    qcp.SeekSample(5 * 160, 3);
    uint8_t first[35] = {};
    ASSERT_EQ(qcp.Read(first, 35), 35);
    EXPECT_EQ(Bytes(first, first + 35), Bytes(packets.begin() + 65, packets.begin() + 100));
}

}  // namespace
