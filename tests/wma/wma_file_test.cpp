// The WMA file component driven by name through IDispatch, as the audio
// file object drives it: reading checked against ffmpeg's decode, seeks
// against the same decode, written files against ffprobe and ffmpeg.
#include "wma/wma_support.h"

#include "external/wmacomponents.h"

#include <algorithm>
#include <filesystem>

namespace wmatest {
namespace {

// Failure codes of the interface-specific facility. Opening a file whose content cannot be parsed
// gives the first, setting a profile that cannot be encoded the second. A path that cannot be
// opened or created gives a third, 0x80040B02, written out where it is expected.
constexpr HRESULT kFormatError = HRESULT(0x80040B01L);
constexpr HRESULT kCodecError = HRESULT(0x80040B03L);

// One generated file and the tag it must report. The name becomes the test's suffix, so it must be
// unique and made of letters, digits and underscores.
struct ReadCase {
    const char* name;
    WmaSource source;
    int formatTag;
};

// The suite mixes TEST_P and TEST_F. GetParam() works only in the TEST_P bodies; a TEST_F on this
// fixture has no parameter and must name its source itself.
class WmaFileRead : public WmaTest, public ::testing::WithParamInterface<ReadCase> {};

// Uses ffmpeg's decode of the same file as the only reference: the frame count, the duration and
// the PCM are all derived from it, so the nominal seconds in the case are never relied on.
TEST_P(WmaFileRead, DescribesTheStreamAndReadsFfmpegsDecode)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const ReadCase& c = GetParam();
    const std::string path = MakeWma(c.source);
    auto file = NewFile();
    ASSERT_EQ(CallWithPath(file.Get(), u"OpenForReading", path), S_OK);
    auto info = InfoOf(file.Get(), u"GetOutputInfo");
    EXPECT_EQ(GetNumber(info.Get(), u"SampleRate"), c.source.rate);
    EXPECT_EQ(GetNumber(info.Get(), u"Channels"), c.source.channels);
    EXPECT_EQ(GetNumber(info.Get(), u"FormatTag"), c.formatTag);
    EXPECT_EQ(GetNumber(info.Get(), u"SampleSize"), 16);
    // std::stoi stops at the first character that is no digit, so "128k" gives 128, the unit of
    // the Bitrate property.
    EXPECT_EQ(GetNumber(info.Get(), u"Bitrate"), std::stoi(c.source.bitrate));
    // The library's default layouts: front left alone for one channel.
    EXPECT_EQ(GetNumber(info.Get(), u"ChannelsMask"), c.source.channels == 1 ? 0x1 : 0x3);
    EXPECT_EQ(GetNumber(info.Get(), u"Position"), 0);
    // rfind with start 0 can match only at the front, so a result of 0 means the text begins with
    // that prefix.
    EXPECT_EQ(GetText(info.Get(), u"FormatString").rfind(c.formatTag == 0x160 ? "WMA v1: " : "WMA v2: ", 0), 0u);

