// The analyser on streams written by the reference encoders, checked against
// ffprobe: its packets are the frames of the file (it skips an information
// frame, which the analyser counts like any other), and their sizes give each
// frame's bitrate.
#include "analysers/mpeganalyzer.h"
#include "analysers/mpegheader.h"
#include "mpeg_fixtures.h"

#include "support/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vek::mpegtest {
namespace {

struct EncodedCase {
    const char* name;
    int rate, channels;
    double seconds;
    const char* encoder;  // its words, then the input .wav and the output
    const char* extension;
    int layer, version;
    int firstChannelCode;  // channel code of the first frame (3: joint stereo)
    bool infoFrame;        // the encoder writes stream totals into a first frame
    int constantBitrate;   // kbit/s, 0 for a variable bitrate
};

void PrintTo(const EncodedCase& c, std::ostream* os) { *os << c.name; }

const EncodedCase kCases[] = {
    // Longer than 500 frames: the fast scan stops at its header limit.
    {"lame_cbr128_joint", 44100, 2, 15, "lame --quiet -b 128", "mp3", 3, 1, 3, true, 128},
    {"lame_vbr_v2", 44100, 2, 4, "lame --quiet -V2", "mp3", 3, 1, 3, true, 0},
    {"lame_abr160", 44100, 2, 4, "lame --quiet --abr 160", "mp3", 3, 1, 3, true, 0},
    {"lame_stereo192_48k", 48000, 2, 3, "lame --quiet -m s -b 192", "mp3", 3, 1, 2, true, 192},
    {"lame_mono96_32k", 32000, 1, 3, "lame --quiet -m m -b 96", "mp3", 3, 1, 1, true, 96},
    {"lame_mpeg2_22050", 22050, 2, 3, "lame --quiet -b 64", "mp3", 3, 2, 3, true, 64},
    // 144-byte frames: too small for the encoder's information frame.
    {"lame_mpeg2_mono_16k", 16000, 1, 3, "lame --quiet -m m -b 32", "mp3", 3, 2, 1, false, 32},
    {"lame_mpeg2_vbr_24k", 24000, 2, 3, "lame --quiet -V4", "mp3", 3, 2, 3, true, 0},
    {"lame_mpeg25_8k", 8000, 1, 3, "lame --quiet -m m -b 32", "mp3", 3, 3, 1, true, 32},
    {"lame_mpeg25_11025", 11025, 2, 3, "lame --quiet -b 48", "mp3", 3, 3, 3, true, 48},
    {"lame_mpeg25_vbr_12k", 12000, 2, 3, "lame --quiet -V5", "mp3", 3, 3, 3, true, 0},
    {"ffmpeg_mp2_48k", 48000, 2, 3, "ffmpeg -nostdin -v error -y -i", "mp2", 2, 1, 2, false, 192},
    {"ffmpeg_mp2_mpeg2_24k", 24000, 2, 3, "ffmpeg -nostdin -v error -y -i", "mp2", 2, 2, 2, false, 64},
    {"twolame_mono_44k", 44100, 1, 3, "twolame --quiet -b 96", "mp2", 2, 1, 1, false, 96},
    {"twolame_mpeg2_16k", 16000, 2, 3, "twolame --quiet -b 80", "mp2", 2, 2, 2, false, 80},
};

std::string Encode(const EncodedCase& c)
{
    const std::string source = MakeSource(c.rate, c.channels, c.seconds);
    if (source.empty()) return "";
    const std::string out = TempPath(std::string(c.name) + "." + c.extension);
    std::vector<std::string> args = vektest::SplitWords(c.encoder);
    args.push_back(source);
    // ffmpeg's bitrate goes after the input; the mp2 encoder is chosen by name.
    if (std::string(c.encoder).rfind("ffmpeg", 0) == 0)
        args.insert(args.end(), {"-c:a", "mp2", "-b:a", std::to_string(c.constantBitrate) + "k"});
    args.push_back(out);
    return vektest::RunTool(args).Succeeded() ? out : "";
}

// The bitrate whose frame length (with or without padding) is `size` bytes,
// from the frame-length definitions of each layer; 0 when none fits.
int BitrateOfFrame(int64_t size, int layer, int version, int rate)
{
    for (int index = 1; index < 15; ++index) {
        const int kbps = mpeg::BitrateKbps(version == 1, layer, index);
        const int64_t bits = int64_t(kbps) * 1000;
        int64_t length = 0, slot = 1;
        if (layer == 1) {
            length = 12 * bits / rate * 4;
            slot = 4;
        } else {
            length = (layer == 3 && version != 1 ? 72 : 144) * bits / rate;
        }
        if (size == length || size == length + slot) return kbps;
    }
    return 0;
}

// What the exact walk must report for frames of these bitrates (frame 0 the
// first frame of the file).
struct WalkExpectation {
    int64_t frames = 0;
    int minimum = 0, maximum = 0, average = 0;
};

WalkExpectation ExpectedWalk(const std::vector<int>& rates)
{
    WalkExpectation e;
    const int64_t n = int64_t(rates.size());
    e.frames = n > 5 ? n - 2 : n;
    const auto begin = rates.begin() + 1, end = rates.begin() + e.frames;
    e.minimum = *std::min_element(begin, end);
    e.maximum = *std::max_element(begin, end);
    int64_t sum = 0;
    for (auto it = begin; it != end; ++it)
        sum += *it;
    e.average = int(std::floor(double(sum) / double(e.frames - 1) + 0.5));
    if (std::abs(rates[0] - e.average) > 100) --e.frames;
    return e;
}

class MpegAnalyzerEncoded : public testing::TestWithParam<EncodedCase> {};

TEST_P(MpegAnalyzerEncoded, MatchesTheReferenceProbe)
{
    if (!HaveTools()) GTEST_SKIP() << "lame, twolame, ffmpeg or ffprobe missing";
    const EncodedCase& c = GetParam();
    const std::string path = Encode(c);
    ASSERT_FALSE(path.empty()) << "encoding failed";
    const Bytes file = ReadFileBytes(path);
    const Probe probe = ProbeFile(path);
    ASSERT_TRUE(probe.ok);
    ASSERT_EQ(probe.sampleRate, c.rate);
    ASSERT_EQ(probe.channels, c.channels);
    ASSERT_FALSE(probe.packetSizes.empty());
    // ffprobe starts after the information frame.
    EXPECT_EQ(probe.packetOffsets[0] > 0, c.infoFrame);
    // A decoder may drop a last frame that is all encoder padding.
    EXPECT_GE(probe.frames, int64_t(probe.packetSizes.size()) - 1);
    EXPECT_LE(probe.frames, int64_t(probe.packetSizes.size()));

    std::vector<int> rates;
    if (c.infoFrame) rates.push_back(mpeg::DecodeHeader(*mpeg::HeaderWordAt(file, 0)).header.bitrate);
    for (int64_t size : probe.packetSizes) {
        rates.push_back(BitrateOfFrame(size, c.layer, c.version, c.rate));
        ASSERT_GT(rates.back(), 0) << "a packet of " << size << " bytes is no whole frame";
    }

    MpegAnalyzer fast;
    ASSERT_TRUE(fast.Analyze(path, MpegAnalyzer::kModeFast));
    EXPECT_EQ(fast.firstFrameOffset, 0);
    EXPECT_EQ(fast.sampleRate, c.rate);
    EXPECT_EQ(fast.channels, c.channels);
    EXPECT_EQ(fast.layer, c.layer);
    EXPECT_EQ(fast.version, c.version);
    EXPECT_EQ(fast.dataLength, int64_t(file.size()));
    const int unit = c.version == 1 ? 1152 : 576;
    if (c.constantBitrate) {
        EXPECT_EQ(fast.minimumBitrate, c.constantBitrate);
        EXPECT_EQ(fast.maximumBitrate, c.constantBitrate);
        EXPECT_EQ(fast.averageBitrate, c.constantBitrate);
        const int32_t nominal = c.constantBitrate * 144000 / c.rate / (c.version == 1 ? 1 : 2);
        EXPECT_EQ(fast.nominalFrameLength, nominal);
        EXPECT_EQ(fast.frames, int64_t(file.size()) / nominal);
    } else {
        EXPECT_LE(fast.minimumBitrate, fast.averageBitrate);
        EXPECT_LE(fast.averageBitrate, fast.maximumBitrate);
    }

    MpegAnalyzer exact;
    ASSERT_TRUE(exact.Analyze(path, MpegAnalyzer::kModeExact));
    const WalkExpectation expected = ExpectedWalk(rates);
    const int samplesPerFrame = c.layer == 3 ? unit : 1152;
    EXPECT_TRUE(exact.walked);
    EXPECT_EQ(exact.resyncs, 0);
    EXPECT_EQ(exact.channels, c.firstChannelCode);
    EXPECT_EQ(exact.sampleRate, c.rate);
    EXPECT_EQ(exact.sampleFrames, expected.frames * samplesPerFrame);
    EXPECT_EQ(exact.frames, expected.frames * samplesPerFrame / unit);
    EXPECT_EQ(exact.minimumBitrate, expected.minimum);
    EXPECT_EQ(exact.maximumBitrate, expected.maximum);
    EXPECT_EQ(exact.averageBitrate, expected.average);
    EXPECT_EQ(exact.dataLength, int64_t(file.size()));
    // The estimate is near the count even when the bitrate varies.
    EXPECT_NEAR(double(fast.sampleFrames), double(exact.sampleFrames), 0.1 * double(exact.sampleFrames));
    EXPECT_NEAR(fast.averageBitrate, exact.averageBitrate, 0.15 * exact.averageBitrate);
}

INSTANTIATE_TEST_SUITE_P(Encoders, MpegAnalyzerEncoded, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<EncodedCase>& info) { return std::string(info.param.name); });

