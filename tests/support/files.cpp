#include "support/files.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace vektest {

Bytes ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadFileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::filesystem::path& path, std::span<const uint8_t> bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    return bool(out);
}

bool WriteFileText(const std::filesystem::path& path, std::string_view text)
{
    return WriteFileBytes(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string DataPath(const std::string& name)
{
    const char* folder = std::getenv("VEK_TEST_DATA");
    return folder && *folder ? std::string(folder) + "/" + name : std::string();
}

}  // namespace vektest
