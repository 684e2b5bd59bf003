// The layer III encoder: streams checked with the reference tools, the
// record, the settings that show in the frames, and the refused settings.
#include "codec/encoders_mpeg.h"
#include "encode_helpers.h"
#include "encode_mpeg_support.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

using namespace vek::codec;
using encode_test::AsBytes;
using encode_test::EncodeAll;
using encode_test::MakeSignal;
using encode_test::TempDir;
using encode_test::WriteRaw;

namespace {

// 1.5 s of signal, fed in uneven pieces so that partial frames are carried.
constexpr double kSeconds = 1.5;
const std::vector<size_t> kPieces{1000, 7, 4093};

size_t InputFrames(uint32_t rate) { return size_t(rate * kSeconds); }

std::vector<uint8_t> Signal(uint32_t rate, uint16_t channels)
{
    return AsBytes(MakeSignal(rate, channels, InputFrames(rate)));
}

std::unique_ptr<Mp3Encoder> MakeEncoder(const Mp3Settings& s)
{
    std::string error;
    auto encoder = CreateMp3Encoder(s, &error);
    EXPECT_TRUE(encoder) << error;
    return encoder;
}

Mp3Settings Vbr(uint32_t rate, Mp3CodingMethod method, int32_t quality)
{
    Mp3Settings s = Mp3CbrSettings(rate, 0, 2);
    s.codingMethod = method;
    s.vbrQuality = quality;
    return s;
}

Mp3Settings Abr(uint32_t rate, int32_t target)
{
    Mp3Settings s = Mp3CbrSettings(rate, 0, 2);
    s.codingMethod = Mp3CodingMethod::Abr;
    s.abrBitrate = target;
    return s;
}

Mp3Settings With(Mp3Settings s, MpegChannelMode mode)
{
    s.channelMode = mode;
    return s;
}

Mp3Settings Preset(int32_t preset, int32_t altPreset)
{
    Mp3Settings s = Mp3CbrSettings(44100, 128, 2);
    s.preset = preset;
    s.altPreset = altPreset;
    return s;
}

struct StreamCase {
    const char* name;
    Mp3Settings settings;
    const char* marker;  // the info frame's tag
    uint16_t outChannels;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class Mp3Stream : public ::testing::TestWithParam<StreamCase> {};

// Each setting makes a stream the reference tools read as asked for, that
// decodes gaplessly to the input length once the info frame is written, and
// whose info frame counts the file's frames and bytes.
TEST_P(Mp3Stream, DecodesGaplesslyWithAMatchingInfoFrame)
{
    const StreamCase& c = GetParam();
    const Mp3Settings& s = c.settings;
    auto encoder = MakeEncoder(s);
    ASSERT_TRUE(encoder);
    EXPECT_EQ(encoder->InputFormat().sampleRate, s.sampleRate);
    EXPECT_EQ(encoder->InputFormat().channels, s.channels);
    EXPECT_EQ(encoder->InputFormat().sample, SampleFormat::S16);
    const WaveFormat& record = encoder->OutputFormat();
    EXPECT_EQ(record.formatTag, vek::formattag::MpegLayer3);
    EXPECT_EQ(record.sampleRate, s.sampleRate);
    EXPECT_EQ(record.channels, c.outChannels);
    EXPECT_EQ(record.extra.size(), 12u);

    TempDir dir;
    const auto path = dir.File(std::string(c.name) + ".mp3");
    const std::vector<uint8_t> stream = EncodeAll(*encoder, Signal(s.sampleRate, s.channels), kPieces);
    WriteRaw(path, stream);
    const Status written = encoder->WriteInfoFrame(path.string());
    ASSERT_TRUE(written.ok) << written.message;

    const auto probe = mpeg_test::Probe(path);
    EXPECT_EQ(probe.at("codec_name"), "mp3");
    EXPECT_EQ(probe.at("sample_rate"), std::to_string(s.sampleRate));
    EXPECT_EQ(probe.at("channels"), std::to_string(c.outChannels));
    const bool cbr = std::string(c.marker) == "Info";
    if (cbr) {
        EXPECT_EQ(probe.at("bit_rate"), std::to_string(s.bitrate * 1000));
        EXPECT_EQ(record.avgBytesPerSec, uint32_t(s.bitrate) * 125);
    }

    const auto decoded = mpeg_test::DecodeWithFfmpeg(path, c.outChannels);
    EXPECT_TRUE(decoded.ran);
    EXPECT_EQ(decoded.errors, "");
    EXPECT_EQ(decoded.frames, InputFrames(s.sampleRate));

    const std::vector<uint8_t> file = vektest::ReadFileBytes(path);
    const auto frames = mpeg_test::WalkFrames(file);
    ASSERT_GT(frames.size(), 2u);
    EXPECT_EQ(frames.back().offset + frames.back().bytes, file.size()) << "the stream is whole frames";
    const auto tag = mpeg_test::ReadInfoTag(std::span(file).first(frames[0].bytes));
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->marker, c.marker);
    EXPECT_EQ(tag->flags & 7u, 7u) << "frames, bytes and seek table";
    EXPECT_EQ(tag->frames, frames.size() - 1) << "audio frames after the info frame";
    EXPECT_EQ(tag->bytes, file.size());
    EXPECT_EQ(tag->encoder.substr(0, 4), "LAME");
    const uint32_t spf = mpeg_test::SamplesPerFrame(frames[1]);
    EXPECT_EQ(tag->delay + InputFrames(s.sampleRate) + tag->padding, size_t(tag->frames) * spf);
    ASSERT_EQ(tag->toc.size(), 100u);
    EXPECT_EQ(tag->toc[0], 0);
    EXPECT_TRUE(std::is_sorted(tag->toc.begin(), tag->toc.end()));

