// Every component test runs with COM initialised on its thread and with a
// registry of the program's own in which the audio file module and the
// converter component are registered: the audio file object creates its
// write converter through COM when it is constructed.
#include <VekRorizIzud3.h>

#include <gtest/gtest.h>

#include "support/run_tool.h"
#include "support/scratch.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace {

class ComEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* modules = std::getenv("VEK_BUILD_MODULE_DIR");
        const char* bin = std::getenv("VEK_TEST_BIN");
        ASSERT_TRUE(modules && bin) << "run through ctest: VEK_BUILD_MODULE_DIR and VEK_TEST_BIN are needed";
        folder_ = std::make_unique<vektest::ScratchDir>("vekcomponent");
        setenv("VEK_COM_REGISTRY", folder_->Path("registry").c_str(), 1);
        for (const char* module : {"VekRorizIzud3.so", "VekConverter.so"}) {
            const std::string path = std::string(modules) + "/" + module;
            ASSERT_TRUE(vektest::RunTool({std::string(bin) + "/tools/vekregsvr", "/s", path}).Succeeded())
                << "registering " << path;
        }
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    }
    void TearDown() override
    {
        CoUninitialize();
        folder_.reset();
    }

private:
    std::unique_ptr<vektest::ScratchDir> folder_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

}  // namespace
