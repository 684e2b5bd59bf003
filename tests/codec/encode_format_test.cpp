// The encoders' format records byte for byte, their argument checks, block
// padding at the end of a stream, and PCM sample conversion.
#include "codec/encoders.h"
#include "encode_helpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using namespace vek::codec;
using namespace encode_test;

namespace {

using Factory = std::function<std::unique_ptr<Encoder>(std::string*)>;

std::vector<uint8_t> Hex(const std::string& text)
{
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

void Le(std::vector<uint8_t>& out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

struct RecordCase {
    const char* name;
    Factory make;
    uint16_t tag, channels;
    uint32_t rate, avgBytesPerSec;
    uint16_t blockAlign, bits;
    const char* extraHex;

    std::vector<uint8_t> Expected() const
    {
        const std::vector<uint8_t> extra = Hex(extraHex);
        std::vector<uint8_t> out;
        Le(out, tag, 2);
        Le(out, channels, 2);
        Le(out, rate, 4);
        Le(out, avgBytesPerSec, 4);
        Le(out, blockAlign, 2);
        Le(out, bits, 2);
        Le(out, uint32_t(extra.size()), 2);
        out.insert(out.end(), extra.begin(), extra.end());
        return out;
    }
    friend void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }
};

// Microsoft ADPCM extra data after the samples per block: 7 pairs.
#define MS_COEFS "0700 0001 0000 0002 00FF 0000 0000 C000 4000 F000 0000 CC01 30FF 8801 18FF"
#define PCM_GUID "01000000 0000 1000 8000 00AA00389B71"

class EncodeRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(EncodeRecord, MatchesTheFormatTable)
{
    const RecordCase& c = GetParam();
    std::string error;
    std::unique_ptr<Encoder> encoder = c.make(&error);
    ASSERT_TRUE(encoder) << error;
    EXPECT_EQ(RecordBytes(encoder->OutputFormat()), c.Expected());
    EXPECT_EQ(encoder->InputFormat().sampleRate, c.rate);
    EXPECT_EQ(encoder->InputFormat().channels, c.channels);
}

std::vector<RecordCase> RecordCases()
{
    auto ms = [](uint32_t r, uint16_t ch) {
        return Factory([=](std::string* e) { return CreateAdpcmMsEncoder(r, ch, e); });
    };
    auto ima = [](uint32_t r, uint16_t ch, int p) {
        return Factory([=](std::string* e) { return CreateAdpcmImaEncoder(r, ch, p, e); });
    };
    auto pcm = [](uint32_t r, uint16_t ch, uint16_t bits, uint32_t mask) {
        return Factory([=](std::string* e) { return CreatePcmEncoder(r, ch, bits, mask, SampleFormat::S16, e); });
    };
    return {
        {"MsAdpcm8000Mono", ms(8000, 1), 2, 1, 8000, 4096, 256, 4, "F401" MS_COEFS},
        {"MsAdpcm8000Stereo", ms(8000, 2), 2, 2, 8000, 8152, 512, 4, "F401" MS_COEFS},
        {"MsAdpcm11025Mono", ms(11025, 1), 2, 1, 11025, 5644, 256, 4, "F401" MS_COEFS},
        {"MsAdpcm11025Stereo", ms(11025, 2), 2, 2, 11025, 11289, 512, 4, "F401" MS_COEFS},
        {"MsAdpcm22050Mono", ms(22050, 1), 2, 1, 22050, 11155, 512, 4, "F403" MS_COEFS},
        {"MsAdpcm22050Stereo", ms(22050, 2), 2, 2, 22050, 22311, 1024, 4, "F403" MS_COEFS},
        {"MsAdpcm44100Mono", ms(44100, 1), 2, 1, 44100, 22179, 1024, 4, "F407" MS_COEFS},
        {"MsAdpcm44100Stereo", ms(44100, 2), 2, 2, 44100, 44359, 2048, 4, "F407" MS_COEFS},
        // Other rates: the block of the nearest standard rate, the byte rate of those blocks.
        {"MsAdpcm16000Mono", ms(16000, 1), 2, 1, 16000, 8192, 256, 4, "F401" MS_COEFS},
        {"MsAdpcm48000Stereo", ms(48000, 2), 2, 2, 48000, 48282, 2048, 4, "F407" MS_COEFS},
        {"ImaWave8000Mono", ima(8000, 1, 2), 0x11, 1, 8000, 4055, 256, 4, "F901"},
        {"ImaWave8000Stereo", ima(8000, 2, 2), 0x11, 2, 8000, 8110, 512, 4, "F901"},
        {"ImaWave11025Stereo", ima(11025, 2, 2), 0x11, 2, 11025, 11176, 512, 4, "F901"},
        {"ImaWave22050Mono", ima(22050, 1, 2), 0x11, 1, 22050, 11100, 512, 4, "F903"},
        {"ImaWave44100Stereo", ima(44100, 2, 2), 0x11, 2, 44100, 44250, 2048, 4, "F907"},
        {"ImaWave32000Mono", ima(32000, 1, 2), 0x11, 1, 32000, 16110, 512, 4, "F903"},
        {"ImaQuickTime8000Mono", ima(8000, 1, 1), 0x0BC9, 1, 8000, 4250, 34, 4, "4000"},
        {"ImaQuickTime44100Stereo", ima(44100, 2, 1), 0x0BC9, 2, 44100, 46856, 68, 4, "4000"},
        {"Gsm8000", [](std::string* e) { return CreateGsmEncoder(8000, e); }, 0x31, 1, 8000, 1625, 65, 0, "4001"},
        {"Gsm11025", [](std::string* e) { return CreateGsmEncoder(11025, e); }, 0x31, 1, 11025, 2239, 65, 0, "4001"},
        {"Gsm22050", [](std::string* e) { return CreateGsmEncoder(22050, e); }, 0x31, 1, 22050, 4478, 65, 0, "4001"},
        {"Gsm44100", [](std::string* e) { return CreateGsmEncoder(44100, e); }, 0x31, 1, 44100, 8957, 65, 0, "4001"},
        {"Alaw8000Mono", [](std::string* e) { return CreateAlawEncoder(8000, 1, e); }, 6, 1, 8000, 8000, 1, 8, ""},
        {"Mulaw44100Stereo", [](std::string* e) { return CreateMulawEncoder(44100, 2, e); }, 7, 2, 44100, 88200, 2, 8,
         ""},
        {"G721", [](std::string* e) { return CreateG721Encoder(8000, e); }, 0x40, 1, 8000, 4000, 4, 4, "0400"},
        {"G723ThreeBit", [](std::string* e) { return CreateG723Encoder(8000, 3, e); }, 0x14, 1, 8000, 3000, 12, 3,
         "0000 0300"},
        {"G723FiveBit", [](std::string* e) { return CreateG723Encoder(8000, 5, e); }, 0x14, 1, 8000, 5000, 20, 5,
         "0000 0500"},
        {"G726TwoBit", [](std::string* e) { return CreateG726Encoder(8000, 2, e); }, 0x64, 1, 8000, 2000, 8, 2,
         "0000 0200"},
        {"G726FourBit", [](std::string* e) { return CreateG726Encoder(8000, 4, e); }, 0x64, 1, 8000, 4000, 16, 4,
         "0000 0400"},
        {"G729", [](std::string* e) { return CreateG729Encoder(8000, e); }, 0x777, 1, 8000, 1000, 2, 16, ""},
        {"Vox8000", [](std::string* e) { return CreateVoxEncoder(8000, e); }, 0x17, 1, 8000, 4000, 4, 4, ""},
        {"Vox6000", [](std::string* e) { return CreateVoxEncoder(6000, e); }, 0x17, 1, 6000, 3000, 4, 4, ""},
        {"Pcm16Stereo", pcm(44100, 2, 16, 0), 1, 2, 44100, 176400, 4, 16, ""},
        {"Pcm8Mono", pcm(8000, 1, 8, 0), 1, 1, 8000, 8000, 1, 8, ""},
        {"Pcm24SixChannels", pcm(48000, 6, 24, 0), 0xFFFE, 6, 48000, 864000, 18, 24, "1800 3F000000" PCM_GUID},
        {"Pcm24Stereo", pcm(44100, 2, 24, 0), 0xFFFE, 2, 44100, 264600, 6, 24, "1800 03000000" PCM_GUID},
        {"Pcm32Mono", pcm(96000, 1, 32, 0), 0xFFFE, 1, 96000, 384000, 4, 32, "2000 01000000" PCM_GUID},
        {"Pcm8ThreeChannels", pcm(8000, 3, 8, 0), 0xFFFE, 3, 8000, 24000, 3, 8, "0800 0B000000" PCM_GUID},
        {"Pcm16QuadOwnMask", pcm(44100, 4, 16, 0x107), 0xFFFE, 4, 44100, 352800, 8, 16, "1000 07010000" PCM_GUID},
        // A mask that names fewer speakers than channels gives the default layout.
        {"Pcm16QuadWrongMask", pcm(44100, 4, 16, 0x3), 0xFFFE, 4, 44100, 352800, 8, 16, "1000 33000000" PCM_GUID},
    };
}

INSTANTIATE_TEST_SUITE_P(Families, EncodeRecord, ::testing::ValuesIn(RecordCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct RejectCase {
    const char* name;
    Factory make;
    friend void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }
};

class EncodeRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(EncodeRejects, InvalidSettingsFailWithAReason)
{
    std::string error;
    EXPECT_EQ(GetParam().make(&error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(GetParam().make(nullptr), nullptr);  // no reason asked for: still no crash
}

INSTANTIATE_TEST_SUITE_P(
    Families, EncodeRejects,
    ::testing::Values(
        RejectCase{"Pcm12Bit", [](std::string* e) { return CreatePcmEncoder(44100, 2, 12, 0, SampleFormat::S16, e); }},
        RejectCase{"PcmNineChannels",
                   [](std::string* e) { return CreatePcmEncoder(44100, 9, 16, 0, SampleFormat::S16, e); }},
        RejectCase{"PcmNoChannels",
                   [](std::string* e) { return CreatePcmEncoder(44100, 0, 16, 0, SampleFormat::S16, e); }},
        RejectCase{"PcmRateZero", [](std::string* e) { return CreatePcmEncoder(0, 2, 16, 0, SampleFormat::S16, e); }},
        RejectCase{"PcmFloatInput",
                   [](std::string* e) { return CreatePcmEncoder(44100, 2, 16, 0, SampleFormat::F32, e); }},
        RejectCase{"AlawThreeChannels", [](std::string* e) { return CreateAlawEncoder(8000, 3, e); }},
        RejectCase{"MulawRateTooLow", [](std::string* e) { return CreateMulawEncoder(500, 1, e); }},
        RejectCase{"MsAdpcmThreeChannels", [](std::string* e) { return CreateAdpcmMsEncoder(8000, 3, e); }},
        RejectCase{"MsAdpcmRateTooHigh", [](std::string* e) { return CreateAdpcmMsEncoder(400000, 1, e); }},
        RejectCase{"ImaPlatformZero", [](std::string* e) { return CreateAdpcmImaEncoder(8000, 1, 0, e); }},
        RejectCase{"ImaPlatformThree", [](std::string* e) { return CreateAdpcmImaEncoder(8000, 1, 3, e); }},
        RejectCase{"ImaNoChannels", [](std::string* e) { return CreateAdpcmImaEncoder(8000, 0, 2, e); }},
        RejectCase{"GsmRateTooHigh", [](std::string* e) { return CreateGsmEncoder(96000, e); }},
        RejectCase{"G723FourBit", [](std::string* e) { return CreateG723Encoder(8000, 4, e); }},
        RejectCase{"G726OneBit", [](std::string* e) { return CreateG726Encoder(8000, 1, e); }},
        RejectCase{"G726SixBit", [](std::string* e) { return CreateG726Encoder(8000, 6, e); }},
        RejectCase{"G726RateTooHigh", [](std::string* e) { return CreateG726Encoder(96000, 4, e); }},
        RejectCase{"G729At16000", [](std::string* e) { return CreateG729Encoder(16000, e); }},
        RejectCase{"VoxRateZero", [](std::string* e) { return CreateVoxEncoder(0, e); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Drain: a partial block is padded to one whole block of the format; an
// incomplete input frame is not a sample and is dropped; nothing held,
// nothing emitted.
struct PaddingCase {
    const char* name;
    Factory make;
    size_t blockBytes;
    size_t framesPerBlock;
    friend void PrintTo(const PaddingCase& c, std::ostream* os) { *os << c.name; }
};

class EncodePadding : public ::testing::TestWithParam<PaddingCase> {};

TEST_P(EncodePadding, DrainEmitsOneWholeBlockForOneFrame)
{
    std::unique_ptr<Encoder> encoder = GetParam().make(nullptr);
    ASSERT_TRUE(encoder);
    const size_t frameBytes = encoder->InputFormat().FrameBytes();
    std::vector<uint8_t> out;
    std::vector<uint8_t> frame(frameBytes + frameBytes - 1, 0x11);  // one frame and most of another
    ASSERT_TRUE(encoder->Encode(frame, out));
    if (GetParam().framesPerBlock > 1) {
        EXPECT_TRUE(out.empty()) << "nothing may leave before a block is full";
    }
    ASSERT_TRUE(encoder->Drain(out));
    EXPECT_EQ(out.size(), GetParam().blockBytes);
    out.clear();
    ASSERT_TRUE(encoder->Drain(out));
    EXPECT_TRUE(out.empty()) << "a drained encoder holds nothing";
    ASSERT_TRUE(encoder->Encode(std::vector<uint8_t>(frameBytes - 1, 0x22), out));
    ASSERT_TRUE(encoder->Drain(out));
    EXPECT_TRUE(out.empty()) << "an incomplete frame is no sample";
}

INSTANTIATE_TEST_SUITE_P(
    Families, EncodePadding,
    ::testing::Values(
        PaddingCase{"MsAdpcm8000Stereo", [](std::string* e) { return CreateAdpcmMsEncoder(8000, 2, e); }, 512, 500},
        PaddingCase{"ImaWave44100Mono", [](std::string* e) { return CreateAdpcmImaEncoder(44100, 1, 2, e); }, 1024,
                    2041},
        PaddingCase{"ImaQuickTimeStereo", [](std::string* e) { return CreateAdpcmImaEncoder(22050, 2, 1, e); }, 68, 64},
        PaddingCase{"Gsm", [](std::string* e) { return CreateGsmEncoder(8000, e); }, 65, 320},
        PaddingCase{"G721", [](std::string* e) { return CreateG721Encoder(8000, e); }, 4, 8},
        PaddingCase{"G723ThreeBit", [](std::string* e) { return CreateG723Encoder(8000, 3, e); }, 12, 32},
        PaddingCase{"G726FiveBit", [](std::string* e) { return CreateG726Encoder(8000, 5, e); }, 20, 32},
        PaddingCase{"G729", [](std::string* e) { return CreateG729Encoder(8000, e); }, 10, 80},
        PaddingCase{"Vox", [](std::string* e) { return CreateVoxEncoder(8000, e); }, 4, 8},
        PaddingCase{"AlawStereo", [](std::string* e) { return CreateAlawEncoder(8000, 2, e); }, 2, 1},
        PaddingCase{"Pcm24Stereo",
                    [](std::string* e) { return CreatePcmEncoder(8000, 2, 24, 0, SampleFormat::S24, e); }, 6, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// One mono sample through the PCM encoder: widening is exact, narrowing
// rounds to nearest and clips.
struct PcmSampleCase {
    const char* name;
    SampleFormat input;
    const char* inHex;
    uint16_t bits;
    const char* outHex;
    friend void PrintTo(const PcmSampleCase& c, std::ostream* os) { *os << c.name; }
};

class EncodePcmSample : public ::testing::TestWithParam<PcmSampleCase> {};

TEST_P(EncodePcmSample, ConvertsTheSample)
{
    const PcmSampleCase& c = GetParam();
    std::unique_ptr<Encoder> encoder = CreatePcmEncoder(8000, 1, c.bits, 0, c.input, nullptr);
    ASSERT_TRUE(encoder);
    EXPECT_EQ(encoder->InputFormat().sample, c.input);
    EXPECT_EQ(EncodeAll(*encoder, Hex(c.inHex)), Hex(c.outHex));
}

INSTANTIATE_TEST_SUITE_P(
    Samples, EncodePcmSample,
    ::testing::Values(PcmSampleCase{"S16ToU8Zero", SampleFormat::S16, "0000", 8, "80"},
                      PcmSampleCase{"S16ToU8RoundsUp", SampleFormat::S16, "8000", 8, "81"},
                      PcmSampleCase{"S16ToU8RoundsDown", SampleFormat::S16, "7F00", 8, "80"},
                      PcmSampleCase{"S16ToU8ClipsTop", SampleFormat::S16, "FF7F", 8, "FF"},
                      PcmSampleCase{"S16ToU8Bottom", SampleFormat::S16, "0080", 8, "00"},
                      PcmSampleCase{"S16ToS24", SampleFormat::S16, "3412 FFFF", 24, "003412 00FFFF"},
                      PcmSampleCase{"S16ToS32", SampleFormat::S16, "3412", 32, "00003412"},
                      PcmSampleCase{"S24ToS16Rounds", SampleFormat::S24, "803412", 16, "3512"},
                      PcmSampleCase{"S24ToS16ClipsTop", SampleFormat::S24, "FFFF7F", 16, "FF7F"},
                      PcmSampleCase{"S24ToS16Bottom", SampleFormat::S24, "000080", 16, "0080"},
                      PcmSampleCase{"S32ToS16ClipsTop", SampleFormat::S32, "FFFFFF7F", 16, "FF7F"},
                      PcmSampleCase{"S32ToS16Rounds", SampleFormat::S32, "00800000", 16, "0100"},
                      PcmSampleCase{"S32ToS24Rounds", SampleFormat::S32, "80563412", 24, "573412"},
                      PcmSampleCase{"S32ToS24RoundsDown", SampleFormat::S32, "7F563412", 24, "563412"},
                      PcmSampleCase{"U8ToS16", SampleFormat::U8, "FF 00 80", 16, "007F 0080 0000"},
                      PcmSampleCase{"S24Unchanged", SampleFormat::S24, "010203 FFFFFF", 24, "010203 FFFFFF"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EncodePcm, EqualFormatsPassTheBytesThrough)
{
    std::unique_ptr<Encoder> encoder = CreatePcmEncoder(48000, 6, 24, 0x3F, SampleFormat::S24, nullptr);
    ASSERT_TRUE(encoder);
    std::vector<uint8_t> input(18 * 1001);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = uint8_t(i * 7 + (i >> 8));
    EXPECT_EQ(EncodeAll(*encoder, input, {5, 17, 1, 4000}), input);
}

}  // namespace
