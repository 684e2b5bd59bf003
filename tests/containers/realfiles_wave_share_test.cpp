// Who else may write a WAVE file that RiffWaveFile holds: nobody while it
// writes the file, nobody while it reads it with share flags 0, as for the
// plain files; in this process and from another one. Also the share mode of
// a form that walks its chunks on the multimedia layer (as QCP does), whose
// open closes its handle for the walk and opens it again.
#include "containers/riff_chunks.h"
#include "containers/riffwavefile.h"

#include "container_fixtures.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace containers_test;
using OpenResult = vek::RiffFormFile::OpenResult;

const Bytes kPcmFmt = FmtPayload(1, 1, 8000, 16000, 2, 16);

Bytes SmallWave() { return Image::Riff().Chunk("fmt ", kPcmFmt).Chunk("data", Ramp(40)).FixRiffSize().bytes; }

// Creates `path` and writes a header and `audio` bytes of 0x55.
bool WriteWave(vek::RiffWaveFile& file, const std::string& path, int32_t audio)
{
    if (!file.Open(path.c_str(), vek::openmode::Create, 0)) return false;
    file.Format() = vek::MakePcmFormat(8000, 1, 16);
    const Bytes bytes(size_t(audio), 0x55);
    return file.WriteHeader() && file.Write(bytes.data(), audio) == audio;
}

TEST(WaveShare, AFileBeingWrittenTakesNoOtherWriter)
{
    ScratchDir dir;
    const std::string path = dir.Path("out.wav");
    vek::RiffWaveFile first;
    ASSERT_TRUE(WriteWave(first, path, 400));
    vek::RiffWaveFile second;
    EXPECT_EQ(second.TryOpen(path.c_str(), vek::openmode::Create, 0), OpenResult::NotOpened);
    EXPECT_EQ(second.TryOpen(path.c_str(), vek::openmode::ReadWrite, 0x40), OpenResult::NotOpened);
    EXPECT_FALSE(FileHandleProbe(path, GENERIC_WRITE).opened);
    EXPECT_TRUE(FileHandleProbe(path, GENERIC_READ).opened) << "others may watch it grow";
    first.Close(200);
    // The first writer's file is whole.
    ASSERT_TRUE(second.Open(path.c_str(), vek::openmode::Read, 0));
    EXPECT_EQ(second.DataSize(), 400);
    second.Close(0);
    EXPECT_TRUE(WriteWave(second, path, 10)) << "a closed file may be written again";
}

TEST(WaveShare, AFileBeingReadIsOverwrittenOnlyWhenTheShareFlagsAllowIt)
{
    ScratchDir dir;
    const std::string path = dir.Path("in.wav");
    ASSERT_TRUE(WriteFileBytes(path, SmallWave()));
    struct Case {
        uint32_t share;
        bool othersWrite;
    };
    const Case cases[] = {{0, false}, {0x10, true}, {0x40, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.share);
        vek::RiffWaveFile reader;
        ASSERT_TRUE(reader.Open(path.c_str(), vek::openmode::Read, c.share));
        vek::RiffWaveFile writer;
        EXPECT_EQ(writer.Open(path.c_str(), vek::openmode::Create, 0), c.othersWrite);
        writer.Close(0);
        reader.Close(0);
        if (!c.othersWrite) EXPECT_EQ(ReadFileBytes(path), SmallWave());
        ASSERT_TRUE(WriteFileBytes(path, SmallWave()));
    }
    // A reader that writes too shuts out every other writer.
    vek::RiffWaveFile editor;
    ASSERT_TRUE(editor.Open(path.c_str(), vek::openmode::ReadWrite, 0));
    EXPECT_FALSE(FileHandleProbe(path, GENERIC_WRITE).opened);
    vek::RiffWaveFile writer;
    EXPECT_FALSE(writer.Open(path.c_str(), vek::openmode::Create, 0));
}

