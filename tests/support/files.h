// Whole files in and out, and the checked-in fixtures of tests/data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vektest {

using Bytes = std::vector<uint8_t>;

// The whole file; empty when it cannot be read.
Bytes ReadFileBytes(const std::filesystem::path& path);
std::string ReadFileText(const std::filesystem::path& path);
// Replaces the file's contents; false when it cannot be written whole.
bool WriteFileBytes(const std::filesystem::path& path, std::span<const uint8_t> bytes);
bool WriteFileText(const std::filesystem::path& path, std::string_view text);

// A file of tests/data (VEK_TEST_DATA, set by ctest); "" when the variable
// is not set.
std::string DataPath(const std::string& name);

}  // namespace vektest
