// Outputs appear whole or not at all: `vekaudio convert` writes a temporary
// file beside OUT and renames it over OUT only when it is finished, so a
// killed, interrupted or failed conversion leaves no partial file and keeps
// the file OUT was before.
#include "tool_run.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace tooltest;
namespace fs = std::filesystem;

namespace {

// Long enough that a conversion is caught half way.
std::string LongWave() { return Media("long.wav", "sox -n -r 44100 -c 2 -b 16 OUT synth 120 sine 440"); }
std::string ShortWave() { return Media("short.wav", "sox -n -r 8000 -c 1 -b 16 OUT synth 0.2 sine 440"); }

std::string Folder(const std::string& name)
{
    const std::string folder = Scratch() + "/" + name;
    fs::create_directories(folder);
    return folder;
}

// Waits until the folder holds a temporary file (a name starting with
// prefix) with bytes in it; its name, or "" after 20 s.
std::string AwaitPartialFile(const std::string& folder, const std::string& prefix = ".")
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        for (const std::string& name : Names(folder)) {
            std::error_code error;
            if (name.rfind(prefix, 0) == 0 && fs::file_size(folder + "/" + name, error) > 0 && !error) return name;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return "";
}

// Names(folder) once it equals `expected` (a killed process's temporary
// file is removed just after it dies), or what it is after 5 s.
std::vector<std::string> SettledNames(const std::string& folder, const std::vector<std::string>& expected)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::string> names = Names(folder);
    while (names != expected && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        names = Names(folder);
    }
    return names;
}

// Caught with a partial temporary file and killed outright (and, in the
// second case, asked to stop): no OUT and no temporary file remain, and an
// OUT that existed is untouched.
TEST(AtomicOutput, InterruptedConversionsLeaveNoPartialFile)
{
    struct Case {
        const char* name;
        int signal;
        bool existing;  // OUT holds a good file before
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"killed", SIGKILL, false, {"--format", "mp3:44100,128,2"}},
        {"terminated over a good file", SIGTERM, true, {}},
        {"interrupted", SIGINT, false, {"--format", "vorbis"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = Folder(std::string("atomic-") + std::to_string(c.signal));
        const std::string out = folder + "/out.wav";
        const vektest::Bytes before = vektest::ReadFileBytes(ShortWave());
        if (c.existing) ASSERT_TRUE(vektest::WriteFileBytes(out, before));
        std::vector<std::string> args{"convert", LongWave(), out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const pid_t pid = StartVekaudio(args);
        ASSERT_GT(pid, 0);
        const std::string partial = AwaitPartialFile(folder);
        kill(pid, SIGSTOP);
        EXPECT_EQ(partial.rfind(".out.", 0), 0u) << partial;
        EXPECT_EQ(partial.substr(partial.size() - 4), ".wav") << "the kind comes from the extension";
        kill(pid, c.signal);
        kill(pid, SIGCONT);
        EXPECT_EQ(WaitFor(pid), 128 + c.signal);
        const std::vector<std::string> expected =
            c.existing ? std::vector<std::string>{"out.wav"} : std::vector<std::string>{};
        EXPECT_EQ(SettledNames(folder, expected), expected);
        if (c.existing) EXPECT_EQ(vektest::ReadFileBytes(out), before);
    }
}

// A batch asked to stop, or killed outright, stops its workers, whose
// unfinished outputs go.
TEST(AtomicOutput, StoppedBatchLeavesNoPartialFile)
{
    for (int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        const std::string out = Folder("atomic-batch-" + std::to_string(signal));
        const pid_t pid = StartVekaudio({"convert", "-o", out, "-j", "2", "--format", "mp3", LongWave(), ShortWave()});
        ASSERT_GT(pid, 0);
        EXPECT_NE(AwaitPartialFile(out, ".long."), "");
        kill(pid, signal);
        EXPECT_EQ(WaitFor(pid), 128 + signal);
        const auto hidden = [&] {
            std::vector<std::string> names;
            for (const std::string& name : Names(out))
                if (name[0] == '.') names.push_back(name);
            return names;
        };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!hidden().empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(hidden(), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(out + "/long.wav"));
    }
}

// A conversion that fails half way (the file may not grow past 100 blocks)
// keeps the good OUT; -n refuses to replace OUT at all.
TEST(AtomicOutput, FailuresAndNoOverwriteKeepTheOldFile)
{
    const std::string folder = Folder("atomic-failed");
    const std::string out = folder + "/out.wav";
    const vektest::Bytes before = vektest::ReadFileBytes(ShortWave());
    ASSERT_TRUE(vektest::WriteFileBytes(out, before));
    const vektest::ToolRun limited =
        vektest::RunTool({"sh", "-c", "ulimit -f 100 && exec \"$0\" convert \"$1\" \"$2\"", Tool(), LongWave(), out});
    EXPECT_EQ(limited.status, 1);
    EXPECT_NE(limited.err.find("File access error. (0x80040303)"), std::string::npos) << limited.err;
    EXPECT_EQ(Names(folder), std::vector<std::string>{"out.wav"});
    EXPECT_EQ(vektest::ReadFileBytes(out), before);

    vektest::ToolRun run = Vekaudio({"convert", LongWave(), out, "-n"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("already exists"), std::string::npos) << run.err;
    EXPECT_EQ(vektest::ReadFileBytes(out), before);

    // Without -n a finished file replaces it, with the old file's
    // permissions.
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    run = Vekaudio({"convert", ShortWave(), out, "--format", "pcm:8000,1,8", "--quiet"});
    ASSERT_TRUE(run.Succeeded()) << run.err;
    EXPECT_EQ(Probe(out).stream["codec_name"], "pcm_u8");
    EXPECT_EQ(fs::status(out).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Names(folder), std::vector<std::string>{"out.wav"});

    // A link stays a link: the file it names is replaced.
    fs::create_symlink("out.wav", folder + "/link.wav");
    run = Vekaudio({"convert", ShortWave(), folder + "/link.wav", "--quiet"});
    ASSERT_TRUE(run.Succeeded()) << run.err;
    EXPECT_TRUE(fs::is_symlink(folder + "/link.wav"));
    EXPECT_EQ(Probe(out).stream["codec_name"], "pcm_s16le");
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"link.wav", "out.wav"}));
}

}  // namespace
