// Every component test runs with COM initialised on its thread and with a
// registry of the program's own in which the audio file module and the
// converter component are registered: the audio file object creates its
// write converter through COM when it is constructed.
#include <VekRorizIzud3.h>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

int RegisterModule(const std::string& regsvr, const std::string& module)
{
    std::vector<std::string> args{regsvr, "/s", module};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, regsvr.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ComEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* modules = std::getenv("VEK_BUILD_MODULE_DIR");
        const char* bin = std::getenv("VEK_TEST_BIN");
        ASSERT_TRUE(modules && bin) << "run through ctest: VEK_BUILD_MODULE_DIR and VEK_TEST_BIN are needed";
        std::string pattern = (fs::temp_directory_path() / "vekcomponent-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        setenv("VEK_COM_REGISTRY", (folder_ + "/registry").c_str(), 1);
        for (const char* module : {"VekRorizIzud3.so", "VekConverter.so"}) {
            const std::string path = std::string(modules) + "/" + module;
            ASSERT_EQ(RegisterModule(std::string(bin) + "/tools/vekregsvr", path), 0) << "registering " << path;
        }
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    }
    void TearDown() override
    {
        CoUninitialize();
        std::error_code ignored;
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }

private:
    std::string folder_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

}  // namespace
