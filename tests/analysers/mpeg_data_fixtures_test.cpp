// The hostile MPEG audio files of tests/data (see tests/data/README.md),
// measured with MpegAnalyzer as they are checked in: each must be refused
// or measured as listed, by the fast scan and by the exact walk.
#include "analysers/mpeganalyzer.h"

#include "support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace {

using vek::MpegAnalyzer;

struct Measure {
    int64_t firstFrameOffset = -1;
    int64_t frames = 0;
    int64_t dataLength = 0;
    int64_t resyncs = 0;
};

struct MpegFixture {
    const char* file;
    bool found;
    Measure fast;
    Measure exact;
};

void PrintTo(const MpegFixture& f, std::ostream* os) { *os << f.file; }

// Every stream here is MPEG-2 layer III, 24000 Hz mono at 8 kbit/s: frames of 24 bytes.
const MpegFixture kMpegFixtures[] = {
    {"id3v2-size-not-syncsafe.mp3", true, {30, 10, 270, 0}, {30, 8, 240, 0}},
    {"id3v2-size-past-end.mp3", true, {30, 10, 270, 0}, {30, 8, 240, 0}},
    {"id3v2-v4-footer.mp3", true, {40, 10, 280, 0}, {40, 8, 240, 0}},
    {"id3v2-tag-hides-false-sync.mp3", true, {154, 10, 394, 0}, {154, 8, 240, 0}},
    {"mpeg-free-format-only.mp3", false},
    {"mpeg-bitrate-index-15.mp3", false},
    {"mpeg-reserved-emphasis.mp3", false},
    {"mpeg-single-frame.mp3", false},
    {"mpeg-two-frames.mp3", true, {0, 2, 48, 0}, {0, 2, 48, 0}},
    {"mpeg-id3v1-after-frames.mp3", true, {0, 13, 320, 0}, {0, 6, 320, 0}},
    {"mpeg-garbage-between-frames.mp3", true, {0, 10, 247, 0}, {0, 8, 247, 1}},
    {"mpeg-truncated-last-frame.mp3", true, {0, 9, 226, 0}, {0, 8, 226, 0}},
};

class MpegDataFixture : public ::testing::TestWithParam<MpegFixture> {};

TEST_P(MpegDataFixture, IsMeasuredAsListed)
{
    const MpegFixture& f = GetParam();
    const std::string path = vektest::DataPath(f.file);
    ASSERT_FALSE(path.empty()) << "run through ctest: VEK_TEST_DATA is needed";
    ASSERT_FALSE(vektest::ReadFileBytes(path).empty()) << path << " is missing";

    for (const int mode : {MpegAnalyzer::kModeFast, MpegAnalyzer::kModeExact}) {
        SCOPED_TRACE(mode == MpegAnalyzer::kModeFast ? "fast scan" : "exact walk");
        MpegAnalyzer analyzer;
        ASSERT_EQ(analyzer.Analyze(path, mode), f.found);
        if (!f.found) {
            EXPECT_EQ(analyzer.firstFrameOffset, -1);
            EXPECT_EQ(analyzer.sampleRate, 0);
            continue;
        }
        const Measure& want = mode == MpegAnalyzer::kModeFast ? f.fast : f.exact;
        EXPECT_EQ(analyzer.sampleRate, 24000);
        EXPECT_EQ(analyzer.channels, 1);
        EXPECT_EQ(analyzer.layer, 3);
        EXPECT_EQ(analyzer.version, 2);
        EXPECT_EQ(analyzer.averageBitrate, 8);
        EXPECT_EQ(analyzer.walked, mode == MpegAnalyzer::kModeExact);
        EXPECT_EQ(analyzer.firstFrameOffset, want.firstFrameOffset);
        EXPECT_EQ(analyzer.frames, want.frames);
        EXPECT_EQ(analyzer.sampleFrames, want.frames * 576);
        EXPECT_EQ(analyzer.dataLength, want.dataLength);
        EXPECT_EQ(analyzer.resyncs, want.resyncs);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, MpegDataFixture, ::testing::ValuesIn(kMpegFixtures),
                         [](const ::testing::TestParamInfo<MpegFixture>& info) {
                             std::string name = info.param.file;
                             std::replace_if(
                                 name.begin(), name.end(), [](char c) { return !std::isalnum(uint8_t(c)); }, '_');
                             return name;
                         });

}  // namespace
