// MPEG information frames: the Xing, Info and VBRI tags and the LAME
// extension, on frames built here and on the first frames lame and ffmpeg
// write, and the fast scan's use of them (the frame that heads the stream,
// also when its channel mode is not the audio's).
#include "analysers/mpeganalyzer.h"
#include "analysers/mpeginfoframe.h"
#include "containers/byte_source.h"
#include "mpeg_fixtures.h"
#include "support/run_tool.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace vek::mpegtest {
namespace {

using mpeg::DecodeInfoFrame;
using mpeg::InfoFault;
using mpeg::InfoTag;

constexpr int kMpeg1Field = 3, kMpeg2Field = 2, kMpeg25Field = 0;
constexpr int kStereo = 0, kJointStereo = 1, kMono = 3;

// 128 kbit/s at 44100 Hz (MPEG-1): 417-byte frames.
constexpr size_t kFrameLength = 417;

void PutText(Bytes& to, size_t at, const std::string& text)
{
    std::copy(text.begin(), text.end(), to.begin() + ptrdiff_t(at));
}

// A Xing or Info tag at `at` with the given flags and fields, then a LAME
// extension of `encoder` with the delay and padding.
Bytes TaggedFrame(uint32_t header, size_t length, size_t at, const std::string& tag, uint32_t flags, uint32_t frames,
                  const std::string& encoder = "", int delay = 0, int padding = 0)
{
    Bytes frame = Frame(header, length);
    PutText(frame, at, tag);
    PutBig32(frame, at + 4, flags);
    size_t field = at + 8;
    for (const auto& [flag, value, width] :
         {std::tuple{1u, frames, 4u}, {2u, 123456u, 4u}, {4u, 0u, 100u}, {8u, 50u, 4u}}) {
        if (!(flags & flag)) continue;
        if (width == 4) PutBig32(frame, field, value);
        field += width;
    }
    if (!encoder.empty()) {
        PutText(frame, field, encoder);
        frame[field + 21] = uint8_t(delay >> 4);
        frame[field + 22] = uint8_t(((delay & 15) << 4) | (padding >> 8));
        frame[field + 23] = uint8_t(padding);
    }
    return frame;
}

TEST(InfoFrame, TagsAndTheirFields)
{
    const uint32_t stereo = HeaderWord(kMpeg1Field, 3, 9, 0, false, kStereo);
    const mpeg::DecodedInfoFrame lame =
        DecodeInfoFrame(TaggedFrame(stereo, kFrameLength, 36, "Info", 15, 116, "LAME3.100", 576, 756));
    ASSERT_TRUE(lame.Valid()) << mpeg::InfoFaultName(lame.fault);
    EXPECT_EQ(lame.info.tag, InfoTag::Info);
    EXPECT_EQ(lame.info.frames, 116u);
    EXPECT_EQ(lame.info.bytes, 123456u);
    ASSERT_TRUE(lame.info.gap);
    EXPECT_EQ(lame.info.gap->delay, 576);
    EXPECT_EQ(lame.info.gap->padding, 756);
    EXPECT_EQ(mpeg::DeclaredSamples(lame), 116 * 1152 - 576 - 756);

    // The tag follows the side information, whose size depends on the
    // version and on mono; a CRC adds two bytes.
    struct Placement {
        const char* what;
        uint32_t header;
        size_t at;
        int64_t samplesPerFrame;
    };
    const uint32_t crc = ~uint32_t(0x10000);
    const Placement placements[] = {
        {"MPEG-1 mono", HeaderWord(kMpeg1Field, 3, 9, 0, false, kMono), 21, 1152},
        {"MPEG-1 with CRC", HeaderWord(kMpeg1Field, 3, 9, 0, false, kJointStereo) & crc, 38, 1152},
        {"MPEG-2 stereo", HeaderWord(kMpeg2Field, 3, 8, 0, false, kStereo), 21, 576},
        {"MPEG 2.5 mono", HeaderWord(kMpeg25Field, 3, 8, 2, false, kMono), 13, 576},
    };
    for (const Placement& p : placements) {
        SCOPED_TRACE(p.what);
        const mpeg::DecodedInfoFrame info = DecodeInfoFrame(TaggedFrame(p.header, 200, p.at, "Xing", 1, 40));
        ASSERT_TRUE(info.Valid()) << mpeg::InfoFaultName(info.fault);
        EXPECT_EQ(info.info.tag, InfoTag::Xing);
        EXPECT_FALSE(info.info.gap);
        EXPECT_EQ(mpeg::DeclaredSamples(info), 40 * p.samplesPerFrame);
        // One byte further the tag is not where it belongs.
        EXPECT_EQ(DecodeInfoFrame(TaggedFrame(p.header, 200, p.at + 1, "Xing", 1, 40)).fault, InfoFault::NoTag);
    }

    // VBRI: 32 bytes after the header, version, delay, quality, bytes, frames.
    Bytes vbri = Frame(HeaderWord(kMpeg1Field, 3, 9, 0, false, kJointStereo), kFrameLength);
    PutText(vbri, 36, "VBRI");
    const uint8_t fields[] = {0, 1, 0x04, 0x5A, 0, 75};  // version 1, delay 1114, quality 75
    std::copy(std::begin(fields), std::end(fields), vbri.begin() + 40);
    PutBig32(vbri, 46, 99999);
    PutBig32(vbri, 50, 300);
    const mpeg::DecodedInfoFrame fraunhofer = DecodeInfoFrame(vbri);
    ASSERT_TRUE(fraunhofer.Valid());
    EXPECT_EQ(fraunhofer.info.tag, InfoTag::Vbri);
    EXPECT_EQ(fraunhofer.info.frames, 300u);
    EXPECT_EQ(fraunhofer.info.bytes, 99999u);
    EXPECT_EQ(mpeg::DeclaredSamples(fraunhofer), 300 * 1152);
}

TEST(InfoFrame, WhatIsNotTakenFromAFrame)
{
    const uint32_t stereo = HeaderWord(kMpeg1Field, 3, 9, 0, false, kStereo);
    // No frame count: the frame is an information frame that declares no length.
    const mpeg::DecodedInfoFrame countless = DecodeInfoFrame(TaggedFrame(stereo, kFrameLength, 36, "Xing", 2 | 4, 0));
    ASSERT_TRUE(countless.Valid());
    EXPECT_FALSE(countless.info.frames);
    EXPECT_FALSE(mpeg::DeclaredSamples(countless));
    // An extension of another encoder is not trusted with delay and padding.
    const mpeg::DecodedInfoFrame other =
        DecodeInfoFrame(TaggedFrame(stereo, kFrameLength, 36, "Info", 1, 10, "Xyzw1.0", 576, 700));
    ASSERT_TRUE(other.Valid());
    EXPECT_FALSE(other.info.gap);
    EXPECT_EQ(mpeg::DeclaredSamples(other), 10 * 1152);
    // A gap larger than the frames declared leaves the frames' length.
    const mpeg::DecodedInfoFrame wide =
        DecodeInfoFrame(TaggedFrame(stereo, kFrameLength, 36, "Info", 1, 1, "LAME3.99r", 2000, 2000));
    EXPECT_EQ(mpeg::DeclaredSamples(wide), 1152);

    const Bytes whole = TaggedFrame(stereo, kFrameLength, 36, "Xing", 15, 116, "LAME3.100", 576, 756);
    // The TOC runs past the buffer: the tag is cut short, nothing is kept.
    const mpeg::DecodedInfoFrame cut = DecodeInfoFrame(std::span<const uint8_t>(whole).first(100));
    EXPECT_EQ(cut.fault, InfoFault::Truncated);
    EXPECT_FALSE(cut.info.frames);
    // The extension past the buffer: the tag stands without a gap.
    const mpeg::DecodedInfoFrame noExtension = DecodeInfoFrame(std::span<const uint8_t>(whole).first(36 + 120 + 10));
    ASSERT_TRUE(noExtension.Valid());
    EXPECT_FALSE(noExtension.info.gap);
    // The frame's own length bounds the tag as well (a 32 kbit/s frame is
    // 104 bytes, shorter than the TOC).
    Bytes small = TaggedFrame(HeaderWord(kMpeg1Field, 3, 1, 0, false, kStereo), 104, 36, "Xing", 5, 10);
    small.resize(kFrameLength, 0);
    EXPECT_EQ(DecodeInfoFrame(small).fault, InfoFault::Truncated);

    EXPECT_EQ(
        DecodeInfoFrame(TaggedFrame(HeaderWord(kMpeg1Field, 2, 9, 0, false, kStereo), 417, 36, "Xing", 1, 5)).fault,
        InfoFault::NotLayer3);
    EXPECT_EQ(DecodeInfoFrame(Bytes(400, 0)).fault, InfoFault::NoHeader);
    EXPECT_EQ(DecodeInfoFrame(Frame(stereo, kFrameLength)).fault, InfoFault::NoTag);
}

MpegAnalyzer Scanned(const Bytes& file)
{
    MemorySource source(file);
    MpegAnalyzer analyzer;
    EXPECT_TRUE(analyzer.Analyze(source, MpegAnalyzer::kModeFast));
    return analyzer;
}

// An Info frame marked stereo before joint-stereo audio heads the stream all
// the same; one that does not end where the audio starts does not.
TEST(InfoFrame, TheFastScanTakesTheFrameThatHeadsTheStream)
{
    const uint32_t stereo = HeaderWord(kMpeg1Field, 3, 9, 0, false, kStereo);
    const uint32_t joint = HeaderWord(kMpeg1Field, 3, 9, 0, false, kJointStereo);
    Bytes audio;
    for (int i = 0; i < 40; ++i)
        Append(audio, Frame(joint, kFrameLength));

    Bytes file = Id3v2Tag(100);
    Append(file, TaggedFrame(stereo, kFrameLength, 36, "Info", 1, 40, "Lavc59.37", 576, 700));
    Append(file, audio);
    const MpegAnalyzer before = Scanned(file);
    EXPECT_EQ(before.firstFrameOffset, 110 + int64_t(kFrameLength));
    EXPECT_EQ(before.infoFrameOffset, 110);
    EXPECT_EQ(before.declaredSamples, 40 * 1152 - 576 - 700);

    Bytes same = TaggedFrame(joint, kFrameLength, 36, "Info", 1, 40, "LAME3.100", 576, 700);
    Append(same, audio);
    const MpegAnalyzer first = Scanned(same);
    EXPECT_EQ(first.firstFrameOffset, 0);
    EXPECT_EQ(first.infoFrameOffset, 0);
    EXPECT_EQ(first.declaredSamples, 40 * 1152 - 576 - 700);

    // Junk between the tagged frame and the audio.
    Bytes apart = TaggedFrame(stereo, kFrameLength, 36, "Info", 1, 40, "LAME3.100", 576, 700);
    apart.resize(apart.size() + 7, 0x11);
    Append(apart, audio);
    const MpegAnalyzer separated = Scanned(apart);
    EXPECT_EQ(separated.firstFrameOffset, int64_t(kFrameLength) + 7);
    EXPECT_EQ(separated.infoFrameOffset, -1);
    EXPECT_EQ(separated.declaredSamples, -1);
    EXPECT_FALSE(separated.infoFrame);
}

// The first frames lame and ffmpeg write: the frame count is ffprobe's
// packet count, and with the gap it gives mpg123's decoded length.
TEST(InfoFrame, EncodersFirstFrames)
{
    if (!HaveTools() || !vektest::HaveTool("mpg123")) GTEST_SKIP() << "lame, ffmpeg, ffprobe or mpg123 is missing";
    const std::string source = MakeSource(44100, 2, 2.0);
    const std::string mono = MakeSource(22050, 1, 2.0);
    struct Case {
        std::string name, command;
        InfoTag tag;
    };
    const Case cases[] = {
        {"lame-cbr.mp3", "lame --quiet -b 128 '" + source + "' OUT", InfoTag::Info},
        {"lame-vbr.mp3", "lame --quiet -V 3 '" + source + "' OUT", InfoTag::Xing},
        {"lame-mpeg2-mono.mp3", "lame --quiet -V 6 '" + mono + "' OUT", InfoTag::Xing},
        {"ffmpeg-cbr.mp3", "ffmpeg -nostdin -v error -y -i '" + source + "' -c:a libmp3lame -b:a 128k OUT",
         InfoTag::Info},
        {"ffmpeg-vbr.mp3", "ffmpeg -nostdin -v error -y -i '" + source + "' -c:a libmp3lame -q:a 4 OUT", InfoTag::Xing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath(c.name);
        std::string command = c.command;
        command.replace(command.find("OUT"), 3, "'" + path + "'");
        ASSERT_TRUE(vektest::RunTool({"sh", "-c", command}).Succeeded());
        const Bytes file = ReadFileBytes(path);
        const MpegAnalyzer scan = Scanned(file);
        ASSERT_TRUE(scan.infoFrame);
        EXPECT_EQ(scan.infoFrame->info.tag, c.tag);
        ASSERT_TRUE(scan.infoFrame->info.gap);
        EXPECT_EQ(int64_t(scan.infoFrame->info.frames.value_or(0)), int64_t(ProbeFile(path).packetSizes.size()));

        const vektest::ToolRun decoded = vektest::RunTool({"mpg123", "-q", "-s", path});
        ASSERT_TRUE(decoded.Succeeded()) << decoded.err;
        const int64_t channels = ProbeFile(path).channels;
        EXPECT_EQ(scan.declaredSamples, int64_t(decoded.out.size()) / (2 * channels));
    }
}

}  // namespace
}  // namespace vek::mpegtest
