// AiffFile: AIFF, AIFF-C and Sun/NeXT AU files, read and written.
//
// Reading (modes 1 and 2): the file must parse as AIFF/AIFC (chunks in any
// order) or else as AU (see aiff_chunks.h for the layouts, the format
// record each header stands for and what is refused). Samples reach the
// caller in WAVE order: 8-bit PCM unsigned, wider PCM and floats
// little-endian; every other format as the file holds it. Mode 2 overwrites
// audio in place (never past the sound's end) and Close rewrites nothing.
//
// Writing (mode 3): the layout chosen at open, AIFC or AU. WriteHeader
// writes the head for the format record (which the caller fills) and Write
// turns WAVE-order samples into the file's order; Close finishes the sizes
// (AIFC: FORM, SSND and COMM's frame count, with a pad byte after odd audio;
// AU: the data size). Writes that would take the file past 4 GB, which the
// 32-bit sizes cannot describe, are refused whole.
#pragma once

#include "containers/aiff_chunks.h"
#include "containers/file_handles.h"
#include "containers/openmode.h"
#include "description/waveformat.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vek {

class AiffFile {
public:
    AiffFile() = default;
    AiffFile(const AiffFile&) = delete;
    AiffFile& operator=(const AiffFile&) = delete;
    ~AiffFile() { Close(); }

    // Closes whatever is open, then opens `path`: mode 1 reads, 2 reads and
    // writes an existing file, 3 creates (or truncates) one that will be
    // written in the `written` layout. Shared as plain files are (others may
    // always read; any of the bits 0x10, 0x20, 0x40 lets them write). Modes 1
    // and 2 leave the file at its first audio byte, position 0. False
    // (object closed, format record zeroed) for a missing file, a sharing
    // conflict, an unknown mode, or a file that parses as neither layout.
    bool Open(const char* path, OpenMode mode, ShareFlags share, aiff::Container written = aiff::Container::Aiff);
    // Mode 3: writes what the caller's writes left short of a whole sample,
    // the pad byte and the sizes. Every mode: closes the handle and zeroes
    // data size, mode, position, data offset, container kind, compression
    // code and the patch offsets. The format record keeps its contents.
    void Close();

    // Up to `count` bytes of audio from the position, never past the data's
    // end, whole samples of a converted format only. Returns the bytes read
    // (0 without a handle, in mode 3, or on failure).
    uint32_t Read(void* buffer, uint32_t count);
    // Mode 3, after WriteHeader: appends `count` bytes of WAVE-order audio
    // (a sample cut by the end of the block is completed by the next
    // write); 0, nothing written, when the file would pass 4 GB. Mode 2:
    // overwrites audio at the position, cut at the data's end. Returns the
    // bytes taken; 0 without a handle, in mode 1, or on failure.
    uint32_t Write(const void* buffer, uint32_t count);
    // Rounds `offset` toward zero to a multiple of the block align (1 when 0)
    // and moves from the position (origin 1), the end of the audio (2) or
    // its start (3). Returns the new position, or 0 with the position
    // unchanged: without a handle, in mode 3, for another origin, for a
    // target before the audio, or when the platform seek fails.
    int64_t Seek(int64_t offset, SeekOrigin origin);
    // Mode 3, before any audio: writes the head of the chosen layout for the
    // format record and leaves the file at the first audio byte. False
    // outside mode 3, for a record the layout cannot hold, or when the
    // platform write fails (the next call writes the head again from the
    // start). True, doing nothing, once the head is written.
    bool WriteHeader();

    // Zeroed at every open; filled from the header when reading; filled by
    // the caller before WriteHeader.
    const WaveFormat& Format() const { return format_; }
    WaveFormat& Format() { return format_; }
    // AIFF or AIFC, AU; None when closed (and for a created file before its
    // head).
    aiff::Container ContainerKind() const { return container_; }
    // The layout a created file gets.
    aiff::Container Written() const { return written_; }
    int32_t CompressionCode() const { return compression_; }
    // File offset of the first audio byte; 0 until known.
    int64_t DataOffset() const { return dataOffset_; }
    // Audio bytes in the file (reading) or taken so far (writing).
    int64_t DataSize() const { return dataSize_; }
    // Bytes from the first audio byte.
    int64_t Position() const { return position_; }
    OpenMode Mode() const { return mode_; }
    HANDLE Handle() const { return handle_.Get(); }

private:
    bool ReadLayout();
    // Moves the file pointer; false when the platform refuses.
    bool MoveTo(int64_t offset);
    // Where the file pointer is; 0 when the platform cannot tell.
    int64_t FilePointer() const;
    // Writes all of the bytes at the file pointer; the count that moved.
    int64_t WriteAll(const uint8_t* bytes, size_t count);
    // Converts a block of the caller's audio and writes it.
    bool WriteConverted(const uint8_t* bytes, size_t count);
    uint32_t Append(const uint8_t* bytes, uint32_t count);
    uint32_t KeepWhatReachedTheDisk(uint32_t count);
    uint32_t Overwrite(const uint8_t* bytes, uint32_t count);
    // The sizes of a created file, from what it holds.
    void FinishCreated();
    bool PatchBe32(int64_t offset, uint32_t value);
    void Reset();

    WaveFormat format_;
    aiff::Container container_ = aiff::Container::None;
    // The layout a created file gets.
    aiff::Container written_ = aiff::Container::Aiff;
    int32_t compression_ = aiff::compression::Unknown;
    aiff::SampleOrder order_;
    int64_t dataOffset_ = 0;
    FileHandle handle_;
    OpenMode mode_ = openmode::Closed;
    // Where the head of a created file keeps its sizes (0: none).
    int64_t formSizeOffset_ = 0;
    int64_t framesOffset_ = 0;
    int64_t soundSizeOffset_ = 0;
    int64_t auDataSizeOffset_ = 0;
    int64_t dataSize_ = 0;
    int64_t position_ = 0;
    // The start of a sample that a write left incomplete.
    std::array<uint8_t, 8> partial_{};
    size_t partialCount_ = 0;
    std::vector<uint8_t> work_;
};

}  // namespace vek
