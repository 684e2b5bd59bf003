// A registry file of one test's own: a fresh folder under the temporary
// directory, named by VEK_COM_REGISTRY for the test's lifetime (the value
// before is restored afterwards), removed with everything in it.
#pragma once

#include "support/files.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class TempRegistry {
public:
    TempRegistry()
    {
        // One level below the folder, so that writing has to create it.
        path_ = folder_ + "/vekcom/registry";
        if (const char* old = std::getenv("VEK_COM_REGISTRY")) previous_ = old;
        setenv("VEK_COM_REGISTRY", path_.c_str(), 1);
    }
    ~TempRegistry()
    {
        if (previous_)
            setenv("VEK_COM_REGISTRY", previous_->c_str(), 1);
        else
            unsetenv("VEK_COM_REGISTRY");
    }
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;

    const std::string& path() const { return path_; }
    const std::string& folder() const { return folder_; }

    std::string Read() const { return vektest::ReadFileText(path_); }
    void Write(std::string_view text) const
    {
        std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
        vektest::WriteFileText(path_, text);
    }

private:
    vektest::ScratchDir scratch_{"vekreg"};
    std::string folder_ = scratch_.Folder().string();
    std::string path_;
    std::optional<std::string> previous_;
};
