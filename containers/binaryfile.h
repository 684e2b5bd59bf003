// BinaryFile: a plain binary file for every stream that has no chunk
// structure of its own (MPEG audio, AC-3, Musepack, AMR, raw PCM, the
// headerless telephony streams). Beside the handle it keeps where the stream
// starts in the file (data offset), the file's size and how far the caller
// has come (position, counted from the data start). No buffering: every Read
// and Write is one platform call.
#pragma once

#include "containers/file_handles.h"
#include "containers/openmode.h"

#include <cstdint>

namespace vek {

class BinaryFile {
public:
    BinaryFile() = default;
    BinaryFile(const BinaryFile&) = delete;
    BinaryFile& operator=(const BinaryFile&) = delete;
    ~BinaryFile() { Close(); }

    // Closes whatever is open, then opens `path` (a narrow string): mode 1
    // reads an existing file, 2 reads and writes one, 3 creates (or
    // truncates). Other processes may always read; any of the share bits
    // 0x10, 0x20, 0x40 lets them write as well. On success size is the file
    // length, position and data offset are 0 and the alignment unit is 1.
    // False (object closed) for a missing file, a sharing conflict, a null
    // path or a mode other than 1, 2, 3.
    bool Open(const char* path, OpenMode mode, ShareFlags share);
    // Closes the handle and zeroes size, position, data offset and mode; the
    // alignment unit keeps its value until the next open. Writes nothing.
    void Close();

    // Up to `count` bytes at the file pointer; returns the bytes read (0
    // without a handle or on failure). The position grows by that count.
    // The caller keeps reads inside the stream (size - data offset -
    // position).
    uint32_t Read(void* buffer, uint32_t count);
    // Writes `count` bytes at the file pointer (0 without a handle, in mode
    // 1, or on failure); position and size grow by the bytes written.
    uint32_t Write(const void* buffer, uint32_t count);
    // Rounds `offset` toward zero to a multiple of the alignment unit and
    // moves from the current position (origin 1), the end of the file (2) or
    // the data start (3). Returns the new position, or 0 with nothing moved:
    // without a handle, in mode 3 (a created file is written straight
    // through), for another origin, for a target before the data start (no
    // stream byte lies there), or when the platform seek fails.
    int64_t Seek(int64_t offset, SeekOrigin origin);

    // File length at open plus every byte written since.
    int64_t Size() const { return size_; }
    // Bytes from the data start to the next byte to read or write.
    int64_t Position() const { return position_; }
    // Seek offsets are rounded to a multiple of it; the audio file object
    // sets the stream's block size. Values below 1 count as 1 and are stored
    // as 1 at the next seek.
    int32_t AlignmentUnit() const { return alignmentUnit_; }
    void SetAlignmentUnit(int32_t unit) { alignmentUnit_ = unit; }
    // File offset of the stream's first byte, set by the audio file object
    // (for instance to the first MPEG frame); 0 after open.
    int32_t DataOffset() const { return dataOffset_; }
    void SetDataOffset(int32_t offset) { dataOffset_ = offset; }
    HANDLE Handle() const { return handle_.Get(); }
    OpenMode Mode() const { return mode_; }

private:
    // Where the file pointer is, or -1.
    int64_t FilePointer() const;

    int64_t size_ = 0;
    int64_t position_ = 0;
    int32_t alignmentUnit_ = 1;
    int32_t dataOffset_ = 0;
    FileHandle handle_;
    OpenMode mode_ = openmode::Closed;
};

}  // namespace vek