    const vektest::PcmDecode reference = vektest::DecodeToPcm(path);
    ASSERT_TRUE(reference.ran) << reference.errors;
    const int frameBytes = 2 * c.source.channels;
    // A frame is one 16-bit sample per channel, so 4 bytes in stereo and 2 in mono.
    EXPECT_EQ(GetNumber(info.Get(), u"Samples"), int64_t(reference.pcm.size()) / frameBytes);
    // Multiplying by 1000 before dividing by the rate keeps the milliseconds; the result is
    // rounded down.
    EXPECT_EQ(GetNumber(info.Get(), u"Duration"), int64_t(reference.pcm.size()) / frameBytes * 1000 / c.source.rate);
    // About a second of stored bytes per block, as the audio file object asks.
    const Bytes pcm = ReadAll(file.Get(), std::stoi(c.source.bitrate) * 125);
    // The sizes are compared first because a length mismatch then shows as two numbers. The
    // content check uses EXPECT_TRUE so that a failure does not print the arrays.
    EXPECT_EQ(pcm.size(), reference.pcm.size());
    EXPECT_TRUE(pcm == reference.pcm) << "the PCM differs from ffmpeg's decode";
    EXPECT_EQ(CallMethod(file.Get(), u"CloseStream", {}), S_OK);
}

// The codec name and the tag in a row belong together: wmav2 with 0x161, wmav1 with 0x160. The tag
// also selects the expected "WMA v1: " or "WMA v2: " prefix, so a new row must keep both in step.
INSTANTIATE_TEST_SUITE_P(Files, WmaFileRead,
                         ::testing::Values(ReadCase{"v2_44100_stereo_128k", {"wmav2", 44100, 2, "128k", 2.0}, 0x161},
                                           ReadCase{"v2_48000_stereo_192k", {"wmav2", 48000, 2, "192k", 1.5}, 0x161},
                                           ReadCase{"v2_32000_mono_48k", {"wmav2", 32000, 1, "48k", 1.5}, 0x161},
                                           ReadCase{"v2_22050_stereo_32k", {"wmav2", 22050, 2, "32k", 1.5}, 0x161},
                                           ReadCase{"v1_22050_mono_32k", {"wmav1", 22050, 1, "32k", 1.5}, 0x160},
                                           ReadCase{"v1_44100_stereo_64k", {"wmav1", 44100, 2, "64k", 1.5}, 0x160},
                                           // Too few packets to be counted from them: decoded to count.
                                           ReadCase{"v2_short", {"wmav2", 44100, 2, "128k", 0.1}, 0x161}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads with sizes that do not fall on whole frames, first 777 and then 1001 stored bytes, and
// requires that no frame is lost or repeated where one block ends and the next begins.
TEST_F(WmaFileRead, SmallBlocksGiveTheSameStream)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string path = MakeWma({"wmav2", 44100, 2, "128k", 2.0});
    auto file = NewFile();
    ASSERT_EQ(CallWithPath(file.Get(), u"OpenForReading", path), S_OK);
    const vektest::PcmDecode reference = vektest::DecodeToPcm(path);
    ASSERT_TRUE(reference.ran);
    // 777 stored bytes stand for 2142 frames at 128 kbit/s and 44100 Hz.
    Bytes block;
    ASSERT_EQ(ReadBlock(file.Get(), 777, &block), S_OK);
    // 128 kbit/s is 16000 stored bytes a second. In integers 777 * 44100 / 16000 is 2141, which at
    // 4 bytes a frame is 8564 bytes of PCM; the 18-byte head makes the block 8582.
    EXPECT_EQ(block.size(), 18u + 777 * 44100 / 16000 * 4);
    EXPECT_TRUE(block == PcmBlock(44100, 2, Bytes(reference.pcm.begin(), reference.pcm.begin() + 2141 * 4)))
        << "the first block is not the head and the first frames";
    // Continues where the first block stopped, hence the offset of 2141 frames below. That number
    // follows from the 777 above, so the two must change together.
    const Bytes rest = ReadAll(file.Get(), 1001);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), reference.pcm.begin() + 2141 * 4, reference.pcm.end()));
    EXPECT_EQ(rest.size() + 2141 * 4, reference.pcm.size());
    // A read at the end hands out the head alone.
    ASSERT_EQ(ReadBlock(file.Get(), 1000, &block), S_OK);
    // The end of the stream is therefore told by a block without PCM, not by a failure code.
    EXPECT_EQ(block, PcmHead(44100, 2));
}

class WmaFileSeek : public WmaTest {};

