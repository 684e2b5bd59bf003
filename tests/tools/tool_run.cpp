#include "tool_run.h"

#include "support/scratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

extern char** environ;

namespace tooltest {

namespace {

namespace fs = std::filesystem;

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const std::string modules = Env("VEK_BUILD_MODULE_DIR"), bin = Env("VEK_TEST_BIN");
        ASSERT_FALSE(modules.empty() || bin.empty())
            << "run through ctest: VEK_BUILD_MODULE_DIR and VEK_TEST_BIN are needed";
        setenv("VEK_COM_REGISTRY", (Scratch() + "/registry").c_str(), 1);
        for (const char* module : {"VekRorizIzud3.so", "VekConverter.so", "VekFormatSettings.so"}) {
            const std::string path = modules + "/" + module;
            if (std::string(module) == "VekFormatSettings.so" && !fs::exists(path)) continue;
            ASSERT_TRUE(vektest::RunTool({bin + "/tools/vekregsvr", "/s", path}).Succeeded()) << "registering " << path;
        }
    }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

const std::string& Scratch()
{
    static const std::string folder = vektest::ProgramScratch("vektools").Folder().string();
    return folder;
}

std::string Tool() { return Env("VEK_TEST_BIN") + "/tools/vekaudio"; }

vektest::ToolRun Vekaudio(const std::vector<std::string>& args)
{
    std::vector<std::string> command{Tool()};
    command.insert(command.end(), args.begin(), args.end());
    return vektest::RunTool(command);
}

pid_t StartVekaudio(const std::vector<std::string>& args)
{
    std::vector<std::string> command{Tool()};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : command)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

int WaitFor(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

std::string Media(const std::string& name, const std::string& recipe)
{
    static std::map<std::string, std::string> made;
    if (auto it = made.find(name); it != made.end()) return it->second;
    const std::string path = Scratch() + "/" + name;
    std::string command = recipe;
    for (size_t at = command.find("OUT"); at != std::string::npos; at = command.find("OUT", at + path.size()))
        command.replace(at, 3, "'" + path + "'");
    if (!vektest::RunTool({"sh", "-c", command}).Succeeded() || !fs::exists(path)) {
        ADD_FAILURE() << "making " << name << " failed: " << command;
        return "";
    }
    made[name] = path;
    return path;
}

vektest::StreamProbe Probe(const std::string& path)
{
    return vektest::ProbeStream(path, {"codec_name,sample_rate,channels,bit_rate", "format_name", {}, {}});
}

int64_t DecodedFrames(const std::string& path, int channels)
{
    const vektest::PcmDecode decode = vektest::DecodeToPcm(path);
    return decode.ran && channels > 0 ? int64_t(decode.pcm.size()) / (2 * channels) : -1;
}

std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tooltest
