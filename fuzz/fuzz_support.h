// Small helpers the fuzz targets share (header only: every .cpp in this
// folder is a target of its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace vekfuzz {

// A property the code under test promises; a broken one is a finding, so it
// stops the run like a crash and libFuzzer keeps the input.
inline void Require(bool holds, const char* what)
{
    if (holds) return;
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

// One file per process that each input overwrites, in memory-backed /dev/shm
// when there is one, so that the file-based parsers cost no disk I/O.
class ScratchFile {
public:
    ScratchFile()
    {
        const char* folder =
            Writable("/dev/shm") ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        path_ = std::string(folder) + "/vekfuzz-" + std::to_string(getpid()) + ".bin";
    }
    ~ScratchFile() { unlink(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Replaces the file's contents; false when the file cannot be written
    // (the input is then skipped, it says nothing about the parser).
    bool Write(const uint8_t* data, size_t size) const
    {
        int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        bool ok = true;
        while (size > 0) {
            ssize_t n = write(fd, data, size);
            if (n <= 0) {
                ok = false;
                break;
            }
            data += n;
            size -= size_t(n);
        }
        return close(fd) == 0 && ok;
    }
    const std::string& path() const { return path_; }

private:
    static bool Writable(const char* folder) { return access(folder, W_OK | X_OK) == 0; }
    std::string path_;
};

}  // namespace vekfuzz
