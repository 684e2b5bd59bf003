#include "codec/encoders_perceptual.h"
#include "encode_helpers.h"
#include "encode_perceptual_util.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using namespace vek::codec;
using encode_test::EncodeAll;
using encode_test::MakeSignal;
using encode_test::TempDir;
using perceptual_test::OggPage;

int32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24);
}

// Checks the page structure of one complete logical stream and returns its
// pages: headers alone on the first three pages, one serial, consecutive
// sequence numbers, the beginning flag on the first page only and the end
// flag on the last only.
std::vector<OggPage> CheckStreamPages(const std::vector<uint8_t>& stream)
{
    std::vector<OggPage> pages = perceptual_test::ReadOggPages(stream);
    EXPECT_GE(pages.size(), 4u) << "three header pages and at least one more";
    if (pages.size() < 4) return pages;
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        EXPECT_EQ(pages[i].serial, pages[0].serial);
        EXPECT_EQ(pages[i].sequence, i);
        EXPECT_EQ((pages[i].flags & 2) != 0, i == 0);
        EXPECT_EQ((pages[i].flags & 4) != 0, i + 1 == pages.size());
        if (i < 3) {
            EXPECT_EQ(pages[i].packets.size(), 1u) << "a header packet alone on its page";
            if (!pages[i].packets.empty() && !pages[i].packets[0].empty()) {
                EXPECT_EQ(pages[i].packets[0][0], uint8_t(2 * i + 1)) << "header packet type";
            }
            EXPECT_EQ(pages[i].granule, 0);
            EXPECT_EQ(pages[i].flags & 1, 0);
        }
    }
    return pages;
}

struct VorbisCase {
    const char* name;
    VorbisSettings settings;
};

void PrintTo(const VorbisCase& c, std::ostream* os) { *os << c.name; }

class VorbisEncodeTest : public ::testing::TestWithParam<VorbisCase> {};

