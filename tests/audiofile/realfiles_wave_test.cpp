// The audio file object on WAVE files that other writers leave: a recording
// stopped before its sizes were set, files of more than 2 GB (plain RIFF and
// RF64, grown sparse from files ffmpeg made); two objects writing one WAVE
// file, or one writing the file another reads; and the RiffLargeFileMode
// parameter, which keeps room in a written header for "ds64".
#include "media.h"
#include "probe.h"
#include "support/media_tools.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

using namespace audiotest;

namespace {

using Bytes = std::vector<uint8_t>;

void StoreLe(Bytes& image, size_t at, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        image.at(at + size_t(i)) = uint8_t(value >> (8 * i));
}

// A copy of `source` under `name`, which a test may change or hold open.
std::string CopyOf(const std::string& source, const std::string& name)
{
    const std::string path = Scratch() + "/realwave-" + name;
    std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
    return path;
}

// The stored bytes ReadFile hands out, without the 18-byte head.
Bytes StoredBytes(vek::RorizIzud3* audio, LONG size)
{
    SAFEARRAY* array = nullptr;
    EXPECT_EQ(audio->ReadFile(size, &array), S_OK);
    const Bytes bytes = Take(array);
    return Slice(bytes, 18, bytes.size());
}

// Copies the whole of `reader`'s stream into `writer`, which has created its file.
void CopyStream(vek::RorizIzud3* reader, vek::RorizIzud3* writer)
{
    for (int guard = 0; guard < 1000; ++guard) {
        SAFEARRAY* block = nullptr;
        if (reader->ReadFileSample(22050, &block) != S_OK || !block) break;
        EXPECT_EQ(writer->WriteFile(block), S_OK);
        SafeArrayDestroy(block);
    }
}

TEST(RealWave, ARecordingStoppedBeforeItsSizesReadsInFull)
{
    Bytes image = ReadFileBytes(Pcm16Stereo());
    const RiffLayout layout = ReadRiffLayout(image);
    ASSERT_EQ(layout.dataOffset + layout.dataSize, image.size());
    StoreLe(image, 4, 0, 4);
    StoreLe(image, layout.dataOffset - 4, 0, 4);
    const std::string path = WriteFileBytes("realwave-stopped.wav", image);
    const Bytes decoded = FfmpegPcm16(path);
    ASSERT_EQ(decoded.size(), 176400u) << "ffmpeg reads the whole recording";

    auto audio = NewAudioFile();
    ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
    EXPECT_EQ(audio->Stream().Samples, 44100);
    EXPECT_EQ(audio->Stream().Duration, 1000);
    EXPECT_TRUE(ReadAllPcm(audio.Get(), 4410) == decoded);
}

// Sparse files of hours of audio: the description counts every frame, and
// a seek from the end reads the file's last bytes.
TEST(RealWave, FilesPastTwoGigabytesOpenSeekAndRead)
{
    struct Case {
        const char* name;
        std::string made;
        int64_t length;
    };
    const int64_t gigabyte = int64_t(1) << 30;
    const Case cases[] = {
        {"riff", Pcm16Stereo(), 7 * gigabyte / 2},
        {"rf64", Generated("rf64.wav", 44100, 2, 0.2, "-c:a pcm_s16le -rf64 always"), 5 * gigabyte},
    };
    const Bytes tail = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes header = ReadFileBytes(c.made);
        const RiffLayout layout = ReadRiffLayout(header);
        ASSERT_GT(layout.dataOffset, 0u);
        header.resize(layout.dataOffset);
        const int64_t audioBytes = c.length - int64_t(layout.dataOffset);
        if (std::string(header.begin(), header.begin() + 4) == "RIFF") {
            StoreLe(header, 4, uint64_t(c.length - 8), 4);
            StoreLe(header, layout.dataOffset - 4, uint64_t(audioBytes), 4);
        } else {
            // "ds64": RIFF size, data size, sample count.
            StoreLe(header, 20, uint64_t(c.length - 8), 8);
            StoreLe(header, 28, uint64_t(audioBytes), 8);
            StoreLe(header, 36, uint64_t(audioBytes / 4), 8);
        }
        const std::string path = WriteFileBytes(std::string("realwave-") + c.name + "-long.wav", header);
        ASSERT_EQ(truncate(path.c_str(), off_t(c.length - int64_t(tail.size()))), 0);
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(write(fd, tail.data(), tail.size()), ssize_t(tail.size()));
        close(fd);
        // The header's count only: counting packets would read gigabytes.
        const vektest::StreamProbe probe = vektest::ProbeStream(path, {.streamEntries = "duration_ts"});
        ASSERT_EQ(vektest::FieldNumber(probe.stream, "duration_ts"), audioBytes / 4);

        auto audio = NewAudioFile();
        ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
        EXPECT_EQ(audio->Stream().Samples, audioBytes / 4);
        EXPECT_EQ(audio->Stream().Size, audioBytes);
        EXPECT_EQ(audio->Stream().Duration, audioBytes / 4 * 1000 / 44100);
        Var current;
        ASSERT_EQ(audio->SeekFile(I8(-16), 2, &current.v), S_OK);
        EXPECT_EQ(Quantity(current.v), audioBytes - 16);
        EXPECT_EQ(StoredBytes(audio.Get(), 64), tail);
        EXPECT_EQ(audio->CloseFile(), S_OK);
        std::filesystem::remove(path);
    }
}

