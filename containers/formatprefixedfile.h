// FormatPrefixedFile: a write-only binary file that starts with the
// WaveFormat record of its audio (18 bytes plus the extra data the record
// holds) followed by the audio bytes. The audio file object uses it for
// created ".tmp" files.
#pragma once

#include "containers/file_handles.h"
#include "containers/openmode.h"
#include "description/waveformat.h"

#include <cstdint>

namespace vek {

class FormatPrefixedFile {
public:
    FormatPrefixedFile() = default;
    FormatPrefixedFile(const FormatPrefixedFile&) = delete;
    FormatPrefixedFile& operator=(const FormatPrefixedFile&) = delete;
    ~FormatPrefixedFile() { Close(); }

    // As BinaryFile::Open (only mode 3 is of use). Zeroes the format record
    // and the header length.
    bool Open(const char* path, OpenMode mode, ShareFlags share);
    // Closes the handle; zeroes position, size, header length and mode.
    void Close();

    // Writes the format record at the file's start: 18 bytes for PCM (tag
    // 1), 18 plus the extra-data size for every other format (at most 162
    // extra bytes, as the record holds). Once written, later calls do
    // nothing and succeed. False outside mode 3, after audio was written
    // without a header, for format tag 0, or when the platform write fails
    // (the header length then stays 0, and the next call writes it again
    // from the start).
    bool WriteHeader();
    // Writes `count` bytes (0 without a handle, in mode 1, or for a negative
    // count); a count beyond what one platform call moves is written in
    // pieces. Position and size grow by the bytes written, which are
    // returned.
    int64_t Write(const void* buffer, int64_t count);

    // Audio bytes written: bytes after the header.
    int64_t Position() const { return position_; }
    // The file length: header and audio.
    int64_t Size() const { return size_; }
    // Bytes of format record at the head of the file; 0 until written.
    uint32_t HeaderLength() const { return headerLength_; }
    // Filled by the audio file object before WriteHeader.
    const WaveFormat& Format() const { return format_; }
    WaveFormat& Format() { return format_; }
    OpenMode Mode() const { return mode_; }
    HANDLE Handle() const { return handle_.Get(); }

private:
    int64_t position_ = 0;
    int64_t size_ = 0;
    uint32_t headerLength_ = 0;
    WaveFormat format_;
    OpenMode mode_ = openmode::Closed;
    FileHandle handle_;
};

}  // namespace vek