// Positions count stored bytes at 16000 a second, while the PCM counts frames at 44100 a second.
// Each seek is checked three ways: the position handed back, the Position property, and the PCM
// read next against the reference from the matching frame.
TEST_F(WmaFileSeek, LandsOnTheFrameEachByteStandsForFromEveryOrigin)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string path = MakeWma({"wmav2", 44100, 2, "128k", 3.0});
    const vektest::PcmDecode reference = vektest::DecodeToPcm(path);
    ASSERT_TRUE(reference.ran);
    const int64_t frames = int64_t(reference.pcm.size()) / 4;
    auto file = NewFile();
    ASSERT_EQ(CallWithPath(file.Get(), u"OpenForReading", path), S_OK);
    const int64_t size = GetNumber(InfoOf(file.Get(), u"GetOutputInfo").Get(), u"Size");
    // The size follows from the decoded length, not from the file's length on disk: 132300 frames,
    // three seconds, would give 48000. The seek table and the clamping below build on this value.
    ASSERT_EQ(size, frames * 16000 / 44100);

    struct Seek {
        int64_t position;
        int origin;  // 1 from the position after the last read, 2 from the end, 3 from the start
    };
    // Backwards and forwards, across packet borders, past both ends.
    const Seek seeks[] = {{20000, 3}, {1, 3},  {7431, 3}, {-5, 3},        {size - 1, 3}, {-1000, 1}, {-3000, 2},
                          {500, 1},   {10, 3}, {99, 2},   {size + 99, 3}, {-size, 1},    {0, 3}};
    // Carried from one entry to the next, so the order of the table matters. The read after the
    // seek to size - 1 ends at size, for example, so the following -1000 from origin 1 must land
    // on size - 1000.
    int64_t after = 0;  // the position after the last read
    for (const Seek& s : seeks) {
        SCOPED_TRACE(std::to_string(s.position) + " from " + std::to_string(s.origin));
        const int64_t base = s.origin == 1 ? after : s.origin == 2 ? size : 0;
        // A target outside the stream is no error but is pulled to the nearest end: -5 from the
        // start gives 0, and size + 99 gives size.
        const int64_t expected = std::clamp<int64_t>(base + s.position, 0, size);
        // Starts at a value that clamping can never yield, so a seek that leaves it unwritten is
        // caught.
        int64_t current = -1;
        ASSERT_EQ(SeekStream(file.Get(), s.position, s.origin, &current), S_OK);
        EXPECT_EQ(current, expected);
        EXPECT_EQ(GetNumber(InfoOf(file.Get(), u"GetOutputInfo").Get(), u"Position"), expected);
        // The frame is rounded down: byte 7431 stands for 20481.69 frames, so the PCM must start
        // at frame 20481.
        const int64_t first = std::min(frames, expected * 44100 / 16000);
        Bytes block;
        ASSERT_EQ(ReadBlock(file.Get(), 2000, &block), S_OK);
        // Must hold before the head is subtracted, since the unsigned size would otherwise wrap
        // round to a huge count.
        ASSERT_GE(block.size(), 18u);
        const size_t count = block.size() - 18;
        // Keeps the comparison below inside the reference, as std::equal with three iterators does
        // not check the end of the second range.
        ASSERT_LE(int64_t(count) / 4, frames - first);
        // At the very end an empty read is allowed. It is not demanded, because size is rounded
        // down and one byte stands for about 2.76 frames, so a few frames may remain.
        if (expected < size) {
            EXPECT_GT(count, 0u);
        }
        EXPECT_TRUE(std::equal(block.begin() + 18, block.end(), reference.pcm.begin() + first * 4))
            << "the PCM after the seek is not the decode from frame " << first;
        // The position moves by the bytes asked for, not by the PCM received, and stops at size.
        after = std::min(size, expected + 2000);
        EXPECT_EQ(GetNumber(InfoOf(file.Get(), u"GetOutputInfo").Get(), u"Position"), after);
    }
}

