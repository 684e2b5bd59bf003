#include "analysers/mpegheader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vek::mpeg {
namespace {

struct ValidCase {
    uint32_t word;
    int versionCode, layer, bitrate, sampleRate, channelCode;
    bool padding;
};

// Headers as the reference encoders write them, plus one of each layer the
// encoders here do not cover.
TEST(MpegHeader, DecodesTheFieldsOfValidHeaders)
{
    const ValidCase cases[] = {
        {0xFFFB9064, kMpeg1, 3, 128, 44100, 3, false},  // lame joint stereo
        {0xFFFB9264, kMpeg1, 3, 128, 44100, 3, true},   // same, padded
        {0xFFFBE0C4, kMpeg1, 3, 320, 44100, 1, false},  // mono
        {0xFFFDA004, kMpeg1, 2, 192, 44100, 2, false},  // ffmpeg mp2 stereo
        {0xFFFDE884, kMpeg1, 2, 384, 32000, 2, false},  // dual channel
        {0xFFFF6080, kMpeg1, 1, 192, 44100, 2, false},  // layer I dual channel
        {0xFFF384C4, kMpeg2, 3, 64, 24000, 1, false},   // MPEG-2 layer III mono
        {0xFFF58404, kMpeg2, 2, 64, 24000, 2, false},   // twolame at 24 kHz
        {0xFFF7E000, kMpeg2, 1, 256, 22050, 2, false},  // MPEG-2 layer I
        {0xFFE348C4, kMpeg25, 3, 32, 8000, 1, false},   // lame at 8 kHz
        {0xFFE31040, kMpeg25, 3, 8, 11025, 3, false},   // lowest bitrate
    };
    for (const ValidCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        const DecodedHeader d = DecodeHeader(c.word);
        ASSERT_TRUE(d.Valid()) << FaultName(d.fault);
        EXPECT_EQ(d.header.word, c.word);
        EXPECT_EQ(d.header.versionCode, c.versionCode);
        EXPECT_EQ(d.header.layer, c.layer);
        EXPECT_EQ(d.header.bitrate, c.bitrate);
        EXPECT_EQ(d.header.sampleRate, c.sampleRate);
        EXPECT_EQ(d.header.channelCode, c.channelCode);
        EXPECT_EQ(d.header.padding, c.padding);
    }
}

TEST(MpegHeader, RejectsReservedAndUnusableFields)
{
    const struct {
        uint32_t word;
        HeaderFault fault;
    } cases[] = {
        {0x7FFB9064, HeaderFault::NoSync},
        {0xFF7B9064, HeaderFault::NoSync},  // 9 sync bits only
        {0xFFEB9064, HeaderFault::ReservedVersion},
        {0xFFF99064, HeaderFault::ReservedLayer},
        {0xFFFB0064, HeaderFault::FreeFormat},
        {0xFFFBF064, HeaderFault::BadBitrate},
        {0xFFFB9C64, HeaderFault::ReservedSampleRate},
        {0xFFFB9066, HeaderFault::ReservedEmphasis},
        {0xFFFFFFFF, HeaderFault::BadBitrate},  // a run of 0xFF bytes
        {0x00000000, HeaderFault::NoSync},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        EXPECT_EQ(DecodeHeader(c.word).fault, c.fault);
    }
    // Emphasis 1 and 3 are allowed.
    EXPECT_TRUE(DecodeHeader(0xFFFB9065).Valid());
    EXPECT_TRUE(DecodeHeader(0xFFFB9067).Valid());
}

TEST(MpegHeader, ReadsOnlyWithinTheBuffer)
{
    std::vector<uint8_t> bytes = {0x00, 0x11, 0xFF, 0xFB, 0x90, 0x64};
    EXPECT_TRUE(DecodeHeaderAt(bytes, 2).Valid());
    EXPECT_EQ(*HeaderWordAt(bytes, 2), 0xFFFB9064u);
    // A sync in the last three bytes is no header.
    const std::vector<uint8_t> tail = {0x00, 0x00, 0x00, 0xFF, 0xFB, 0x90};
    for (size_t at = 3; at <= tail.size() + 2; ++at) {
        EXPECT_EQ(DecodeHeaderAt(tail, at).fault, HeaderFault::Truncated) << at;
        EXPECT_FALSE(HeaderWordAt(tail, at).has_value()) << at;
    }
    EXPECT_EQ(DecodeHeaderAt({}, 0).fault, HeaderFault::Truncated);
    EXPECT_EQ(DecodeHeaderAt(bytes, size_t(-1)).fault, HeaderFault::Truncated);
}

TEST(MpegHeader, TablesGiveZeroOutsideTheirRange)
{
    for (bool mpeg1 : {true, false})
        for (int layer = 1; layer <= 3; ++layer) {
            EXPECT_EQ(BitrateKbps(mpeg1, layer, 0), 0);
            EXPECT_EQ(BitrateKbps(mpeg1, layer, 15), 0);
        }
    EXPECT_EQ(BitrateKbps(true, 0, 5), 0);
    EXPECT_EQ(BitrateKbps(true, 4, 5), 0);
    EXPECT_EQ(BitrateKbps(true, 1, 14), 448);
    EXPECT_EQ(BitrateKbps(true, 2, 14), 384);
    EXPECT_EQ(BitrateKbps(true, 3, 14), 320);
    EXPECT_EQ(BitrateKbps(false, 1, 14), 256);
    EXPECT_EQ(BitrateKbps(false, 2, 14), 160);
    EXPECT_EQ(BitrateKbps(false, 3, 1), 8);
    EXPECT_EQ(SampleRateHz(1, 0), 0);  // reserved version
    EXPECT_EQ(SampleRateHz(3, 3), 0);
    EXPECT_EQ(SampleRateHz(0, 2), 8000);
    EXPECT_EQ(SampleRateHz(2, 2), 16000);
    EXPECT_EQ(SampleRateHz(3, 1), 48000);
    EXPECT_EQ(VersionCode(1), 0);
}

// Byte lengths of frames as decoders measure them, and the nominal length
// (1152 or 576 samples' worth at the bitrate) the fast estimate uses.
TEST(MpegHeader, FrameLengthsFollowEachLayer)
{
    const struct {
        uint32_t word;
        int32_t length, nominal;
        int samples;
    } cases[] = {
        {0xFFFB9064, 417, 417, 1152},    // MPEG-1 layer III 128 kbit/s 44100 Hz
        {0xFFFB9264, 418, 417, 1152},    // padded
        {0xFFFBE464, 960, 960, 1152},    // 320 kbit/s 48000 Hz
        {0xFFFDA404, 576, 576, 1152},    // MPEG-1 layer II 192 kbit/s 48000 Hz
        {0xFFFDE804, 1728, 1728, 1152},  // layer II 384 kbit/s 32000 Hz
        {0xFFFF1000, 32, 104, 384},      // MPEG-1 layer I 32 kbit/s 44100 Hz: 8 slots of 4 bytes
        {0xFFFF1200, 36, 104, 384},      // padded: one more 4-byte slot
        {0xFFFFE800, 672, 2016, 384},    // layer I 448 kbit/s 32000 Hz
        {0xFFF7E200, 560, 835, 384},     // MPEG-2 layer I 256 kbit/s 22050 Hz, padded
        {0xFFF38404, 192, 192, 576},     // MPEG-2 layer III 64 kbit/s 24000 Hz
        {0xFFF31004, 26, 26, 576},       // 8 kbit/s 22050 Hz
        {0xFFF58404, 384, 192, 1152},    // MPEG-2 layer II 64 kbit/s 24000 Hz: not halved
        {0xFFE348C4, 288, 288, 576},     // MPEG 2.5 layer III 32 kbit/s 8000 Hz
        {0xFFE5E800, 2880, 1440, 1152},  // MPEG 2.5 layer II 160 kbit/s 8000 Hz: the longest frame
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        const DecodedHeader d = DecodeHeader(c.word);
        ASSERT_TRUE(d.Valid()) << FaultName(d.fault);
        EXPECT_EQ(FrameLength(d.header), c.length);
        EXPECT_EQ(NominalFrameLength(d.header.bitrate, d.header.sampleRate, d.header.versionCode), c.nominal);
        EXPECT_EQ(SamplesPerFrame(d.header.layer, d.header.versionCode), c.samples);
    }
    EXPECT_EQ(NominalFrameLength(128, 0, kMpeg1), 0);
    EXPECT_EQ(NominalSamplesPerFrame(kMpeg1), 1152);
    EXPECT_EQ(NominalSamplesPerFrame(kMpeg25), 576);
}

TEST(MpegHeader, MeasuresId3v2Tags)
{
    const std::vector<uint8_t> v23 = {'I', 'D', '3', 3, 0, 0, 0, 0, 2, 1};
    EXPECT_EQ(Id3v2TagLength(v23), 10 + 257);
    const std::vector<uint8_t> withFooter = {'I', 'D', '3', 4, 0, 0x10, 0x7F, 0x7F, 0x7F, 0x7F};
    EXPECT_EQ(Id3v2TagLength(withFooter), 10 + 0x0FFFFFFF + 10);
    const std::vector<std::vector<uint8_t>> rejected = {
        {'I', 'D', '3', 3, 0, 0, 0, 0, 0x80, 1},                                     // size byte with its top bit set
        {'I', 'D', '3', 0xFF, 0, 0, 0, 0, 0, 1}, {'I', 'D', '3', 3, 0, 0, 0, 0, 0},  // cut short
        {'I', 'D', '4', 3, 0, 0, 0, 0, 0, 1},    {'T', 'A', 'G', 3, 0, 0, 0, 0, 0, 1},
    };
    for (const auto& bytes : rejected)
        EXPECT_FALSE(Id3v2TagLength(bytes).has_value());
}

}  // namespace
}  // namespace vek::mpeg
