// The frame map of self-delimiting frame streams (AMR frames, QCP packets):
// the walk's counts and every lookup against a plain walk of the same bytes.
#include "containers/byte_source.h"
#include "containers/frame_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using vek::FrameLengths;
using vek::FrameMap;
using vek::FramePlace;

// Byte values below 8 start frames of 1 + value bytes; 8 and above are
// skipped by the decoder.
FrameLengths SmallLengths()
{
    FrameLengths lengths{};
    for (uint16_t b = 0; b < 8; ++b)
        lengths[b] = uint16_t(1 + b);
    return lengths;
}

// The places of every frame by a plain walk, the end last.
std::vector<int64_t> PlacesOf(const std::vector<uint8_t>& bytes, const FrameLengths& lengths)
{
    std::vector<int64_t> places{0};
    size_t at = 0;
    while (at < bytes.size()) {
        const uint16_t n = lengths[bytes[at]];
        if (n == 0) {
            ++at;
            continue;
        }
        if (at + n > bytes.size()) break;
        at += n;
        places.push_back(int64_t(at));
    }
    return places;
}

// Streams of random frames, with and without skipped bytes and a cut tail:
// counts, places of frames and places of bytes as the plain walk finds them.
TEST(AmrFrameMap, LookupsAgreeWithAPlainWalk)
{
    std::mt19937 random(7);
    const FrameLengths lengths = SmallLengths();
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        std::vector<uint8_t> bytes;
        const size_t frames = random() % 400;
        for (size_t f = 0; f < frames; ++f) {
            if (round % 2 && random() % 7 == 0) bytes.push_back(uint8_t(8 + random() % 200));
            const uint8_t b = uint8_t(round % 4 == 0 ? 3 : random() % 8);
            bytes.push_back(b);
            bytes.insert(bytes.end(), b, uint8_t(random()));
        }
        if (round % 3 == 0 && bytes.size() > 2) bytes.pop_back();
        // The stream sits inside a larger source.
        std::vector<uint8_t> file(5, 0xEE);
        file.insert(file.end(), bytes.begin(), bytes.end());
        file.insert(file.end(), 9, 0);
        vek::MemorySource source(file);
        const FrameMap map = FrameMap::Walk(source, 5, int64_t(bytes.size()), lengths);
        const std::vector<int64_t> places = PlacesOf(bytes, lengths);
        const int64_t count = int64_t(places.size()) - 1;
        ASSERT_EQ(map.Frames(), count);
        EXPECT_EQ(map.End(), places.back());
        if (round % 4 == 0 && round % 3 != 0 && count > 0) {
            EXPECT_EQ(map.UniformLength(), 4);
        }
        if (round % 2) {
            EXPECT_EQ(map.UniformLength(), 0);
        }
        for (int64_t f = -2; f <= count + 2; ++f) {
            const FramePlace place = map.PlaceOfFrame(f, source);
            const int64_t expected = std::clamp<int64_t>(f, 0, count);
            ASSERT_EQ(place.frame, expected);
            ASSERT_EQ(place.byte, places[size_t(expected)]);
        }
        for (int64_t b = -1; b <= int64_t(bytes.size()) + 1; ++b) {
            const FramePlace place = map.PlaceAtOrBefore(b, source);
            const auto above = std::upper_bound(places.begin(), places.end(), std::max<int64_t>(b, 0));
            const int64_t expected = int64_t(above - places.begin()) - 1;
            ASSERT_EQ(place.frame, expected) << "byte " << b;
            ASSERT_EQ(place.byte, places[size_t(expected)]);
        }
    }
}

// A source that fails stops the walk where it failed; an empty stream has
// no frames and no uniform length.
TEST(AmrFrameMap, EmptyAndShortSources)
{
    const FrameLengths lengths = SmallLengths();
    vek::MemorySource empty;
    const FrameMap none = FrameMap::Walk(empty, 0, 100, lengths);
    EXPECT_EQ(none.Frames(), 0);
    EXPECT_EQ(none.UniformLength(), 0);
    EXPECT_EQ(none.PlaceOfFrame(3, empty).byte, 0);
    const std::vector<uint8_t> bytes = {2, 0, 0, 2, 0, 0, 2};
    vek::MemorySource source(bytes);
    // The length claims more than the source holds.
    const FrameMap map = FrameMap::Walk(source, 0, 1 << 30, lengths);
    EXPECT_EQ(map.Frames(), 2);
    EXPECT_EQ(map.End(), 6);
    EXPECT_EQ(map.UniformLength(), 3);
}

TEST(AmrFrameMap, TargetFramesOfSampleSeeks)
{
    const FrameLengths lengths = SmallLengths();
    const std::vector<uint8_t> bytes(100, 0);  // 100 one-byte frames
    vek::MemorySource source(bytes);
    const FrameMap map = FrameMap::Walk(source, 0, 100, lengths);
    const FramePlace here{40, 40};
    struct Case {
        int64_t sample;
        vek::SeekOrigin origin;
        std::optional<int64_t> frame;
    };
    const Case cases[] = {
        {0, 3, 0},
        {159, 3, 0},
        {160, 3, 1},
        {16000, 3, 100},
        {-1, 3, std::nullopt},
        {0, 1, 40},
        {-1, 1, 39},
        {-160, 1, 39},
        {-161, 1, 38},
        {-6400, 1, 0},
        {-6401, 1, std::nullopt},
        {0, 2, 100},
        {-160, 2, 99},
        {1, 2, 100},
        {INT64_MAX, 3, 100},
        {INT64_MIN, 1, std::nullopt},
        {0, 4, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sample) + " from " + std::to_string(c.origin));
        EXPECT_EQ(vek::TargetFrame(map, 160, here, c.sample, c.origin), c.frame);
    }
}

}  // namespace
