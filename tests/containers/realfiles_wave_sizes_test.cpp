// WAVE files whose writers never set their sizes: real files made by sox
// and ffmpeg, their size fields then rewritten as a writer that was stopped
// (or that streamed) leaves them. ffmpeg reads every one of them in full;
// RiffWaveFile must open them with the same audio.
#include "containers/riffwavefile.h"

#include "container_fixtures.h"

#include "support/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

using namespace containers_test;

struct Writer {
    const char* name;
    std::vector<std::string> args;  // %OUT% is the file to make
};

const Writer kWriters[] = {
    {"Sox",
     {"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed", "%OUT%", "synth", "0.3", "sine", "440"}},
    // ffmpeg puts a "LIST" chunk between "fmt " and "data".
    {"Ffmpeg",
     {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=0.3:r=22050", "-ac", "2", "-c:a",
      "pcm_s16le", "%OUT%"}},
    {"FfmpegExtensible",
     {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=0.3:r=48000", "-ac", "2", "-c:a",
      "pcm_s24le", "%OUT%"}},
};

// The sizes a writer left: the "RIFF" and "data" fields, from the file's
// length and the offset of the "data" payload (nullopt: the field is kept).
struct Leftover {
    const char* name;
    std::function<std::optional<uint32_t>(size_t length, size_t dataOffset)> riff;
    std::function<std::optional<uint32_t>(size_t length, size_t dataOffset)> data;
};

using Field = std::optional<uint32_t>;
const auto kKept = [](size_t, size_t) -> Field { return std::nullopt; };
const auto kZero = [](size_t, size_t) -> Field { return 0; };
// A "RIFF" size written with the header, for no audio yet.
const auto kHeaderOnly = [](size_t, size_t dataOffset) -> Field { return uint32_t(dataOffset - 8); };

const Leftover kLeftovers[] = {
    // Killed before its close: both sizes still 0.
    {"BothZero", kZero, kZero},
    {"RiffZero", kZero, kKept},
    {"DataZero", kKept, kZero},
    // The header's sizes for an empty file: "data" passes the "RIFF" end.
    {"RiffOfTheHeaderOnly", kHeaderOnly, kKept},
    {"HeaderSizesOnly", kHeaderOnly, kZero},
    // A "RIFF" size that an earlier, shorter state of the file had.
    {"RiffShortOfTheAudio", [](size_t length, size_t) -> Field { return uint32_t(length - 8 - 1000); }, kKept},
};

bool Make(const Writer& writer, const std::string& path)
{
    std::vector<std::string> args = writer.args;
    std::replace(args.begin(), args.end(), std::string("%OUT%"), path);
    return vektest::RunTool(args).Succeeded();
}

void StoreLe32(Bytes& image, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        image.at(at + size_t(i)) = uint8_t(value >> (8 * i));
}

TEST(WaveSizesNeverSet, OpenWithTheAudioFfmpegReads)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    VEKTEST_SKIP_WITHOUT("sox");
    ScratchDir dir;
    for (const Writer& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        const std::string made = dir.Path(std::string(writer.name) + ".wav");
        ASSERT_TRUE(Make(writer, made));
        const Bytes original = ReadFileBytes(made);
        const auto chunks = ListChunks(original);
        const ChunkView* data = FindChunk(chunks, "data");
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(data->payloadOffset + data->size, original.size()) << "the audio is the last chunk";
        const auto audio = ExtractStoredAudio(made);
        ASSERT_TRUE(audio.has_value());
        ASSERT_EQ(audio->size(), data->size);
        vek::RiffWaveFile intact;
        ASSERT_TRUE(intact.Open(made.c_str(), 1, 0));

        for (const Leftover& leftover : kLeftovers) {
            SCOPED_TRACE(leftover.name);
            Bytes image = original;
            if (auto riff = leftover.riff(image.size(), data->payloadOffset)) StoreLe32(image, 4, *riff);
            if (auto size = leftover.data(image.size(), data->payloadOffset))
                StoreLe32(image, data->payloadOffset - 4, *size);
            const std::string path = dir.Path(std::string(writer.name) + "-" + leftover.name + ".wav");
            ASSERT_TRUE(WriteFileBytes(path, image));
            EXPECT_EQ(ExtractStoredAudio(path), audio) << "ffmpeg reads the file in full";

            vek::RiffWaveFile file;
            ASSERT_TRUE(file.Open(path.c_str(), 1, 0));
            EXPECT_EQ(file.Format().Bytes(), intact.Format().Bytes());
            EXPECT_EQ(file.DataOffset(), int64_t(data->payloadOffset));
            ASSERT_EQ(file.DataSize(), int64_t(audio->size()));
            Bytes read(audio->size() + 100);
            EXPECT_EQ(file.Read(read.data(), int32_t(read.size())), int32_t(audio->size()));
            read.resize(audio->size());
            EXPECT_TRUE(read == *audio);
        }
    }
}

}  // namespace
