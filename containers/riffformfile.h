// The mechanics that RiffWaveFile and QcpFile share: a RIFF file of one form
// type (on disk, or an image in memory). Open walks the chunks once (the
// form's own walk) and then keeps only what it found; the audio is read and
// written through the file API at 64-bit offsets, one platform call per
// block.
//
// A file is held with a share mode that never lets another opener write
// unless the share flags allow it (see Open), as the plain files are.
#pragma once

#include "containers/byte_source.h"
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
    // format record and finds the audio (the first "data" chunk of the first
    // form of its type); the data size is cut to what the file holds, and
    // the position is 0. Mode 3 creates an empty file (nothing is written
    // until the header).
    // Share: 0 lets others read but not write; bit 0x40 lets them read and
    // write; otherwise bit 0x10 or 0x20 lets them write but not read.
    // False (object closed, format record zeroed) for a missing file, a
    // sharing conflict, an unusable chunk layout, or a mode the form does
    // not take.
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
    // Opens an in-memory image of a RIFF file for reading (mode 1): the same
    // chunk walk and layout rules as TryOpen, so the result, format record,
    // data offset and size and the bytes read are those of a file holding
    // the same bytes. The bytes are read in place, never copied or written:
    // they must outlive the open (until Close, the next open or destruction).
    // WrongLayout also for an image of 2 GB or more.
    OpenResult TryOpenImage(std::span<const uint8_t> image);

    // Up to `count` bytes of the "data" chunk from the position (never past
    // its end, so chunks after it are never read as audio). Returns the bytes
    // read; 0 without a file, in mode 3, or for a count of 0 or below. A
    // read that moves nothing marks the stream exhausted: a position below
    // the data size becomes the data size.
    int32_t Read(void* buffer, int32_t count);
    // Rounds `offset` toward zero to a multiple of the block align (1 when
    // it is 0) and moves from the current position (origin 1), the end of
    // the file (2) or the data start (3). Returns the rounded offset, or 0
    // with the position unchanged: without a file, before the header of a
    // created file is written, for another origin, for a target before the
    // data start (the headers are no audio), past the end of a file being
    // read, or past what a created file may grow to.
    int64_t Seek(int64_t offset, SeekOrigin origin);

    // Zeroed at every open; filled by the chunk walk when reading; filled by
    // the audio file object before the header of a created file is written.
    const WaveFormat& Format() const { return format_; }
    WaveFormat& Format() { return format_; }
    // Bytes of audio in the "data" chunk.
    int64_t DataSize() const { return dataSize_; }
    // Bytes from the data start.
    int64_t Position() const { return position_; }
    // File offset of the first byte of the "data" payload; 0 until known.
    int64_t DataOffset() const { return dataOffset_; }
    OpenMode Mode() const { return mode_; }
    bool IsOpen() const { return mode_ != openmode::Closed; }
    // The platform handle of an open file; null when closed and for an image.
    HANDLE Handle() const { return file_ ? file_.Get() : nullptr; }
    // The records of the "data" chunk and the outer form, sizes and offsets
    // cut to 32 bits (exact for files under 4 GB).
    const MMCKINFO& SubChunk() const { return subChunk_; }
    const MMCKINFO& RiffChunk() const { return riffChunk_; }

protected:
    explicit RiffFormFile(FOURCC formType) : formType_(formType) {}

    // What a form's walk met on its way: the outer form of the form type and
    // the first "data" chunk inside it (ckid 0 for either when not met), and
    // the audio's extent when the walk knows it exactly (dataSize -1: the
    // data record's payload offset and size are taken).
    struct ChunkLayout {
        MMCKINFO riff{};
        MMCKINFO data{};
        int64_t dataOffset = 0;
        int64_t dataSize = -1;
    };

    // The form's chunk walk in modes 1 and 2 over `length` bytes of the file
    // or image being opened: it fills the format record and whatever else
    // the form keeps, and in layout what it met; false fails the open. The
    // default runs ParseChunks on a multimedia-I/O handle of the same bytes
    // (for a file, the object's own handle is closed meanwhile and opened
    // again after, so the share mode never shuts out the walk), then finds
    // what that walk did not meet.
    virtual bool WalkChunks(ByteSource& bytes, int64_t length, ChunkLayout& layout);
    // A walk on the multimedia layer (offsets below 2 GB), started at the
    // file's start; fileLength is the file's length, cut to 32 bits. The
    // default finds nothing.
    virtual bool ParseChunks(HMMIO, int32_t, ChunkLayout&) { return false; }
    // Whether the form can be opened in `mode` (1 to 3).
    virtual bool AcceptsMode(OpenMode mode) const = 0;
    // The form's own Close with fact value 0, run by Open on an open object.
    virtual void CloseForReopen() = 0;
    // The length a created file may reach: writes and seeks that would pass
    // it are refused. Plain RIFF: what its 32-bit size field can describe,
    // one byte kept for the pad byte after odd audio.
    virtual int64_t WriteLimit() const;

    // Reads and writes at a file offset: the bytes moved, -1 when nothing
    // moved because of a failure. An image is only read.
    int32_t ReadAt(int64_t offset, void* buffer, int32_t count);
    int32_t WriteAt(int64_t offset, const void* buffer, int32_t count);
    // The file's length as it is now (the image's length); -1 when the
    // platform cannot tell.
    int64_t StoredLength() const;

    // Closes the handle (without finishing anything) and zeroes mode, data
    // size, position, data offset and the chunk records. The format record
    // keeps its contents.
    void CloseHandleAndReset();

    WaveFormat format_;
    int64_t dataSize_ = 0;
    int64_t position_ = 0;
    int64_t dataOffset_ = 0;
    OpenMode mode_ = openmode::Closed;
    MMCKINFO subChunk_{};
    MMCKINFO riffChunk_{};

private:
    // Modes 1 and 2: the walk, then the audio's extent.
    bool ReadLayout(int64_t length);
    // The default walk on a multimedia-I/O handle.
    bool WalkOnMmio(HMMIO file, int64_t length, ChunkLayout& layout);
    // The first "data" chunk of riff, searched from its start.
    static bool FindDataChunk(HMMIO file, const MMCKINFO& riff, MMCKINFO& data);
    // Moves the platform's file pointer to `offset` unless it is there.
    bool MoveFilePointer(int64_t offset);

    FOURCC formType_;
    FileHandle file_;
    // An image open: its bytes, read in place.
    std::span<const uint8_t> image_;
    bool fromImage_ = false;
    // Where the platform's file pointer stands; -1 when unknown.
    int64_t filePointer_ = -1;
    // The open's name and share flags, for the default walk's reopen.
    std::string path_;
    ShareFlags share_ = 0;
};

}  // namespace vek
