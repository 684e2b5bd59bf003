// WAVE files past 2 GB: plain RIFF up to its 4 GB limit and RF64/BW64
// beyond it, read and written. Real files made by ffmpeg are grown into
// sparse files (nothing between the header and the last bytes is written),
// so that a multi-gigabyte file costs a few blocks of disk; ffprobe's sample
// count and ffmpeg's last bytes are what RiffWaveFile must agree with.
#include "containers/riffwavefile.h"

#include "container_fixtures.h"

#include "support/media_tools.h"
#include "support/run_tool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace containers_test;

constexpr int64_t kGigabyte = int64_t(1) << 30;
const Bytes kTail = Ramp(11, 1);

// 0.1 s of a 440 Hz tone, 8-bit mono at 8000 Hz (one byte a sample frame),
// with ffmpeg's RF64 choice ("never", "auto" or "always").
bool MakeTone(const std::string& path, const std::string& rf64)
{
    return vektest::RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=0.1:r=8000",
                             "-c:a", "pcm_u8", "-rf64", rf64, path})
        .Succeeded();
}

// The payload offset of the "data" chunk, walked by hand: its size may be a
// placeholder that runs past the bytes. 0 when there is none.
size_t DataPayloadOffset(const Bytes& image)
{
    for (size_t at = 12; at + 8 <= image.size();) {
        if (std::string(image.begin() + long(at), image.begin() + long(at) + 4) == "data") return at + 8;
        const size_t size = ReadLe32(image, at + 4);
        at += 8 + size + (size & 1);
    }
    return 0;
}

void StoreLe(Bytes& image, size_t at, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        image.at(at + size_t(i)) = uint8_t(value >> (8 * i));
}

// Writes `header` and makes the file `length` bytes long, of which only the
// header and kTail at the end are written.
bool WriteSparse(const std::string& path, const Bytes& header, int64_t length)
{
    if (!WriteFileBytes(path, header) || truncate(path.c_str(), off_t(length) - off_t(kTail.size())) != 0) return false;
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0) return false;
    const bool written = write(fd, kTail.data(), kTail.size()) == ssize_t(kTail.size());
    return close(fd) == 0 && written;
}

int64_t ProbedFrames(const std::string& path)
{
    const vektest::StreamProbe probe = vektest::ProbeStream(path, {"duration_ts", "", {}, {}});
    return probe.ran ? vektest::FieldNumber(probe.stream, "duration_ts") : -1;
}

// The last stored bytes as ffmpeg copies them out (it seeks there).
Bytes FfmpegTail(const std::string& path, size_t count)
{
    const vektest::ToolRun run = vektest::RunTool({"ffmpeg", "-nostdin", "-v", "error", "-sseof", "-0.05", "-i", path,
                                                   "-map", "0:a:0", "-c", "copy", "-f", "data", "-"});
    if (!run.Succeeded() || run.out.size() < count) return {};
    return Bytes(run.out.end() - long(count), run.out.end());
}

// What the object reads of the last `count` bytes of the data.
Bytes ReadTail(vek::RiffWaveFile& file, size_t count)
{
    Bytes tail(count + 8);
    if (file.Seek(-int64_t(count), 2) != -int64_t(count)) return {};
    tail.resize(size_t(std::max(0, file.Read(tail.data(), int32_t(tail.size())))));
    return tail;
}

struct Grown {
    const char* name;
    const char* rf64;  // ffmpeg's choice
    const char* id;    // the form id written over ffmpeg's, "" to keep it
    int64_t length;
};

void PrintTo(const Grown& c, std::ostream* os) { *os << c.name; }

const Grown kGrown[] = {
    {"PlainRiffOfThreeAndAHalfGigabytes", "never", "", 7 * kGigabyte / 2},
    {"Rf64OfFiveGigabytes", "always", "", 5 * kGigabyte},
    {"Bw64OfFiveGigabytes", "always", "BW64", 5 * kGigabyte},
};

class GrownWaveTest : public ::testing::TestWithParam<Grown> {
protected:
    ScratchDir dir_;
};

