// Input edge cases shared by the perceptual encoders: empty streams and
// float samples that are not numbers.
#include "codec/encoders_perceptual.h"
#include "encode_helpers.h"
#include "encode_perceptual_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace {

using namespace vek::codec;
using encode_test::EncodeAll;
using encode_test::TempDir;

struct Family {
    const char* name;
    const char* extension;
    std::function<std::unique_ptr<Encoder>()> create;
};

std::vector<Family> FloatFamilies()
{
    return {
        {"Ogg Vorbis", ".ogg",
         [] {
             return CreateVorbisEncoder({44100, 2, 128, 0, 0, -1}, nullptr);
         }},
        {"AC-3", ".ac3",
         [] {
             return CreateAc3Encoder({44100, 192, 2, 0}, nullptr);
         }},
        {"AAC", ".aac", [] { return CreateAacEncoder(AacSettings{}, nullptr); }},
    };
}

TEST(PerceptualInput, NonFiniteSamplesAreCodedAsSilence)
{
    const size_t frames = 30000;
    std::vector<float> samples(frames * 2);
    for (size_t i = 0; i < frames; ++i)
        samples[2 * i] = samples[2 * i + 1] = float(0.5 * std::sin(0.05 * double(i)));
    // A run of NaN and infinities in the middle.
    for (size_t i = 10000; i < 12000; ++i)
        samples[i] = i % 3 == 0   ? std::numeric_limits<float>::quiet_NaN()
                     : i % 3 == 1 ? std::numeric_limits<float>::infinity()
                                  : -std::numeric_limits<float>::infinity();
    std::vector<uint8_t> input(samples.size() * sizeof(float));
    std::memcpy(input.data(), samples.data(), input.size());
    for (const Family& family : FloatFamilies()) {
        SCOPED_TRACE(family.name);
        auto encoder = family.create();
        ASSERT_TRUE(encoder);
        TempDir dir;
        const auto file = dir.File(std::string("nan") + family.extension);
        encode_test::WriteRaw(file, EncodeAll(*encoder, input));
        const auto decoded = perceptual_test::Decode(file);
        ASSERT_TRUE(decoded.ok) << decoded.errors;
        EXPECT_EQ(decoded.errors, "");
        // (ffmpeg's Vorbis trimming may give up to a block less or more.)
        EXPECT_GE(decoded.samples.size(), (frames - 1024) * 2);
        // The signal after the bad run is intact.
        int16_t peak = 0;
        for (size_t i = 20000 * 2; i < 28000 * 2 && i < decoded.samples.size(); ++i)
            peak = std::max<int16_t>(peak, int16_t(std::abs(decoded.samples[i])));
        EXPECT_GT(peak, 12000);
        EXPECT_LT(peak, 20000);
    }
}

TEST(PerceptualInput, DrainWithoutInputWritesNoAudio)
{
    for (const Family& family : FloatFamilies()) {
        if (std::string(family.name) == "Ogg Vorbis") continue;  // a stream of headers, tested with Vorbis
        SCOPED_TRACE(family.name);
        auto encoder = family.create();
        ASSERT_TRUE(encoder);
        std::vector<uint8_t> out;
        ASSERT_TRUE(encoder->Drain(out).ok);
        EXPECT_TRUE(out.empty());
        // A partial frame of input (less than one sample frame) is dropped too.
        ASSERT_TRUE(encoder->Encode(std::vector<uint8_t>(5, 0), out).ok);
        ASSERT_TRUE(encoder->Drain(out).ok);
        EXPECT_TRUE(out.empty());
    }
    auto amr = CreateAmrEncoder({8000, 7}, nullptr);
    ASSERT_TRUE(amr);
    std::vector<uint8_t> out;
    ASSERT_TRUE(amr->Drain(out).ok);
    EXPECT_TRUE(out.empty());
}

TEST(PerceptualInput, ACodecFailureEndsOnlyTheStream)
{
    // The AAC coder refuses samples of absurd magnitude; the error must
    // come back as a status, and the next stream must be whole.
    auto encoder = CreateAacEncoder(AacSettings{}, nullptr);
    ASSERT_TRUE(encoder);
    std::vector<float> samples(20000 * 2, 0.1f);
    for (size_t i = 5000; i < 5010; ++i)
        samples[i] = 1e30f;
    std::vector<uint8_t> input(samples.size() * sizeof(float));
    std::memcpy(input.data(), samples.data(), input.size());
    std::vector<uint8_t> out;
    const Status encoded = encoder->Encode(input, out);
    EXPECT_FALSE(encoded.ok);
    EXPECT_EQ(encoded.message.rfind("AAC", 0), 0u) << encoded.message;
    encoder->Drain(out);  // may fail as well; must not touch memory it does not own

    const auto music = perceptual_test::FloatBytes(encode_test::MakeSignal(44100, 2, 20000));
    TempDir dir;
    const auto file = dir.File("next.aac");
    encode_test::WriteRaw(file, EncodeAll(*encoder, music));
    const auto decoded = perceptual_test::Decode(file);
    ASSERT_TRUE(decoded.ok) << decoded.errors;
    EXPECT_GE(decoded.samples.size(), 20000u * 2);
}

}  // namespace