// Two conversions into one file, each in a process of its own.
TEST(WaveShare, AnotherProcessCannotWriteTheSameFile)
{
    ScratchDir dir;
    const std::string path = dir.Path("shared.wav");
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        vek::RiffWaveFile file;
        const char opened = WriteWave(file, path, 1000) ? 1 : 0;
        char go = 0;
        const bool synced = write(ready[1], &opened, 1) == 1 && read(done[0], &go, 1) == 1;
        file.Close(500);
        _exit(synced && opened ? 0 : 1);
    }
    char opened = 0;
    ASSERT_EQ(read(ready[0], &opened, 1), 1);
    ASSERT_EQ(opened, 1);
    vek::RiffWaveFile file;
    EXPECT_EQ(file.TryOpen(path.c_str(), vek::openmode::Create, 0), OpenResult::NotOpened);
    EXPECT_EQ(file.TryOpen(path.c_str(), vek::openmode::Read, 0), OpenResult::NotOpened)
        << "share flags 0 refuse a file someone writes";
    const char go = 1;
    ASSERT_EQ(write(done[1], &go, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        close(fd);
    ASSERT_TRUE(file.Open(path.c_str(), vek::openmode::Read, 0));
    EXPECT_EQ(file.DataSize(), 1000) << "the other process's file is whole";
}

// A form that walks on the multimedia layer, as QCP does: the "WAVE" form
// read with the layer's chunk calls.
class MmioWalkedForm : public vek::RiffFormFile {
public:
    MmioWalkedForm() : RiffFormFile(vek::kFormWave) {}
    ~MmioWalkedForm() override { CloseHandleAndReset(); }

private:
    bool ParseChunks(HMMIO file, int32_t, ChunkLayout& layout) override
    {
        if (!vek::DescendIntoForm(file, vek::kFormWave, layout.riff)) return false;
        bool found = false;
        vek::WalkSubChunks(file, layout.riff, [&](const MMCKINFO& chunk) {
            if (chunk.ckid != vek::kChunkFmt) return true;
            const auto format = vek::ParseFmtChunk(vek::ReadChunkPayload(file, chunk, vek::kFmtPayloadLimit));
            if (format) format_ = *format;
            found = found || format.has_value();
            return true;
        });
        return found;
    }
    bool AcceptsMode(vek::OpenMode mode) const override { return mode != vek::openmode::Create; }
    void CloseForReopen() override { CloseHandleAndReset(); }
};

TEST(WaveShare, AMultimediaLayerWalkKeepsTheShareMode)
{
    ScratchDir dir;
    const std::string path = dir.Path("walked.wav");
    ASSERT_TRUE(WriteFileBytes(path, SmallWave()));
    struct Case {
        uint32_t share;
        bool othersRead;
        bool othersWrite;
    };
    const Case cases[] = {{0, true, false}, {0x10, false, true}, {0x40, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.share);
        MmioWalkedForm form;
        ASSERT_EQ(form.TryOpen(path.c_str(), vek::openmode::Read, c.share), OpenResult::Opened);
        EXPECT_EQ(form.Format().SampleRate(), 8000u);
        EXPECT_EQ(form.DataOffset(), 44);
        EXPECT_EQ(form.DataSize(), 40);
        Bytes audio(50);
        EXPECT_EQ(form.Read(audio.data(), 50), 40);
        audio.resize(40);
        EXPECT_EQ(audio, Ramp(40));
        EXPECT_EQ(FileHandleProbe(path, GENERIC_READ).opened, c.othersRead);
        EXPECT_EQ(FileHandleProbe(path, GENERIC_WRITE).opened, c.othersWrite);
    }
    // Without a "fmt " the walk fails: the layout is wrong, the file was had.
    ASSERT_TRUE(WriteFileBytes(path, Image::Riff().Chunk("data", Ramp(4)).FixRiffSize().bytes));
    MmioWalkedForm form;
    EXPECT_EQ(form.TryOpen(path.c_str(), vek::openmode::Read, 0x10), OpenResult::WrongLayout);
    EXPECT_EQ(form.Handle(), nullptr);
    EXPECT_TRUE(FileHandleProbe(path, GENERIC_WRITE).opened);
}

}  // namespace