// A real file whose sizes are set for `length` bytes: a recording of hours.
TEST_P(GrownWaveTest, ReadsToTheLastByteAsFfmpegDoes)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const Grown& c = GetParam();
    const std::string made = dir_.Path("made.wav");
    ASSERT_TRUE(MakeTone(made, c.rf64));
    Bytes header = ReadFileBytes(made);
    const size_t dataOffset = DataPayloadOffset(header);
    ASSERT_NE(dataOffset, 0u);
    const int64_t audio = c.length - int64_t(dataOffset);
    header.resize(dataOffset);
    if (std::string(c.rf64) == "never") {
        StoreLe(header, 4, uint64_t(c.length - 8), 4);
        StoreLe(header, dataOffset - 4, uint64_t(audio), 4);
    } else {
        // "ds64" comes first: RIFF size, data size, sample count.
        ASSERT_EQ(std::string(header.begin() + 12, header.begin() + 16), "ds64");
        StoreLe(header, 20, uint64_t(c.length - 8), 8);
        StoreLe(header, 28, uint64_t(audio), 8);
        StoreLe(header, 36, uint64_t(audio), 8);
    }
    if (*c.id) std::copy(c.id, c.id + 4, header.begin());
    const std::string path = dir_.Path("grown.wav");
    ASSERT_TRUE(WriteSparse(path, header, c.length));

    ASSERT_EQ(ProbedFrames(path), audio) << "ffprobe's sample count";
    EXPECT_EQ(FfmpegTail(path, kTail.size()), kTail);
    vek::RiffWaveFile file;
    ASSERT_TRUE(file.Open(path.c_str(), 1, 0));
    EXPECT_EQ(file.Format().FormatTag(), 1);
    EXPECT_EQ(file.DataOffset(), int64_t(dataOffset));
    EXPECT_EQ(file.DataSize(), audio);
    EXPECT_EQ(ReadTail(file, kTail.size()), kTail);
    EXPECT_EQ(file.Position(), audio);
    // A seek from the start reaches the same bytes.
    ASSERT_EQ(file.Seek(audio - 4, 3), audio - 4);
    Bytes last(4);
    EXPECT_EQ(file.Read(last.data(), 4), 4);
    EXPECT_TRUE(std::equal(last.begin(), last.end(), kTail.end() - 4));
    file.Close(0);

    // Read/write opens overwrite audio in place there too, cut at its end.
    ASSERT_TRUE(file.Open(path.c_str(), 2, 0));
    ASSERT_EQ(file.Seek(audio - 2, 3), audio - 2);
    const uint8_t patch[4] = {0xEE, 0xEF, 0xF0, 0xF1};
    EXPECT_EQ(file.Write(patch, 4), 2);
    file.Close(0);
    Bytes patched = kTail;
    std::copy(patch, patch + 2, patched.end() - 2);
    EXPECT_EQ(FfmpegTail(path, kTail.size()), patched);
    EXPECT_EQ(ProbedFrames(path), audio) << "the sizes are left as they were";
}

INSTANTIATE_TEST_SUITE_P(Sparse, GrownWaveTest, ::testing::ValuesIn(kGrown),
                         [](const auto& info) { return std::string(info.param.name); });

// Small RF64 files as ffmpeg writes them, and the room ffmpeg keeps for
// "ds64" in a file that stayed small: the record and audio ffmpeg reads.
TEST(WaveRf64Small, ReadLikeFfmpeg)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    ScratchDir dir;
    struct Case {
        const char* rf64;
        const char* id;
        const char* formOnDisk;
    };
    const Case cases[] = {{"always", "", "RF64"}, {"always", "BW64", "BW64"}, {"auto", "", "RIFF"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rf64) + c.id);
        const std::string path = dir.Path(std::string(c.rf64) + c.id + ".wav");
        ASSERT_TRUE(MakeTone(path, c.rf64));
        if (*c.id) {
            Bytes image = ReadFileBytes(path);
            std::copy(c.id, c.id + 4, image.begin());
            ASSERT_TRUE(WriteFileBytes(path, image));
        }
        const Bytes image = ReadFileBytes(path);
        ASSERT_EQ(std::string(image.begin(), image.begin() + 4), c.formOnDisk);
        const auto stored = ExtractStoredAudio(path);
        ASSERT_TRUE(stored.has_value());
        ASSERT_EQ(stored->size(), 800u);
        vek::RiffWaveFile file;
        ASSERT_TRUE(file.Open(path.c_str(), 1, 0));
        EXPECT_EQ(file.Format().SampleRate(), 8000u);
        EXPECT_EQ(file.Format().BitsPerSample(), 8);
        ASSERT_EQ(file.DataSize(), int64_t(stored->size()));
        Bytes read(1000);
        read.resize(size_t(file.Read(read.data(), 1000)));
        EXPECT_TRUE(read == *stored);
    }
}

class LargeWriteTest : public ::testing::Test {
protected:
    // Creates `path` with the large file mode, writes kTail so that the file
    // ends at `length` (the rest a hole) and closes it with `samples`.
    void WriteEndingAt(const std::string& path, int64_t length, uint64_t samples)
    {
        vek::RiffWaveFile file;
        file.SetLargeFileMode(1);
        ASSERT_TRUE(file.Open(path.c_str(), 3, 0));
        file.Format() = vek::MakePcmFormat(8000, 1, 8);
        ASSERT_TRUE(file.WriteHeader());
        ASSERT_EQ(file.DataOffset(), kHeader);
        const int64_t skip = length - kHeader - int64_t(kTail.size());
        ASSERT_EQ(file.Seek(skip, 3), skip);
        ASSERT_EQ(file.Write(kTail.data(), int32_t(kTail.size())), int32_t(kTail.size()));
        EXPECT_EQ(file.DataSize(), length - kHeader);
        file.CloseWithSamples(samples);
        EXPECT_EQ(file.LargeFileMode(), 1) << "close leaves the mode alone";
    }
    Bytes HeadOf(const std::string& path)
    {
        Bytes head(static_cast<size_t>(kHeader));
        FILE* in = fopen(path.c_str(), "rb");
        EXPECT_NE(in, nullptr);
        if (!in) return {};
        head.resize(fread(head.data(), 1, head.size(), in));
        fclose(in);
        return head;
    }