TEST_P(VorbisEncodeTest, WritesACompleteStreamThatDecodesToTheInput)
{
    const VorbisSettings& s = GetParam().settings;
    std::string error;
    auto encoder = CreateVorbisEncoder(s, &error);
    ASSERT_TRUE(encoder) << error;
    const uint16_t channels = uint16_t(s.channels);
    EXPECT_EQ(encoder->InputFormat().sample, SampleFormat::F32);
    EXPECT_EQ(encoder->InputFormat().sampleRate, uint32_t(s.sampleRate));
    EXPECT_EQ(encoder->InputFormat().channels, channels);

    const size_t frames = size_t(s.sampleRate) * 3 / 2 + 77;
    const std::vector<int16_t> signal = MakeSignal(uint32_t(s.sampleRate), channels, frames);
    // Pieces that split frames and samples, to exercise the buffering.
    const std::vector<uint8_t> stream = EncodeAll(*encoder, perceptual_test::FloatBytes(signal), {4093, 10, 65536 + 3});

    const std::vector<OggPage> pages = CheckStreamPages(stream);
    ASSERT_GE(pages.size(), 4u);
    EXPECT_EQ(pages.back().granule, int64_t(frames)) << "the last granule position is the sample count";

    // The identification header: channels, rate, the three bitrates.
    const std::vector<uint8_t>& ident = pages[0].packets[0];
    ASSERT_EQ(ident.size(), 30u);
    EXPECT_EQ(ident[11], channels);
    EXPECT_EQ(Le32(ident, 12), s.sampleRate);
    const int32_t maximum = Le32(ident, 16), nominal = Le32(ident, 20), minimum = Le32(ident, 24);
    if (s.quality == -1 && s.minBitrate == 0 && s.maxBitrate == 0) {
        EXPECT_EQ(nominal, s.nominalBitrate * 1000);
    }
    if (s.quality == -1 && s.minBitrate != 0) {
        EXPECT_EQ(minimum, s.minBitrate * 1000);
    }
    if (s.quality == -1 && s.maxBitrate != 0) {
        EXPECT_EQ(maximum, s.maxBitrate * 1000);
    }

    // The format record of the Ogg Vorbis setup.
    const WaveFormat& f = encoder->OutputFormat();
    EXPECT_EQ(f.formatTag, vek::formattag::OggVorbis);
    EXPECT_EQ(f.channels, channels);
    EXPECT_EQ(f.sampleRate, uint32_t(s.sampleRate));
    EXPECT_EQ(f.avgBytesPerSec, uint32_t(nominal) / 8);
    EXPECT_EQ(f.blockAlign, 1);
    EXPECT_EQ(f.bitsPerSample, 16);
    EXPECT_EQ(f.extra, (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x02, 0x02, 0x20, 0x17, 0x07}));

    TempDir dir;
    const auto file = dir.File("out.ogg");
    encode_test::WriteRaw(file, stream);
    auto probe = perceptual_test::Probe(file);
    EXPECT_EQ(probe["codec_name"], "vorbis");
    EXPECT_EQ(probe["sample_rate"], std::to_string(s.sampleRate));
    EXPECT_EQ(probe["channels"], std::to_string(s.channels));
    if (s.channels == 6) {
        EXPECT_EQ(probe["channel_layout"], "5.1");
    }

    const auto decoded = perceptual_test::Decode(file);
    ASSERT_TRUE(decoded.ok) << decoded.errors;
    EXPECT_EQ(decoded.errors, "");
    // ffmpeg trims the end only within the last packet, and a stream whose
    // audio fits on one page loses a short block at its start, so it may
    // return up to half a long block more or less; the reference decoder
    // trims exactly.
    EXPECT_GE(decoded.samples.size(), (frames - 1024) * channels);
    EXPECT_LE(decoded.samples.size(), (frames + 1024) * channels);
    auto exact = encode_test::RunCommand({"oggdec", "-Q", "-R", "-o", "-", file.string()});
    ASSERT_TRUE(exact) << "oggdec failed";
    EXPECT_EQ(exact->size(), frames * channels * 2) << "decodes to exactly the input length";
    // Every channel comes back in its own place (the decoder restores the
    // WAVE order); the LFE of 5.1 is band-limited and not compared.
    for (uint16_t ch = 0; ch < channels; ++ch) {
        if (channels == 6 && ch == 3) continue;
        EXPECT_GT(perceptual_test::ChannelSnrDb(signal, decoded.samples, channels, ch, 0), 20.0) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, VorbisEncodeTest,
                         ::testing::Values(VorbisCase{"AverageStereo", {44100, 2, 128, 0, 0, -1}},
                                           VorbisCase{"ManagedMono", {48000, 1, 64, 48, 96, -1}},
                                           VorbisCase{"MaximumOnly", {32000, 2, 0, 0, 96, -1}},
                                           VorbisCase{"QualityStereo", {22050, 2, 128, 0, 0, 3}},
                                           VorbisCase{"QualityLowMono", {8000, 1, 0, 0, 0, 0}},
                                           VorbisCase{"Quality51", {44100, 6, 0, 0, 0, 5}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VorbisEncoder, QualityWinsOverBitratesAndRaisesTheRate)
{
    const std::vector<int16_t> signal = MakeSignal(44100, 2, 44100);
    const auto input = perceptual_test::FloatBytes(signal);
    auto low = CreateVorbisEncoder({44100, 2, 320, 0, 0, 0}, nullptr);
    auto high = CreateVorbisEncoder({44100, 2, 32, 0, 0, 10}, nullptr);
    ASSERT_TRUE(low && high);
    const size_t lowBytes = EncodeAll(*low, input).size();
    const size_t highBytes = EncodeAll(*high, input).size();
    EXPECT_GT(highBytes, 2 * lowBytes);
    EXPECT_GT(high->OutputFormat().avgBytesPerSec, low->OutputFormat().avgBytesPerSec);
}

TEST(VorbisEncoder, EmptyInputGivesHeadersAndAnEndOfStreamPage)
{
    auto encoder = CreateVorbisEncoder({44100, 2, 128, 0, 0, -1}, nullptr);
    ASSERT_TRUE(encoder);
    std::vector<uint8_t> stream;
    ASSERT_TRUE(encoder->Drain(stream).ok);
    const std::vector<OggPage> pages = CheckStreamPages(stream);
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages.back().granule, 0);

    TempDir dir;
    const auto file = dir.File("empty.ogg");
    encode_test::WriteRaw(file, stream);
    EXPECT_EQ(perceptual_test::Probe(file)["codec_name"], "vorbis");
    const auto decoded = perceptual_test::Decode(file);
    EXPECT_TRUE(decoded.ok) << decoded.errors;
    EXPECT_TRUE(decoded.samples.empty());
}

TEST(VorbisEncoder, StartsANewStreamAfterDrain)
{
    auto encoder = CreateVorbisEncoder({16000, 1, 0, 0, 0, 4}, nullptr);
    ASSERT_TRUE(encoder);
    const auto first = EncodeAll(*encoder, perceptual_test::FloatBytes(MakeSignal(16000, 1, 5000)));
    const auto second = EncodeAll(*encoder, perceptual_test::FloatBytes(MakeSignal(16000, 1, 7001)));
    const auto a = CheckStreamPages(first);
    const auto b = CheckStreamPages(second);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(a.back().granule, 5000);
    EXPECT_EQ(b.back().granule, 7001);
    EXPECT_NE(a[0].serial, b[0].serial) << "chained streams need distinct serial numbers";
}

TEST(VorbisEncoder, InputLayoutFollowsTheChannelCount)
{
    const uint32_t masks[] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
    for (int32_t ch = 1; ch <= 8; ++ch) {
        auto encoder = CreateVorbisEncoder({48000, ch, 0, 0, 0, 4}, nullptr);
        ASSERT_TRUE(encoder) << ch;
        EXPECT_EQ(encoder->InputFormat().channelMask, masks[ch - 1]) << ch;
    }
}

TEST(VorbisEncoder, RefusesInvalidSettings)
{
    const struct {
        const char* why;
        VorbisSettings settings;
    } cases[] = {
        {"quality above 10", {44100, 2, 128, 0, 0, 11}},
        {"quality below -1", {44100, 2, 128, 0, 0, -2}},
        {"neither bitrate nor quality", {44100, 2, 0, 0, 0, -1}},
        {"negative bitrate", {44100, 2, -128, 0, 0, -1}},
        {"minimum above nominal", {44100, 2, 128, 160, 0, -1}},
        {"maximum below nominal", {44100, 2, 128, 0, 96, -1}},
        {"no channels", {44100, 0, 128, 0, 0, -1}},
        {"nine channels", {44100, 9, 128, 0, 0, -1}},
        {"rate too low", {500, 2, 128, 0, 0, -1}},
        {"negative rate", {-44100, 2, 128, 0, 0, -1}},
        {"bitrate without a mode", {44100, 2, 8, 0, 0, -1}},
        {"rate without a mode", {384000, 2, 0, 0, 0, 5}},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(CreateVorbisEncoder(c.settings, &error)) << c.why;
        EXPECT_EQ(error.rfind("Ogg Vorbis: ", 0), 0u) << c.why << ": " << error;
    }
}

}  // namespace
