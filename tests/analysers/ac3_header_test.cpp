// AC-3 sync frames: the header decoder over hand-built headers, and the
// analyser's walk over streams built frame by frame, junk and cut frames
// among them.
#include "analysers/ac3analyzer.h"
#include "analysers/ac3header.h"
#include "containers/byte_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using vek::ac3::HeaderFault;

// The eight header bytes: sync word, a CRC of 0, fscod and frmsizecod,
// bsid with bsmod 0, then acmod, its optional fields (all 0) and lfeon.
std::vector<uint8_t> Header(int fscod, int frmsizecod, int acmod, bool lfe, int bsid = 8)
{
    int used = 3;
    if ((acmod & 1) && acmod != 1) used += 2;
    if (acmod & 4) used += 2;
    if (acmod == 2) used += 2;
    const uint16_t mode = uint16_t(acmod << 13 | (lfe ? 1 : 0) << (15 - used));
    return {0x0B,
            0x77,
            0,
            0,
            uint8_t(fscod << 6 | frmsizecod),
            uint8_t(bsid << 3),
            uint8_t(mode >> 8),
            uint8_t(mode & 0xFF)};
}

// A whole frame: the header and zero bytes up to its length.
std::vector<uint8_t> Frame(int fscod, int frmsizecod, int acmod, bool lfe)
{
    std::vector<uint8_t> frame = Header(fscod, frmsizecod, acmod, lfe);
    frame.resize(size_t(*vek::ac3::FrameBytes(fscod, frmsizecod)), 0);
    return frame;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

TEST(Ac3Header, FieldsByCodingMode)
{
    struct Case {
        int fscod, frmsizecod, acmod;
        bool lfe;
        int rate, kbps, bytes, channels;
        uint32_t mask;
    };
    const Case cases[] = {
        {0, 30, 7, true, 48000, 448, 1792, 6, 0x3F},  // 3/2 with LFE
        {0, 30, 5, false, 48000, 448, 1792, 4, 0x107},
        {0, 4, 1, false, 48000, 48, 192, 1, 0x1},
        {0, 4, 1, true, 48000, 48, 192, 2, 0x9},
        {2, 20, 2, false, 32000, 192, 1152, 2, 0x3},  // dsurmod before lfeon
        {2, 37, 6, true, 32000, 640, 3840, 5, 0x3B},
        {1, 9, 4, false, 44100, 64, 280, 3, 0x103},  // 2 x (320 x 64 / 147 + 1)
        {1, 8, 3, true, 44100, 64, 278, 4, 0xF},
        {1, 0, 0, false, 44100, 32, 138, 2, 0x3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fscod << "/" << c.frmsizecod << "/" << c.acmod << "/" << c.lfe);
        const vek::ac3::DecodedHeader d = vek::ac3::DecodeFrameHeader(Header(c.fscod, c.frmsizecod, c.acmod, c.lfe));
        ASSERT_TRUE(d.Valid()) << vek::ac3::FaultName(d.fault);
        EXPECT_EQ(d.header.sampleRate, c.rate);
        EXPECT_EQ(d.header.bitrate, c.kbps * 1000);
        EXPECT_EQ(d.header.frameBytes, c.bytes);
        EXPECT_EQ(d.header.acmod, c.acmod);
        EXPECT_EQ(d.header.lfe, c.lfe);
        EXPECT_EQ(d.header.channels, c.channels);
        EXPECT_EQ(d.header.channelMask, c.mask);
    }
}

TEST(Ac3Header, HalfRateVersionsAndFaults)
{
    // bsid 9 to 11 halve the rate and the bitrate once per step; the frame keeps its size.
    const vek::ac3::DecodedHeader half = vek::ac3::DecodeFrameHeader(Header(0, 16, 2, false, 10));
    ASSERT_TRUE(half.Valid());
    EXPECT_EQ(half.header.sampleRate, 12000);
    EXPECT_EQ(half.header.bitrate, 32000);
    EXPECT_EQ(half.header.frameBytes, 512);

    std::vector<uint8_t> noSync = Header(0, 4, 2, false);
    noSync[1] = 0x78;
    std::vector<uint8_t> reserved = Header(0, 4, 2, false);
    reserved[4] |= 0xC0;
    const struct {
        std::vector<uint8_t> bytes;
        HeaderFault fault;
    } faults[] = {
        {{0x0B, 0x77, 0, 0, 0x04, 0x40, 0x40}, HeaderFault::Truncated},
        {{}, HeaderFault::Truncated},
        {noSync, HeaderFault::NoSync},
        {Header(0, 4, 2, false, 12), HeaderFault::BadVersion},
        {Header(0, 4, 2, false, 16), HeaderFault::BadVersion},  // E-AC-3
        {Header(0, 38, 2, false), HeaderFault::BadFrameSize},
        {Header(0, 63, 2, false), HeaderFault::BadFrameSize},
        {reserved, HeaderFault::BadSampleRate},
    };
    for (const auto& f : faults)
        EXPECT_EQ(vek::ac3::DecodeFrameHeader(f.bytes).fault, f.fault) << vek::ac3::FaultName(f.fault);
    EXPECT_FALSE(vek::ac3::FrameBytes(3, 0));
    EXPECT_FALSE(vek::ac3::FrameBytes(0, 38));
}

TEST(Ac3Analyzer, WalksFramesPastJunkAndDropsACutLastFrame)
{
    std::vector<uint8_t> stream(100, 0x0B);  // junk, sync bytes among it
    for (int i = 0; i < 5; ++i)
        Append(stream, Frame(0, 30, 7, true));
    Append(stream, std::vector<uint8_t>(33, 0x77));  // junk between frames
    Append(stream, Frame(0, 16, 7, true));           // 128 kbit/s
    Append(stream, Frame(0, 36, 7, true));           // 640 kbit/s
    std::vector<uint8_t> cut = Frame(0, 30, 7, true);
    cut.resize(900);
    Append(stream, cut);

    vek::MemorySource source(stream);
    vek::Ac3Analyzer a;
    ASSERT_TRUE(a.Analyze(source));
    EXPECT_EQ(a.Frames(), 7);
    EXPECT_EQ(a.Samples(), 7 * 1536);
    EXPECT_EQ(a.SampleRate(), 48000);
    EXPECT_EQ(a.Channels(), 6);
    EXPECT_EQ(a.ChannelMask(), 0x3Fu);
    EXPECT_EQ(a.MinimumBitrate(), 128);
    EXPECT_EQ(a.MaximumBitrate(), 640);
    EXPECT_EQ(a.AverageBitrate(), 0);
    EXPECT_EQ(a.FirstFrameOffset(), 100);
    // The last 7 bytes cannot hold a header and are not searched.
    EXPECT_EQ(a.SkippedBytes(), 100 + 33 + 900 - 7);
    EXPECT_EQ(a.FileLength(), int64_t(stream.size()));
}

TEST(Ac3Analyzer, StreamsWithoutAWholeFrameGiveZeros)
{
    std::vector<uint8_t> syncAtEnd(500, 0);
    Append(syncAtEnd, {0x0B, 0x77, 0, 0, 0x1E});
    std::vector<uint8_t> badCodes;
    for (int i = 0; i < 40; ++i)
        Append(badCodes, Header(0, 38 + i % 26, 7, true));
    const std::vector<uint8_t> images[] = {{}, syncAtEnd, badCodes, Header(0, 30, 7, true)};
    for (const std::vector<uint8_t>& image : images) {
        vek::MemorySource source(image);
        vek::Ac3Analyzer a;
        ASSERT_TRUE(a.Analyze(source));
        EXPECT_EQ(a.Frames(), 0);
        EXPECT_EQ(a.SampleRate(), 0);
        EXPECT_EQ(a.Channels(), 0);
        EXPECT_EQ(a.MinimumBitrate(), 0);
        EXPECT_EQ(a.FirstFrameOffset(), -1);
    }
    vek::Ac3Analyzer missing;
    EXPECT_FALSE(missing.Analyze(std::string("/nonexistent/a.ac3")));
}

}  // namespace
