// `vekaudio info -r FOLDER`: the audio files of a tree, one JSON object a
// line with --json; unreadable inputs reported before the library is asked.
#include "tool_run.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>

using namespace tooltest;
namespace fs = std::filesystem;

namespace {

TEST(InfoTree, DescribesEveryAudioFileOfATree)
{
    const fs::path top = fs::path(Scratch()) / "music";
    fs::create_directories(top / "disc 2");
    const std::string tone = Media("tone.wav", "sox -n -r 8000 -c 1 -b 16 OUT synth 0.25 sine 440");
    fs::copy_file(tone, top / "one.wav");
    fs::copy_file(tone, top / "disc 2" / "two.WAV");
    vektest::WriteFileText(top / "disc 2" / "broken.mp3", "no frames here");
    vektest::WriteFileText(top / "cover.jpg", "not audio");
    const std::string missing = Scratch() + "/gone.wav";

    const vektest::ToolRun run = Vekaudio({"info", "--json", "-r", top.string(), missing});
    EXPECT_EQ(run.status, 1);
    std::vector<nlohmann::json> lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines[0]["file"], (top / "disc 2" / "broken.mp3").string());
    EXPECT_TRUE(lines[0].contains("error"));
    EXPECT_EQ(lines[1]["file"], (top / "disc 2" / "two.WAV").string());
    EXPECT_EQ(lines[2]["file"], (top / "one.wav").string());
    for (size_t i : {1, 2}) {
        EXPECT_EQ(lines[i]["samples"], 2000);
        EXPECT_EQ(lines[i]["sampleRate"], 8000);
    }
    EXPECT_EQ(lines[3]["file"], missing);
    EXPECT_EQ(lines[3]["error"]["message"], "No such file or directory");

    // Without -r a folder is an input that cannot be read.
    const vektest::ToolRun plain = Vekaudio({"info", top.string()});
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err, "vekaudio: " + top.string() + ": Is a directory\n");
}

}  // namespace
