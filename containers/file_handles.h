// Owners of platform handles (closed on destruction) and the plain-file open
// shared by BinaryFile and FormatPrefixedFile.
#pragma once

#include "containers/openmode.h"

#include <vekcom/fileapi.h>
#include <vekcom/mmsystem.h>

#include <cstdint>

namespace vek {

// A Win32 file handle; INVALID_HANDLE_VALUE when empty.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    FileHandle(FileHandle&& other) noexcept : handle_(other.Release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { Close(); }

    HANDLE Get() const { return handle_; }
    explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Release();
    // False when the platform reported a failure; the handle is gone either way.
    bool Close();

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A multimedia-I/O handle; null when empty.
class MmioHandle {
public:
    MmioHandle() = default;
    explicit MmioHandle(HMMIO handle) : handle_(handle) {}
    MmioHandle(MmioHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    MmioHandle& operator=(MmioHandle&& other) noexcept;
    MmioHandle(const MmioHandle&) = delete;
    MmioHandle& operator=(const MmioHandle&) = delete;
    ~MmioHandle() { Close(); }

    HMMIO Get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    // Writes out buffered data and closes: MMSYSERR_NOERROR, or the error of
    // the final write (the handle is gone either way).
    MMRESULT Close();

private:
    HMMIO handle_ = nullptr;
};

// Opens a plain file as BinaryFile and FormatPrefixedFile do. Others may
// always read; any of the share bits 0x10, 0x20, 0x40 lets them write too.
// Mode 1 reads an existing file, 2 reads and writes one, 3 creates or
// truncates; all with the sequential-scan hint. Empty on failure (also for a
// null path or an unknown mode).
FileHandle OpenPlainFile(const char* path, OpenMode mode, ShareFlags share);

// The length of an open file, or 0 when the platform cannot tell.
int64_t PlainFileLength(HANDLE file);

}  // namespace vek
