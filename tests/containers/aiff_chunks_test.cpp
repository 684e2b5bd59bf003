// The AIFF, AIFC and AU headers as pure functions: the 80-bit rate, the
// format record of each compression type and AU encoding, the sample order,
// the chunk walk over hand-built images (chunks in any order, streamed and
// cut-off sizes, hostile fields), and the heads the writers make, read back.
#include "containers/aiff_chunks.h"

#include "container_fixtures.h"

#include "description/formattags.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using namespace containers_test;
using namespace vek::aiff;
using vek::MemorySource;
using vek::WaveFormat;

using Rate80 = std::array<uint8_t, 10>;

Rate80 RateBytes(double rate)
{
    // Whole rates only here; the special values are built by hand.
    return BuildExtended80(uint32_t(rate));
}

Bytes CommPayload(uint16_t channels, uint16_t bits, const Rate80& rate, const char* type = nullptr, uint32_t frames = 0)
{
    Image p;
    p.Be16(channels).Be32(frames).Be16(bits).Raw(rate);
    if (type) p.FourCc(type).U8(0).U8(0);
    return p.bytes;
}

Bytes SoundPayload(const Bytes& audio, uint32_t offset = 0, uint32_t blockSize = 0)
{
    Image p;
    p.Be32(offset).Be32(blockSize).Fill(offset, 0xEE).Raw(audio);
    return p.bytes;
}

// "FORM", its size (the body's unless given) and the form type.
Bytes Form(const char* type, const Bytes& body, std::optional<uint32_t> size = std::nullopt)
{
    Image form;
    form.FourCc("FORM").Be32(size.value_or(uint32_t(body.size() + 4))).FourCc(type).Raw(body);
    return form.bytes;
}

Bytes Chunks(std::initializer_list<std::pair<const char*, Bytes>> chunks)
{
    Image body;
    for (const auto& [id, payload] : chunks)
        body.BeChunk(id, payload);
    return body.bytes;
}

Bytes Fver() { return {0xA2, 0x80, 0x51, 0x40}; }

SoundLayout Walk(const Bytes& image)
{
    MemorySource source(image);
    return ReadSoundLayout(source);
}

// ---------------------------------------------------------------- fields

