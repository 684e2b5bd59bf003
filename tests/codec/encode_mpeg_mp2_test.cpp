// The layer II encoder: streams checked with the reference tools, the
// record, and the refused combinations.
#include "codec/encoders_mpeg.h"
#include "encode_helpers.h"
#include "encode_mpeg_support.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vek::codec;
using encode_test::AsBytes;
using encode_test::EncodeAll;
using encode_test::MakeSignal;
using encode_test::TempDir;
using encode_test::WriteRaw;

namespace {

constexpr double kSeconds = 1.5;
constexpr size_t kSamplesPerFrame = 1152;

size_t InputFrames(uint32_t rate) { return size_t(rate * kSeconds); }

Mp2Settings Mp2(uint32_t rate, int32_t bitrate, uint16_t channels, MpegChannelMode mode = MpegChannelMode::Auto)
{
    return Mp2Settings{rate, bitrate, channels, mode};
}

struct StreamCase {
    const char* name;
    Mp2Settings settings;
    int headerMode;     // channel mode in every frame header
    uint16_t headMode;  // the record's head mode flag
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class Mp2Stream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Mp2Stream, IsReadAsAskedAndDecodesToTheInputLength)
{
    const StreamCase& c = GetParam();
    const Mp2Settings& s = c.settings;
    std::string error;
    auto encoder = CreateMp2Encoder(s, &error);
    ASSERT_TRUE(encoder) << error;
    const uint16_t outChannels = c.headerMode == 3 ? 1 : 2;
    EXPECT_EQ(encoder->InputFormat().channels, s.channels);
    EXPECT_EQ(encoder->InputFormat().sampleRate, s.sampleRate);

    // The record: tag 0x50 and the MPEG-1 extra data.
    const WaveFormat& f = encoder->OutputFormat();
    EXPECT_EQ(f.formatTag, 0x0050);
    EXPECT_EQ(f.channels, outChannels);
    EXPECT_EQ(f.sampleRate, s.sampleRate);
    EXPECT_EQ(f.avgBytesPerSec, uint32_t(s.bitrate) * 125);
    EXPECT_EQ(f.blockAlign, 1);
    const uint32_t bps = uint32_t(s.bitrate) * 1000;
    const std::vector<uint8_t> extra{2,
                                     0,
                                     uint8_t(bps),
                                     uint8_t(bps >> 8),
                                     uint8_t(bps >> 16),
                                     uint8_t(bps >> 24),
                                     uint8_t(c.headMode),
                                     0,
                                     1,
                                     0,
                                     1,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0};
    EXPECT_EQ(f.extra, extra);

    TempDir dir;
    const auto path = dir.File(std::string(c.name) + ".mp2");
    const std::vector<uint8_t> stream =
        EncodeAll(*encoder, AsBytes(MakeSignal(s.sampleRate, s.channels, InputFrames(s.sampleRate))), {999, 3, 8191});
    WriteRaw(path, stream);

    const auto frames = mpeg_test::WalkFrames(stream);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().offset + frames.back().bytes, stream.size()) << "the stream is whole frames";
    for (const auto& fr : frames) {
        EXPECT_EQ(fr.layer, 2);
        EXPECT_EQ(fr.versionBits, s.sampleRate >= 32000 ? 3 : 2);
        EXPECT_EQ(fr.bitrate, s.bitrate);
        EXPECT_EQ(fr.channelMode, c.headerMode);
    }

    const auto probe = mpeg_test::Probe(path);
    EXPECT_EQ(probe.at("codec_name"), "mp2");
    EXPECT_EQ(probe.at("sample_rate"), std::to_string(s.sampleRate));
    EXPECT_EQ(probe.at("channels"), std::to_string(outChannels));
    EXPECT_EQ(probe.at("bit_rate"), std::to_string(bps));