// The range mode decides the VARIANT type of the position that a seek returns and of the four
// length and position properties, so the raw type is read here and not just the number.
TEST_F(WmaFileSeek, RangeModeTypesPositionsAndLengths)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    auto file = NewFile();
    ASSERT_EQ(CallWithPath(file.Get(), u"OpenForReading", MakeWma({})), S_OK);
    // The order makes each switch visible: 0 comes after 2, so a mode 0 that changed nothing would
    // still show VT_I8, and 7 comes after 0, so an ignored 7 would show VT_I4.
    for (const auto& [mode, type] :
         {std::pair{1, VT_I4}, std::pair{2, VT_I8}, std::pair{0, VT_I4}, std::pair{7, VT_I8}}) {
        ASSERT_EQ(CallMethod(file.Get(), u"SetRangeMode", {vektest::I4(mode)}), S_OK);
        // Reset on each pass so that a type left from the previous mode cannot satisfy the check.
        VARTYPE seekType = VT_EMPTY;
        ASSERT_EQ(SeekStream(file.Get(), 100, 3, nullptr, &seekType), S_OK);
        EXPECT_EQ(seekType, type) << "mode " << mode;
        auto info = InfoOf(file.Get(), u"GetOutputInfo");
        for (const char16_t* name : {u"Duration", u"Samples", u"Size", u"Position"}) {
            Var value;
            ASSERT_EQ(vektest::Call(info.Get(), name, DISPATCH_PROPERTYGET, {}, &value.v), S_OK);
            EXPECT_EQ(value.v.vt, type) << "mode " << mode;
        }
    }
}

// A profile to encode to and the PCM format handed in, which may differ from it. The name serves
// as the test's suffix and as the file name.
struct WriteCase {
    const char* name;
    // The bitrate is in bits per second here, unlike the "128k" texts of the read cases, and is
    // divided by 1000 before it is compared with the Bitrate property.
    int rate, channels, bitrate;  // the profile
    int inputRate, inputChannels;
    double seconds;
};

class WmaFileWrite : public WmaTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WmaFileWrite, EncodesTheProfileThatFfmpegDecodesToTheWrittenLength)
{
    VEKTEST_SKIP_WITHOUT("ffprobe");
    const WriteCase& c = GetParam();
    auto file = NewFile();
    auto profile = NewProfile(c.rate, c.channels, c.bitrate);
    VARIANT format;
    VariantInit(&format);
    format.vt = VT_DISPATCH;
    // The VARIANT only borrows the pointer: no reference is added, so it must not be cleared, and
    // the profile object has to outlive the call.
    format.pdispVal = profile.Get();
    ASSERT_EQ(CallMethod(file.Get(), u"SetWmaFormat", {format}), S_OK);
    // No file is open yet, so this information must come from the profile just set.
    auto before = InfoOf(file.Get(), u"GetOutputInfo");
    EXPECT_EQ(GetNumber(before.Get(), u"SampleRate"), c.rate);
    EXPECT_EQ(GetNumber(before.Get(), u"Bitrate"), c.bitrate / 1000);
    EXPECT_EQ(GetText(before.Get(), u"FormatString").rfind("WMA v2: " + std::to_string(c.rate) + " Hz, ", 0), 0u);

    const std::string path = scratch_.Path(std::string(c.name) + ".wma");
    ASSERT_EQ(CallWithPath(file.Get(), u"CreateForWriting", path), S_OK);
    const int64_t inputFrames = int64_t(c.seconds * c.inputRate);
    const Bytes tone = TestTone(c.inputRate, c.inputChannels, inputFrames);
    // Blocks of an odd size, cutting frames, as hosts may hand them.
    const size_t piece = 4099 * size_t(c.inputChannels);
    // A piece is always 2049 and a half frames: 8198 bytes in stereo, 4099 in mono, where even a
    // sample is split. The writer has to carry the remainder into the next block, or the channels
    // or bytes would fall out of step.
    for (size_t at = 0; at < tone.size(); at += piece) {
        const Bytes part(tone.begin() + ptrdiff_t(at), tone.begin() + ptrdiff_t(std::min(tone.size(), at + piece)));
        ASSERT_EQ(WriteBlock(file.Get(), PcmBlock(c.inputRate, c.inputChannels, part)), S_OK);
    }
    // The stream is closed before ffprobe, ffmpeg and a second component object open the same
    // path.
    ASSERT_EQ(CallMethod(file.Get(), u"CloseStream", {}), S_OK);
    // The length in frames at the profile's rate: one second of 44100 Hz input becomes 32000
    // frames in the resampled case.
    const int64_t written = inputFrames * c.rate / c.inputRate;

