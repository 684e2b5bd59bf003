// A folder of its own under the temporary directory for one test (or one
// test program), removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace vektest {

class ScratchDir {
public:
    // The folder is named prefix-XXXXXX; throws std::runtime_error when it
    // cannot be made (the test then fails at once).
    explicit ScratchDir(const std::string& prefix = "vektest");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& Folder() const { return folder_; }
    std::filesystem::path File(const std::string& name) const { return folder_ / name; }
    std::string Path(const std::string& name) const { return File(name).string(); }

private:
    std::filesystem::path folder_;
};

// One folder for the whole test program, made on first use and removed when
// the program ends: for files that several tests share (made once).
const ScratchDir& ProgramScratch(const std::string& prefix = "vektest");

}  // namespace vektest
