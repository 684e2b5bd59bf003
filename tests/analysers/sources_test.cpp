// The analysers over byte sources: a file analysed by name, through a file
// source and from its bytes in memory must give the same answers to the
// last field, for MPEG audio (streams built here and written by encoders),
// Ogg Vorbis (written by oggenc) and headerless G.723.1 (written by ffmpeg).
// Then the G.723.1 frame rule on byte images whose counts are known.
#include "analysers/g7231frames.h"
#include "analysers/mpeganalyzer.h"
#include "analysers/vorbisinfo.h"
#include "containers/byte_source.h"
#include "mpeg_fixtures.h"
#include "support/files.h"
#include "support/run_tool.h"

#include <vekcom/fileapi.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

namespace vek::mpegtest {
namespace {

FileSource OpenForReading(const std::string& path)
{
    return FileSource(path, GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_SEQUENTIAL_SCAN);
}

// ---------------------------------------------------------------- MPEG

std::string Describe(const MpegAnalyzer& a)
{
    std::ostringstream out;
    out << "rate " << a.sampleRate << " channels " << a.channels << " bitrates " << a.minimumBitrate << "/"
        << a.averageBitrate << "/" << a.maximumBitrate << " layer " << a.layer << " version " << a.version << " frames "
        << a.frames << " first " << a.firstFrameOffset << " data " << a.dataLength << " nominal "
        << a.nominalFrameLength << " samples " << a.sampleFrames << " walked " << a.walked << " read " << a.bytesRead
        << " resyncs " << a.resyncs;
    return out.str();
}

struct Analysis {
    bool found = false;
    std::string fields;
};

Analysis AnalyseFrom(ByteSource& source, int mode)
{
    MpegAnalyzer analyzer;
    const bool found = analyzer.Analyze(source, mode);
    return {found, Describe(analyzer)};
}

// The same answers by name, from a file source and from memory.
void ExpectSameMpegAnalysis(const std::string& path, bool expectFound)
{
    const Bytes bytes = vektest::ReadFileBytes(path);
    for (int mode : {MpegAnalyzer::kModeFast, MpegAnalyzer::kModeExact}) {
        SCOPED_TRACE(testing::Message() << path << " mode " << mode);
        MpegAnalyzer byName;
        const Analysis named{byName.Analyze(path, mode), Describe(byName)};
        EXPECT_EQ(named.found, expectFound);
        FileSource file = OpenForReading(path);
        ASSERT_TRUE(file.IsOpen());
        const Analysis fromFile = AnalyseFrom(file, mode);
        MemorySource memory(bytes);
        const Analysis fromMemory = AnalyseFrom(memory, mode);
        EXPECT_EQ(fromFile.found, named.found);
        EXPECT_EQ(fromMemory.found, named.found);
        EXPECT_EQ(fromFile.fields, named.fields);
        EXPECT_EQ(fromMemory.fields, named.fields);
    }
}

Bytes Layer3Frames(size_t count, int bitrateIndex)
{
    // MPEG-1 layer III at 44100 Hz, joint stereo: 144000 x kbps / 44100 bytes.
    const int kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    Bytes stream;
    for (size_t i = 0; i < count; ++i)
        Append(stream, Frame(HeaderWord(3, 3, bitrateIndex, 0, false, 1), size_t(144000 * kbps[bitrateIndex] / 44100),
                             uint8_t(i)));
    return stream;
}

TEST(MpegFromSources, BuiltStreamsGiveTheSameAnswerEverywhere)
{
    std::mt19937 random(77);
    Bytes junk(3000);
    for (uint8_t& b : junk)
        b = uint8_t(random() & 0x7F);  // no sync bytes

    Bytes wrapped = Id3v2Tag(5000);
    Append(wrapped, Layer3Frames(40, 9));
    Append(wrapped, junk);  // the walk resynchronises here
    Append(wrapped, Layer3Frames(40, 11));
    Append(wrapped, Id3v1Tag());

    // Over a megabyte: the walk refills its block, and its step back after a
    // cut frame lands in the kept tail.
    Bytes longStream = Layer3Frames(2500, 14);
    Bytes cut = Layer3Frames(3000, 9);
    cut.resize(cut.size() - 100);
    Append(cut, Layer3Frames(20, 9));

    const struct {
        const char* name;
        Bytes bytes;
        bool found;
    } cases[] = {
        {"plain", Layer3Frames(30, 9), true},
        {"tags and junk", wrapped, true},
        {"long", longStream, true},
        {"cut inside", cut, true},
        {"one frame", Layer3Frames(1, 9), false},
        {"empty", {}, false},
        {"junk", junk, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectSameMpegAnalysis(WriteTemp(std::string("sources-") + c.name + ".mp3", c.bytes), c.found);
    }
}

TEST(MpegFromSources, EncodedStreamsGiveTheSameAnswerEverywhere)
{
    if (!HaveTools()) GTEST_SKIP() << "lame, twolame, ffmpeg or ffprobe missing";
    const struct {
        const char* name;
        int rate, channels;
        const char* encoder;
    } cases[] = {
        {"vbr.mp3", 44100, 2, "lame --quiet -V2"},
        {"mpeg25.mp3", 11025, 1, "lame --quiet -m m -b 24"},
        {"layer2.mp2", 48000, 2, "twolame --quiet -b 192"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = MakeSource(c.rate, c.channels, 3);
        ASSERT_FALSE(source.empty());
        const std::string out = TempPath(std::string("sources-") + c.name);
        std::vector<std::string> command = vektest::SplitWords(c.encoder);
        command.insert(command.end(), {source, out});
        ASSERT_TRUE(vektest::RunTool(command).Succeeded());
        ExpectSameMpegAnalysis(out, true);
    }
}

// The scan shares the file for reading only: beside a writer it cannot open
// it, and the path form answers nothing. A source opened by the caller can
// still be analysed.
TEST(MpegFromSources, AFileHeldForWritingIsNotScannedByName)
{
    const std::string path = WriteTemp("sources-held.mp3", Layer3Frames(30, 9));
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    MpegAnalyzer byName;
    EXPECT_FALSE(byName.Analyze(path, MpegAnalyzer::kModeExact));
    EXPECT_EQ(byName.bytesRead, 0);
    FileSource shared(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    MpegAnalyzer fromSource;
    EXPECT_TRUE(fromSource.Analyze(shared, MpegAnalyzer::kModeExact));
    EXPECT_EQ(fromSource.frames, 28);  // the walk leaves out the last two
    CloseHandle(writer);
    EXPECT_TRUE(byName.Analyze(path, MpegAnalyzer::kModeExact));
}

// A read error part way: the stages end there as at the end of the file.
class FailingAfter final : public ByteSource {
public:
    FailingAfter(const Bytes& bytes, size_t readable) : bytes_(bytes), readable_(readable) {}
    int64_t Size() const override { return int64_t(bytes_.size()); }
    size_t ReadAt(int64_t offset, std::span<uint8_t> into) override
    {
        if (offset < 0 || size_t(offset) >= readable_) return 0;
        const size_t count = std::min(into.size(), readable_ - size_t(offset));
        std::copy_n(bytes_.begin() + offset, count, into.begin());
        return count;
    }

private:
    const Bytes& bytes_;
    size_t readable_;
};

TEST(MpegFromSources, AReadErrorEndsTheWalkThere)
{
    const Bytes stream = Layer3Frames(100, 9);  // 417-byte frames
    FailingAfter failing(stream, 417 * 60 + 10);
    MpegAnalyzer analyzer;
    ASSERT_TRUE(analyzer.Analyze(failing, MpegAnalyzer::kModeExact));
    EXPECT_TRUE(analyzer.walked);
    EXPECT_EQ(analyzer.frames, 59);  // 61 headers seen, the last two not counted
    EXPECT_EQ(analyzer.dataLength, int64_t(stream.size()));
    EXPECT_EQ(analyzer.bytesRead, 2 * (417 * 60 + 10));
}

// ---------------------------------------------------------------- Ogg Vorbis

bool HaveOggenc() { return vektest::HaveTool("oggenc"); }

std::string DescribeVorbis(const std::optional<VorbisInfo>& info)
{
    if (!info) return "none";
    std::ostringstream out;
    out << "rate " << info->sampleRate << " channels " << info->channels << " bitrate " << info->nominalBitrate
        << " length " << info->fileLength << " samples " << info->totalSamples << " header " << info->headerBytes;
    return out.str();
}

std::string EncodeVorbis(const std::string& name, int rate, int channels, double seconds, const char* options)
{
    const std::string wav = MakeSource(rate, channels, seconds);
    if (wav.empty()) return "";
    const std::string out = TempPath(name);
    std::vector<std::string> command{"oggenc", "-Q"};
    for (const std::string& word : vektest::SplitWords(options))
        command.push_back(word);
    command.insert(command.end(), {"-o", out, wav});
    return vektest::RunTool(command).Succeeded() ? out : "";
}

// The answer by name, from a file source and from memory.
std::string ExpectSameVorbisInfo(const std::string& path)
{
    const std::string named = DescribeVorbis(ReadVorbisInfo(path));
    FileSource file = OpenForReading(path);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(DescribeVorbis(ReadVorbisInfo(file)), named);
    const Bytes bytes = vektest::ReadFileBytes(path);
    MemorySource memory(bytes);
    EXPECT_EQ(DescribeVorbis(ReadVorbisInfo(memory)), named);
    return named;
}

TEST(VorbisFromSources, FilesGiveTheSameAnswerEverywhere)
{
    if (!HaveOggenc()) GTEST_SKIP() << "oggenc missing";
    const std::string stereo = EncodeVorbis("sources-stereo.ogg", 44100, 2, 2, "-q 3");
    const std::string mono = EncodeVorbis("sources-mono.ogg", 8000, 1, 1, "-q 0 --serial 5");
    ASSERT_FALSE(stereo.empty());
    ASSERT_FALSE(mono.empty());
    const Bytes stereoBytes = vektest::ReadFileBytes(stereo), monoBytes = vektest::ReadFileBytes(mono);

    // What the encoder wrote: every sample of the source, the headers first.
    const std::optional<VorbisInfo> info = ReadVorbisInfo(stereo);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->sampleRate, 44100);
    EXPECT_EQ(info->channels, 2);
    EXPECT_EQ(info->totalSamples, 88200);
    EXPECT_EQ(info->fileLength, int64_t(stereoBytes.size()));
    EXPECT_GT(info->headerBytes, 0);
    EXPECT_LT(info->headerBytes, info->fileLength);
    EXPECT_GT(info->nominalBitrate, 0);

    Bytes chained = monoBytes;
    Append(chained, stereoBytes);
    Bytes cut(stereoBytes.begin(), stereoBytes.begin() + stereoBytes.size() / 2);
    Bytes headersOnly(stereoBytes.begin(), stereoBytes.begin() + info->headerBytes);
    Bytes mangled = stereoBytes;
    for (size_t i = 0; i < 200; ++i)
        mangled[i] ^= 0x5A;

    EXPECT_NE(ExpectSameVorbisInfo(stereo), "none");
    EXPECT_NE(ExpectSameVorbisInfo(mono), "none");
    EXPECT_NE(ExpectSameVorbisInfo(WriteTemp("sources-chained.ogg", chained)), "none");
    EXPECT_NE(ExpectSameVorbisInfo(WriteTemp("sources-cut.ogg", cut)), "none");
    ExpectSameVorbisInfo(WriteTemp("sources-headers.ogg", headersOnly));
    EXPECT_EQ(ExpectSameVorbisInfo(WriteTemp("sources-mangled.ogg", mangled)), "none");
    EXPECT_EQ(ExpectSameVorbisInfo(WriteTemp("sources-empty.ogg", {})), "none");
    EXPECT_EQ(ExpectSameVorbisInfo(WriteTemp("sources-notogg.ogg", Layer3Frames(20, 9))), "none");
    EXPECT_EQ(DescribeVorbis(ReadVorbisInfo(TempPath("sources-missing.ogg"))), "none");
}

// fopen opens a pipe too: the file is then read in order as a stream that
// cannot seek, with no length or totals.
TEST(VorbisFromSources, APipeIsReadAsAStream)
{
    if (!HaveOggenc()) GTEST_SKIP() << "oggenc missing";
    const std::string encoded = EncodeVorbis("sources-piped.ogg", 22050, 1, 1, "-q 1");
    ASSERT_FALSE(encoded.empty());
    const Bytes bytes = vektest::ReadFileBytes(encoded);
    ASSERT_LT(bytes.size(), size_t(60000));  // fits the pipe's buffer: one write, whenever the reader stops
    const std::string pipe = TempPath("sources-pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::thread writer([&] {
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        const int out = open(pipe.c_str(), O_WRONLY);
        if (out < 0) return;
        (void)!write(out, bytes.data(), bytes.size());
        close(out);
    });
    const std::optional<VorbisInfo> info = ReadVorbisInfo(pipe);
    writer.join();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->sampleRate, 22050);
    EXPECT_EQ(info->channels, 1);
    EXPECT_EQ(info->fileLength, 0);
    EXPECT_EQ(info->totalSamples, 0);
    EXPECT_EQ(info->headerBytes, 0);
}

// ---------------------------------------------------------------- G.723.1

int64_t FramesIn(const Bytes& bytes)
{
    MemorySource source(bytes);
    return CountG7231Frames(source);
}

// `count` frames whose first bytes are `first`, filled with `fill`.
Bytes G7231Frames(size_t count, uint8_t first, uint8_t fill = 0xA5)
{
    Bytes bytes;
    for (size_t i = 0; i < count; ++i) {
        bytes.push_back(first);
        bytes.insert(bytes.end(), size_t(G7231FrameLength(first)) - 1, fill);
    }
    return bytes;
}

TEST(G7231Frames, FrameLengthsByTheLowTwoBits)
{
    EXPECT_EQ(G7231FrameLength(0x00), 24);
    EXPECT_EQ(G7231FrameLength(0x01), 20);
    EXPECT_EQ(G7231FrameLength(0x02), 4);
    EXPECT_EQ(G7231FrameLength(0x03), 1);
    EXPECT_EQ(G7231FrameLength(0xFC), 24);
    EXPECT_EQ(G7231FrameLength(0xFD), 20);
    EXPECT_EQ(G7231FrameLength(0x7E), 4);
    EXPECT_EQ(G7231FrameLength(0xFF), 1);
    EXPECT_EQ(kG7231SamplesPerFrame, 240);
}

TEST(G7231Frames, CountsWholeFramesOfEachLength)
{
    Bytes mixed;
    Append(mixed, G7231Frames(2, 0x00));
    Append(mixed, G7231Frames(3, 0x01));
    Append(mixed, G7231Frames(4, 0x02));
    Append(mixed, G7231Frames(5, 0x03));
    Bytes mixedCut = mixed;
    Append(mixedCut, Bytes{0x01, 0, 0});  // a 20-byte frame of 3 bytes
    Bytes lastByteShort = G7231Frames(3, 0x00);
    lastByteShort.pop_back();
    // 3000 frames of 24 bytes: 72000 bytes, across the read block of 64 KiB.
    Bytes acrossBlocks = G7231Frames(3000, 0x00, 0x00);
    Bytes acrossBlocksCut = acrossBlocks;
    acrossBlocksCut.pop_back();
    // Every byte a frame of its own, one more than a block holds.
    const Bytes singleBytes = G7231Frames(65537, 0x03);

    const struct {
        const char* name;
        Bytes bytes;
        int64_t frames;
    } cases[] = {
        {"empty", {}, 0},
        {"one 6.3 kbit/s frame", G7231Frames(1, 0x00), 1},
        {"one 5.3 kbit/s frame", G7231Frames(1, 0x01), 1},
        {"one silence frame", G7231Frames(1, 0x02), 1},
        {"one untransmitted frame", G7231Frames(1, 0x03), 1},
        {"only the high bits set", G7231Frames(2, 0xFC), 2},
        {"a frame cut short alone", Bytes(23, 0x00), 0},
        {"a first byte alone", Bytes{0x02}, 0},
        {"mixed", mixed, 14},
        {"mixed, then a frame cut short", mixedCut, 14},
        {"the last frame a byte short", lastByteShort, 2},
        {"across read blocks", acrossBlocks, 3000},
        {"across read blocks, cut short", acrossBlocksCut, 2999},
        {"single bytes past a block", singleBytes, 65537},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FramesIn(c.bytes), c.frames) << c.name;
    }
}

TEST(G7231Frames, AReadErrorEndsTheCountLikeTheEnd)
{
    const Bytes stream = G7231Frames(10, 0x01);  // 200 bytes
    FailingAfter failing(stream, 110);           // five frames and half of the sixth
    EXPECT_EQ(CountG7231Frames(failing), 5);
}

TEST(G7231Frames, AnEncodedFileCountsAsTheReferenceProbeDoes)
{
    if (!HaveTools()) GTEST_SKIP() << "ffmpeg or ffprobe missing";
    const std::string path = TempPath("sources-tone.g7231");
    ASSERT_TRUE(vektest::RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "sine=frequency=500:sample_rate=8000:duration=1.5", "-ac", "1", "-c:a", "g723_1",
                                  "-b:a", "6300", "-f", "g723_1", path})
                    .Succeeded());
    const vektest::ToolRun probe =
        vektest::RunTool({"ffprobe", "-v", "error", "-f", "g723_1", "-count_packets", "-show_entries",
                          "stream=nb_read_packets", "-of", "csv=p=0", path});
    ASSERT_TRUE(probe.Succeeded());
    const std::string packets = probe.out;
    ASSERT_FALSE(packets.empty());

    FileSource file = OpenForReading(path);
    const int64_t frames = CountG7231Frames(file);
    EXPECT_EQ(frames, std::stoll(packets));
    EXPECT_EQ(frames * kG7231SamplesPerFrame, 12000);  // 1.5 s at 8 kHz
    EXPECT_EQ(FramesIn(vektest::ReadFileBytes(path)), frames);

    // Through a borrowed handle, as an open file's own handle would be read.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    {
        FileSource borrowed = FileSource::Borrowing(handle);
        EXPECT_EQ(CountG7231Frames(borrowed), frames);
    }
    EXPECT_TRUE(CloseHandle(handle));
}

}  // namespace
}  // namespace vek::mpegtest