    // Layer II has no length header: all input comes back, followed by at
    // most the encoder's delay and the last frame's padding.
    const auto decoded = mpeg_test::DecodeWithFfmpeg(path, outChannels);
    EXPECT_TRUE(decoded.ran);
    EXPECT_EQ(decoded.errors, "");
    EXPECT_GE(decoded.frames, InputFrames(s.sampleRate));
    EXPECT_LT(decoded.frames, InputFrames(s.sampleRate) + 2 * kSamplesPerFrame);
    EXPECT_EQ(decoded.frames, frames.size() * kSamplesPerFrame);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Mp2Stream,
    ::testing::Values(StreamCase{"Stereo192At48000", Mp2(48000, 192, 2), 0, 1},
                      StreamCase{"Mono64At16000", Mp2(16000, 64, 1), 3, 8},
                      StreamCase{"Mono32At32000", Mp2(32000, 32, 1), 3, 8},
                      StreamCase{"JointStereo128At44100", Mp2(44100, 128, 2, MpegChannelMode::JointStereo), 1, 2},
                      StreamCase{"DualChannel384At48000", Mp2(48000, 384, 2, MpegChannelMode::DualChannel), 2, 4},
                      StreamCase{"Stereo160At22050", Mp2(22050, 160, 2, MpegChannelMode::Stereo), 0, 1},
                      StreamCase{"Stereo8At24000", Mp2(24000, 8, 2), 0, 1},
                      StreamCase{"DownmixedMono128At48000", Mp2(48000, 128, 2, MpegChannelMode::Mono), 3, 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Mp2Record, DescribesItselfInTheLibraryStyle)
{
    std::string error;
    auto encoder = CreateMp2Encoder(Mp2(48000, 192, 2), &error);
    ASSERT_TRUE(encoder) << error;
    EXPECT_EQ(DescribeMpegOutput(encoder->OutputFormat()), "MPEG layer-1,2: 48000 Hz,  Stereo, 192.00 kbps; ");
}

struct RefusedCase {
    const char* name;
    Mp2Settings settings;
    const char* reason;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class Mp2Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Mp2Refused, FailsAtConstructionWithTheReason)
{
    std::string error;
    EXPECT_FALSE(CreateMp2Encoder(GetParam().settings, &error));
    EXPECT_NE(error.find("MP2: "), std::string::npos) << error;
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Mp2Refused,
    ::testing::Values(RefusedCase{"Bitrate320At16000", Mp2(16000, 320, 2),
                                  "320 kbit/s is not a bitrate of MPEG-2 layer II"},
                      RefusedCase{"Bitrate8At48000", Mp2(48000, 8, 2), "8 kbit/s is not a bitrate of MPEG-1 layer II"},
                      RefusedCase{"Bitrate130At44100", Mp2(44100, 130, 2), "130 kbit/s"},
                      RefusedCase{"StereoAt32kbit", Mp2(48000, 32, 2), "mono-only bitrate"},
                      RefusedCase{"JointStereoAt80kbit", Mp2(44100, 80, 2, MpegChannelMode::JointStereo), "mono-only"},
                      RefusedCase{"MonoAt384kbit", Mp2(48000, 384, 1), "too high for mono"},
                      RefusedCase{"DownmixAt224kbit", Mp2(44100, 224, 2, MpegChannelMode::Mono), "too high for mono"},
                      RefusedCase{"Rate12000", Mp2(12000, 64, 1), "12000 Hz is not a layer II sample rate"},
                      RefusedCase{"Rate96000", Mp2(96000, 128, 2), "96000 Hz"},
                      RefusedCase{"ThreeChannels", Mp2(48000, 192, 3), "3 channels"},
                      RefusedCase{"UnknownMode", Mp2(48000, 192, 2, MpegChannelMode(7)), "channel mode 7"}),
    [](const auto& info) { return std::string(info.param.name); });

// After Drain the next input starts a new, complete stream; a second Drain
// adds nothing.
TEST(Mp2Streaming, StartsANewStreamAfterDrain)
{
    std::string error;
    auto encoder = CreateMp2Encoder(Mp2(48000, 192, 2), &error);
    ASSERT_TRUE(encoder) << error;
    const std::vector<uint8_t> input = AsBytes(MakeSignal(48000, 2, 48000));
    const std::vector<uint8_t> first = EncodeAll(*encoder, input);
    std::vector<uint8_t> nothing;
    ASSERT_TRUE(encoder->Drain(nothing).ok);
    EXPECT_TRUE(nothing.empty());
    const std::vector<uint8_t> second = EncodeAll(*encoder, input);
    EXPECT_EQ(first, second) << "a fresh stream codes the same input the same way";
}

}  // namespace