    const vektest::StreamProbe probe =
        vektest::ProbeStream(path, {"codec_name,sample_rate,channels,bit_rate", "format_name,duration"});
    ASSERT_TRUE(probe.ran);
    EXPECT_EQ(probe.stream.at("codec_name"), "wmav2");
    EXPECT_EQ(vektest::FieldNumber(probe.stream, "sample_rate"), c.rate);
    EXPECT_EQ(vektest::FieldNumber(probe.stream, "channels"), c.channels);
    EXPECT_EQ(vektest::FieldNumber(probe.stream, "bit_rate"), c.bitrate);
    EXPECT_EQ(probe.format.at("format_name"), "asf");
    EXPECT_NEAR(std::stod(probe.format.at("duration")), double(written) / c.rate, 0.25);

    // Every frame written decodes, plus at most one coded frame of padding.
    const vektest::PcmDecode decoded = vektest::DecodeToPcm(path);
    ASSERT_TRUE(decoded.ran) << decoded.errors;
    const int64_t decodedFrames = int64_t(decoded.pcm.size()) / (2 * c.channels);
    // The 64 frames of slack apply on both sides. For 88200 frames written, a decode from 88136 up
    // to 90311 frames passes.
    EXPECT_GE(decodedFrames, written - 64);
    EXPECT_LT(decodedFrames, written + 2048 + 64);

    auto again = NewFile();
    ASSERT_EQ(CallWithPath(again.Get(), u"OpenForReading", path), S_OK);
    auto info = InfoOf(again.Get(), u"GetOutputInfo");
    // Unlike the bounds above this is exact: the component must count the same frames in its own
    // file that ffmpeg decodes.
    EXPECT_EQ(GetNumber(info.Get(), u"Samples"), decodedFrames);
    EXPECT_EQ(GetNumber(info.Get(), u"FormatTag"), 0x161);
}