    // "RIFF", room for "ds64" (36), "fmt " (26), "fact" (12), "data" header.
    static constexpr int64_t kHeader = 12 + 36 + 26 + 12 + 8;
    ScratchDir dir_;
};

// Past 4 GB the file becomes RF64: "ds64" where the room was kept, every
// 32-bit size 0xFFFFFFFF. The odd audio is followed by its pad byte.
TEST_F(LargeWriteTest, AFilePastFourGigabytesBecomesRf64)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string path = dir_.Path("long.wav");
    const int64_t length = 5 * kGigabyte + 1;
    const int64_t audio = length - kHeader;
    WriteEndingAt(path, length, uint64_t(audio));
    ASSERT_EQ(std::filesystem::file_size(path), uint64_t(length + 1));
    const Bytes head = HeadOf(path);
    ASSERT_EQ(head.size(), size_t(kHeader));
    EXPECT_EQ(std::string(head.begin(), head.begin() + 4), "RF64");
    EXPECT_EQ(ReadLe32(head, 4), 0xFFFFFFFFu);
    EXPECT_EQ(std::string(head.begin() + 12, head.begin() + 16), "ds64");
    EXPECT_EQ(ReadLe32(head, 16), 28u);
    auto le64 = [&](size_t at) { return uint64_t(ReadLe32(head, at)) | uint64_t(ReadLe32(head, at + 4)) << 32; };
    EXPECT_EQ(le64(20), uint64_t(length + 1 - 8));
    EXPECT_EQ(le64(28), uint64_t(audio));
    EXPECT_EQ(le64(36), uint64_t(audio));
    EXPECT_EQ(ReadLe32(head, 44), 0u);
    const auto chunks = ListChunks(head);
    ASSERT_NE(FindChunk(chunks, "fact"), nullptr);
    EXPECT_EQ(ReadLe32(head, FindChunk(chunks, "fact")->payloadOffset), 0xFFFFFFFFu);
    EXPECT_EQ(ReadLe32(head, size_t(kHeader) - 4), 0xFFFFFFFFu);

    EXPECT_EQ(ProbedFrames(path), audio);
    EXPECT_EQ(FfmpegTail(path, kTail.size()), kTail);
    vek::RiffWaveFile reader;
    ASSERT_TRUE(reader.Open(path.c_str(), 1, 0));
    EXPECT_EQ(reader.DataSize(), audio) << "the pad byte is no audio";
    ASSERT_EQ(reader.Seek(audio - int64_t(kTail.size()), 3), audio - int64_t(kTail.size()));
    Bytes tail(20);
    tail.resize(size_t(reader.Read(tail.data(), 20)));
    EXPECT_EQ(tail, kTail);
}

// A file that stays within 4 GB stays plain RIFF; the room kept for "ds64"
// is a "JUNK" chunk that every reader steps over.
TEST_F(LargeWriteTest, AFileWithinFourGigabytesStaysRiff)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string small = dir_.Path("small.wav");
    WriteEndingAt(small, kHeader + 1000, 1000);
    const std::string edge = dir_.Path("edge.wav");
    const int64_t longest = 0xFFFFFFFFll + 8 - 1;
    WriteEndingAt(edge, longest, uint64_t(longest - kHeader));
    for (const auto& [path, length] : {std::pair{small, kHeader + 1000}, std::pair{edge, longest}}) {
        SCOPED_TRACE(path);
        const Bytes head = HeadOf(path);
        ASSERT_EQ(head.size(), size_t(kHeader));
        EXPECT_EQ(std::string(head.begin(), head.begin() + 4), "RIFF");
        EXPECT_EQ(ReadLe32(head, 4), uint32_t(length + (length & 1) - 8));
        EXPECT_EQ(std::string(head.begin() + 12, head.begin() + 16), "JUNK");
        EXPECT_EQ(ReadLe32(head, 16), 28u);
        EXPECT_EQ(ReadLe32(head, size_t(kHeader) - 4), uint32_t(length - kHeader));
        EXPECT_EQ(ProbedFrames(path), length - kHeader);
        EXPECT_EQ(FfmpegTail(path, kTail.size()), kTail);
        vek::RiffWaveFile reader;
        ASSERT_TRUE(reader.Open(path.c_str(), 1, 0));
        EXPECT_EQ(reader.DataSize(), length - kHeader);
        EXPECT_EQ(ReadTail(reader, kTail.size()), kTail);
    }
}

}  // namespace
