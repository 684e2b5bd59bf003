// libavformat reading and writing through byte sources of this module, so
// that a file name never chooses a protocol or a device: input comes from a
// descriptor opened here or from memory, output goes to a descriptor.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vekwma {

struct FormatInputDeleter {
    void operator()(AVFormatContext* context) const;
};
using FormatInput = std::unique_ptr<AVFormatContext, FormatInputDeleter>;

struct FormatOutputDeleter {
    void operator()(AVFormatContext* context) const { avformat_free_context(context); }
};
using FormatOutput = std::unique_ptr<AVFormatContext, FormatOutputDeleter>;

struct IoContextDeleter {
    void operator()(AVIOContext* io) const;
};
using IoContext = std::unique_ptr<AVIOContext, IoContextDeleter>;

// Where the bytes of an ASF file come from: an open descriptor (owned) or
// memory the caller keeps alive.
class InputBytes {
public:
    static std::unique_ptr<InputBytes> OpenFile(const std::string& path);
    static std::unique_ptr<InputBytes> FromMemory(std::span<const uint8_t> bytes);
    ~InputBytes();
    InputBytes(const InputBytes&) = delete;
    InputBytes& operator=(const InputBytes&) = delete;

    int Read(uint8_t* buffer, int size);
    int64_t Seek(int64_t offset, int whence);
    int64_t Size() const { return size_; }

private:
    InputBytes() = default;
    int descriptor_ = -1;
    std::span<const uint8_t> memory_;
    int64_t position_ = 0;
    int64_t size_ = 0;
};

// An ASF demuxer over bytes: the context and the I/O it reads through
// (declared so that the context goes first).
struct AsfInput {
    std::unique_ptr<InputBytes> bytes;
    IoContext io;
    FormatInput format;
};

// Opens bytes as ASF (no other format is probed). On failure returns null
// with the reason in *error.
std::unique_ptr<AsfInput> OpenAsf(std::unique_ptr<InputBytes> bytes, std::string* error);

// An output descriptor that libavformat writes and seeks through (the
// descriptor stays the caller's).
IoContext NewOutputIo(int descriptor);

// libavformat's text for an error code.
std::string AvErrorText(int code);

}  // namespace vekwma
