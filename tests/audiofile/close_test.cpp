// Closing and finalising: the drain and the header completion of created
// files (RIFF sizes, the MP3 info frame), files that fill up before they are
// complete, and the closed state every close returns to.
#include "media.h"
#include "probe.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

using namespace audiotest;

namespace {

constexpr HRESULT kFileAccessError = HRESULT(0x80040303);

uint32_t Le(const std::vector<uint8_t>& bytes, size_t at, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value |= uint32_t(bytes.at(at + size_t(i))) << (8 * i);
    return value;
}

uint32_t Be32(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint32_t(bytes.at(at)) << 24 | uint32_t(bytes.at(at + 1)) << 16 | uint32_t(bytes.at(at + 2)) << 8 |
           bytes.at(at + 3);
}

LONG StatusOf(IRorizIzud3* audio)
{
    LONG status = -1;
    audio->get_Status(&status);
    return status;
}

// What happened to each call of a copy; no test assertions, so that it can
// run in a child process too.
struct CopyLog {
    HRESULT created = E_FAIL;
    std::vector<HRESULT> writes;
    HRESULT closed = E_FAIL;
    LONG statusAfterClose = -1;
};

CopyLog CopyInto(vek::RorizIzud3* writer, const std::string& source, const std::string& out, bool close = true)
{
    CopyLog log;
    vekcom::ComPtr<vek::RorizIzud3> reader;
    if (FAILED(vekcom::CreateObject(reader)) || reader->OpenFile(Name(source).Get()) != S_OK) return log;
    log.created = writer->CreateFile(Name(out).Get(), 1000);
    if (log.created != S_OK) return log;
    for (int guard = 0; guard < 1000; ++guard) {
        SAFEARRAY* block = nullptr;
        if (reader->ReadFileSample(22050, &block) != S_OK || !block) break;
        log.writes.push_back(writer->WriteFile(block));
        SafeArrayDestroy(block);
    }
    if (close) {
        log.closed = writer->CloseFile();
        log.statusAfterClose = StatusOf(writer);
    }
    return log;
}

// Runs body in a child process whose files may not grow past `limit` bytes
// (and which is told of that by failing writes, not by a signal); the
// child's exit status.
int WithFileSizeLimit(rlim_t limit, int (*body)(const std::string&), const std::string& out)
{
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit bound{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &bound) != 0) _exit(100);
        _exit(body(out));
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// The child's verdict on a copy that hits the limit: 0 when the failing
// writes (or the drain at close) said ErrorCode 3, every other call
// succeeded and the object ended closed.
int CheckFailedCopy(const CopyLog& log)
{
    if (log.created != S_OK) return 1;
    bool failed = false;
    for (HRESULT hr : log.writes) {
        if (hr == kFileAccessError)
            failed = true;
        else if (hr != S_OK)
            return 2;
    }
    if (log.closed == kFileAccessError)
        failed = true;
    else if (log.closed != S_OK)
        return 3;
    if (!failed) return 4;
    if (log.statusAfterClose != 0) return 5;
    return 0;
}

int CopyPcmWave(const std::string& out)
{
    vekcom::ComPtr<vek::RorizIzud3> writer;
    if (FAILED(vekcom::CreateObject(writer)) || writer->SetFormatPCM(44100, 2, 16, 0) != S_OK) return 10;
    return CheckFailedCopy(CopyInto(writer.Get(), SweepWave(), out));
}

int CopyMp3(const std::string& out)
{
    vekcom::ComPtr<vek::RorizIzud3> writer;
    if (FAILED(vekcom::CreateObject(writer)) || writer->SetFormatMP3(44100, 128, 2) != S_OK) return 10;
    return CheckFailedCopy(CopyInto(writer.Get(), SweepWave(), out));
}

class CloseTest : public ::testing::Test {
protected:
    void SetUp() override { audio = NewAudioFile(); }
    std::string Out(const std::string& name) { return Scratch() + "/close-" + name; }
    vekcom::ComPtr<vek::RorizIzud3> audio;
};

// The info frame lame reserved at the start of the stream is written after
// the close: before it the frame carries no totals, after it the frame
// count and byte count of the whole stream, and a decoder then gives back
// exactly the sample frames that went in.
TEST_F(CloseTest, Mp3InfoFrameIsWrittenAfterTheClose)
{
    ASSERT_EQ(audio->SetFormatMP3(44100, 128, 2), S_OK);
    const std::string out = Out("info.mp3");
    const CopyLog log = CopyInto(audio.Get(), SweepWave(), out, false);
    ASSERT_EQ(log.created, S_OK);
    // The "Info" tag sits after the 4-byte header and 32 bytes of side
    // information (MPEG-1 stereo).
    const std::vector<uint8_t> before = ReadFileBytes(out);
    ASSERT_GT(before.size(), 200u);
    const std::string tagBefore(before.begin() + 36, before.begin() + 40);
    EXPECT_NE(tagBefore, "Info");
    // The converter is asked for the info frame at the close, with the
    // file's name.
    auto infoFrameRequest = [&] {
        Var value;
        vek::Bstr name(SysAllocString(u"WriteMpeg3VbrHeader"));
        audio->WriteConverter()->GetParam(name.Get(), &value.v);
        return value.v.vt == VT_BSTR ? std::u16string(value.v.bstrVal, SysStringLen(value.v.bstrVal)) : u"";
    };
    EXPECT_EQ(infoFrameRequest(), u"");
    ASSERT_EQ(audio->CloseFile(), S_OK);
    EXPECT_EQ(infoFrameRequest(), std::u16string(out.begin(), out.end()));

    const std::vector<uint8_t> after = ReadFileBytes(out);
    ASSERT_GT(after.size(), before.size());  // the drained frames
    EXPECT_EQ(std::string(after.begin() + 36, after.begin() + 40), "Info");
    const uint32_t flags = Be32(after, 40);
    ASSERT_EQ(flags & 3, 3u);  // frame and byte counts present
    const int64_t frames = ProbeNumber(Ffprobe(out), "nb_read_packets");
    EXPECT_EQ(int64_t(Be32(after, 44)), frames);
    EXPECT_EQ(Be32(after, 48), after.size());
    // Everything but the first frame is what was written before the close.
    EXPECT_TRUE(std::equal(before.begin() + 417, before.end(), after.begin() + 417));
    EXPECT_EQ(FfmpegPcm16(out).size(), 88200u * 4);

    // Closing again changes nothing.
    EXPECT_EQ(audio->CloseFile(), S_OK);
    EXPECT_EQ(ReadFileBytes(out), after);
}

// A file opened for reading is left exactly as it was, and every close
// returns the object to the closed state.
TEST_F(CloseTest, ClosingAReadFileWritesNothingAndResets)
{
    const std::string copy = WriteFileBytes("read-only.wav", ReadFileBytes(MsAdpcm()));
    const std::vector<uint8_t> before = ReadFileBytes(copy);
    for (LONG mode : {1, 2}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(audio->put_FileReadMode(mode), S_OK);
        ASSERT_EQ(audio->OpenFile(Name(copy).Get()), S_OK);
        SAFEARRAY* array = nullptr;
        ASSERT_EQ(audio->ReadFileSample(1000, &array), S_OK);
        SafeArrayDestroy(array);
        EXPECT_EQ(audio->CloseFile(), S_OK);
        EXPECT_EQ(audio->CloseFile(), S_OK);
        EXPECT_EQ(ReadFileBytes(copy), before);

        EXPECT_EQ(StatusOf(audio.Get()), 0);
        vekcom::ComPtr<IAudioInfo> info;
        ASSERT_EQ(audio->get_AudioInfo(info.Put()), S_OK);
        LONG rate = -1;
        info->get_SampleRate(&rate);
        EXPECT_EQ(rate, 0);
        Var samples;
        info->get_Samples(&samples.v);
        EXPECT_EQ(Quantity(samples.v), 0);
        BSTR text = nullptr;
        info->get_FormatString(&text);
        EXPECT_EQ(SysStringLen(text), 0u);
        SysFreeString(text);
        ASSERT_EQ(audio->ReadFile(100, &array), S_OK);
        EXPECT_EQ(Take(array).size(), 0u);
    }
}

// Releasing an object that is still writing finishes the file as a close
// would.
TEST_F(CloseTest, ReleasingAWritingObjectFinishesTheFile)
{
    const std::string out = Out("released.wav");
    {
        auto writer = NewAudioFile();
        ASSERT_EQ(writer->SetFormatIMAADPCM(22050, 1, 2), S_OK);
        const CopyLog log = CopyInto(writer.Get(), SweepWave(), out, false);
        ASSERT_EQ(log.created, S_OK);
        EXPECT_EQ(StatusOf(writer.Get()), 3);
    }
    const std::vector<uint8_t> file = ReadFileBytes(out);
    ASSERT_GT(file.size(), 60u);
    EXPECT_EQ(Le(file, 4, 4), file.size() - 8);
    const RiffLayout layout = ReadRiffLayout(file);
    EXPECT_EQ(layout.dataOffset + layout.dataSize + (layout.dataSize & 1), file.size());
    const auto probe = Ffprobe(out);
    EXPECT_EQ(probe.count("codec_name") ? probe.at("codec_name") : "", "adpcm_ima_wav");
    EXPECT_NEAR(double(FfmpegPcm16(out).size() / 2), 44100.0, 1017.0);
}

// A created file that got no audio still gets the header of its format.
TEST_F(CloseTest, AFileWithoutAudioIsAnEmptyWave)
{
    ASSERT_EQ(audio->SetFormatPCM(8000, 1, 16, 0), S_OK);
    const std::string out = Out("empty.wav");
    ASSERT_EQ(audio->CreateFile(Name(out).Get(), 1000), S_OK);
    ASSERT_EQ(audio->CloseFile(), S_OK);
    const std::vector<uint8_t> file = ReadFileBytes(out);
    ASSERT_EQ(file.size(), 58u);
    EXPECT_EQ(Le(file, 4, 4), 50u);
    EXPECT_EQ(ReadRiffLayout(file).dataSize, 0u);
    auto reader = NewAudioFile();
    ASSERT_EQ(reader->OpenFile(Name(out).Get()), S_OK);
    EXPECT_EQ(reader->Stream().SampleRate, 8000);
    EXPECT_EQ(reader->Stream().Samples, 0);
}

// A file that cannot grow any more: the write that fails says so with
// ErrorCode 3, and the close still leaves a valid file of what reached the
// disk.
TEST_F(CloseTest, AWriteErrorIsReportedAndTheFileStaysValid)
{
    ASSERT_EQ(FileSize(SweepWave()), 352844);  // made here, not under the child's limit
    const std::string wave = Out("limited.wav");
    ASSERT_EQ(WithFileSizeLimit(100000, CopyPcmWave, wave), 0);
    const std::vector<uint8_t> file = ReadFileBytes(wave);
    ASSERT_GT(file.size(), 58u);
    ASSERT_LE(file.size(), 100000u);
    EXPECT_EQ(Le(file, 4, 4), file.size() - 8);
    const RiffLayout layout = ReadRiffLayout(file);
    EXPECT_EQ(layout.dataOffset, 58u);
    EXPECT_EQ(layout.dataOffset + layout.dataSize + (layout.dataSize & 1), file.size());
    // The fact value counts the frames that reached the disk.
    EXPECT_EQ(Le(file, 46, 4), layout.dataSize / 4);
    const std::vector<uint8_t> source = WaveAudio(SweepWave());
    EXPECT_TRUE(std::equal(file.begin() + 58, file.begin() + 58 + layout.dataSize, source.begin()));
    auto reader = NewAudioFile();
    ASSERT_EQ(reader->OpenFile(Name(wave).Get()), S_OK);
    EXPECT_EQ(reader->Stream().Samples, int64_t(layout.dataSize / 4));
    EXPECT_EQ(ProbeNumber(Ffprobe(wave), "sample_rate"), 44100);

    const std::string mp3 = Out("limited.mp3");
    ASSERT_EQ(WithFileSizeLimit(20000, CopyMp3, mp3), 0);
    EXPECT_LE(FileSize(mp3), 20000);
    EXPECT_GT(FileSize(mp3), 10000);
    const auto probe = Ffprobe(mp3);
    EXPECT_EQ(probe.count("codec_name") ? probe.at("codec_name") : "", "mp3");
    EXPECT_GT(FfmpegPcm16(mp3).size(), 44100u * 4 / 2);
}

}  // namespace