// Layer I, which no encoder here writes: silent frames (no bits allocated)
// that a decoder accepts, alternating padding as an encoder would.
TEST(MpegAnalyzerEncodedLayer1, CountsDecodableLayer1Frames)
{
    if (!HaveTools()) GTEST_SKIP() << "ffprobe missing";
    Bytes stream;
    const int frames = 120;
    for (int i = 0; i < frames; ++i) {
        const bool padded = i % 2 == 1;
        Append(stream, Frame(HeaderWord(3, 1, 12, 0, padded, 0), padded ? 420 : 416));
    }
    const std::string path = WriteTemp("silence.mp1", stream);
    const Probe probe = ProbeFile(path);
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.sampleRate, 44100);
    EXPECT_EQ(probe.channels, 2);
    EXPECT_EQ(int64_t(probe.packetSizes.size()), frames);
    MpegAnalyzer exact;
    ASSERT_TRUE(exact.Analyze(path, MpegAnalyzer::kModeExact));
    EXPECT_EQ(exact.layer, 1);
    EXPECT_EQ(exact.channels, 2);
    EXPECT_EQ(exact.sampleFrames, (frames - 2) * 384);
    EXPECT_EQ(exact.resyncs, 0);
    // The fast estimate counts units of 1152 samples from the bitrate.
    MpegAnalyzer fast;
    ASSERT_TRUE(fast.Analyze(path, MpegAnalyzer::kModeFast));
    EXPECT_EQ(fast.nominalFrameLength, 384 * 144000 / 44100);
    EXPECT_NEAR(double(fast.sampleFrames), frames * 384.0, 1152.0);
}

