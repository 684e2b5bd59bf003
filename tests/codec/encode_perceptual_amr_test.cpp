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

struct AmrCase {
    int32_t rate;
    int32_t mode;
    size_t payload;    // speech bytes after the table-of-contents byte
    uint32_t bitRate;  // bit/s
};

void PrintTo(const AmrCase& c, std::ostream* os) { *os << c.rate << " Hz mode " << c.mode; }

class AmrEncodeTest : public ::testing::TestWithParam<AmrCase> {};

TEST_P(AmrEncodeTest, WritesStorageFramesThatDecodeToTheInput)
{
    const AmrCase& c = GetParam();
    const bool wide = c.rate == 16000;
    const size_t frameSamples = wide ? 320 : 160;
    std::string error;
    auto encoder = CreateAmrEncoder({c.rate, c.mode}, &error);
    ASSERT_TRUE(encoder) << error;
    EXPECT_EQ(encoder->InputFormat().sample, SampleFormat::S16);
    EXPECT_EQ(encoder->InputFormat().channels, 1);
    EXPECT_EQ(encoder->InputFormat().sampleRate, uint32_t(c.rate));

    // The record of the AMR setup.
    const WaveFormat& f = encoder->OutputFormat();
    EXPECT_EQ(f.formatTag, vek::formattag::Amr);
    EXPECT_EQ(f.channels, 1);
    EXPECT_EQ(f.sampleRate, uint32_t(c.rate));
    EXPECT_EQ(f.avgBytesPerSec, c.bitRate / 8);
    EXPECT_EQ(f.blockAlign, 64);
    EXPECT_EQ(f.bitsPerSample, 16);
    EXPECT_EQ(f.extra, (std::vector<uint8_t>{uint8_t(c.mode), 0}));

    const size_t frames = size_t(c.rate) + 77;  // a partial last frame
    const std::vector<int16_t> signal = MakeSignal(uint32_t(c.rate), 1, frames);
    const auto stream = EncodeAll(*encoder, encode_test::AsBytes(signal), {1001, 3});

    // One frame per 20 ms, each a table-of-contents byte (frame type = the
    // mode, quality bit set) and the mode's speech bytes; no magic line.
    const size_t count = (frames + frameSamples - 1) / frameSamples;
    ASSERT_EQ(stream.size(), count * (1 + c.payload));
    for (size_t i = 0; i < count; ++i)
        ASSERT_EQ(stream[i * (1 + c.payload)], uint8_t(c.mode << 3 | 0x04)) << "frame " << i;

    TempDir dir;
    const auto file = dir.File(wide ? "out.awb" : "out.amr");
    std::vector<uint8_t> stored;
    const std::string magic = wide ? "#!AMR-WB\n" : "#!AMR\n";
    stored.insert(stored.end(), magic.begin(), magic.end());
    stored.insert(stored.end(), stream.begin(), stream.end());
    encode_test::WriteRaw(file, stored);
    auto probe = perceptual_test::Probe(file);
    EXPECT_EQ(probe["codec_name"], wide ? "amr_wb" : "amr_nb");
    EXPECT_EQ(probe["sample_rate"], std::to_string(c.rate));
    EXPECT_EQ(probe["channels"], "1");

    const auto decoded = perceptual_test::Decode(file);
    ASSERT_TRUE(decoded.ok) << decoded.errors;
    EXPECT_EQ(decoded.errors, "");
    EXPECT_EQ(decoded.samples.size(), count * frameSamples);
    const size_t lag = perceptual_test::FindLag(signal, decoded.samples, 1, 2 * frameSamples);
    // A speech coder keeps the waveform of a tone only roughly.
    EXPECT_GT(perceptual_test::ChannelSnrDb(signal, decoded.samples, 1, 0, lag), 10.0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AmrEncodeTest,
    ::testing::Values(AmrCase{8000, 0, 12, 4750}, AmrCase{8000, 1, 13, 5150}, AmrCase{8000, 2, 15, 5900},
                      AmrCase{8000, 3, 17, 6700}, AmrCase{8000, 4, 19, 7400}, AmrCase{8000, 5, 20, 7950},
                      AmrCase{8000, 6, 26, 10200}, AmrCase{8000, 7, 31, 12200}, AmrCase{16000, 0, 17, 6600},
                      AmrCase{16000, 1, 23, 8850}, AmrCase{16000, 2, 32, 12650}, AmrCase{16000, 3, 36, 14250},
                      AmrCase{16000, 4, 40, 15850}, AmrCase{16000, 5, 46, 18250}, AmrCase{16000, 6, 50, 19850},
                      AmrCase{16000, 7, 58, 23050}, AmrCase{16000, 8, 60, 23850}),
    [](const auto& info) {
        return std::string(info.param.rate == 8000 ? "Narrow" : "Wide") + "Mode" + std::to_string(info.param.mode);
    });

TEST(AmrEncoder, SplitInputAndANewStreamGiveTheSameBytes)
{
    const auto input = encode_test::AsBytes(MakeSignal(8000, 1, 4000));
    auto encoder = CreateAmrEncoder({8000, 7}, nullptr);
    ASSERT_TRUE(encoder);
    const auto whole = EncodeAll(*encoder, input);
    const auto split = EncodeAll(*encoder, input, {5, 319, 2});
    EXPECT_FALSE(whole.empty());
    EXPECT_TRUE(whole == split);
}

TEST(AmrEncoder, RefusesInvalidSettings)
{
    const struct {
        const char* why;
        AmrSettings settings;
    } cases[] = {
        {"rate between the variants", {12000, 7}}, {"CD rate", {44100, 0}},       {"narrow-band mode 8", {8000, 8}},
        {"wide-band mode 9", {16000, 9}},          {"negative mode", {8000, -1}},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(CreateAmrEncoder(c.settings, &error)) << c.why;
        EXPECT_EQ(error.rfind("AMR: ", 0), 0u) << c.why << ": " << error;
    }
}

}  // namespace
