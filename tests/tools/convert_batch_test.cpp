// `vekaudio convert -o OUTDIR IN...`: a worker process per file, the tree
// below a folder mirrored, a failure reported per file without stopping the
// batch, --json result lines, existing outputs kept without --overwrite.
#include "tool_run.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <sstream>

using namespace tooltest;
namespace fs = std::filesystem;

namespace {

std::string Tone() { return Media("tone.wav", "sox -n -r 8000 -c 2 -b 16 OUT synth 0.2 sine 440"); }
std::string Mono24() { return Media("mono24.wav", "sox -n -r 11025 -c 1 -b 24 OUT synth 0.2 sine 300"); }
std::string Mp3() { return Media("tone.mp3", "sox -n -r 22050 -c 1 -t wav - synth 0.2 sine 500 | lame --quiet - OUT"); }

// src/a.wav, src/sub/b.wav, src/sub/deeper/c.mp3, src/sub/bad.wav (not a
// wave), and what the walk passes over: notes.txt, .hidden.wav, .dir/x.wav.
std::string SourceTree(const std::string& name)
{
    const fs::path src = fs::path(Scratch()) / name;
    fs::create_directories(src / "sub" / "deeper");
    fs::create_directories(src / ".dir");
    fs::copy_file(Tone(), src / "a.wav");
    fs::copy_file(Mono24(), src / "sub" / "b.wav");
    fs::copy_file(Mp3(), src / "sub" / "deeper" / "c.mp3");
    vektest::WriteFileText(src / "sub" / "bad.wav", "RIFF....WAVEjunk");
    vektest::WriteFileText(src / "notes.txt", "not audio");
    fs::copy_file(Tone(), src / ".hidden.wav");
    fs::copy_file(Tone(), src / ".dir" / "x.wav");
    return src.string();
}

std::vector<nlohmann::json> JsonLines(const std::string& text)
{
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// Every file below the folder, hidden ones too, relative to it.
std::vector<std::string> Tree(const std::string& folder)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder).string());
    std::sort(files.begin(), files.end());
    return files;
}

std::string Codec(const std::string& path)
{
    const vektest::StreamProbe probe = Probe(path);
    return probe.stream.count("codec_name") ? probe.stream.at("codec_name") : "";
}

TEST(ConvertBatch, ConvertsATreeAndReportsEachFailure)
{
    const std::string src = SourceTree("src"), out = Scratch() + "/out";
    const std::string loose = Tone(), missing = Scratch() + "/missing.wav";
    const std::vector<std::string> args{"convert", "-o", out, "-r", "--ext", ".wav", "-j", "2", src, loose, missing};

    std::vector<std::string> json = args;
    json.push_back("--json");
    const vektest::ToolRun first = Vekaudio(json);
    EXPECT_EQ(first.status, 1) << first.err;
    std::map<std::string, nlohmann::json> results;
    for (const nlohmann::json& line : JsonLines(first.out))
        results[line.at("input").get<std::string>()] = line;
    ASSERT_EQ(results.size(), 6u) << first.out;
    for (const std::string& good : {src + "/a.wav", src + "/sub/b.wav", src + "/sub/deeper/c.mp3", loose})
        EXPECT_EQ(results[good]["status"], "converted") << good;
    EXPECT_EQ(results[src + "/sub/bad.wav"]["status"], "failed");
    EXPECT_EQ(results[src + "/sub/bad.wav"]["error"]["message"], "File format error.");
    EXPECT_EQ(results[missing]["error"]["message"], "No such file or directory");
    EXPECT_EQ(results[src + "/sub/deeper/c.mp3"]["output"], out + "/src/sub/deeper/c.wav");

    EXPECT_EQ(Tree(out), (std::vector<std::string>{"src/a.wav", "src/sub/b.wav", "src/sub/deeper/c.wav", "tone.wav"}));
    EXPECT_EQ(Codec(out + "/src/sub/deeper/c.wav"), "pcm_s16le");  // an MP3 becomes PCM in a .wav
    EXPECT_EQ(Codec(out + "/src/sub/b.wav"), "pcm_s24le");
    EXPECT_EQ(DecodedFrames(out + "/src/a.wav", 2), 1600);

    // Again, in text: the outputs stay as they are (a changed one too), the
    // failures get one line each, the summary counts them.
    ASSERT_TRUE(vektest::WriteFileText(out + "/tone.wav", "kept"));
    const vektest::ToolRun again = Vekaudio(args);
    EXPECT_EQ(again.status, 1);
    // Failures found before any worker runs come first.
    EXPECT_EQ(again.err, "vekaudio: " + missing + ": No such file or directory\nvekaudio: " + src +
                             "/sub/bad.wav: File format error. (0x80040304)\n");
    EXPECT_NE(again.out.find("6 files: 0 converted, 4 skipped (output exists), 2 failed"), std::string::npos)
        << again.out;
    EXPECT_EQ(vektest::ReadFileText(out + "/tone.wav"), "kept");

    // --overwrite replaces it; a batch without failures exits 0.
    const vektest::ToolRun replaced = Vekaudio({"convert", "-o", out, "--overwrite", "--quiet", loose});
    EXPECT_TRUE(replaced.Succeeded()) << replaced.err;
    EXPECT_EQ(replaced.out, "");
    EXPECT_EQ(Codec(out + "/tone.wav"), "pcm_s16le");
}