// The first three rows feed PCM in the profile's own format. The last two make the writer convert:
// rate and channels down in one, mono to stereo in the other.
INSTANTIATE_TEST_SUITE_P(Profiles, WmaFileWrite,
                         ::testing::Values(WriteCase{"stereo_44100_128k", 44100, 2, 128000, 44100, 2, 2.0},
                                           WriteCase{"mono_22050_32k", 22050, 1, 32000, 22050, 1, 1.5},
                                           WriteCase{"stereo_48000_96k", 48000, 2, 96000, 48000, 2, 1.0},
                                           WriteCase{"resampled_and_mixed_down", 32000, 1, 48000, 44100, 2, 1.0},
                                           WriteCase{"mono_up_to_stereo", 44100, 2, 64000, 44100, 1, 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sets no profile, so it also covers writing with the one a new object starts with.
TEST_F(WmaFileWrite, WrittenAudioDecodesInPlace)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    auto file = NewFile();
    const std::string path = scratch_.Path("tone.wma");
    ASSERT_EQ(CallWithPath(file.Get(), u"CreateForWriting", path), S_OK);
    const Bytes tone = TestTone(44100, 2, 44100);
    ASSERT_EQ(WriteBlock(file.Get(), PcmBlock(44100, 2, tone)), S_OK);
    auto info = InfoOf(file.Get(), u"GetOutputInfo");
    // Asked before the close: the counters already cover the whole second handed in.
    EXPECT_EQ(GetNumber(info.Get(), u"Samples"), 44100);
    EXPECT_EQ(GetNumber(info.Get(), u"Duration"), 1000);
    EXPECT_GT(GetNumber(info.Get(), u"Size"), 0);
    ASSERT_EQ(CallMethod(file.Get(), u"CloseStream", {}), S_OK);
    // A lossy codec: the decode follows the tone closely, frame for frame
    // (no shift), which a plain energy comparison would not show.
    const vektest::PcmDecode decoded = vektest::DecodeToPcm(path);
    ASSERT_TRUE(decoded.ran);
    // The decode may be longer through padding but not shorter, which also keeps the indexing
    // below within both arrays.
    ASSERT_GE(decoded.pcm.size(), tone.size());
    double error = 0, energy = 0;
    // Leaves out 4096 bytes, 1024 stereo frames, at each end. The index has to stay even, as each
    // step takes one 16-bit sample of either channel.
    for (size_t i = 4096; i + 1 < tone.size() - 4096; i += 2) {
        // Joins the low and high byte, then the cast restores the sign: FF FF becomes 65535 and
        // then -1.
        const double a = int16_t(tone[i] | tone[i + 1] << 8), b = int16_t(decoded.pcm[i] | decoded.pcm[i + 1] << 8);
        error += (a - b) * (a - b);
        energy += a * a;
    }
    // The squared difference relative to the tone's energy. A sine moved by a quarter period keeps
    // its energy but would score about 2 here, so a shift shows up.
    EXPECT_LT(error / energy, 0.05) << "the decode does not follow the written tone";
}

TEST_F(WmaFileWrite, RefusesProfilesAndBlocksItCannotEncode)
{
    auto file = NewFile();
    auto low = NewProfile(8000, 1, 8000);
    VARIANT format;
    VariantInit(&format);
    format.vt = VT_DISPATCH;
    format.pdispVal = low.Get();
    // Drops any earlier error information, so that the report taken below can only stem from the
    // refused profile.
    vektest::ClearError();
    EXPECT_EQ(CallMethod(file.Get(), u"SetWmaFormat", {format}), kCodecError);
    const vektest::ErrorReport report = vektest::TakeError();
    EXPECT_TRUE(report.present);
    EXPECT_EQ(report.source, u"VekWma.WmaFile.1");
    // The previous profile stays.
    EXPECT_EQ(GetNumber(InfoOf(file.Get(), u"GetOutputInfo").Get(), u"Bitrate"), 128);

    // Names that cannot be created fail and touch nothing.
    std::filesystem::create_directory(scratch_.File("folder.wma"));
    EXPECT_EQ(CallWithPath(file.Get(), u"CreateForWriting", scratch_.Path("folder.wma")), HRESULT(0x80040B02L));
    EXPECT_TRUE(std::filesystem::is_directory(scratch_.File("folder.wma")));
    EXPECT_EQ(CallWithPath(file.Get(), u"CreateForWriting", scratch_.Path("no/such/folder.wma")), HRESULT(0x80040B02L));
    // An empty name is refused as a bad argument, with a different code from a path that cannot be
    // created.
    EXPECT_EQ(CallWithPath(file.Get(), u"CreateForWriting", ""), E_INVALIDARG);

    // The same object is used on, so the failed attempts before must not keep it from creating a
    // file.
    ASSERT_EQ(CallWithPath(file.Get(), u"CreateForWriting", scratch_.Path("bad-blocks.wma")), S_OK);
    // The head is laid out as a WAVEFORMATEX, with the size of the extra data at offset 16. It
    // claims 40 bytes, but a block of 30 has only 12 left after the 18-byte head.
    Bytes headClaimsMore = PcmHead(44100, 2);
    headClaimsMore[16] = 40;
    headClaimsMore.resize(30);
    Bytes adpcm = PcmBlock(44100, 2, Bytes(64, 0));
    // Offset 0 holds the format tag: 1 is PCM, 2 is ADPCM.
    adpcm[0] = 2;
    Bytes wrongAlign = PcmBlock(44100, 2, Bytes(64, 0));
    // Offset 12 holds the block alignment, which must be 4 for 16-bit stereo.
    wrongAlign[12] = 3;
    // The first block, ten bytes long, is too short even for the head. Each refusal must leave the
    // stream open, since the calls after the loop still succeed on it.
    for (const Bytes& block : {Bytes(10, 1), headClaimsMore, adpcm, wrongAlign})
        EXPECT_EQ(WriteBlock(file.Get(), block), E_INVALIDARG);
    // A head alone or an empty array writes nothing and is no error.
    EXPECT_EQ(WriteBlock(file.Get(), PcmHead(44100, 2)), S_OK);
    EXPECT_EQ(WriteBlock(file.Get(), Bytes()), S_OK);
    EXPECT_EQ(CallMethod(file.Get(), u"CloseStream", {}), S_OK);
    // Reads need a file open for reading.
    Bytes block;
    EXPECT_NE(ReadBlock(file.Get(), 100, &block), S_OK);
}

// Reads one file twice through the same object: first with only ignored parameters set, which must
// match the reference exactly, then with dithering on. The parameter is set before the file is
// opened.
TEST_F(WmaFileWrite, DitheringHandedOnDithersTheNextStreamRead)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string path = MakeWma({"wmav2", 44100, 2, "128k", 1.0});
    const vektest::PcmDecode reference = vektest::DecodeToPcm(path);
    ASSERT_TRUE(reference.ran);
    auto file = NewFile();
    Text unknown("NoSuchParameter"), dithering("DitheringEnabled"), lowerCase("ditheringenabled");
    VARIANT yes;
    VariantInit(&yes);
    yes.vt = VT_BOOL;
    yes.boolVal = VARIANT_TRUE;
    EXPECT_EQ(CallMethod(file.Get(), u"SetParam", {unknown.v, yes}), S_OK);
    // Names are compared exactly: this one is ignored.
    EXPECT_EQ(CallMethod(file.Get(), u"SetParam", {lowerCase.v, yes}), S_OK);
    ASSERT_EQ(CallWithPath(file.Get(), u"OpenForReading", path), S_OK);
    EXPECT_TRUE(ReadAll(file.Get(), 16000) == reference.pcm);

    EXPECT_EQ(CallMethod(file.Get(), u"SetParam", {dithering.v, yes}), S_OK);
    // Opens again without closing the first stream, so opening has to replace a stream that is
    // still open.
    ASSERT_EQ(CallWithPath(file.Get(), u"OpenForReading", path), S_OK);
    const Bytes dithered = ReadAll(file.Get(), 16000);
    ASSERT_EQ(dithered.size(), reference.pcm.size());
    EXPECT_FALSE(dithered == reference.pcm) << "no dither was applied";
    // Measured in steps of the 16-bit sample. The difference is taken in int, so it cannot
    // overflow.
    int largest = 0;
    for (size_t i = 0; i + 1 < dithered.size(); i += 2)
        largest = std::max(largest, std::abs(int16_t(dithered[i] | dithered[i + 1] << 8) -
                                             int16_t(reference.pcm[i] | reference.pcm[i + 1] << 8)));
    EXPECT_LE(largest, 3) << "more than a dither's change";
}

class WmaFileDamage : public WmaTest {};

TEST_F(WmaFileDamage, DamagedFilesFailToOpenWithErrorInformation)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const Bytes good = vektest::ReadFileBytes(MakeWma({}));
    // Guarantees that the cuts at 200 and 1200 bytes below stay inside the file.
    ASSERT_GT(good.size(), 4000u);
    Bytes noise(20000);
    // A fixed seed gives the same noise on each run. The bytes come from bits 16 to 23, because
    // the lowest bits of such a generator repeat after a short period.
    uint32_t state = 12345;
    for (uint8_t& b : noise) {
        state = state * 1103515245 + 12345;
        b = uint8_t(state >> 16);
    }
    Bytes headerOnly(good.begin(), good.begin() + 200);
    // The first 30 bytes stay as they are. They are the ASF header object's own identifier, size
    // and object count, so the file still starts like a valid one and fails only on what the
    // header contains.
    Bytes garbledObjects = good;
    // The objects inside the header (file and stream properties) wiped.
    std::fill(garbledObjects.begin() + 30, garbledObjects.begin() + 1200, uint8_t(0xA5));
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {{"empty", {}}, {"noise", noise}, {"cut_header", headerOnly}, {"garbled_header", garbledObjects}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch_.Path(std::string(c.name) + ".wma");
        ASSERT_TRUE(vektest::WriteFileBytes(path, c.bytes));
        // A new object for each case, so nothing left from the previous failure can influence the
        // next.
        auto file = NewFile();
        vektest::ClearError();
        EXPECT_EQ(CallWithPath(file.Get(), u"OpenForReading", path), kFormatError);
        const vektest::ErrorReport report = vektest::TakeError();
        EXPECT_TRUE(report.present);
        EXPECT_EQ(report.source, u"VekWma.WmaFile.1");
        EXPECT_FALSE(report.description.empty());
        Bytes block;
        // A failed open must not leave a stream behind that can be read.
        EXPECT_NE(ReadBlock(file.Get(), 100, &block), S_OK);
    }
    auto file = NewFile();
    // A missing file is told apart from a damaged one by its own code.
    EXPECT_EQ(CallWithPath(file.Get(), u"OpenForReading", scratch_.Path("missing.wma")), HRESULT(0x80040B02L));
}

