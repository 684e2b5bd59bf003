// A folder of its own under the temporary directory for one test (or one
// test program), removed with everything in it (read-only parts too) when
// the object goes.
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

// One folder for the whole test program, made on first use (named after the
// first call's prefix) and removed when the program ends: for files that
// several tests share (made once). A child process that ends through exit()
// removes it too: forked children end with _exit.
const ScratchDir& ProgramScratch(const std::string& prefix = "vektest");

}  // namespace vektest
