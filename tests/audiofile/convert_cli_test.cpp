// `vekaudio convert` and the output formats `vekaudio formats` lists: the
// built tool, run against this program's registry.
#include "media.h"
#include "probe.h"
#include "support/run_tool.h"

#include <cstdlib>

using namespace audiotest;

namespace {

struct Output {
    int status = -1;
    std::string out, err;
};

std::string Tool()
{
    const char* bin = std::getenv("VEK_TEST_BIN");
    EXPECT_NE(bin, nullptr);
    return std::string(bin ? bin : "") + "/tools/vekaudio";
}

Output Vekaudio(const std::vector<std::string>& args)
{
    std::vector<std::string> command{Tool()};
    command.insert(command.end(), args.begin(), args.end());
    const vektest::ToolRun run = vektest::RunTool(command);
    return {run.status, run.out, run.err};
}

std::string Target(const std::string& name) { return Scratch() + "/cli-" + name; }

// A few output formats, missing trailing arguments taking the member's defaults: the
// file has the format asked for and the source's length.
TEST(VekaudioConvert, WritesTheFormatEachFamilyNames)
{
    struct Case {
        std::string format, file, codec;
        int64_t rate, channels, bitrate;  // bitrate 0: not compared
        int64_t tolerance;                // sample frames
    };
    const Case cases[] = {
        {"mp3:44100,128,2", "song.mp3", "mp3", 44100, 2, 128000, 0},
        {"vorbis", "song.ogg", "vorbis", 44100, 2, 0, 0},
        {"pcm:22050,1", "mono.wav", "pcm_s16le", 22050, 1, 0, 32},
        {"imaadpcm:44100,2,2", "ima.wav", "adpcm_ima_wav", 44100, 2, 0, 2041},
        {"amr:8000,7", "speech.amr", "amr_nb", 8000, 1, 0, 160},
        {"mpc:44100,2,5", "song.mpc", "musepack7", 44100, 2, 0, 1152},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string out = Target(c.file);
        const Output o = Vekaudio({"convert", SweepWave(), out, "--format", c.format});
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");  // no terminal: no progress bar
        EXPECT_EQ(o.out.rfind(out + ": ", 0), 0u) << o.out;
        const auto probe = Ffprobe(out);
        EXPECT_EQ(probe.count("codec_name") ? probe.at("codec_name") : "", c.codec);
        EXPECT_EQ(ProbeNumber(probe, "sample_rate"), c.rate);
        EXPECT_EQ(ProbeNumber(probe, "channels"), c.channels);
        if (c.bitrate) EXPECT_EQ(ProbeNumber(probe, "bit_rate"), c.bitrate);
        const int64_t frames = int64_t(FfmpegPcm16(out).size()) / (2 * c.channels);
        EXPECT_NEAR(double(frames), double(c.rate * 2), double(c.tolerance));
    }
}

// --format source keeps the source's own format; --param values
// reach the writing object with their types (here a boolean that asks the
// WAVE writer for the "mext" chunk of MPEG audio).
TEST(VekaudioConvert, KeepsTheSourceFormatAndPassesParameters)
{
    const std::string same = Target("same.wav");
    const Output kept = Vekaudio({"convert", MsAdpcm(), same, "--format", "source", "--quiet"});
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(kept.out, "");
    const auto probe = Ffprobe(same);
    EXPECT_EQ(probe.count("codec_name") ? probe.at("codec_name") : "", "adpcm_ms");
    EXPECT_EQ(ProbeNumber(probe, "sample_rate"), 22050);
    EXPECT_EQ(ProbeNumber(probe, "channels"), 2);
    EXPECT_NEAR(double(FfmpegPcm16(same).size() / 4), double(FfmpegPcm16(MsAdpcm()).size() / 4), 1012.0);

    for (const char* flag : {"true", "false"}) {
        SCOPED_TRACE(flag);
        const std::string out = Target(std::string("mext-") + flag + ".wav");
        const Output o = Vekaudio({"convert", SweepWave(), out, "--format", "mp3:44100,128,2", "--param",
                                   std::string("RiffWriteBroadcastMpeg=") + flag, "--quiet"});
        ASSERT_EQ(o.status, 0) << o.err;
        const std::string file = vektest::ReadFileText(out);
        EXPECT_EQ(file.find("mext") != std::string::npos, std::string(flag) == "true");
        EXPECT_EQ(Ffprobe(out)["codec_name"], "mp3");
    }
}

// Failures print the library's message and code, and leave no output.
TEST(VekaudioConvert, FailuresLeaveNoOutput)
{
    const std::string musepack = Target("song.mpc");
    Output o = Vekaudio({"convert", SweepWave(), musepack, "--format", "mpc:22050,2,5"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("Musepack: sample rate 22050 Hz"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("(0x80070057)"), std::string::npos) << o.err;
    EXPECT_EQ(FileSize(musepack), -1);

    const std::string movie = Target("song.avi");
    o = Vekaudio({"convert", SweepWave(), movie});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("File format error. (0x80040304)"), std::string::npos) << o.err;
    EXPECT_EQ(FileSize(movie), -1);

    o = Vekaudio({"convert", Scratch() + "/missing.wav", Target("never.wav")});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("missing.wav: No such file or directory"), std::string::npos) << o.err;
    EXPECT_EQ(FileSize(Target("never.wav")), -1);

    // A disk that fills up half way: the write error is reported and the
    // partial file removed.
    const std::string full = Target("full.wav");
    // The shell sets the file size limit for the tool alone.
    const vektest::ToolRun limited =
        vektest::RunTool({"sh", "-c", "ulimit -f 100 && exec \"$0\" convert \"$1\" \"$2\" --format pcm:44100,2,16",
                          Tool(), SweepWave(), full});
    EXPECT_EQ(limited.status, 1);
    EXPECT_NE(limited.err.find("File access error. (0x80040303)"), std::string::npos) << limited.err;
    EXPECT_EQ(FileSize(full), -1);

    // The input is never the output.
    const std::string input = WriteFileBytes("cli-self.wav", ReadFileBytes(Pcm16Stereo()));
    o = Vekaudio({"convert", input, input, "--format", "mp3"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(ReadFileBytes(input), ReadFileBytes(Pcm16Stereo()));
}

TEST(VekaudioConvert, UsageErrors)
{
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"convert", SweepWave()},
                                               {"convert", SweepWave(), Target("u.wav"), "--format", "opus"},
                                               {"convert", SweepWave(), Target("u.wav"), "--format", "mp3:44100,x"},
                                               {"convert", SweepWave(), Target("u.wav"), "--format", "gsm:8000,1"},
                                               {"convert", SweepWave(), Target("u.wav"), "--param", "NoValue"},
                                               {"convert", SweepWave(), Target("u.wav"), "--louder"}}) {
        const Output o = Vekaudio(args);
        EXPECT_EQ(o.status, 2) << args.back();
        EXPECT_NE(o.err.find("usage: vekaudio convert"), std::string::npos);
    }
    EXPECT_EQ(FileSize(Target("u.wav")), -1);
}

// `vekaudio formats` lists every output family with its arguments and their
// defaults.
TEST(VekaudioConvert, FormatsListsTheOutputFamilies)
{
    const Output o = Vekaudio({"formats"});
    ASSERT_EQ(o.status, 0) << o.err;
    for (const char* family : {"pcm", "mp3", "mp2", "vorbis", "ac3", "aac", "amr", "gsm", "imaadpcm", "msadpcm", "alaw",
                               "ulaw", "g721", "g723", "g726", "g729", "vox", "mpc"})
        EXPECT_NE(o.out.find(std::string("\n  ") + family + " "), std::string::npos) << family;
    EXPECT_NE(o.out.find("SampleRate,Bitrate,Channels"), std::string::npos);
    EXPECT_NE(o.out.find("44100,128,2"), std::string::npos);
    EXPECT_NE(o.out.find("SetFormatMP3\n"), std::string::npos);
    EXPECT_NE(o.out.find("8000,4 "), std::string::npos);  // g726: SampleRate 8000, SampleSize 4
}

}  // namespace