TEST_F(WmaFileDamage, ATruncatedFileReadsWhatItHolds)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string source = MakeWma({"wmav2", 44100, 2, "128k", 3.0});
    const Bytes good = vektest::ReadFileBytes(source);
    const std::string path = scratch_.Path("cut.wma");
    ASSERT_TRUE(vektest::WriteFileBytes(path, Bytes(good.begin(), good.begin() + ptrdiff_t(good.size() / 2))));
    auto file = NewFile();
    ASSERT_EQ(CallWithPath(file.Get(), u"OpenForReading", path), S_OK);
    const int64_t samples = GetNumber(InfoOf(file.Get(), u"GetOutputInfo").Get(), u"Samples");
    const Bytes pcm = ReadAll(file.Get(), 16000);
    // The count reported on opening must match what can really be read from the cut file, not the
    // length of the whole recording.
    EXPECT_EQ(int64_t(pcm.size()) / 4, samples);
    const vektest::PcmDecode whole = vektest::DecodeToPcm(source);
    // Half of a three-second file holds about one and a half seconds, so the count must lie
    // between one and two seconds of frames.
    EXPECT_GT(samples, 44100);
    EXPECT_LT(samples, 2 * 44100);
    // The last 4096 frames are left out, as the decode near the cut may differ from that of the
    // whole file. The subtraction needs at least 16384 bytes of PCM, which more than 44100 samples
    // provide.
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end() - 4 * 4096, whole.pcm.begin()));
}