    for (const auto& f : frames) {
        EXPECT_EQ(f.layer, 3);
        EXPECT_EQ(f.sampleRate, s.sampleRate);
        EXPECT_EQ(f.channelMode == 3 ? 1 : 2, c.outChannels);
        if (cbr) {
            EXPECT_EQ(f.bitrate, s.bitrate);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Mp3Stream,
    ::testing::Values(StreamCase{"Cbr128At44100Stereo", Mp3CbrSettings(44100, 128, 2), "Info", 2},
                      StreamCase{"Cbr64At22050Mono", Mp3CbrSettings(22050, 64, 1), "Info", 1},
                      StreamCase{"Cbr96At24000Stereo", Mp3CbrSettings(24000, 96, 2), "Info", 2},
                      StreamCase{"Cbr32At8000Mono", Mp3CbrSettings(8000, 32, 1), "Info", 1},
                      StreamCase{"Cbr320At48000DualChannel",
                                 With(Mp3CbrSettings(48000, 320, 2), MpegChannelMode::DualChannel), "Info", 2},
                      StreamCase{"Cbr96At44100DownmixedToMono",
                                 With(Mp3CbrSettings(44100, 96, 2), MpegChannelMode::Mono), "Info", 1},
                      StreamCase{"VbrNewQuality2At44100", Vbr(44100, Mp3CodingMethod::VbrNew, 2), "Xing", 2},
                      StreamCase{"VbrOldQuality4At48000", Vbr(48000, Mp3CodingMethod::VbrOld, 4), "Xing", 2},
                      StreamCase{"VbrNewQuality5At22050", Vbr(22050, Mp3CodingMethod::VbrNew, 5), "Xing", 2},
                      StreamCase{"Abr160At44100", Abr(44100, 160), "Xing", 2},
                      StreamCase{"PresetV2", Preset(480, 0), "Xing", 2},
                      StreamCase{"AltPresetAbr160", Preset(0, 160), "Xing", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The record is the one the library builds for a layer III stream: id 1,
// flags 2, block size of a frame at the bitrate (halved below 32000 Hz), one
// frame per block, codec delay 1393.
TEST(Mp3Record, CarriesTheLayer3Setup)
{
    struct Case {
        Mp3Settings settings;
        uint16_t blockSize;
    };
    for (const Case& c : {Case{Mp3CbrSettings(44100, 128, 2), 417}, Case{Mp3CbrSettings(22050, 64, 1), 208},
                          Case{Mp3CbrSettings(48000, 320, 2), 960}, Case{Mp3CbrSettings(8000, 8, 1), 72}}) {
        auto encoder = MakeEncoder(c.settings);
        ASSERT_TRUE(encoder);
        const WaveFormat& f = encoder->OutputFormat();
        EXPECT_EQ(f.formatTag, 0x0055);
        EXPECT_EQ(f.channels, c.settings.channels);
        EXPECT_EQ(f.sampleRate, c.settings.sampleRate);
        EXPECT_EQ(f.avgBytesPerSec, uint32_t(c.settings.bitrate) * 125);
        EXPECT_EQ(f.blockAlign, 1);
        EXPECT_EQ(f.bitsPerSample, 0);
        const std::vector<uint8_t> expected{1, 0, 2,    0,   0, 0, uint8_t(c.blockSize), uint8_t(c.blockSize >> 8),
                                            1, 0, 0x71, 0x05};
        EXPECT_EQ(f.extra, expected) << c.settings.bitrate << " kbit/s at " << c.settings.sampleRate;
    }
    // ABR records its target; the same 0x0055 layout.
    auto abr = MakeEncoder(Abr(44100, 160));
    ASSERT_TRUE(abr);
    EXPECT_EQ(abr->OutputFormat().avgBytesPerSec, 160u * 125);
}

TEST(Mp3Record, DescribesItselfInTheLibraryStyle)
{
    auto stereo = MakeEncoder(Mp3CbrSettings(44100, 128, 2));
    auto mono = MakeEncoder(Mp3CbrSettings(22050, 64, 1));
    ASSERT_TRUE(stereo && mono);
    EXPECT_EQ(DescribeMpegOutput(stereo->OutputFormat()), "MPEG 1.0 layer-3: 44100 Hz,  Stereo, 128.00 kbps; ");
    EXPECT_EQ(DescribeMpegOutput(mono->OutputFormat()), "MPEG 2.0 layer-3: 22050 Hz,  Mono, 64.00 kbps; ");
}

struct RefusedCase {
    const char* name;
    Mp3Settings settings;
    const char* reason;  // part of the message
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class Mp3Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Mp3Refused, FailsAtConstructionWithTheReason)
{
    std::string error;
    EXPECT_FALSE(CreateMp3Encoder(GetParam().settings, &error));
    EXPECT_NE(error.find("MP3: "), std::string::npos) << error;
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

Mp3Settings Changed(Mp3Settings s, void (*change)(Mp3Settings&))
{
    change(s);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Mp3Refused,
    ::testing::Values(
        RefusedCase{"Bitrate320At16000", Mp3CbrSettings(16000, 320, 2),
                    "320 kbit/s is not a bitrate of MPEG-2 layer III"},
        RefusedCase{"Bitrate8At48000", Mp3CbrSettings(48000, 8, 2), "8 kbit/s is not a bitrate of MPEG-1 layer III"},
        RefusedCase{"Bitrate130At44100", Mp3CbrSettings(44100, 130, 2), "130 kbit/s"},
        RefusedCase{"Bitrate80At11025", Mp3CbrSettings(11025, 80, 1), "MPEG 2.5 layer III at 11025 Hz"},
        RefusedCase{"Rate12345", Mp3CbrSettings(12345, 128, 2), "12345 Hz is not a layer III sample rate"},
        RefusedCase{"Rate96000", Mp3CbrSettings(96000, 128, 2), "96000 Hz"},
        RefusedCase{"NoChannels", Mp3CbrSettings(44100, 128, 0), "0 channels"},
        RefusedCase{"ThreeChannels", Mp3CbrSettings(44100, 128, 3), "3 channels"},
        RefusedCase{"VbrQuality10", Vbr(44100, Mp3CodingMethod::VbrNew, 10), "VBR quality 10"},
        RefusedCase{"AbrTargetAboveMpeg2", Abr(22050, 256), "ABR target 256 kbit/s is outside the 8-160"},
        RefusedCase{"AbrWithoutTarget", Abr(44100, 0), "ABR target 0"},
        RefusedCase{"VbrMinimumAboveMaximum",
                    Changed(Vbr(44100, Mp3CodingMethod::VbrNew, 2),
                            [](Mp3Settings& s) {
                                s.bitrate = 192;
                                s.vbrBitrate = 128;
                            }),
                    "above the maximum"},
        RefusedCase{"VbrMaximumNotInTable",
                    Changed(Vbr(44100, Mp3CodingMethod::VbrNew, 2), [](Mp3Settings& s) { s.vbrBitrate = 300; }),
                    "maximum bitrate 300"},
        RefusedCase{"UnknownCodingMethod",
                    Changed(Mp3CbrSettings(44100, 128, 2), [](Mp3Settings& s) { s.codingMethod = Mp3CodingMethod(7); }),
                    "coding method 7"},
        RefusedCase{"BothPresets", Preset(480, 160), "cannot both be set"},
        RefusedCase{"UnknownPreset", Preset(485, 0), "preset 485 is unknown"},
        RefusedCase{"AltPresetOutOfRange", Preset(0, 400), "AltPreset 400"},
        RefusedCase{"ReservedEmphasis", Changed(Mp3CbrSettings(44100, 128, 2), [](Mp3Settings& s) { s.emphasis = 2; }),
                    "emphasis 2"},
        RefusedCase{"UnknownStereoType",
                    Changed(Mp3CbrSettings(44100, 128, 2), [](Mp3Settings& s) { s.channelMode = MpegChannelMode(4); }),
                    "stereo type 4"},
        RefusedCase{"EncoderQuality10",
                    Changed(Mp3CbrSettings(44100, 128, 2), [](Mp3Settings& s) { s.encoderQuality = 10; }),
                    "encoder quality 10"},
        RefusedCase{"UnknownAthMode",
                    Changed(Mp3CbrSettings(44100, 128, 2), [](Mp3Settings& s) { s.athMode = Mp3AthMode(5); }),
                    "ATH control mode 5"},
        RefusedCase{"LowPassAboveNyquist",
                    Changed(Mp3CbrSettings(32000, 128, 2), [](Mp3Settings& s) { s.lowPassFrequency = 17000; }),
                    "low-pass frequency 17000 Hz is above half the rate"},
        RefusedCase{"HighPassAboveLowPass",
                    Changed(Mp3CbrSettings(44100, 128, 2),
                            [](Mp3Settings& s) {
                                s.lowPassFrequency = 5000;
                                s.highPassFrequency = 6000;
                            }),
                    "not below the low-pass"},
        RefusedCase{"NegativeWidth",
                    Changed(Mp3CbrSettings(44100, 128, 2), [](Mp3Settings& s) { s.highPassWidth = -5; }),
                    "high-pass width -5"}),
    [](const auto& info) { return std::string(info.param.name); });

// Settings that show in every frame header or side information.
TEST(Mp3Settings, ShowInTheFrames)
{
    auto framesOf = [](const Mp3Settings& s) {
        auto encoder = MakeEncoder(s);
        if (!encoder) return std::vector<mpeg_test::Frame>{};
        const std::vector<uint8_t> stream = EncodeAll(*encoder, Signal(s.sampleRate, s.channels));
        auto frames = mpeg_test::WalkFrames(stream);
        EXPECT_FALSE(frames.empty());
        if (!frames.empty()) frames.erase(frames.begin());  // the reserved frame
        return frames;
    };
    auto all = [](const std::vector<mpeg_test::Frame>& frames, auto predicate) {
        return !frames.empty() && std::all_of(frames.begin(), frames.end(), predicate);
    };
    const Mp3Settings base = Mp3CbrSettings(44100, 128, 2);

    Mp3Settings crc = base;
    crc.errorProtection = true;
    EXPECT_TRUE(all(framesOf(crc), [](const auto& f) { return f.crc; }));
    EXPECT_TRUE(all(framesOf(base), [](const auto& f) { return !f.crc; }));

    Mp3Settings emphasis = base;
    emphasis.emphasis = 1;
    EXPECT_TRUE(all(framesOf(emphasis), [](const auto& f) { return f.emphasis == 1; }));

    // Without the reservoir no frame borrows bits from the ones before it.
    Mp3Settings noReservoir = base;
    noReservoir.bitReservoir = false;
    EXPECT_TRUE(all(framesOf(noReservoir), [](const auto& f) { return f.mainDataBegin == 0; }));
    EXPECT_FALSE(all(framesOf(base), [](const auto& f) { return f.mainDataBegin == 0; }));

    EXPECT_TRUE(all(framesOf(With(base, MpegChannelMode::Stereo)), [](const auto& f) { return f.channelMode == 0; }));
    EXPECT_TRUE(
        all(framesOf(With(base, MpegChannelMode::JointStereo)), [](const auto& f) { return f.channelMode == 1; }));
    EXPECT_TRUE(all(framesOf(With(base, MpegChannelMode::Mono)), [](const auto& f) { return f.channelMode == 3; }));
    EXPECT_TRUE(all(framesOf(base), [](const auto& f) { return f.channelMode == 1; })) << "lame's choice: joint stereo";

    // VBR bounds: minimum (strictly enforced) and maximum bitrates.
    Mp3Settings bounded = Vbr(44100, Mp3CodingMethod::VbrNew, 0);
    bounded.bitrate = 112;
    bounded.vbrBitrate = 160;
    bounded.strictMinBitrate = true;
    const auto vbrFrames = framesOf(bounded);
    EXPECT_TRUE(all(vbrFrames, [](const auto& f) { return f.bitrate >= 112 && f.bitrate <= 160; }));

    // ABR lands near its target.
    const auto abrFrames = framesOf(Abr(44100, 160));
    ASSERT_FALSE(abrFrames.empty());
    const double average = std::accumulate(abrFrames.begin(), abrFrames.end(), 0.0,
                                           [](double sum, const auto& f) { return sum + f.bitrate; }) /
                           double(abrFrames.size());
    EXPECT_NEAR(average, 160.0, 160.0 * 0.15);
}

// The input may be split anywhere: the stream is the same as from one piece.
TEST(Mp3Streaming, SplitInputGivesTheSameStream)
{
    const Mp3Settings s = Mp3CbrSettings(44100, 128, 2);
    const std::vector<uint8_t> input = Signal(44100, 2);
    auto whole = MakeEncoder(s);
    auto split = MakeEncoder(s);
    ASSERT_TRUE(whole && split);
    EXPECT_EQ(EncodeAll(*whole, input), EncodeAll(*split, input, {1, 3, 5, 2047}));
}

// After Drain the encoder starts a new stream: the second one is complete
// and has an info frame of its own; a second Drain adds nothing.
TEST(Mp3Streaming, StartsANewStreamAfterDrain)
{
    auto encoder = MakeEncoder(Mp3CbrSettings(22050, 64, 1));
    ASSERT_TRUE(encoder);
    const std::vector<uint8_t> input = Signal(22050, 1);
    const std::vector<uint8_t> first = EncodeAll(*encoder, input);
    const std::vector<uint8_t> firstInfo(encoder->InfoFrame().begin(), encoder->InfoFrame().end());
    std::vector<uint8_t> nothing;
    ASSERT_TRUE(encoder->Drain(nothing).ok);
    EXPECT_TRUE(nothing.empty());
    EXPECT_EQ(std::vector<uint8_t>(encoder->InfoFrame().begin(), encoder->InfoFrame().end()), firstInfo);

    const std::vector<uint8_t> second = EncodeAll(*encoder, std::span(input).first(input.size() / 2));
    TempDir dir;
    const auto path = dir.File("second.mp3");
    WriteRaw(path, second);
    ASSERT_TRUE(encoder->WriteInfoFrame(path.string()).ok);
    const auto decoded = mpeg_test::DecodeWithFfmpeg(path, 1);
    EXPECT_EQ(decoded.errors, "");
    EXPECT_EQ(decoded.frames, InputFrames(22050) / 2);
    EXPECT_GT(first.size(), second.size());
}

// Very short sounds keep their exact length too.
TEST(Mp3InfoFrame, KeepsTheLengthOfVeryShortInput)
{
    TempDir dir;
    for (size_t frames : {size_t(1), size_t(1000)}) {
        auto encoder = MakeEncoder(Mp3CbrSettings(44100, 128, 2));
        ASSERT_TRUE(encoder);
        const auto path = dir.File("short" + std::to_string(frames) + ".mp3");
        WriteRaw(path, EncodeAll(*encoder, AsBytes(MakeSignal(44100, 2, frames))));
        ASSERT_TRUE(encoder->WriteInfoFrame(path.string()).ok);
        const auto decoded = mpeg_test::DecodeWithFfmpeg(path, 2);
        EXPECT_EQ(decoded.errors, "");
        EXPECT_EQ(decoded.frames, frames);
    }
}

// Without the info frame the stream starts with audio, the patch is a no-op
// that succeeds, and the decoded length only exceeds the input by the
// codec's delay and frame padding.
TEST(Mp3InfoFrame, AbsentWhenNotAsked)
{
    Mp3Settings s = Mp3CbrSettings(44100, 128, 2);
    s.writeVbrHeader = false;
    auto encoder = MakeEncoder(s);
    ASSERT_TRUE(encoder);
    const std::vector<uint8_t> stream = EncodeAll(*encoder, Signal(44100, 2));
    EXPECT_TRUE(encoder->InfoFrame().empty());
    EXPECT_FALSE(mpeg_test::ReadInfoTag(stream));
    TempDir dir;
    const auto path = dir.File("plain.mp3");
    WriteRaw(path, stream);
    EXPECT_TRUE(encoder->WriteInfoFrame(path.string()).ok);
    EXPECT_EQ(vektest::ReadFileBytes(path), stream);
    const auto decoded = mpeg_test::DecodeWithFfmpeg(path, 2);
    EXPECT_EQ(decoded.errors, "");
    EXPECT_GE(decoded.frames, InputFrames(44100));
    EXPECT_LE(decoded.frames, InputFrames(44100) + 576 + 529 + 2 * 1152);
}

// At 8 kbit/s and 8000 Hz a frame is smaller than the info frame: lame
// reserves none, and the patch has nothing to do.
TEST(Mp3InfoFrame, NotReservableAtTheSmallestFrames)
{
    auto encoder = MakeEncoder(Mp3CbrSettings(8000, 8, 1));
    ASSERT_TRUE(encoder);
    const std::vector<uint8_t> stream = EncodeAll(*encoder, Signal(8000, 1));
    EXPECT_TRUE(encoder->InfoFrame().empty());
    TempDir dir;
    const auto path = dir.File("tiny.mp3");
    WriteRaw(path, stream);
    EXPECT_TRUE(encoder->WriteInfoFrame(path.string()).ok);
    EXPECT_EQ(vektest::ReadFileBytes(path), stream);
    EXPECT_EQ(mpeg_test::DecodeWithFfmpeg(path, 1).errors, "");
}

}  // namespace
