// RiffWaveFile writing: header layouts by format, chunk sizes and "fact"
// after Close, read back by this object, by an independent chunk lister and
// by ffprobe/ffmpeg; read/write opens that must leave existing files valid;
// failed writes and the 4 GB limit of plain RIFF files.
#include "containers/riffwavefile.h"

#include "container_fixtures.h"

#include "support/run_tool.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace {

// A written file: RIFF, an 18-byte "fmt ", "fact", then the "data" header.
constexpr size_t kWrittenHeader = 58;

using namespace containers_test;
using vek::WaveFormat;

WaveFormat RecordOf(const Bytes& fmtPayload)
{
    WaveFormat format;
    std::copy(fmtPayload.begin(), fmtPayload.end(), format.Bytes().begin());
    return format;
}

// The coefficient table ffmpeg writes for MS ADPCM (2036 samples a block).
const Bytes kMsAdpcmExtra = {0xf4, 0x07, 0x07, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00,
                             0xff, 0x00, 0x00, 0x00, 0x00, 0xc0, 0x00, 0x40, 0x00, 0xf0, 0x00,
                             0x00, 0x00, 0xcc, 0x01, 0x30, 0xff, 0x88, 0x01, 0x18, 0xff};
// Valid bits 16, speakers FL FR FC LFE BL BR, PCM sub-format.
const Bytes kFivePointOneExtra = {16,   0,    0x3F, 0,    0,    0,    0x01, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
// MPEG layer 3 record: id 1, flags 2, block size 417, 1 frame a block, delay 1393.
const Bytes kMp3Extra = {0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0xa1, 0x01, 0x01, 0x00, 0x71, 0x05};

// Real MPEG audio frames, so that ffmpeg copies them out unchanged.
Bytes Mp3Frames(int rate, int kbps)
{
    const vektest::ToolRun run = vektest::RunTool({"ffmpeg",
                                                   "-nostdin",
                                                   "-v",
                                                   "error",
                                                   "-f",
                                                   "lavfi",
                                                   "-i",
                                                   "sine=f=440:d=0.3:r=" + std::to_string(rate),
                                                   "-ac",
                                                   "2",
                                                   "-c:a",
                                                   "libmp3lame",
                                                   "-b:a",
                                                   std::to_string(kbps) + "k",
                                                   "-write_xing",
                                                   "0",
                                                   "-id3v2_version",
                                                   "0",
                                                   "-f",
                                                   "mp3",
                                                   "-"});
    return Bytes(run.out.begin(), run.out.end());
}

struct WriteCase {
    const char* name;
    WaveFormat format;
    std::function<Bytes()> audio;
    uint32_t factValue;
    int16_t broadcast;
    size_t fmtSize;
    bool fact;
    int mextFrameSize;  // -1: no "mext" chunk
    uint16_t probedTag;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

std::vector<WriteCase> WriteCases()
{
    auto ramp = [](size_t n) { return [n] { return Ramp(n, 3); }; };
    return {
        {"Pcm16StereoHas58ByteHeader", vek::MakePcmFormat(44100, 2, 16), ramp(1000), 250, 0, 18, true, -1, 1},
        {"Pcm8MonoOddDataGetsAPadByte", vek::MakePcmFormat(8000, 1, 8), ramp(1001), 1001, 0, 18, true, -1, 1},
        {"Pcm24StereoHas18ByteRecord", vek::MakePcmFormat(48000, 2, 24), ramp(600), 100, 0, 18, true, -1, 1},
        {"FloatKeepsFactZero", RecordOf(FmtPayload(3, 2, 44100, 352800, 8, 32, 0)), ramp(800), 0, 0, 18, true, -1, 3},
        {"ALawStoresFact1234", RecordOf(FmtPayload(6, 1, 8000, 8000, 1, 8, 0)), ramp(1234), 1234, 0, 18, true, -1, 6},
        {"MsAdpcmKeepsItsCoefficients", RecordOf(FmtPayload(2, 1, 22050, 11155, 1024, 4, 32, kMsAdpcmExtra)),
         ramp(2048), 4072, 0, 50, true, -1, 2},
        {"GsmKeepsItsSamplesPerBlock", RecordOf(FmtPayload(0x31, 1, 8000, 1625, 65, 0, 2, {0x40, 0x01})), ramp(650),
         3200, 0, 20, true, -1, 0x31},
        {"ExtensibleFivePointOne", RecordOf(FmtPayload(0xFFFE, 6, 48000, 576000, 12, 16, 22, kFivePointOneExtra)),
         ramp(1200), 100, 0, 40, true, -1, 1},
        {"Mp3WithBroadcastFlagGetsMext", RecordOf(FmtPayload(0x55, 2, 44100, 16000, 1, 0, 12, kMp3Extra)),
         [] { return Mp3Frames(44100, 128); }, 13824, 1, 30, true, 417, 0x55},
        {"Mp3At22050HzHalvesTheMextFrame", RecordOf(FmtPayload(0x55, 2, 22050, 8000, 1, 0, 12, kMp3Extra)),
         [] { return Mp3Frames(22050, 64); }, 6912, 1, 30, true, 208, 0x55},
        {"Mp3WithoutBroadcastFlagHasNoMext", RecordOf(FmtPayload(0x55, 2, 44100, 16000, 1, 0, 12, kMp3Extra)),
         [] { return Mp3Frames(44100, 128); }, 13824, 0, 30, true, -1, 0x55},
        {"PcmIgnoresTheBroadcastFlag", vek::MakePcmFormat(44100, 2, 16), ramp(400), 100, 1, 18, true, -1, 1},
    };
}

class WriteRoundTripTest : public ::testing::TestWithParam<WriteCase> {
protected:
    ScratchDir dir_;
};

TEST_P(WriteRoundTripTest, ClosedFileReadsBackEverywhere)
{
    const WriteCase& c = GetParam();
    const Bytes audio = c.audio();
    ASSERT_FALSE(audio.empty());
    const std::string path = dir_.Path("out.wav");

    vek::RiffWaveFile file;
    file.SetBroadcastMpeg(c.broadcast);
    ASSERT_TRUE(file.Open(path.c_str(), 3, 0));
    EXPECT_EQ(file.DataOffset(), 0);
    file.Format() = c.format;
    ASSERT_TRUE(file.WriteHeader());
    const size_t headerSize = 12 + 8 + c.fmtSize + (c.fact ? 12 : 0) + (c.mextFrameSize >= 0 ? 8 + 14 : 0) + 8;
    EXPECT_EQ(size_t(file.DataOffset()), headerSize);
    EXPECT_EQ(file.FactOffset() != 0, c.fact);
    // Three writes of uneven size.
    const size_t third = audio.size() / 3;
    size_t done = 0;
    for (size_t piece : {third, third + 1, audio.size() - 2 * third - 1}) {
        ASSERT_EQ(file.Write(audio.data() + done, int32_t(piece)), int32_t(piece));
        done += piece;
        EXPECT_EQ(size_t(file.DataSize()), done);
        EXPECT_EQ(size_t(file.Position()), done);
    }
    file.Close(c.factValue);
    EXPECT_EQ(file.Mode(), 0);
    EXPECT_EQ(file.FactOffset(), 0);
    EXPECT_EQ(file.BroadcastMpeg(), c.broadcast) << "close leaves the flag alone";

    // The bytes, walked independently.
    const Bytes image = ReadFileBytes(path);
    ASSERT_EQ(image.size(), headerSize + audio.size() + (audio.size() & 1));
    EXPECT_EQ(ReadLe32(image, 4), image.size() - 8);
    EXPECT_EQ(std::string(image.begin() + 8, image.begin() + 12), "WAVE");
    const auto chunks = ListChunks(image);
    std::vector<std::string> ids;
    for (const auto& chunk : chunks)
        ids.push_back(chunk.id);
    std::vector<std::string> expectedIds = {"fmt "};
    if (c.fact) expectedIds.push_back("fact");
    if (c.mextFrameSize >= 0) expectedIds.push_back("mext");
    expectedIds.push_back("data");
    ASSERT_EQ(ids, expectedIds);
    const ChunkView& fmt = chunks[0];
    ASSERT_EQ(fmt.size, c.fmtSize);
    EXPECT_TRUE(std::equal(image.begin() + long(fmt.payloadOffset), image.begin() + long(fmt.payloadOffset) + 16,
                           c.format.Bytes().begin()));
    if (c.fmtSize > 16) {
        EXPECT_EQ(ReadLe16(image, fmt.payloadOffset + 16), c.fmtSize - 18);
        EXPECT_TRUE(std::equal(image.begin() + long(fmt.payloadOffset) + 18,
                               image.begin() + long(fmt.payloadOffset + fmt.size), c.format.Bytes().begin() + 18));
    }
    if (const ChunkView* fact = FindChunk(chunks, "fact")) {
        ASSERT_EQ(fact->size, 4u);
        EXPECT_EQ(ReadLe32(image, fact->payloadOffset), c.factValue);
    }
    if (const ChunkView* mext = FindChunk(chunks, "mext")) {
        ASSERT_EQ(mext->size, 14u);
        EXPECT_EQ(ReadLe16(image, mext->payloadOffset), 0x000F);
        EXPECT_EQ(ReadLe16(image, mext->payloadOffset + 2), c.mextFrameSize);
        for (size_t i = 4; i < 14; ++i)
            EXPECT_EQ(image[mext->payloadOffset + i], 0);
    }
    const ChunkView* data = FindChunk(chunks, "data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->size, audio.size());
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), image.begin() + long(data->payloadOffset)));
    if (audio.size() & 1) {
        EXPECT_EQ(image.back(), 0) << "pad byte";
    }

    // This object reads it back.
    vek::RiffWaveFile reader;
    ASSERT_TRUE(reader.Open(path.c_str(), 1, 0));
    EXPECT_EQ(reader.Format().FormatTag(), c.format.FormatTag());
    EXPECT_EQ(reader.Format().SampleRate(), c.format.SampleRate());
    EXPECT_EQ(reader.Format().Channels(), c.format.Channels());
    EXPECT_EQ(reader.Format().StoredExtraSize(), c.fmtSize > 18 ? c.fmtSize - 18 : 0);
    EXPECT_EQ(size_t(reader.DataSize()), audio.size());
    EXPECT_EQ(size_t(reader.DataOffset()), headerSize);
    reader.Close(0);

    // And so does ffmpeg.
    const auto probe = Probe(path);
    ASSERT_TRUE(probe.has_value());
    EXPECT_EQ(probe->codecTag, c.probedTag);
    EXPECT_EQ(probe->sampleRate, c.format.SampleRate());
    EXPECT_EQ(probe->channels, c.format.Channels());
    const auto stored = ExtractStoredAudio(path);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(*stored == audio) << "ffmpeg copied " << stored->size() << " of " << audio.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Formats, WriteRoundTripTest, ::testing::ValuesIn(WriteCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class RiffWriteTest : public ::testing::Test {
protected:
    ScratchDir dir_;
};

TEST_F(RiffWriteTest, WritesNeedACreatedFileWithItsHeader)
{
    const std::string path = dir_.Path("rules.wav");
    const Bytes audio = Ramp(16);
    vek::RiffWaveFile file;
    EXPECT_EQ(file.Write(audio.data(), 16), 0) << "closed";
    EXPECT_FALSE(file.WriteHeader());
    ASSERT_TRUE(file.Open(path.c_str(), 3, 0));
    EXPECT_EQ(file.Write(audio.data(), 16), 0) << "no data chunk open yet";
    EXPECT_EQ(file.Seek(0, 3), 0);
    EXPECT_FALSE(file.WriteHeader()) << "a record with format tag 0 describes nothing";
    file.Format() = vek::MakePcmFormat(8000, 1, 8);
    ASSERT_TRUE(file.WriteHeader());
    EXPECT_FALSE(file.WriteHeader()) << "the header is written once";
    EXPECT_EQ(file.Write(audio.data(), -1), 0);
    EXPECT_EQ(file.Write(nullptr, 4), 0);
    EXPECT_EQ(file.Write(audio.data(), 16), 16);
    file.Close(0);
    EXPECT_EQ(ReadFileBytes(path).size(), kWrittenHeader + 16u);

    ASSERT_TRUE(file.Open(path.c_str(), 1, 0));
    EXPECT_EQ(file.Write(audio.data(), 4), 0) << "read-only";
    EXPECT_FALSE(file.WriteHeader());
    file.Close(99);
    EXPECT_EQ(ReadFileBytes(path).size(), kWrittenHeader + 16u);
}

// Read/write opens overwrite audio in place; the existing chunks, their
// sizes and what follows "data" stay as they were.
TEST_F(RiffWriteTest, ReadWriteOpenKeepsTheFileLayout)
{
    const Bytes list = Image().Raw("INFO").Chunk("INAM", Bytes{'t', 'i', 't', 'l', 'e', 0}).bytes;
    const Bytes original = Image::Riff()
                               .Chunk("fmt ", FmtPayload(1, 1, 8000, 16000, 2, 16))
                               .Chunk("data", Ramp(20))
                               .Chunk("LIST", list)
                               .FixRiffSize()
                               .bytes;
    const std::string path = dir_.Path("edit.wav");
    WriteFileBytes(path, original);

    vek::RiffWaveFile file;
    ASSERT_TRUE(file.Open(path.c_str(), 2, 0));
    EXPECT_EQ(file.DataSize(), 20);
    ASSERT_EQ(file.Seek(4, 3), 4);
    const Bytes patch(8, 0xEE);
    EXPECT_EQ(file.Write(patch.data(), 8), 8);
    EXPECT_EQ(file.Position(), 12);
    ASSERT_EQ(file.Seek(16, 3), 16);
    const Bytes tail(10, 0xDD);
    EXPECT_EQ(file.Write(tail.data(), 10), 4) << "cut at the end of the data chunk";
    EXPECT_EQ(file.Write(tail.data(), 10), 0);
    EXPECT_EQ(file.DataSize(), 20);
    ASSERT_EQ(file.Seek(0, 3), 0);
    Bytes head(4);
    EXPECT_EQ(file.Read(head.data(), 4), 4);
    EXPECT_EQ(head, Ramp(4));
    file.Close(1234);

    Bytes expected = original;
    std::fill(expected.begin() + 44 + 4, expected.begin() + 44 + 12, 0xEE);
    std::fill(expected.begin() + 44 + 16, expected.begin() + 44 + 20, 0xDD);
    EXPECT_EQ(ReadFileBytes(path), expected);
}

// Runs `body` in a child process whose files may not grow past `limit`
// bytes (a full disk, as far as the writer can tell). Returns its exit code.
int WithFileSizeLimit(rlim_t limit, const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(100);
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RiffWriteTest, CloseAfterFailedWritesLeavesAValidFileOfWhatLanded)
{
    struct Case {
        rlim_t limit;
        std::vector<int32_t> writes;
    };
    // Small writes fail only when the buffer goes out at Close; a write
    // larger than the buffer fails on the way. Odd limits leave odd audio
    // with no room for the pad byte.
    const Case cases[] = {{6000, {4000, 4000, 4000}}, {6001, {4000, 4000, 4000}}, {50001, {100000}}};
    const Bytes audio = Ramp(100000, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        const std::string path = dir_.Path("full-" + std::to_string(c.limit) + ".wav");
        const int outcome = WithFileSizeLimit(c.limit, [&] {
            vek::RiffWaveFile file;
            if (!file.Open(path.c_str(), 3, 0)) return 1;
            file.Format() = vek::MakePcmFormat(8000, 1, 8);
            if (!file.WriteHeader()) return 2;
            size_t done = 0;
            for (int32_t piece : c.writes) {
                const int32_t written = file.Write(audio.data() + done, piece);
                if (written < 0 || written > piece) return 3;
                done += size_t(written);
            }
            file.Close(0);
            return 0;
        });
        ASSERT_EQ(outcome, 0);
        const Bytes image = ReadFileBytes(path);
        ASSERT_EQ(image.size(), c.limit);
        EXPECT_EQ(ReadLe32(image, 4), image.size() - 8);
        EXPECT_EQ(ReadLe32(image, kWrittenHeader - 4), image.size() - kWrittenHeader);
        EXPECT_TRUE(std::equal(image.begin() + kWrittenHeader, image.end(), audio.begin()));
        vek::RiffWaveFile reader;
        ASSERT_TRUE(reader.Open(path.c_str(), 1, 0));
        EXPECT_EQ(size_t(reader.DataSize()), c.limit - kWrittenHeader);
        const auto stored = ExtractStoredAudio(path);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->size(), c.limit - kWrittenHeader);
    }
}

TEST_F(RiffWriteTest, WritesPastFourGigabytesAreRefusedWhole)
{
    const std::string path = dir_.Path("limit.wav");
    // The "RIFF" size (file length - 8) is 32 bits; one byte stays free for a pad.
    constexpr int64_t kLastAudioEnd = 0xFFFFFFFFll + 8 - 1;
    {
        vek::RiffWaveFile file;
        ASSERT_TRUE(file.Open(path.c_str(), 3, 0));
        file.Format() = vek::MakePcmFormat(8000, 1, 8);
        ASSERT_TRUE(file.WriteHeader());
        const int64_t skip = kLastAudioEnd - int64_t(kWrittenHeader) - 10;
        ASSERT_EQ(file.Seek(skip, 3), skip);  // leaves a hole: the file stays sparse
        const Bytes audio = Ramp(11);
        EXPECT_EQ(file.Write(audio.data(), 11), 0) << "would end past the limit";
        EXPECT_EQ(file.Write(audio.data(), 10), 10);
        EXPECT_EQ(file.Write(audio.data(), 1), 0);
        EXPECT_EQ(file.DataSize(), kLastAudioEnd - kWrittenHeader);
        file.Close(0);
    }
    EXPECT_EQ(std::filesystem::file_size(path), uint64_t(kLastAudioEnd));
    Bytes header(kWrittenHeader);
    {
        FILE* in = fopen(path.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        ASSERT_EQ(fread(header.data(), 1, kWrittenHeader, in), kWrittenHeader);
        fclose(in);
    }
    EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "RIFF");
    EXPECT_EQ(ReadLe32(header, 4), uint32_t(kLastAudioEnd - 8));
    EXPECT_EQ(ReadLe32(header, kWrittenHeader - 4), uint32_t(kLastAudioEnd - kWrittenHeader));
    vek::RiffWaveFile reader;
    ASSERT_TRUE(reader.Open(path.c_str(), 1, 0));
    EXPECT_EQ(reader.DataSize(), kLastAudioEnd - kWrittenHeader);
    ASSERT_EQ(reader.Seek(-10, 2), -10);
    Bytes tail(10);
    EXPECT_EQ(reader.Read(tail.data(), 20), 10);
    EXPECT_EQ(tail, Ramp(10));
}

}  // namespace