// Pins the class ids as literal text. Comparing only with the header's constants would not notice
// a changed id, while callers that create the classes by the old one would fail.
TEST(WmaIdentity, TheClassesAreTheOnesTheOwnersCreate)
{
    CLSID file{}, tags{};
    ASSERT_EQ(CLSIDFromString(u"{3B8940D6-80C4-4FB9-96F6-86128CC1F219}", &file), S_OK);
    ASSERT_EQ(CLSIDFromString(u"{FCC8BBFB-84EE-430C-9AEB-7D83B9380CE1}", &tags), S_OK);
    EXPECT_TRUE(IsEqualGUID(file, CLSID_VekWmaFile));
    EXPECT_TRUE(IsEqualGUID(tags, CLSID_VekWmaTags));
}

class WmaRegistry : public WmaTest {};

// Looks up one name without a version and one with it, then creates both classes by their ids, so
// the names and the creation are checked separately.
TEST_F(WmaRegistry, ProgIdsNameTheOwnersClassIds)
{
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"VekWma.WmaFile", &clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, CLSID_VekWmaFile));
    ASSERT_EQ(CLSIDFromProgID(u"VekWma.WmaTags.1", &clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, CLSID_VekWmaTags));
    EXPECT_TRUE(vek::TryCreateComponent(CLSID_VekWmaFile));
    EXPECT_TRUE(vek::TryCreateComponent(CLSID_VekWmaTags));
}

}  // namespace
}  // namespace wmatest
