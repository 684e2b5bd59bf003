// A POSIX file descriptor owned by the tag readers and writers, closed when
// it goes; Close reports the close, which a writer must check.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace vek {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    // Opens path with flags (close-on-exec added); not open on failure.
    Descriptor(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC)) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }

    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    bool Close()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd >= 0 && ::close(fd) == 0;
    }

private:
    int fd_ = -1;
};

}  // namespace vek