TEST(AiffRate, WholeRatesSurviveTheEightyBitForm)
{
    for (uint32_t rate : {1u, 3u, 8000u, 11025u, 22050u, 44100u, 48000u, 96000u, 192000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(ReadExtended80(BuildExtended80(rate)), double(rate));
    }
    // As every AIFF writer stores them.
    EXPECT_EQ(BuildExtended80(44100), (Rate80{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(BuildExtended80(8000), (Rate80{0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(BuildExtended80(0), Rate80{});
}

TEST(AiffRate, SpecialValuesAreReadAsTheyAre)
{
    EXPECT_EQ(ReadExtended80(Rate80{}), 0.0);
    EXPECT_TRUE(std::isinf(ReadExtended80(Rate80{0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0})));
    EXPECT_TRUE(std::isnan(ReadExtended80(Rate80{0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 1})));
    EXPECT_EQ(ReadExtended80(Rate80{0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}), -44100.0);
    // 22050.5: a fraction the reader keeps (the record truncates it).
    EXPECT_EQ(ReadExtended80(Rate80{0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}), 22050.0);
    EXPECT_EQ(ReadExtended80(Rate80{0x40, 0x0D, 0xAC, 0x45, 0, 0, 0, 0, 0, 0}), 22050.5);
}

TEST(AiffTypes, TypesMatchWithoutRegardToCase)
{
    auto code = [](const char* type) {
        return CompressionOfType(std::span<const uint8_t, 4>(reinterpret_cast<const uint8_t*>(type), 4));
    };
    EXPECT_EQ(code("NONE"), compression::None);
    EXPECT_EQ(code("none"), compression::None);
    EXPECT_EQ(code("ULAW"), compression::MuLaw);
    EXPECT_EQ(code("alaw"), compression::ALaw);
    EXPECT_EQ(code("GSM "), compression::Gsm);
    EXPECT_EQ(code("ima4"), compression::Ima4);
    EXPECT_EQ(code("FL32"), compression::Float32);
    EXPECT_EQ(code("sowt"), compression::Sowt);
    EXPECT_EQ(code("twos"), compression::Twos);
    EXPECT_EQ(code("MAC3"), compression::Mace3);
    EXPECT_EQ(code(" VOX"), compression::Vox);
    EXPECT_EQ(code("QDM2"), compression::Qdm2);
    EXPECT_EQ(code("xyzw"), std::nullopt);
    EXPECT_EQ(code("NON "), std::nullopt);
}

// ---------------------------------------------------------------- format records

struct RecordCase {
    const char* name;
    int32_t compression;
    uint16_t channels;
    uint16_t bits;
    double rate;
    uint16_t tag;
    uint32_t recordRate;
    uint16_t recordBits;
    uint16_t blockAlign;
    uint32_t byteRate;
    int samplesPerBlock = -1;  // -1: no extra data
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class AiffRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(AiffRecord, HeadersStandForTheirFormatRecord)
{
    const RecordCase& c = GetParam();
    SoundHeader h;
    h.container = Container::Aiff;
    h.compression = c.compression;
    h.channels = c.channels;
    h.sampleSize = c.bits;
    h.sampleRate = c.rate;
    const FormatBuild build = BuildSoundFormat(h);
    ASSERT_EQ(build.fault, Fault::None) << FaultName(build.fault);
    const WaveFormat& f = build.format;
    EXPECT_EQ(f.FormatTag(), c.tag);
    EXPECT_EQ(f.SampleRate(), c.recordRate);
    EXPECT_EQ(f.BitsPerSample(), c.recordBits);
    EXPECT_EQ(f.BlockAlign(), c.blockAlign);
    EXPECT_EQ(f.AvgBytesPerSec(), c.byteRate);
    if (c.samplesPerBlock < 0) {
        EXPECT_EQ(f.StoredExtraSize(), 0);
    } else {
        EXPECT_EQ(f.StoredExtraSize(), 2);
        EXPECT_EQ(f.Extra16(0), c.samplesPerBlock);
    }
    if (c.tag != 0) EXPECT_EQ(f.Channels(), c.compression == compression::Gsm ? 1 : c.channels);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AiffRecord,
    ::testing::Values(
        RecordCase{"Pcm16Stereo", compression::None, 2, 16, 44100, 1, 44100, 16, 4, 176400},
        RecordCase{"Pcm8Mono", compression::None, 1, 8, 8000, 1, 8000, 8, 1, 8000},
        RecordCase{"Pcm24Stereo", compression::Twos, 2, 24, 48000, 1, 48000, 24, 6, 288000},
        RecordCase{"Pcm32Mono", compression::Sowt, 1, 32, 96000, 1, 96000, 32, 4, 384000},
        // Samples take whole bytes: a 12-bit sample is read as a 16-bit one.
        RecordCase{"Pcm12BitsAreSixteenBitSamples", compression::None, 2, 12, 8000, 1, 8000, 16, 4, 32000},
        RecordCase{"Pcm1Bit", compression::None, 1, 1, 8000, 1, 8000, 8, 1, 8000},
        RecordCase{"FractionalRateTruncates", compression::None, 1, 16, 22050.5, 1, 22050, 16, 2, 44100},
        RecordCase{"Float32", compression::Float32, 2, 32, 44100, 3, 44100, 32, 8, 352800},
        RecordCase{"Float64", compression::Float64, 1, 0, 16000, 3, 16000, 64, 8, 128000},
        RecordCase{"ALaw", compression::ALaw, 1, 16, 8000, 6, 8000, 8, 1, 8000},
        RecordCase{"MuLaw", compression::MuLaw, 2, 16, 8000, 7, 8000, 8, 2, 16000},
        RecordCase{"Mace3IsPcmAtAThird", compression::Mace3, 1, 8, 22050, 1, 7350, 8, 1, 7350},
        RecordCase{"Mace6IsPcmAt4000", compression::Mace6, 2, 8, 22050, 1, 4000, 8, 2, 8000},
        RecordCase{"Gsm8000", compression::Gsm, 1, 16, 8000, 0x31, 8000, 0, 65, 1625, 320},
        RecordCase{"GsmOtherRateHasNoByteRate", compression::Gsm, 1, 16, 16000, 0x31, 16000, 0, 65, 0, 320},
        // 34-byte packets of 64 samples per channel.
        RecordCase{"Ima4Mono8000", compression::Ima4, 1, 16, 8000, 0x0BC9, 8000, 4, 34, 4250, 64},
        RecordCase{"Ima4Stereo44100", compression::Ima4, 2, 16, 44100, 0x0BC9, 44100, 4, 68, 46856, 64},
        RecordCase{"Ace2IsDescribedAsNothing", compression::Ace2, 1, 16, 8000, 0, 0, 0, 0, 0},
        RecordCase{"G721IsDescribedAsNothing", compression::G721, 1, 4, 8000, 0, 0, 0, 0, 0},
        RecordCase{"Qdm2IsDescribedAsNothing", compression::Qdm2, 2, 16, 44100, 0, 0, 0, 0, 0},
        RecordCase{"UnknownAuEncodingIsDescribedAsNothing", compression::Unknown, 1, 0, 8000, 0, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AiffRecord, HeadersNoRecordCanHoldAreRefused)
{
    struct Case {
        const char* name;
        int32_t compression;
        uint16_t channels;
        uint16_t bits;
        double rate;
        Fault fault;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c : {
             Case{"no channel", compression::None, 0, 16, 8000, Fault::BadChannels},
             Case{"negative channel count", compression::None, 0x8000, 16, 8000, Fault::BadChannels},
             Case{"frame beyond 16 bits", compression::None, 0x7FFF, 32, 8000, Fault::BadChannels},
             Case{"IMA4 packets beyond 16 bits", compression::Ima4, 2000, 16, 8000, Fault::BadChannels},
             Case{"no channel in mu-law", compression::MuLaw, 0, 8, 8000, Fault::BadChannels},
             Case{"0-bit PCM", compression::None, 1, 0, 8000, Fault::BadSampleSize},
             Case{"33-bit PCM", compression::None, 1, 33, 8000, Fault::BadSampleSize},
             Case{"rate 0", compression::None, 1, 16, 0, Fault::BadSampleRate},
             Case{"rate below 1", compression::None, 1, 16, 0.5, Fault::BadSampleRate},
             Case{"negative rate", compression::None, 1, 16, -8000, Fault::BadSampleRate},
             Case{"NaN rate", compression::None, 1, 16, nan, Fault::BadSampleRate},
             Case{"infinite rate", compression::ALaw, 1, 8, inf, Fault::BadSampleRate},
             Case{"rate 2^31", compression::None, 1, 16, 2147483648.0, Fault::BadSampleRate},
             Case{"rate 2^40", compression::None, 1, 16, 1099511627776.0, Fault::BadSampleRate},
             Case{"MACE at a third of 2 Hz", compression::Mace3, 1, 8, 2, Fault::BadSampleRate},
             Case{"byte rate beyond 32 bits", compression::None, 8, 32, 2147483647.0, Fault::BadByteRate},
         }) {
        SCOPED_TRACE(c.name);
        SoundHeader h;
        h.compression = c.compression;
        h.channels = c.channels;
        h.sampleSize = c.bits;
        h.sampleRate = c.rate;
        const FormatBuild build = BuildSoundFormat(h);
        EXPECT_EQ(build.fault, c.fault) << FaultName(build.fault);
    }
}

TEST(AiffSamples, StoredSamplesBecomeWaveOrderAndBack)
{
    struct Case {
        const char* name;
        int32_t compression;
        uint16_t bits;
        Bytes stored;
        Bytes wave;
    };
    for (const Case& c : {
             Case{"8-bit signed", compression::None, 8, {0x00, 0x7F, 0x80, 0xFF}, {0x80, 0xFF, 0x00, 0x7F}},
             Case{"8-bit sowt is signed too", compression::Sowt, 8, {0x01, 0x81}, {0x81, 0x01}},
             Case{"16-bit big-endian", compression::None, 16, {1, 2, 3, 4}, {2, 1, 4, 3}},
             Case{"16-bit twos", compression::Twos, 16, {1, 2}, {2, 1}},
             Case{"16-bit sowt", compression::Sowt, 16, {1, 2, 3, 4}, {1, 2, 3, 4}},
             Case{"24-bit", compression::None, 24, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
             Case{"32-bit", compression::None, 32, {1, 2, 3, 4}, {4, 3, 2, 1}},
             Case{"float", compression::Float32, 32, {0x3F, 0x80, 0, 0}, {0, 0, 0x80, 0x3F}},
             Case{"double", compression::Float64, 64, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
             Case{"a tail shorter than a sample stays", compression::None, 16, {1, 2, 3}, {2, 1, 3}},
             Case{"A-law as stored", compression::ALaw, 8, {0xD5, 0x55}, {0xD5, 0x55}},
             Case{"MACE as stored", compression::Mace3, 8, {0x80, 0x01}, {0x80, 0x01}},
             Case{"IMA4 as stored", compression::Ima4, 4, {1, 2, 3, 4}, {1, 2, 3, 4}},
         }) {
        SCOPED_TRACE(c.name);
        const SampleOrder order = SampleOrderOf(c.compression, c.bits);
        Bytes bytes = c.stored;
        ConvertSamples(order, bytes);
        EXPECT_EQ(bytes, c.wave);
        ConvertSamples(order, bytes);
        EXPECT_EQ(bytes, c.stored);
    }
}

// ---------------------------------------------------------------- the walk

struct LayoutCase {
    const char* name;
    Bytes image;
    Fault fault;
    int64_t dataOffset = 0;
    int64_t dataSize = 0;
    Container container = Container::Aiff;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

std::vector<LayoutCase> LayoutCases()
{
    const Bytes audio = Ramp(400, 1);
    const Bytes comm16 = CommPayload(2, 16, RateBytes(44100));
    const Bytes commAifc = CommPayload(2, 16, RateBytes(44100), "sowt");
    const Bytes ssnd = SoundPayload(audio);
    const Bytes plain = Form("AIFF", Chunks({{"COMM", comm16}, {"SSND", ssnd}}));
    // Where the audio starts: FORM header, COMM chunk, SSND header.
    const int64_t plainAudio = 12 + 8 + 18 + 16;
    const int64_t aifcAudio = 12 + 12 + 8 + 24 + 16;

    Bytes streamed = Form("AIFF", Chunks({{"COMM", comm16}}), 0);
    {
        Image s;
        s.Raw(streamed).FourCc("SSND").Be32(0).Be32(0).Be32(0).Raw(audio);
        streamed = s.bytes;
    }
    Bytes ssndPastEnd = plain;
    vektest::ByteImage patched{ssndPastEnd};
    patched.SetBe32(12 + 8 + 18 + 4, 0x7FFFFFF0);
    ssndPastEnd = patched.bytes;
    Bytes truncated(plain.begin(), plain.end() - 101);  // a frame and a byte cut off

    Bytes tooMany;
    {
        Image body;
        for (int i = 0; i < 10001; ++i)
            body.BeChunk("JUNK", {});
        body.BeChunk("COMM", comm16).BeChunk("SSND", ssnd);
        tooMany = Form("AIFF", body.bytes);
    }
    Image nan;
    nan.U8(0x7F).U8(0xFF).U8(0xC0).Fill(7, 1);
    Image inf;
    inf.U8(0x7F).U8(0xFF).U8(0x80).Fill(7, 0);
    Image huge;
    huge.Raw(BuildExtended80(0x80000000u));
    auto rate80 = [](const Image& i) {
        Rate80 r{};
        std::copy(i.bytes.begin(), i.bytes.end(), r.begin());
        return r;
    };
    Image au;
    au.Be32(0x2E736E64).Be32(32).Be32(12345).Be32(3).Be32(8000).Be32(1).Fill(8, 0).Raw(audio);
    Image auShortHeader;
    auShortHeader.Be32(0x2E736E64).Be32(8).Be32(0).Be32(3).Be32(8000).Be32(1).Raw(audio);
    Image auHeaderPastEnd;
    auHeaderPastEnd.Be32(0x2E736E64).Be32(100000).Be32(0).Be32(3).Be32(8000).Be32(1).Raw(audio);
    Image auNoChannel;
    auNoChannel.Be32(0x2E736E64).Be32(24).Be32(0).Be32(3).Be32(8000).Be32(0).Raw(audio);
    Image auNoRate;
    auNoRate.Be32(0x2E736E64).Be32(24).Be32(0).Be32(3).Be32(0).Be32(1).Raw(audio);
    Image auHugeRate;
    auHugeRate.Be32(0x2E736E64).Be32(24).Be32(0).Be32(1).Be32(0x90000000).Be32(1).Raw(audio);

    return {
        {"PlainAiff", plain, Fault::None, plainAudio, 400},
        {"AifcWithFver", Form("AIFC", Chunks({{"FVER", Fver()}, {"COMM", commAifc}, {"SSND", ssnd}})), Fault::None,
         aifcAudio, 400},
        {"AifcWithoutFver", Form("AIFC", Chunks({{"COMM", commAifc}, {"SSND", ssnd}})), Fault::None, aifcAudio - 12,
         400},
        // sox writes a comment chunk first.
        {"CommentBeforeComm", Form("AIFF", Chunks({{"COMT", Ramp(26)}, {"COMM", comm16}, {"SSND", ssnd}})), Fault::None,
         plainAudio + 34, 400},
        {"SoundBeforeComm", Form("AIFF", Chunks({{"SSND", ssnd}, {"COMM", comm16}})), Fault::None, 12 + 16, 400},
        {"OddChunkWithPadBeforeComm", Form("AIFF", Chunks({{"NAME", Ramp(3)}, {"COMM", comm16}, {"SSND", ssnd}})),
         Fault::None, plainAudio + 12, 400},
        {"MarkAndInstBetween",
         Form("AIFF", Chunks({{"COMM", comm16}, {"MARK", Ramp(2)}, {"INST", Ramp(20)}, {"SSND", ssnd}})), Fault::None,
         plainAudio + 10 + 28, 400},
        {"ChunksAfterTheSoundAreNoAudio", Form("AIFF", Chunks({{"COMM", comm16}, {"SSND", ssnd}, {"ID3 ", Ramp(64)}})),
         Fault::None, plainAudio, 400},
        {"SoundOffsetSkipsBytes", Form("AIFF", Chunks({{"COMM", comm16}, {"SSND", SoundPayload(audio, 12)}})),
         Fault::None, plainAudio + 12, 400},
        {"BlockSizeIsNotUsed", Form("AIFF", Chunks({{"COMM", comm16}, {"SSND", SoundPayload(audio, 0, 4096)}})),
         Fault::None, plainAudio, 400},
        {"StreamedSizesOfZeroRunToTheEnd", streamed, Fault::None, plainAudio, 400},
        {"SoundSizePastTheEndRunsToTheEnd", ssndPastEnd, Fault::None, plainAudio, 400},
        {"CutOffFileKeepsWholeFrames", truncated, Fault::None, plainAudio, 296},
        {"FormSizePastTheFileIsHeldToIt", Form("AIFF", Chunks({{"COMM", comm16}, {"SSND", ssnd}}), 0x10000000),
         Fault::None, plainAudio, 400},
        {"AuHeaderSizeIsTheOffsetAndItsDataSizeIsNotUsed", au.bytes, Fault::None, 32, 400, Container::Au},

        {"NeitherLayout", Bytes(64, 0x20), Fault::NotAiff},
        {"OtherFormType", Form("WAVE", Chunks({{"COMM", comm16}, {"SSND", ssnd}})), Fault::NotAiff},
        {"ShorterThanAFormHeader", Bytes{'F', 'O', 'R', 'M'}, Fault::Truncated},
        {"NoComm", Form("AIFF", Chunks({{"SSND", ssnd}})), Fault::NoComm},
        {"NoSound", Form("AIFF", Chunks({{"COMM", comm16}})), Fault::NoSound},
        {"PlainCommOfMoreThan18Bytes",
         Form("AIFF", Chunks({{"COMM", CommPayload(2, 16, RateBytes(44100), "NONE")}, {"SSND", ssnd}})),
         Fault::CommSize},
        {"AifcCommWithoutType", Form("AIFC", Chunks({{"COMM", comm16}, {"SSND", ssnd}})), Fault::CommSize},
        {"CommLargerThanItsParent",
         [&] {
             Image i;
             i.FourCc("FORM").Be32(4 + 8 + 18).FourCc("AIFF").FourCc("COMM").Be32(0x1000).Raw(comm16).Fill(64, 0);
             return i.bytes;
         }(),
         Fault::CommSize},
        {"UnknownCompressionType", Form("AIFC", Chunks({{"COMM", CommPayload(1, 16, RateBytes(8000), "abcd")}})),
         Fault::UnknownCompression},
        {"ZeroChannels", Form("AIFF", Chunks({{"COMM", CommPayload(0, 16, RateBytes(8000))}, {"SSND", ssnd}})),
         Fault::BadChannels},
        {"RateZero", Form("AIFF", Chunks({{"COMM", CommPayload(1, 16, Rate80{})}, {"SSND", ssnd}})),
         Fault::BadSampleRate},
        {"RateNaN", Form("AIFF", Chunks({{"COMM", CommPayload(1, 16, rate80(nan))}, {"SSND", ssnd}})),
         Fault::BadSampleRate},
        {"RateInfinite", Form("AIFF", Chunks({{"COMM", CommPayload(1, 16, rate80(inf))}, {"SSND", ssnd}})),
         Fault::BadSampleRate},
        {"RateBeyond2To31", Form("AIFF", Chunks({{"COMM", CommPayload(1, 16, rate80(huge))}, {"SSND", ssnd}})),
         Fault::BadSampleRate},
        {"SoundOffsetPastTheChunk",
         Form("AIFF", Chunks({{"COMM", comm16}, {"SSND", Image().Be32(1000).Be32(0).Raw(audio).bytes}})),
         Fault::SoundOffset},
        {"SoundHeaderCutOff",
         [&] {
             Image i;
             i.Raw(Form("AIFF", Chunks({{"COMM", comm16}}), 0)).FourCc("SSND").Be32(8).Be32(0);
             return i.bytes;
         }(),
         Fault::Truncated},
        {"TooManyChunksBeforeTheSound", tooMany, Fault::TooManyChunks},
        {"AuHeaderShorterThan24", auShortHeader.bytes, Fault::AuHeaderSize},
        {"AuHeaderPastTheFile", auHeaderPastEnd.bytes, Fault::AuHeaderSize},
        {"AuNoChannel", auNoChannel.bytes, Fault::BadChannels},
        {"AuRateZero", auNoRate.bytes, Fault::BadSampleRate},
        {"AuRateBeyond2To31", auHugeRate.bytes, Fault::BadSampleRate},
    };
}

class AiffLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(AiffLayout, FilesOpenAsListedOrFailWithTheirFault)
{
    const LayoutCase& c = GetParam();
    const SoundLayout layout = Walk(c.image);
    // An AIFF image that fails is reported with the AIFF walk's fault.
    ASSERT_EQ(layout.fault, c.fault) << FaultName(layout.fault);
    if (c.fault != Fault::None) {
        EXPECT_EQ(layout.format.FormatTag(), 0);
        return;
    }
    EXPECT_EQ(layout.header.container, c.container);
    EXPECT_EQ(layout.dataOffset, c.dataOffset);
    EXPECT_EQ(layout.dataSize, c.dataSize);
    EXPECT_EQ(layout.format.FormatTag(), 1);
    // The audio is the image's bytes there.
    ASSERT_LE(layout.dataOffset + layout.dataSize, int64_t(c.image.size()));
    EXPECT_EQ(c.image[size_t(layout.dataOffset)], 1);
}

INSTANTIATE_TEST_SUITE_P(Table, AiffLayout, ::testing::ValuesIn(LayoutCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AiffLayout, AuEncodingsGiveTheirRecords)
{
    struct Case {
        uint32_t encoding;
        int32_t compression;
        uint16_t tag;
        uint16_t bits;
    };
    for (const Case& c :
         {Case{1, compression::MuLaw, 7, 8}, Case{2, compression::None, 1, 8}, Case{3, compression::None, 1, 16},
          Case{4, compression::None, 1, 24}, Case{5, compression::None, 1, 32}, Case{6, compression::Float32, 3, 32},
          Case{7, compression::Float64, 3, 64}, Case{23, compression::G721, 0, 0}, Case{25, compression::G723, 0, 0},
          Case{26, compression::G723, 0, 0}, Case{27, compression::ALaw, 6, 8}, Case{99, compression::Unknown, 0, 0}}) {
        SCOPED_TRACE(c.encoding);
        Image au;
        au.Be32(0x2E736E64).Be32(24).Be32(kAuUnknownSize).Be32(c.encoding).Be32(8000).Be32(2).Fill(64, 0);
        const SoundLayout layout = Walk(au.bytes);
        ASSERT_EQ(layout.fault, Fault::None) << FaultName(layout.fault);
        EXPECT_EQ(layout.header.container, Container::Au);
        EXPECT_EQ(layout.header.compression, c.compression);
        EXPECT_EQ(layout.format.FormatTag(), c.tag);
        EXPECT_EQ(layout.format.BitsPerSample(), c.bits);
        EXPECT_EQ(layout.dataOffset, 24);
        EXPECT_EQ(layout.dataSize, c.tag == 0 ? 64 : 64 - 64 % layout.format.BlockAlign());
    }
}

// Whatever the sizes say, the layout never claims more than the bytes hold.
TEST(AiffLayout, NoImageMakesTheWalkClaimMoreThanItHolds)
{
    const Bytes audio = Ramp(301, 3);
    const Bytes base = Form("AIFC", Chunks({{"FVER", Fver()},
                                            {"COMM", CommPayload(3, 24, RateBytes(48000), "NONE")},
                                            {"SSND", SoundPayload(audio, 5)}}));
    std::mt19937 random(12);
    const uint32_t values[] = {0, 1, 3, 4, 7, 8, 17, 18, 22, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF7, 0xFFFFFFFF};
    for (int round = 0; round < 4000; ++round) {
        Bytes image = base;
        if (round % 3 == 0) image.resize(random() % (image.size() + 1));
        for (int n = int(random() % 3); n >= 0 && image.size() >= 4; --n) {
            const size_t at = random() % (image.size() - 3);
            const uint32_t v = values[random() % std::size(values)];
            for (int b = 0; b < 4; ++b)
                image[at + size_t(b)] = uint8_t(v >> (24 - 8 * b));
        }
        const SoundLayout layout = Walk(image);
        if (layout.fault != Fault::None) continue;
        ASSERT_GE(layout.dataOffset, 0);
        ASSERT_GE(layout.dataSize, 0);
        ASSERT_LE(layout.dataOffset + layout.dataSize, int64_t(image.size())) << "round " << round;
        if (layout.format.BlockAlign() > 0) ASSERT_EQ(layout.dataSize % layout.format.BlockAlign(), 0);
        if (layout.format.FormatTag() != 0) {
            ASSERT_GT(layout.format.SampleRate(), 0u);
            ASSERT_GT(layout.format.Channels(), 0);
        }
    }
}

// ---------------------------------------------------------------- heads written

WaveFormat Record(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t blockAlign,
                  int samplesPerBlock = -1, uint32_t byteRate = 0)
{
    WaveFormat f;
    f.SetFormatTag(tag);
    f.SetChannels(channels);
    f.SetSampleRate(rate);
    f.SetBitsPerSample(bits);
    f.SetBlockAlign(blockAlign);
    f.SetAvgBytesPerSec(byteRate != 0 ? byteRate : rate * blockAlign);
    if (samplesPerBlock >= 0) {
        f.SetStoredExtraSize(2);
        f.SetExtra16(0, uint16_t(samplesPerBlock));
    }
    return f;
}

TEST(AiffHead, AifcHeadsOfThePartLayout)
{
    struct Case {
        const char* name;
        WaveFormat format;
        uint32_t commSize;
        const char* type;
    };
    for (const Case& c :
         {Case{"PCM", vek::MakePcmFormat(44100, 2, 16), 38, "NONE"},
          Case{"A-law", Record(6, 1, 8000, 8, 1), 32, "alaw"}, Case{"mu-law", Record(7, 2, 8000, 8, 2), 32, "ulaw"},
          Case{"GSM", Record(0x31, 1, 8000, 0, 65, 320), 26, "GSM "},
          Case{"IMA4", Record(0x0BC9, 2, 22050, 4, 68, 64), 44, "ima4"},
          Case{"float", Record(3, 2, 44100, 32, 8), 44, "fl32"}}) {
        SCOPED_TRACE(c.name);
        const std::optional<WrittenHead> head = BuildAifcHead(c.format);
        ASSERT_TRUE(head);
        const Bytes& b = head->bytes;
        ASSERT_EQ(b.size(), 12 + 12 + 8 + c.commSize + 16);
        EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{'F', 'O', 'R', 'M'}));
        EXPECT_EQ(vektest::ReadBe32(b, 12 + 12 + 4), c.commSize);
        EXPECT_EQ(std::string(b.begin() + 12 + 12 + 8 + 18, b.begin() + 12 + 12 + 8 + 22), c.type);
        EXPECT_EQ(head->framesOffset, 12u + 12 + 8 + 2);
        EXPECT_EQ(head->soundSizeOffset, b.size() - 12);
        EXPECT_EQ(head->formSizeOffset, 4u);
    }
    // 16-bit stereo PCM: the audio starts at 86.
    EXPECT_EQ(BuildAifcHead(vek::MakePcmFormat(44100, 2, 16))->bytes.size(), 86u);
}

// What a head says reads back as the record it was made from.
TEST(AiffHead, WrittenHeadsReadBackAsTheirRecord)
{
    const WaveFormat formats[] = {vek::MakePcmFormat(8000, 1, 8),
                                  vek::MakePcmFormat(44100, 2, 16),
                                  vek::MakePcmFormat(48000, 2, 24),
                                  vek::MakePcmFormat(96000, 1, 32),
                                  Record(3, 2, 44100, 32, 8),
                                  Record(3, 1, 16000, 64, 8),
                                  Record(6, 1, 8000, 8, 1),
                                  Record(7, 2, 11025, 8, 2),
                                  Record(0x0BC9, 1, 8000, 4, 34, 64, 4250),
                                  Record(0x31, 1, 8000, 0, 65, 320, 1625)};
    for (const WaveFormat& f : formats) {
        for (const Container layout : {Container::Aiff, Container::Au}) {
            SCOPED_TRACE(std::to_string(f.FormatTag()) + "/" + std::to_string(f.BitsPerSample()) +
                         (layout == Container::Au ? " AU" : " AIFC"));
            const std::optional<WrittenHead> head = layout == Container::Au ? BuildAuHead(f) : BuildAifcHead(f);
            const bool auHolds = f.FormatTag() != 0x0BC9 && f.FormatTag() != 0x31;
            if (layout == Container::Au && !auHolds) {
                EXPECT_FALSE(head);
                continue;
            }
            ASSERT_TRUE(head);
            Bytes image = head->bytes;
            const Bytes audio = Ramp(size_t(f.BlockAlign()) * 10, 9);
            image.insert(image.end(), audio.begin(), audio.end());
            const SoundLayout read = Walk(image);
            ASSERT_EQ(read.fault, Fault::None) << FaultName(read.fault);
            EXPECT_EQ(read.header.container, layout);
            EXPECT_EQ(read.dataOffset, int64_t(head->bytes.size()));
            EXPECT_EQ(read.dataSize, int64_t(audio.size()));
            EXPECT_EQ(read.format.Bytes(), f.Bytes());
            EXPECT_EQ(read.header.compression, head->compression);
        }
    }
}

TEST(AiffHead, RecordsTheLayoutsCannotHoldAreRefused)
{
    WaveFormat mp3 = Record(0x55, 2, 44100, 0, 1);
    WaveFormat noChannel = vek::MakePcmFormat(44100, 0, 16);
    WaveFormat fortyBits = Record(1, 1, 8000, 40, 5);
    WaveFormat noRate = vek::MakePcmFormat(0, 1, 16);
    WaveFormat float16 = Record(3, 1, 8000, 16, 2);
    for (const WaveFormat* f : {&mp3, &noChannel, &fortyBits, &noRate, &float16}) {
        EXPECT_FALSE(BuildAifcHead(*f));
        EXPECT_FALSE(BuildAuHead(*f));
    }
    EXPECT_FALSE(BuildAuHead(Record(0x0BC9, 1, 8000, 4, 34, 64)));
    EXPECT_FALSE(BuildAuHead(Record(0x31, 1, 8000, 0, 65, 320)));
    // The extensible record is written as the PCM or float it holds.
    WaveFormat extensible = Record(0xFFFE, 2, 48000, 24, 6);
    extensible.SetStoredExtraSize(22);
    extensible.SetExtra16(0, 24);
    extensible.SetExtra32(2, 3);
    extensible.SetExtra16(6, 1);
    ASSERT_TRUE(BuildAifcHead(extensible));
    EXPECT_EQ(BuildAifcHead(extensible)->compression, compression::None);
    extensible.SetExtra16(6, 3);
    extensible.SetBitsPerSample(32);
    extensible.SetBlockAlign(8);
    EXPECT_EQ(BuildAuHead(extensible)->compression, compression::Float32);
}

TEST(AiffHead, FramesCountWholeBlocks)
{
    EXPECT_EQ(FramesOfData(vek::MakePcmFormat(44100, 2, 16), 4000), 1000u);
    EXPECT_EQ(FramesOfData(vek::MakePcmFormat(44100, 2, 16), 4003), 1000u);
    EXPECT_EQ(FramesOfData(Record(0x0BC9, 2, 22050, 4, 68, 64), 68 * 13), 13u);
    EXPECT_EQ(FramesOfData(WaveFormat{}, 4000), 0u);
}

}  // namespace
