// Real WAVE files made at test time by ffmpeg and sox, opened with
// RiffWaveFile: the format record must say what ffprobe says, and the data
// must be the bytes ffmpeg copies out of the container.
#include "containers/riffwavefile.h"

#include "container_fixtures.h"

#include "support/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

using namespace containers_test;

struct MadeFile {
    const char* name;
    // The tool's arguments; %OUT% is the file to make. A piped tool writes
    // the file to its standard output, a pipe, which it cannot seek back in.
    std::vector<std::string> args;
    bool piped = false;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const MadeFile& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> Ffmpeg(int rate, int channels, const std::string& codec,
                                const std::vector<std::string>& extra = {})
{
    std::vector<std::string> args{"ffmpeg",
                                  "-nostdin",
                                  "-v",
                                  "error",
                                  "-y",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "sine=f=440:d=0.4:r=" + std::to_string(rate),
                                  "-ac",
                                  std::to_string(channels),
                                  "-c:a",
                                  codec};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("%OUT%");
    return args;
}

std::vector<std::string> Sox(int rate, int channels, const std::vector<std::string>& encoding)
{
    std::vector<std::string> args{"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels)};
    args.insert(args.end(), encoding.begin(), encoding.end());
    args.insert(args.end(), {"%OUT%", "synth", "0.4", "sine", "440"});
    return args;
}

std::vector<MadeFile> MadeFiles()
{
    return {
        {"FfmpegPcm8Mono", Ffmpeg(8000, 1, "pcm_u8")},
        {"FfmpegPcm16Stereo", Ffmpeg(44100, 2, "pcm_s16le")},
        {"FfmpegPcm24StereoExtensible", Ffmpeg(48000, 2, "pcm_s24le")},
        {"FfmpegPcm32MonoExtensible", Ffmpeg(96000, 1, "pcm_s32le")},
        {"FfmpegFloatStereoExtensible", Ffmpeg(44100, 2, "pcm_f32le")},
        {"FfmpegPcm16FivePointOneExtensible",
         {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=0.4", "-af",
          "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "-c:a", "pcm_s16le", "%OUT%"}},
        {"FfmpegALaw", Ffmpeg(8000, 1, "pcm_alaw")},
        {"FfmpegMuLaw", Ffmpeg(8000, 2, "pcm_mulaw")},
        {"FfmpegMsAdpcm", Ffmpeg(22050, 2, "adpcm_ms")},
        {"FfmpegImaAdpcm", Ffmpeg(8000, 1, "adpcm_ima_wav")},
        {"FfmpegGsm610", Ffmpeg(8000, 1, "libgsm_ms")},
        {"FfmpegMp3InWave", Ffmpeg(44100, 2, "libmp3lame", {"-b:a", "128k", "-f", "wav"})},
        // Written to a pipe, the header keeps its 0xFFFFFFFF placeholders.
        {"FfmpegThroughAPipe",
         {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=f=440:d=0.4:r=16000", "-c:a", "pcm_s16le",
          "-f", "wav", "-"},
         true},
        {"SoxPcm16Stereo", Sox(44100, 2, {"-b", "16", "-e", "signed"})},
        {"SoxPcm8Mono", Sox(11025, 1, {"-b", "8", "-e", "unsigned"})},
        {"SoxPcm24PlainHeader", Sox(48000, 2, {"-b", "24", "-e", "signed", "-t", "wavpcm"})},
        {"SoxFloatPlainHeader", Sox(44100, 1, {"-b", "32", "-e", "floating-point", "-t", "wavpcm"})},
        {"SoxALaw", Sox(8000, 1, {"-e", "a-law"})},
        {"SoxImaAdpcm", Sox(8000, 1, {"-e", "ima-adpcm"})},
        {"SoxMsAdpcm", Sox(8000, 2, {"-e", "ms-adpcm"})},
        {"SoxGsm610", Sox(8000, 1, {"-e", "gsm-full-rate"})},
        // sox puts large "unknown length" sizes into a header it cannot fix.
        {"SoxThroughAPipe",
         {"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed", "-t", "wav", "-", "synth", "0.4", "sine",
          "440"},
         true},
    };
}

// Runs the case's tool so that it makes `path`.
bool Make(const MadeFile& c, const std::string& path)
{
    std::vector<std::string> args = c.args;
    std::replace(args.begin(), args.end(), std::string("%OUT%"), path);
    const vektest::ToolRun run = vektest::RunTool(args);
    if (!run.Succeeded()) return false;
    return !c.piped || WriteFileBytes(path, Bytes(run.out.begin(), run.out.end()));
}

// Speaker masks of the layouts ffprobe names.
uint32_t MaskOfLayout(const std::string& layout)
{
    static const std::map<std::string, uint32_t> masks = {
        {"mono", 0x4}, {"stereo", 0x3}, {"5.1", 0x3F}, {"5.1(side)", 0x60F}};
    auto found = masks.find(layout);
    return found == masks.end() ? 0xFFFFFFFF : found->second;
}

class RealFileTest : public ::testing::TestWithParam<MadeFile> {
protected:
    ScratchDir dir_;
};

TEST_P(RealFileTest, RecordAndDataMatchTheReferenceTools)
{
    const std::string path = dir_.Path("made.wav");
    ASSERT_TRUE(Make(GetParam(), path)) << GetParam().args[0] << " failed";
    const auto probe = Probe(path);
    ASSERT_TRUE(probe.has_value()) << "ffprobe cannot read " << path;
    const auto stored = ExtractStoredAudio(path);
    ASSERT_TRUE(stored.has_value());

    vek::RiffWaveFile file;
    ASSERT_TRUE(file.Open(path.c_str(), 1, 0));
    const auto& format = file.Format();
    const Bytes record(format.Bytes().begin(), format.Bytes().end());
    const Bytes extra(record.begin() + 18, record.begin() + 18 + long(format.StoredExtraSize()));
    EXPECT_EQ(format.SampleRate(), probe->sampleRate);
    EXPECT_EQ(format.Channels(), probe->channels);
    EXPECT_EQ(uint64_t(format.AvgBytesPerSec()) * 8, probe->bitRate);
    if (format.FormatTag() == 0xFFFE) {
        // Valid bits, speaker mask and sub-format (whose first two bytes are
        // the plain format tag) travel in the 22 extra bytes.
        ASSERT_EQ(extra.size(), 22u);
        EXPECT_EQ(ReadLe16(extra, 6), probe->codecTag);
        EXPECT_EQ(ReadLe16(extra, 0), format.BitsPerSample());
        EXPECT_EQ(ReadLe32(extra, 2), MaskOfLayout(probe->channelLayout)) << probe->channelLayout;
    } else {
        EXPECT_EQ(format.FormatTag(), probe->codecTag);
        EXPECT_EQ(extra, probe->extradata);
    }
    if (probe->bitsPerSample != 0) {
        EXPECT_EQ(format.BitsPerSample(), probe->bitsPerSample);
    }

    EXPECT_EQ(size_t(file.DataSize()), stored->size());
    Bytes audio;
    Bytes block(size_t(4093));
    while (int32_t got = file.Read(block.data(), int32_t(block.size())))
        audio.insert(audio.end(), block.begin(), block.begin() + got);
    EXPECT_TRUE(audio == *stored) << "read " << audio.size() << " bytes, ffmpeg copied " << stored->size();
}

INSTANTIATE_TEST_SUITE_P(Made, RealFileTest, ::testing::ValuesIn(MadeFiles()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
