// Byte sources: where a parser's bytes come from. A parser reads by
// position through ByteSource and never opens anything itself, so the same
// code runs over a file and over bytes in memory (tests, fuzz targets).
//
// Three sources: MemorySource over a buffer the caller keeps, FileSource
// over the platform file API (opened here or borrowed), and StdioSource over
// a C runtime stream for parsers whose files are opened as fopen opens them.
#pragma once

#include "containers/file_handles.h"

#include <vekcom/fileapi.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vek {

class ByteSource {
public:
    virtual ~ByteSource() = default;

    // The length in bytes, or -1 when it cannot be told (a file that did not
    // open, or whose size the platform does not report).
    virtual int64_t Size() const = 0;

    // Copies up to into.size() bytes from `offset` into `into` and returns
    // how many it copied. Fewer only at the end of the source or on a read
    // failure; 0 for a negative offset, an offset at or past the end, a
    // source that did not open, or a failure before the first byte.
    virtual size_t ReadAt(int64_t offset, std::span<uint8_t> into) = 0;

    // Whether the source holds `count` bytes from `offset` (false when its
    // size is unknown).
    bool Holds(int64_t offset, uint64_t count) const;
    // Reads all of `into` from `offset`: false when fewer bytes came (the
    // start of `into` may then hold what did).
    bool ReadExactly(int64_t offset, std::span<uint8_t> into);
    // `count` bytes from `offset` in a new buffer, or nothing when the source
    // does not hold them; the size is checked before anything is allocated,
    // so a count read from the file itself is safe to pass.
    std::optional<std::vector<uint8_t>> ReadBytes(int64_t offset, uint64_t count);
};

// The bytes of a buffer the caller owns and keeps alive (nothing is copied).
class MemorySource final : public ByteSource {
public:
    MemorySource() = default;
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    int64_t Size() const override { return int64_t(bytes_.size()); }
    size_t ReadAt(int64_t offset, std::span<uint8_t> into) override;

private:
    std::span<const uint8_t> bytes_;
};

// A file read through the platform file API (CreateFileA, SetFilePointerEx,
// ReadFile, GetFileSizeEx). Each read sets the file pointer first, so a
// borrowed handle's pointer is left wherever the last read ended.
class FileSource final : public ByteSource {
public:
    // Opens an existing file: CreateFileA(path, access, share, nullptr,
    // OPEN_EXISTING, flags, nullptr), closed with the source. `path` is a
    // narrow (UTF-8) name. On failure IsOpen() is false, Size() is -1 and
    // every read returns 0; OpenError() says why.
    FileSource(const std::string& path, DWORD access, DWORD share, DWORD flags);
    // Reads through a handle someone else opened and will close; the source
    // never closes it. The handle must outlive the source.
    static FileSource Borrowing(HANDLE handle);

    FileSource(FileSource&&) = default;
    FileSource& operator=(FileSource&&) = default;

    bool IsOpen() const { return Handle() != INVALID_HANDLE_VALUE && Handle() != nullptr; }
    // The platform's error code of a failed open; 0 otherwise.
    DWORD OpenError() const { return openError_; }
    HANDLE Handle() const { return owned_ ? owned_.Get() : borrowed_; }

    // Asks the platform each time, so a file that grows is seen at its new
    // length.
    int64_t Size() const override;
    size_t ReadAt(int64_t offset, std::span<uint8_t> into) override;

private:
    FileSource() = default;

    FileHandle owned_;
    HANDLE borrowed_ = INVALID_HANDLE_VALUE;
    DWORD openError_ = 0;
};

// A file opened with the C runtime's fopen(path, "rb"): the name is taken as
// fopen takes it, and the stream is closed with the source.
class StdioSource final : public ByteSource {
public:
    // On failure IsOpen() is false, Size() is -1 and every read returns 0.
    explicit StdioSource(const std::string& path);

    bool IsOpen() const { return file_ != nullptr; }

    // The length when the file was opened; -1 when the stream cannot seek to
    // its end (a pipe).
    int64_t Size() const override { return size_; }
    // Seeks only when `offset` is not where the last read ended, so reads in
    // order also work on a stream that cannot seek.
    size_t ReadAt(int64_t offset, std::span<uint8_t> into) override;

private:
    struct Closer {
        void operator()(FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<FILE, Closer> file_;
    int64_t size_ = -1;
    int64_t position_ = -1;  // where the stream stands, -1 when unknown
};

// A read position over a source, for libraries that read through stream
// callbacks (read, seek, tell). Neither owns nor copies the source.
class SourceCursor {
public:
    explicit SourceCursor(ByteSource& source) : source_(source) {}

    // Up to into.size() bytes from the position, which moves past them.
    size_t Read(std::span<uint8_t> into);
    // Moves to `offset` from the start (SEEK_SET), the position (SEEK_CUR) or
    // the end (SEEK_END). False, nothing moved, for a target before the start
    // or when the source's size is unknown (it cannot seek then, as a pipe
    // cannot). A target past the end is allowed; reads there return 0.
    bool Seek(int64_t offset, int whence);
    int64_t Tell() const { return position_; }

private:
    ByteSource& source_;
    int64_t position_ = 0;
};

}  // namespace vek
