// `vekaudio convert IN OUT` without --format: the family OUT's extension
// names, at IN's rate and channels where the family takes them, checked by
// ffprobe and ffmpeg's decoder; --format source keeps IN's own format.
#include "tool_run.h"

#include <gtest/gtest.h>

using namespace tooltest;
using vektest::FieldNumber;

namespace {

// 1 s stereo 44100 Hz 16-bit, 1 s mono 22050 Hz 24-bit, 1 s of MP3.
std::string Stereo() { return Media("stereo.wav", "sox -n -r 44100 -c 2 -b 16 OUT synth 1 sine 440 sine 660"); }
std::string Mono24() { return Media("mono24.wav", "sox -n -r 22050 -c 1 -b 24 OUT synth 1 sine 300"); }
std::string Mp3()
{
    return Media("song.mp3", "sox -n -r 44100 -c 2 -b 16 -t wav - synth 1 sine 500 | lame --quiet - OUT");
}

struct Case {
    std::string name;
    std::string (*source)();
    std::string output;
    std::string codec;
    int64_t rate, channels;
    int64_t bitrate;  // 0: not compared
};

TEST(ConvertByExtension, PicksTheFamilyTheExtensionNames)
{
    const Case cases[] = {
        {"mp3 to wav is PCM", Mp3, "from-mp3.wav", "pcm_s16le", 44100, 2, 0},
        {"24-bit wav keeps its sample size", Mono24, "kept24.wav", "pcm_s24le", 22050, 1, 0},
        {"wav to mp3", Stereo, "tone.mp3", "mp3", 44100, 2, 128000},
        {"wav to ogg", Stereo, "tone.ogg", "vorbis", 44100, 2, 0},
        {"ac3 takes the nearest of its rates", Mono24, "tone.ac3", "ac3", 32000, 1, 192000},
        {"amr is narrow band 12.2", Stereo, "tone.amr", "amr_nb", 8000, 1, 0},
        {"au is PCM", Stereo, "tone.au", "pcm_s16be", 44100, 2, 0},
        {"aiff is PCM", Mono24, "tone.aif", "pcm_s24be", 22050, 1, 0},
        {"aac", Stereo, "tone.aac", "aac", 44100, 2, 0},
        {"m4a is AAC in a movie", Stereo, "tone.m4a", "aac", 44100, 2, 0},
        {"mpc is Musepack", Stereo, "tone.mpc", "musepack7", 44100, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = Scratch() + "/" + c.output;
        const vektest::ToolRun run = Vekaudio({"convert", c.source(), out, "--quiet"});
        ASSERT_TRUE(run.Succeeded()) << run.err;
        const vektest::StreamProbe probe = Probe(out);
        ASSERT_TRUE(probe.ran);
        EXPECT_EQ(probe.stream.count("codec_name") ? probe.stream.at("codec_name") : "", c.codec);
        EXPECT_EQ(FieldNumber(probe.stream, "sample_rate"), c.rate);
        EXPECT_EQ(FieldNumber(probe.stream, "channels"), c.channels);
        if (c.bitrate) EXPECT_EQ(FieldNumber(probe.stream, "bit_rate"), c.bitrate);
        // One second of audio, give or take the codecs' frames and padding.
        EXPECT_NEAR(double(DecodedFrames(out, int(c.channels))), double(c.rate), double(c.rate) * 0.08);
    }
}

TEST(ConvertByExtension, FormatSourceKeepsTheSourceFormat)
{
    const std::string out = Scratch() + "/mp3-in.wav";
    const vektest::ToolRun run = Vekaudio({"convert", Mp3(), out, "--format", "source", "--quiet"});
    ASSERT_TRUE(run.Succeeded()) << run.err;
    const vektest::StreamProbe probe = Probe(out);
    EXPECT_EQ(probe.stream.count("codec_name") ? probe.stream.at("codec_name") : "", "mp3");
    EXPECT_EQ(probe.format.count("format_name") ? probe.format.at("format_name") : "", "wav");
}

// A kind no codec writes is refused, not filled with the source's samples
// under a name that promises another codec.
TEST(ConvertByExtension, RefusesKindsNothingWrites)
{
    for (const char* name : {"tone.dts", "tone.spx"}) {
        SCOPED_TRACE(name);
        const std::string out = Scratch() + "/" + name;
        const vektest::ToolRun run = Vekaudio({"convert", Stereo(), out});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("this build writes no"), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // --format source asks for the library's own rule.
    const vektest::ToolRun kept = Vekaudio({"convert", Stereo(), Scratch() + "/raw.dts", "--format", "source"});
    EXPECT_TRUE(kept.Succeeded()) << kept.err;
}

// An input that cannot be read is reported as such, not as a format error;
// --json carries the same reason.
TEST(ConvertByExtension, ReportsInputsThatCannotBeRead)
{
    const std::string out = Scratch() + "/never.wav";
    struct Input {
        std::string path, reason;
    };
    for (const Input& input :
         {Input{Scratch() + "/missing.wav", "No such file or directory"}, Input{Scratch(), "Is a directory"}}) {
        SCOPED_TRACE(input.path);
        vektest::ToolRun run = Vekaudio({"convert", input.path, out});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "vekaudio: " + input.path + ": " + input.reason + "\n");
        run = Vekaudio({"convert", input.path, out, "--json"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.out.find("\"message\":\"" + input.reason + "\""), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\"status\":\"failed\""), std::string::npos) << run.out;
    }
    // A file the library refuses keeps the library's message and code.
    const std::string junk = Media("junk.wav", "printf 'RIFF this is no wave' > OUT");
    const vektest::ToolRun run = Vekaudio({"convert", junk, out});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("junk.wav: File format error. (0x80040304)"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
