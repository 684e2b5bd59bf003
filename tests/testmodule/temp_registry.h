// A registry file of one test's own: a fresh folder under the temporary
// directory, named by VEK_COM_REGISTRY for the test's lifetime (the value
// before is restored afterwards), removed with everything in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

class TempRegistry {
public:
    TempRegistry()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vekreg-XXXXXX").string();
        if (char* made = mkdtemp(pattern.data())) folder_ = made;
        EXPECT_FALSE(folder_.empty()) << "cannot make a temporary folder";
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
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;

    const std::string& path() const { return path_; }
    const std::string& folder() const { return folder_; }

    std::string Read() const
    {
        std::ifstream in(path_, std::ios::binary | std::ios::ate);
        if (!in) return std::string();
        std::string text(size_t(in.tellg()), '\0');
        in.seekg(0);
        in.read(text.data(), std::streamsize(text.size()));
        return text;
    }
    void Write(std::string_view text) const
    {
        std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(text.data(), std::streamsize(text.size()));
    }

private:
    std::string folder_;
    std::string path_;
    std::optional<std::string> previous_;
};
