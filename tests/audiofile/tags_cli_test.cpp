// `vekaudio tags` and `vekaudio markers`: the built tool on real files,
// run against this program's registry.
#include "media.h"
#include "support/files.h"
#include "support/run_tool.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

using namespace audiotest;

namespace {

vektest::ToolRun Vekaudio(const std::vector<std::string>& args)
{
    const char* bin = std::getenv("VEK_TEST_BIN");
    EXPECT_NE(bin, nullptr);
    std::vector<std::string> command{std::string(bin ? bin : "") + "/tools/vekaudio"};
    command.insert(command.end(), args.begin(), args.end());
    return vektest::RunTool(command);
}

// A copy of a shared fixture that a test may change.
std::string Copy(const std::string& from, const std::string& name)
{
    const std::string to = Scratch() + "/" + name;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    return to;
}

TEST(VekaudioTags, SetThenReadBackAsJson)
{
    const std::string mp3 = Copy(Media("tags.mp3", "lame --quiet -b 128 '" + Pcm16Stereo() + "' OUT"), "edit.mp3");
    const vektest::ToolRun set = Vekaudio({"tags", mp3, "--set", "Title=\xd0\xa2\xd0\xb5\xd1\x81\xd1\x82", "--set",
                                           "year=2001", "--set", "Artist=Somebody"});
    ASSERT_EQ(set.status, 0) << set.err;
    const vektest::ToolRun read = Vekaudio({"tags", "--json", mp3});
    ASSERT_EQ(read.status, 0) << read.err;
    const nlohmann::json line = nlohmann::json::parse(read.out);
    EXPECT_EQ(line["tags"]["Title"], "\xd0\xa2\xd0\xb5\xd1\x81\xd1\x82");
    EXPECT_EQ(line["tags"]["Artist"], "Somebody");
    EXPECT_EQ(line["tags"]["Year"], 2001);
    EXPECT_EQ(line["stream"]["sampleRate"], 44100);

    // --clear empties every field before the sets.
    ASSERT_EQ(Vekaudio({"tags", mp3, "--clear", "--set", "Album=Only"}).status, 0);
    const nlohmann::json cleared = nlohmann::json::parse(Vekaudio({"tags", "--json", mp3}).out);
    EXPECT_EQ(cleared["tags"]["Title"], "");
    EXPECT_EQ(cleared["tags"]["Album"], "Only");
}

TEST(VekaudioTags, FailuresAndUsage)
{
    const vektest::ToolRun missing = Vekaudio({"tags", Scratch() + "/none.ogg"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("could not be read"), std::string::npos) << missing.err;
    const std::string vox = Copy(Vox(), "tags.vox");
    const vektest::ToolRun unwritable = Vekaudio({"tags", vox, "--set", "Title=x"});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(Vekaudio({"tags", vox, "--set", "Nonsense=1"}).status, 2);
    EXPECT_EQ(Vekaudio({"tags", vox, "--set", "Year=soon"}).status, 2);
    EXPECT_EQ(Vekaudio({"tags"}).status, 2);
}

TEST(VekaudioMarkers, AddDeleteAndList)
{
    const std::string wav = Copy(Pcm16Stereo(), "markers.wav");
    ASSERT_EQ(Vekaudio({"markers", wav, "--add", "8000:Intro", "--add", "400:40:Start:a note: with a colon"}).status,
              0);
    nlohmann::json listed = nlohmann::json::parse(Vekaudio({"markers", "--json", wav}).out);
    ASSERT_EQ(listed["markers"].size(), 2u) << listed.dump();
    EXPECT_EQ(listed["markers"][0]["position"], 400);
    EXPECT_EQ(listed["markers"][0]["length"], 40);
    EXPECT_EQ(listed["markers"][0]["label"], "Start");
    EXPECT_EQ(listed["markers"][0]["note"], "a note: with a colon");
    EXPECT_EQ(listed["markers"][1]["label"], "Intro");

    ASSERT_EQ(Vekaudio({"markers", wav, "--delete", "1"}).status, 0);
    listed = nlohmann::json::parse(Vekaudio({"markers", "--json", wav}).out);
    ASSERT_EQ(listed["markers"].size(), 1u);
    EXPECT_EQ(listed["markers"][0]["label"], "Intro");
    EXPECT_EQ(Vekaudio({"markers", wav, "--delete", "5"}).status, 2);
    ASSERT_EQ(Vekaudio({"markers", wav, "--clear"}).status, 0);
    EXPECT_EQ(nlohmann::json::parse(Vekaudio({"markers", "--json", wav}).out)["markers"].size(), 0u);
    EXPECT_EQ(Vekaudio({"markers", wav, "--add", "nope"}).status, 2);
}

}  // namespace
