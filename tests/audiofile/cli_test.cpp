// `vekaudio info`: the built tool, run against this program's registry.
#include "media.h"
#include "support/run_tool.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sstream>

using namespace audiotest;

namespace {

struct Output {
    int status = -1;
    std::string out, err;
};

Output Info(const std::vector<std::string>& args)
{
    const char* bin = std::getenv("VEK_TEST_BIN");
    EXPECT_NE(bin, nullptr);
    std::vector<std::string> command{std::string(bin ? bin : "") + "/tools/vekaudio", "info"};
    command.insert(command.end(), args.begin(), args.end());
    const vektest::ToolRun run = vektest::RunTool(command);
    return {run.status, run.out, run.err};
}

std::vector<nlohmann::json> JsonLines(const std::string& text)
{
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

TEST(VekaudioInfo, TextDescribesEachFile)
{
    const Output o = Info({Pcm16Stereo(), Vox()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find(Pcm16Stereo() + "\n  kind:          1\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("  format:        PCM: 44100 Hz,  Stereo, 1411.20 kbps; 16 bits, \n"), std::string::npos);
    EXPECT_NE(o.out.find("  duration:      0:00:01.000 (1000 ms)\n"), std::string::npos);
    EXPECT_NE(o.out.find("  samples:       44100\n"), std::string::npos);
    EXPECT_NE(o.out.find("  size:          176400 bytes\n"), std::string::npos);
    EXPECT_NE(o.out.find("  format tag:    0x0001\n"), std::string::npos);
    EXPECT_NE(o.out.find(Vox() + "\n  kind:          5\n"), std::string::npos);
    EXPECT_NE(o.out.find("  samples:       8000\n"), std::string::npos);
}

TEST(VekaudioInfo, JsonAndFailuresOfSomeFiles)
{
    const std::string unsupported = WriteFileBytes("later.mov", std::vector<uint8_t>(100, 1));
    const Output o = Info({"--json", Pcm16Stereo(), unsupported, Scratch() + "/missing.wav", Vox()});
    EXPECT_EQ(o.status, 1);
    const std::vector<nlohmann::json> lines = JsonLines(o.out);
    ASSERT_EQ(lines.size(), 4u) << o.out;
    const nlohmann::json& wave = lines[0];
    EXPECT_EQ(wave["file"], Pcm16Stereo());
    EXPECT_EQ(wave["kind"], 1);
    EXPECT_EQ(wave["sampleRate"], 44100);
    EXPECT_EQ(wave["channels"], 2);
    EXPECT_EQ(wave["sampleSize"], 16);
    EXPECT_EQ(wave["formatTag"], 1);
    EXPECT_EQ(wave["bitrate"], 1411);
    EXPECT_EQ(wave["durationMs"], 1000);
    EXPECT_EQ(wave["duration"], "0:00:01.000");
    EXPECT_EQ(wave["samples"], 44100);
    EXPECT_EQ(wave["size"], 176400);
    EXPECT_TRUE(wave["samples"].is_number_integer());
    EXPECT_EQ(wave["formatString"], "PCM: 44100 Hz,  Stereo, 1411.20 kbps; 16 bits, ");
    EXPECT_EQ(lines[1]["error"]["code"], 0x80040401u);
    EXPECT_EQ(lines[1]["error"]["hresult"], "0x80040401");
    EXPECT_EQ(lines[1]["error"]["message"], "QuickTime container not correct.");
    EXPECT_EQ(lines[2]["error"]["message"], "No such file or directory");  // before the library is asked
    EXPECT_EQ(lines[3]["kind"], 5);
    EXPECT_EQ(lines[3]["samples"], 8000);
}

TEST(VekaudioInfo, TextReportsFailuresOnStandardError)
{
    const Output o = Info({Scratch() + "/missing.vox", Vox()});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("missing.vox: No such file or directory\n"), std::string::npos) << o.err;
    EXPECT_NE(o.out.find("kind:          5"), std::string::npos);
    EXPECT_EQ(Info({}).status, 2);
}

}  // namespace