// One encoded stream wrapped the ways files in the wild are.
class MpegAnalyzerWrapped : public testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveTools()) GTEST_SKIP() << "lame or ffprobe missing";
        const std::string source = MakeSource(44100, 2, 4);
        plainPath_ = TempPath("plain.mp3");
        ASSERT_TRUE(vektest::RunTool({"lame", "--quiet", "-b", "128", source, plainPath_}).Succeeded());
        plain_ = ReadFileBytes(plainPath_);
        ASSERT_TRUE(plainExact_.Analyze(plainPath_, MpegAnalyzer::kModeExact));
        plainProbe_ = ProbeFile(plainPath_);
        ASSERT_TRUE(plainProbe_.ok);
    }

    // The wrapped stream is the plain one, found at `offset`: same count.
    // ffprobe passes over the information frame only when it directly
    // follows the tag or starts the file; otherwise it is a packet too.
    void ExpectPlainStreamAt(const std::string& path, int64_t offset, int64_t fileLength)
    {
        MpegAnalyzer fast, exact;
        ASSERT_TRUE(fast.Analyze(path, MpegAnalyzer::kModeFast));
        ASSERT_TRUE(exact.Analyze(path, MpegAnalyzer::kModeExact));
        EXPECT_EQ(fast.firstFrameOffset, offset);
        EXPECT_EQ(fast.frames, (fileLength - offset) / 417);
        EXPECT_EQ(exact.firstFrameOffset, offset);
        EXPECT_EQ(exact.frames, plainExact_.frames);
        EXPECT_EQ(exact.averageBitrate, 128);
        EXPECT_EQ(exact.dataLength, fileLength - offset);
        const Probe probe = ProbeFile(path);
        ASSERT_TRUE(probe.ok);
        ASSERT_FALSE(probe.packetOffsets.empty());
        const bool infoSkipped = probe.packetOffsets[0] == offset + 417;
        EXPECT_TRUE(infoSkipped || probe.packetOffsets[0] == offset) << probe.packetOffsets[0];
        EXPECT_EQ(probe.packetSizes.size(), plainProbe_.packetSizes.size() + (infoSkipped ? 0 : 1));
    }

    std::string plainPath_;
    Bytes plain_;
    MpegAnalyzer plainExact_;
    Probe plainProbe_;
};

