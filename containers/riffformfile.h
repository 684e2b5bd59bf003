// The mechanics that RiffWaveFile and QcpFile share: a RIFF file of one form
// type (on disk, or an image in memory) reached through multimedia-I/O chunk
// calls. Open walks the chunks once (the form's own ParseChunks) and then
// keeps only the chunk records, so reading costs one platform call per block.
//
// Sizes and offsets are signed 32-bit: a file that reaches past 2 GB
// (0x7FFFFFFF bytes) does not open.
#pragma once

#include "containers/file_handles.h"
#include "containers/openmode.h"
#include "description/waveformat.h"

#include <vekcom/mmsystem.h>

#include <cstdint>
#include <span>
#include <string>

namespace vek {

class RiffFormFile {
public:
    RiffFormFile(const RiffFormFile&) = delete;
    RiffFormFile& operator=(const RiffFormFile&) = delete;
    virtual ~RiffFormFile() = default;

    // Closes whatever is open (as the form's own Close with fact value 0),
    // then opens `path`. Modes 1 and 2: the form's chunk walk fills the
    // format record, then the "data" chunk of the first "RIFF" chunk of the
    // form type is found; the data size is its size, cut to what the file
    // holds, and the file is left at its first byte, position 0. Mode 3
    // creates an empty file (nothing is written until the header).
    // Share: bit 0x40 lets others read and write; otherwise bit 0x10 or 0x20
    // lets them write but not read; 0 is the compatibility mode.
    // False (object closed, format record zeroed) for a missing file, a
    // sharing conflict, an unusable chunk layout, a mode the form does not
    // take, or a file too large for 32-bit offsets.
    bool Open(const char* path, OpenMode mode, ShareFlags share)
    {
        return TryOpen(path, mode, share) == OpenResult::Opened;
    }

    // How an open ended: NotOpened when no handle was had (missing file,
    // sharing conflict, null path, a mode the form does not take),
    // WrongLayout when the file opened but holds no usable layout of the
    // form (the handle is closed again).
    enum class OpenResult { Opened, NotOpened, WrongLayout };
    // Open, telling the two kinds of failure apart.
    OpenResult TryOpen(const char* path, OpenMode mode, ShareFlags share);
    // Opens an in-memory image of a RIFF file for reading (mode 1), through
    // a memory handle of the multimedia layer: the same chunk walk and
    // layout rules as TryOpen, so the result, format record, data offset and
    // size and the bytes read are those of a file holding the same bytes.
    // The bytes are read in place, never copied or written: they must
    // outlive the open (until Close, the next open or destruction).
    // WrongLayout also for an image larger than 32-bit offsets reach.
    OpenResult TryOpenImage(std::span<const uint8_t> image);

    // Up to `count` bytes of the "data" chunk from the position (never past
    // its end, so chunks after it are never read as audio). Returns the bytes
    // read; 0 without a handle, in mode 3, or for a count of 0 or below. A
    // read that moves nothing marks the stream exhausted: a position below
    // the data size becomes the data size.
    int32_t Read(void* buffer, int32_t count);
    // Rounds `offset` toward zero to a multiple of the block align (1 when
    // it is 0) and moves from the current position (origin 1), the end of
    // the file (2) or the data start (3). Returns the rounded offset, or 0
    // with the position unchanged: without a handle, before the header of a
    // created file is written, for another origin, for a target before the
    // data start (the headers are no audio), or past 32-bit offsets.
    int32_t Seek(int32_t offset, SeekOrigin origin);

    // Zeroed at every open; filled by the chunk walk when reading; filled by
    // the audio file object before the header of a created file is written.
    const WaveFormat& Format() const { return format_; }
    WaveFormat& Format() { return format_; }
    // Bytes of audio in the "data" chunk.
    int32_t DataSize() const { return dataSize_; }
    // Bytes from the data start.
    int32_t Position() const { return position_; }
    // File offset of the first byte of the "data" payload; 0 until known.
    int32_t DataOffset() const { return dataOffset_; }
    OpenMode Mode() const { return mode_; }
    HMMIO Handle() const { return handle_.Get(); }
    // The chunk being read or written ("data" once it is known).
    const MMCKINFO& SubChunk() const { return subChunk_; }
    // The outer "RIFF" chunk.
    const MMCKINFO& RiffChunk() const { return riffChunk_; }

protected:
    explicit RiffFormFile(FOURCC formType) : formType_(formType) {}

    // What a form's walk met on its way: the outer "RIFF" chunk of the form
    // type and the first "data" chunk inside it (ckid 0 for either when not
    // met), so that the open need not search the file again.
    struct ChunkLayout {
        MMCKINFO riff{};
        MMCKINFO data{};
    };

    // The form's chunk walk, run on the newly opened file (at offset 0) in
    // modes 1 and 2; fileLength is the file's length. It fills the format
    // record and whatever else the form keeps, and in layout what it met;
    // false fails the open.
    virtual bool ParseChunks(HMMIO file, int32_t fileLength, ChunkLayout& layout) = 0;
    // Whether the form can be opened in `mode` (1 to 3).
    virtual bool AcceptsMode(OpenMode mode) const = 0;
    // The form's own Close with fact value 0, run by Open on an open object.
    virtual void CloseForReopen() = 0;

    // Closes the handle (without finishing anything) and zeroes mode, data
    // size, position, data offset and the chunk records. The format record
    // keeps its contents.
    void CloseHandleAndReset();

    WaveFormat format_;
    int32_t dataSize_ = 0;
    int32_t position_ = 0;
    int32_t dataOffset_ = 0;
    OpenMode mode_ = openmode::Closed;
    MmioHandle handle_;
    MMCKINFO subChunk_{};
    MMCKINFO riffChunk_{};
    // The name of a file opened in mode 3, so that its sizes can still be
    // set through the file API when the multimedia layer fails.
    std::string createdPath_;

private:
    // The walk (modes 1 and 2) on a newly opened handle, which is then kept.
    OpenResult Adopt(MmioHandle file, OpenMode mode);
    // Modes 1 and 2: the walk, then the "data" chunk.
    bool ReadLayout(HMMIO file);
    // The first "data" chunk of riff, searched from its start.
    static bool FindDataChunk(HMMIO file, const MMCKINFO& riff, MMCKINFO& data);

    FOURCC formType_;
};

// Offsets are signed 32-bit: no file byte may lie past this one.
inline constexpr int64_t kLastRiffOffset = 0x7FFFFFFF;

}  // namespace vek
