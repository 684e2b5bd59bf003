// The analyser on streams built byte by byte, where every count is known.
#include "analysers/mpeganalyzer.h"
#include "mpeg_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace vek::mpegtest {
namespace {

constexpr int kMpeg1Field = 3, kMpeg2Field = 2;
constexpr int kJointStereo = 1, kStereo = 0, kMono = 3;

// MPEG-1 layer III at 44100 Hz, joint stereo, unpadded.
uint32_t Layer3Header(int bitrateIndex) { return HeaderWord(kMpeg1Field, 3, bitrateIndex, 0, false, kJointStereo); }

// Layer III bitrate indexes (MPEG-1) and their unpadded frame lengths at 44100 Hz.
int IndexOfLayer3(int kbps)
{
    const int table[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    for (int i = 1; i < 15; ++i)
        if (table[i] == kbps) return i;
    return -1;
}
size_t Layer3Length(int kbps) { return size_t(144000 * kbps / 44100); }

Bytes Layer3Stream(const std::vector<int>& bitrates)
{
    Bytes stream;
    for (int kbps : bitrates)
        Append(stream, Frame(Layer3Header(IndexOfLayer3(kbps)), Layer3Length(kbps)));
    return stream;
}

std::vector<int> Repeat(int kbps, size_t count) { return std::vector<int>(count, kbps); }

std::vector<int> Concat(std::vector<int> a, const std::vector<int>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

MpegAnalyzer Analyzed(const std::string& path, int mode, bool expectFound = true)
{
    MpegAnalyzer analyzer;
    EXPECT_EQ(analyzer.Analyze(path, mode), expectFound) << path;
    return analyzer;
}

TEST(MpegAnalyzerBuilt, ConstantBitrateStreamFastAndExact)
{
    const std::string path = WriteTemp("cbr.mp3", Layer3Stream(Repeat(128, 40)));
    const MpegAnalyzer fast = Analyzed(path, MpegAnalyzer::kModeFast);
    EXPECT_EQ(fast.firstFrameOffset, 0);
    EXPECT_EQ(fast.sampleRate, 44100);
    EXPECT_EQ(fast.channels, 2);  // joint stereo, clamped
    EXPECT_EQ(fast.layer, 3);
    EXPECT_EQ(fast.version, 1);
    EXPECT_EQ(fast.minimumBitrate, 128);
    EXPECT_EQ(fast.maximumBitrate, 128);
    EXPECT_EQ(fast.averageBitrate, 128);
    EXPECT_EQ(fast.nominalFrameLength, 417);
    EXPECT_EQ(fast.frames, 40 * 417 / 417);
    EXPECT_EQ(fast.dataLength, 40 * 417);
    EXPECT_EQ(fast.sampleFrames, 40 * 1152);
    EXPECT_FALSE(fast.walked);

    const MpegAnalyzer exact = Analyzed(path, MpegAnalyzer::kModeExact);
    EXPECT_TRUE(exact.walked);
    EXPECT_EQ(exact.frames, 38);  // the last two are not counted
    EXPECT_EQ(exact.sampleFrames, 38 * 1152);
    EXPECT_EQ(exact.averageBitrate, 128);
    EXPECT_EQ(exact.channels, 3);  // the first frame's code: joint stereo
    EXPECT_EQ(exact.nominalFrameLength, 417);
    EXPECT_EQ(exact.resyncs, 0);
    // Any mode but 1 walks.
    EXPECT_TRUE(Analyzed(path, 0).walked);
    EXPECT_TRUE(Analyzed(path, 7).walked);
    // Names are UTF-8.
    const std::string named = WriteTemp("D\xC3\xBCsseldorf \xE9\x9F\xB3.mp3", Layer3Stream(Repeat(128, 40)));
    EXPECT_EQ(Analyzed(named, MpegAnalyzer::kModeExact).frames, 38);
}

TEST(MpegAnalyzerBuilt, NeedsTwoHeadersAndCountsShortWalksWhole)
{
    Analyzed(WriteTemp("one.mp3", Layer3Stream({128})), MpegAnalyzer::kModeExact, false);
    const MpegAnalyzer two = Analyzed(WriteTemp("two.mp3", Layer3Stream({128, 128})), MpegAnalyzer::kModeExact);
    EXPECT_EQ(two.frames, 2);
    EXPECT_EQ(two.averageBitrate, 128);
    // Up to five frames nothing is trimmed; the statistics still leave out the first.
    const MpegAnalyzer five = Analyzed(WriteTemp("five.mp3", Layer3Stream({160, 160, 192, 224, 256})), 2);
    EXPECT_EQ(five.frames, 5);
    EXPECT_EQ(five.minimumBitrate, 160);
    EXPECT_EQ(five.maximumBitrate, 256);
    EXPECT_EQ(five.averageBitrate, 208);
    const MpegAnalyzer six = Analyzed(WriteTemp("six.mp3", Layer3Stream({160, 160, 192, 224, 256, 320})), 2);
    EXPECT_EQ(six.frames, 4);
    EXPECT_EQ(six.minimumBitrate, 160);
    EXPECT_EQ(six.maximumBitrate, 224);
    EXPECT_EQ(six.averageBitrate, 192);
}

// A lower (higher) bitrate becomes the bound only the fourth time one is met,
// and then it is that fourth value, not the most extreme one.
TEST(MpegAnalyzerBuilt, FastBoundsMoveOnTheFourthExcursion)
{
    const std::vector<int> rates = Concat({128, 64, 96, 112, 112, 160, 320, 192, 160}, Repeat(128, 12));
    const std::string path = WriteTemp("bounds.mp3", Layer3Stream(rates));
    const MpegAnalyzer fast = Analyzed(path, MpegAnalyzer::kModeFast);
    EXPECT_EQ(fast.minimumBitrate, 112);
    EXPECT_EQ(fast.maximumBitrate, 160);
    EXPECT_EQ(fast.averageBitrate, (1344 + 11 * 128) / 20);  // the last header is not used
    // The walk takes the plain bounds of frames 1 to 18.
    const MpegAnalyzer exact = Analyzed(path, MpegAnalyzer::kModeExact);
    EXPECT_EQ(exact.frames, 19);
    EXPECT_EQ(exact.minimumBitrate, 64);
    EXPECT_EQ(exact.maximumBitrate, 320);
    EXPECT_EQ(exact.averageBitrate, 139);  // 2496 / 18 = 138.67, rounded
}

TEST(MpegAnalyzerBuilt, FastAverageNearABoundSnapsToIt)
{
    std::vector<int> mostlyLow = Repeat(128, 201), mostlyHigh = Repeat(192, 201);
    for (size_t at : {10, 50, 90, 130}) {
        mostlyLow[at] = 320;
        mostlyHigh[at] = 32;
    }
    const MpegAnalyzer low = Analyzed(WriteTemp("low.mp3", Layer3Stream(mostlyLow)), MpegAnalyzer::kModeFast);
    EXPECT_EQ(low.minimumBitrate, 128);
    EXPECT_EQ(low.maximumBitrate, 128);  // was 320 before smoothing
    EXPECT_EQ(low.averageBitrate, 128);  // was 131
    const MpegAnalyzer high = Analyzed(WriteTemp("high.mp3", Layer3Stream(mostlyHigh)), MpegAnalyzer::kModeFast);
    EXPECT_EQ(high.minimumBitrate, 192);
    EXPECT_EQ(high.maximumBitrate, 192);
    EXPECT_EQ(high.averageBitrate, 192);
    // More than 5 kbit/s away from both: kept.
    std::vector<int> mixed = Repeat(128, 101);
    for (size_t at : {10, 30, 50, 70})
        mixed[at] = 320;
    const MpegAnalyzer kept = Analyzed(WriteTemp("mixed.mp3", Layer3Stream(mixed)), MpegAnalyzer::kModeFast);
    EXPECT_EQ(kept.minimumBitrate, 128);
    EXPECT_EQ(kept.maximumBitrate, 320);
    EXPECT_EQ(kept.averageBitrate, (96 * 128 + 4 * 320) / 100);
}

TEST(MpegAnalyzerBuilt, FirstFrameFarFromTheAverageIsNotCounted)
{
    const struct {
        int first, rest;
        int64_t frames;
    } cases[] = {{32, 192, 37}, {320, 160, 37}, {32, 128, 38}, {224, 128, 38}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " then " << c.rest);
        const std::vector<int> rates = Concat({c.first}, Repeat(c.rest, 39));
        const MpegAnalyzer exact = Analyzed(WriteTemp("outlier.mp3", Layer3Stream(rates)), 2);
        EXPECT_EQ(exact.frames, c.frames);
        EXPECT_EQ(exact.averageBitrate, c.rest);
    }
}

TEST(MpegAnalyzerBuilt, TieGoesToTheLowerSampleRate)
{
    Bytes stream;
    const uint32_t at48k = HeaderWord(kMpeg1Field, 3, 9, 1, false, kStereo);
    for (int i = 0; i < 3; ++i)
        Append(stream, Frame(at48k, 384));
    for (int i = 0; i < 4; ++i)
        Append(stream, Frame(HeaderWord(kMpeg1Field, 3, 9, 0, false, kStereo), 417));
    const MpegAnalyzer fast = Analyzed(WriteTemp("tie.mp3", stream), MpegAnalyzer::kModeFast);
    EXPECT_EQ(fast.sampleRate, 44100);  // 3 headers each once the last is dropped
    EXPECT_EQ(fast.firstFrameOffset, 3 * 384);
    EXPECT_EQ(fast.channels, 2);
}

// Layer I slots are 4 bytes, padding included; a header-like pattern inside
// a frame's payload is never looked at while the frame chain holds.
TEST(MpegAnalyzerBuilt, LayerOneFramesChainThroughPadding)
{
    Bytes stream;
    const int frames = 30;
    for (int i = 0; i < frames; ++i) {
        const bool padded = i % 2 == 1;
        Bytes frame = Frame(HeaderWord(kMpeg1Field, 1, 12, 0, padded, kStereo), padded ? 420 : 416);
        if (padded) PutBig32(frame, 300, HeaderWord(kMpeg1Field, 3, 9, 1, false, kStereo));
        Append(stream, frame);
    }
    const MpegAnalyzer exact = Analyzed(WriteTemp("layer1.mp1", stream), MpegAnalyzer::kModeExact);
    EXPECT_EQ(exact.layer, 1);
    EXPECT_EQ(exact.sampleRate, 44100);
    EXPECT_EQ(exact.resyncs, 0);
    EXPECT_EQ(exact.sampleFrames, (frames - 2) * 384);
    EXPECT_EQ(exact.frames, (frames - 2) * 384 / 1152);  // nominal units of 1152 samples
    EXPECT_EQ(exact.averageBitrate, 384);
}

TEST(MpegAnalyzerBuilt, Mpeg2LayerTwoFramesAreNotHalved)
{
    Bytes stream;
    for (int i = 0; i < 20; ++i)
        Append(stream, Frame(HeaderWord(kMpeg2Field, 2, 8, 1, false, kMono), 384, 0x55));
    const std::string path = WriteTemp("mpeg2l2.mp2", stream);
    const MpegAnalyzer exact = Analyzed(path, MpegAnalyzer::kModeExact);
    EXPECT_EQ(exact.version, 2);
    EXPECT_EQ(exact.resyncs, 0);
    EXPECT_EQ(exact.sampleFrames, 18 * 1152);
    EXPECT_EQ(exact.frames, 18 * 2);  // units of 576 samples
    const MpegAnalyzer fast = Analyzed(path, MpegAnalyzer::kModeFast);
    EXPECT_EQ(fast.nominalFrameLength, 192);
    EXPECT_EQ(fast.frames, 20 * 384 / 192);
    EXPECT_EQ(fast.sampleFrames, exact.sampleFrames + 2 * 1152);  // the estimate keeps the last two
}

TEST(MpegAnalyzerBuilt, WalkResynchronisesAfterJunk)
{
    Bytes stream = Layer3Stream(Repeat(128, 20));
    const std::string junk(777, 'j');
    stream.insert(stream.end(), junk.begin(), junk.end());
    Append(stream, Layer3Stream(Repeat(128, 20)));
    const MpegAnalyzer exact = Analyzed(WriteTemp("junk-between.mp3", stream), MpegAnalyzer::kModeExact);
    EXPECT_EQ(exact.frames, 38);
    EXPECT_EQ(exact.resyncs, 1);
}

TEST(MpegAnalyzerBuilt, WalkStopsAtAnId3v1Tag)
{
    Bytes stream = Layer3Stream(Repeat(128, 20));
    Bytes tag = Id3v1Tag();
    PutBig32(tag, 40, Layer3Header(9));  // a header-like title: must not count as a frame
    Append(stream, tag);
    const MpegAnalyzer exact = Analyzed(WriteTemp("id3v1.mp3", stream), MpegAnalyzer::kModeExact);
    EXPECT_EQ(exact.frames, 18);
    EXPECT_EQ(exact.resyncs, 0);
    EXPECT_EQ(exact.dataLength, 20 * 417 + 128);
}

TEST(MpegAnalyzerBuilt, TruncatedLastFrame)
{
    const Bytes whole = Layer3Stream(Repeat(128, 21));
    // A frame whose header is there counts, as far as the walk got.
    const Bytes cut(whole.begin(), whole.end() - 300);
    const MpegAnalyzer exact = Analyzed(WriteTemp("cut.mp3", cut), MpegAnalyzer::kModeExact);
    EXPECT_EQ(exact.frames, 21 - 2);
    // Three bytes of a header are no header.
    const Bytes stub(whole.begin(), whole.begin() + 20 * 417 + 3);
    const MpegAnalyzer stubbed = Analyzed(WriteTemp("stub.mp3", stub), MpegAnalyzer::kModeExact);
    EXPECT_EQ(stubbed.frames, 20 - 2);
    EXPECT_EQ(Analyzed(WriteTemp("stub.mp3", stub), 1).frames, (20 * 417 + 3) / 417);
}

TEST(MpegAnalyzerBuilt, SearchPassesOverLeadingMaterial)
{
    const Bytes frames = Layer3Stream(Repeat(128, 30));
    const struct {
        const char* name;
        Bytes prefix;
        int64_t firstFrame;
    } cases[] = {
        {"small tag", Id3v2Tag(2000), 2010},
        // Behind the scan limits if searched from the start of the file.
        {"large tag", Id3v2Tag(3'000'000), 3'000'010},
        {"two tags",
         [] {
             Bytes b = Id3v2Tag(1'500'000);
             Append(b, Id3v2Tag(1'500'000));
             return b;
         }(),
         3'000'020},
        {"junk", Bytes(5000, 'x'), 5000},
        // A tag that claims more than the file holds is searched through.
        {"oversized tag",
         [] {
             Bytes b = Id3v2Tag(0);
             b[6] = 0x7F;
             return b;
         }(),
         10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = c.prefix;
        Append(file, frames);
        const std::string path = WriteTemp("lead.mp3", file);
        const MpegAnalyzer fast = Analyzed(path, MpegAnalyzer::kModeFast);
        EXPECT_EQ(fast.firstFrameOffset, c.firstFrame);
        EXPECT_EQ(fast.frames, int64_t(frames.size()) / 417);
        const MpegAnalyzer exact = Analyzed(path, MpegAnalyzer::kModeExact);
        EXPECT_EQ(exact.frames, 28);
        EXPECT_EQ(exact.dataLength, int64_t(frames.size()));
    }
}

// Without a tag header in front, a stream behind a megabyte of other data is
// not looked for: the search is bounded.
TEST(MpegAnalyzerBuilt, SearchGivesUpAfterAMegabyteWithoutHeaders)
{
    Bytes late(1'020'000, 'x');
    Append(late, Layer3Stream(Repeat(128, 30)));
    Analyzed(WriteTemp("late.mp3", late), MpegAnalyzer::kModeFast, false);
    Bytes early(990'000, 'x');
    Append(early, Layer3Stream(Repeat(128, 30)));
    EXPECT_EQ(Analyzed(WriteTemp("early.mp3", early), MpegAnalyzer::kModeFast).firstFrameOffset, 990'000);
}

TEST(MpegAnalyzerBuilt, ReadsABoundedAmountOfALongFile)
{
    const std::string path = WriteTemp("long.mp3", Layer3Stream(Repeat(128, 50)));
    const int64_t length = int64_t(3) << 30;  // 3 GiB, sparse: zeros after the frames
    std::error_code ec;
    std::filesystem::resize_file(path, uintmax_t(length), ec);
    ASSERT_FALSE(ec) << ec.message();
    const MpegAnalyzer fast = Analyzed(path, MpegAnalyzer::kModeFast);
    EXPECT_EQ(fast.dataLength, length);
    EXPECT_EQ(fast.frames, length / 417);
    EXPECT_LE(fast.bytesRead, 4'100'000);
    const MpegAnalyzer exact = Analyzed(path, MpegAnalyzer::kModeExact);
    EXPECT_EQ(exact.frames, 48);  // the walk ends in the zeros
    EXPECT_EQ(exact.dataLength, length);
    EXPECT_LE(exact.bytesRead - fast.bytesRead, 2 << 20);
    std::filesystem::remove(path, ec);
}

TEST(MpegAnalyzerBuilt, HostileFilesEndQuietly)
{
    std::mt19937 random(1234);
    Bytes noise(2'000'000);
    for (uint8_t& b : noise)
        b = uint8_t(random());
    Bytes dense;
    for (int i = 0; i < 250'000; ++i)
        Append(dense, {0xFF, 0xFB, 0x90, 0x64});
    Bytes syncs(300'000, 0xFF);  // a header-sized run of ones: bitrate index 15
    Bytes shortest;              // headers of the shortest frame, 24 bytes apart, each mis-sized
    for (int i = 0; i < 40'000; ++i)
        Append(shortest, Frame(HeaderWord(kMpeg2Field, 3, 1, 1, false, kMono), 23, 0xFF));
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},   {"three bytes", {0xFF, 0xFB, 0x90}}, {"noise", noise}, {"dense headers", dense},
        {"ones", syncs}, {"short frames", shortest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteTemp("hostile.bin", c.bytes);
        for (int mode : {1, 2}) {
            MpegAnalyzer analyzer;
            if (!analyzer.Analyze(path, mode)) {
                EXPECT_EQ(analyzer.firstFrameOffset, -1);
                continue;
            }
            EXPECT_GE(analyzer.firstFrameOffset, 0);
            EXPECT_LT(analyzer.firstFrameOffset, int64_t(c.bytes.size()));
            EXPECT_GE(analyzer.layer, 1);
            EXPECT_LE(analyzer.layer, 3);
            EXPECT_GT(analyzer.sampleRate, 0);
            EXPECT_GE(analyzer.frames, 0);
            EXPECT_LE(analyzer.bytesRead, int64_t(c.bytes.size()) * 2 + 8'000'000);
        }
    }
    MpegAnalyzer missing;
    EXPECT_FALSE(missing.Analyze(TempPath("no-such-file.mp3"), 2));
    EXPECT_EQ(missing.firstFrameOffset, -1);
    EXPECT_EQ(missing.dataLength, 0);
    MpegAnalyzer folder;
    EXPECT_FALSE(folder.Analyze(TempPath(""), 2));
}

}  // namespace
}  // namespace vek::mpegtest