TEST_F(MpegAnalyzerWrapped, TagsWrittenByTheEncoder)
{
    const std::string source = MakeSource(44100, 2, 4);
    const std::string path = TempPath("tagged-by-lame.mp3");
    ASSERT_TRUE(vektest::RunTool({"lame", "--quiet", "-b", "128", "--add-id3v2", "--pad-id3v2-size", "3000", "--tt",
                                  "Title", "--ta", "Artist", "--ty", "2001", source, path})
                    .Succeeded());
    const Bytes file = ReadFileBytes(path);
    const std::optional<int64_t> tag = mpeg::Id3v2TagLength(file);
    ASSERT_TRUE(tag.has_value());
    ASSERT_EQ(std::string(file.end() - 128, file.end() - 125), "TAG");
    ExpectPlainStreamAt(path, *tag, int64_t(file.size()));
}

TEST_F(MpegAnalyzerWrapped, TagsAndJunkAroundTheStream)
{
    Bytes tagged = Id3v2Tag(5000);
    Append(tagged, plain_);
    Append(tagged, Id3v1Tag());
    ExpectPlainStreamAt(WriteTemp("tagged.mp3", tagged), 5010, int64_t(tagged.size()));

    const std::string text = "not audio, just a leading run of text; ";
    Bytes junk;
    while (junk.size() < 3000)
        junk.insert(junk.end(), text.begin(), text.end());
    const int64_t junkLength = int64_t(junk.size());
    Append(junk, plain_);
    ExpectPlainStreamAt(WriteTemp("junk.mp3", junk), junkLength, int64_t(junk.size()));
}

TEST_F(MpegAnalyzerWrapped, JunkBetweenFramesAndACutEnd)
{
    const size_t boundary = size_t(plainProbe_.packetOffsets.at(40));
    Bytes spliced(plain_.begin(), plain_.begin() + std::ptrdiff_t(boundary));
    const std::string text(777, 'j');
    spliced.insert(spliced.end(), text.begin(), text.end());
    spliced.insert(spliced.end(), plain_.begin() + std::ptrdiff_t(boundary), plain_.end());
    MpegAnalyzer exact;
    ASSERT_TRUE(exact.Analyze(WriteTemp("spliced.mp3", spliced), MpegAnalyzer::kModeExact));
    EXPECT_EQ(exact.frames, plainExact_.frames);
    EXPECT_GE(exact.resyncs, 1);

    // The cut frame's header is there, so it is walked and counted.
    const Bytes cut(plain_.begin(), plain_.end() - 200);
    MpegAnalyzer cutExact;
    ASSERT_TRUE(cutExact.Analyze(WriteTemp("cut.mp3", cut), MpegAnalyzer::kModeExact));
    EXPECT_EQ(cutExact.frames, plainExact_.frames);
    EXPECT_EQ(cutExact.resyncs, 0);
    EXPECT_EQ(cutExact.averageBitrate, 128);
}

}  // namespace
}  // namespace vek::mpegtest