// Two conversions into one WAVE file: the second is refused while the
// first writes, and the first's file comes out whole.
TEST(RealWave, TwoConversionsIntoOneFileDoNotMix)
{
    const std::string out = Scratch() + "/realwave-shared.wav";
    auto reader = NewAudioFile();
    ASSERT_EQ(reader->OpenFile(Name(Pcm16Stereo()).Get()), S_OK);
    auto first = NewAudioFile();
    ASSERT_EQ(first->CreateFile(Name(out).Get(), 1000), S_OK);
    auto second = NewAudioFile();
    EXPECT_TRUE(FAILED(second->CreateFile(Name(out).Get(), 1000)));
    CopyStream(reader.Get(), first.Get());
    ASSERT_EQ(first->CloseFile(), S_OK);
    EXPECT_EQ(WaveAudio(out), WaveAudio(Pcm16Stereo()));
    EXPECT_EQ(ProbeNumber(Ffprobe(out), "duration_ts"), 44100);
}

// A conversion may not write over the WAVE file another object reads
// (with FileShareMode 0, the default).
TEST(RealWave, AFileBeingReadIsNotOverwritten)
{
    const std::string path = CopyOf(Pcm16Stereo(), "being-read.wav");
    const Bytes before = ReadFileBytes(path);
    auto reader = NewAudioFile();
    ASSERT_EQ(reader->OpenFile(Name(path).Get()), S_OK);
    auto writer = NewAudioFile();
    EXPECT_TRUE(FAILED(writer->CreateFile(Name(path).Get(), 1000)));
    EXPECT_EQ(ReadFileBytes(path), before);
    EXPECT_TRUE(ReadAllPcm(reader.Get(), 4410) == FfmpegPcm16(path));
}

TEST(RealWave, RiffLargeFileModeKeepsRoomForDs64)
{
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large);
        const std::string out = Scratch() + "/realwave-large-" + std::to_string(large) + ".wav";
        auto reader = NewAudioFile();
        ASSERT_EQ(reader->OpenFile(Name(Pcm16Stereo()).Get()), S_OK);
        auto writer = NewAudioFile();
        VARIANT mode;
        VariantInit(&mode);
        mode.vt = VT_BOOL;
        mode.boolVal = large ? VARIANT_TRUE : VARIANT_FALSE;
        ASSERT_EQ(writer->SetAdditionalParam(Name("RiffLargeFileMode").Get(), mode), S_OK);
        ASSERT_EQ(writer->CreateFile(Name(out).Get(), 1000), S_OK);
        CopyStream(reader.Get(), writer.Get());
        ASSERT_EQ(writer->CloseFile(), S_OK);

        const Bytes file = ReadFileBytes(out);
        ASSERT_GT(file.size(), 48u);
        EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF") << "a small file stays plain RIFF";
        EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), large ? "JUNK" : "fmt ");
        if (large) {
            EXPECT_EQ(ReadRiffLayout(file).dataOffset, 12u + 36 + 26 + 12 + 8);
            EXPECT_TRUE(std::all_of(file.begin() + 20, file.begin() + 48, [](uint8_t b) { return b == 0; }));
        }
        EXPECT_EQ(WaveAudio(out), WaveAudio(Pcm16Stereo()));
        EXPECT_EQ(ProbeNumber(Ffprobe(out), "duration_ts"), 44100);
    }
}

}  // namespace