// Two inputs for one output: the first is converted, the second refused. A
// folder without -r is refused; --format and --param reach every worker.
TEST(ConvertBatch, RefusesCollisionsAndFoldersWithoutRecursion)
{
    const std::string out = Scratch() + "/collide";
    const vektest::ToolRun run = Vekaudio({"convert", "-o", out, "--ext", "ogg", "--format", "vorbis:8000,1,0,0,0,4",
                                           Tone(), Mp3(), Scratch(), "--json"});
    EXPECT_EQ(run.status, 1);
    const std::vector<nlohmann::json> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    std::map<std::string, nlohmann::json> byInput;
    for (const nlohmann::json& line : lines)
        byInput[line.at("input").get<std::string>()] = line;
    EXPECT_EQ(byInput[Tone()]["status"], "converted");
    EXPECT_EQ(byInput[Mp3()]["status"], "failed");
    EXPECT_NE(byInput[Mp3()]["error"]["message"].get<std::string>().find("also the output of"), std::string::npos);
    EXPECT_NE(byInput[Scratch()]["error"]["message"].get<std::string>().find("-r"), std::string::npos);
    const vektest::StreamProbe probe = Probe(out + "/tone.ogg");
    EXPECT_EQ(Codec(out + "/tone.ogg"), "vorbis");
    EXPECT_EQ(vektest::FieldNumber(probe.stream, "channels"), 1);
}

// OUTDIR inside the tree: a second run does not take the first one's
// outputs for inputs.
TEST(ConvertBatch, OutputsInsideTheTreeAreNotInputs)
{
    const std::string src = Scratch() + "/inside";
    fs::create_directories(src);
    fs::copy_file(Tone(), src + "/a.wav");
    const std::vector<std::string> args{"convert", "-o", src + "/converted", "-r", "--ext", ".au", src, "--json"};
    for (int run = 0; run < 2; ++run) {
        const vektest::ToolRun batch = Vekaudio(args);
        ASSERT_TRUE(batch.Succeeded()) << batch.err;
        const std::vector<nlohmann::json> lines = JsonLines(batch.out);
        ASSERT_EQ(lines.size(), 1u) << batch.out;
        EXPECT_EQ(lines[0]["status"], run == 0 ? "converted" : "skipped");
    }
    EXPECT_EQ(Tree(src), (std::vector<std::string>{"a.wav", "converted/inside/a.au"}));
}

TEST(ConvertBatch, UsageErrors)
{
    const std::string out = Scratch() + "/usage";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"convert", "-o", out},
             {"convert", "-o", out, "-j", "0", Tone()},
             {"convert", "-o", out, "--format", "opus", Tone()},
             {"convert", "-o", out, "--louder", Tone()},
         }) {
        const vektest::ToolRun run = Vekaudio(args);
        EXPECT_EQ(run.status, 2) << args.back();
        EXPECT_NE(run.err.find("usage: vekaudio convert -o OUTDIR"), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fs::exists(out));
}

// On a terminal one bar counts files and bytes for the whole batch.
TEST(ConvertBatch, ShowsOneProgressBarOnATerminal)
{
    VEKTEST_SKIP_WITHOUT("script");
    const std::string out = Scratch() + "/bar";
    const std::string command = "'" + Tool() + "' convert -o '" + out + "' '" + Tone() + "' '" + Mono24() + "'";
    const vektest::ToolRun run = vektest::RunTool({"script", "-qec", command, "/dev/null"});
    ASSERT_TRUE(run.Succeeded()) << run.out << run.err;
    EXPECT_NE(run.out.find("2/2 files"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("MB/s"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("2 files: 2 converted"), std::string::npos) << run.out;
}

}  // namespace
