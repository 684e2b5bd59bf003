// AviAudioReader: read access to the first audio stream of an AVI file
// through the platform's AVIFile functions: its format record, its length,
// reads and seeks. The library counts the stream in blocks of the format's
// block align, the unit of every sample position handed to it.
//
// Positions and the data size are bytes of the stored stream. The length is
// in blocks, as the library counts them; the data size is the bytes those
// blocks really hold (the last block may be short). Reads and seeks take
// any byte position: a block of which only part is wanted is read whole
// and the rest kept for the next read (some writers give MPEG audio a block
// align of a frame's samples, larger than many reads).
#pragma once

#include "containers/openmode.h"
#include "description/waveformat.h"

#include <vekcom/vfw.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vek {

class AviAudioReader {
public:
    AviAudioReader() = default;
    AviAudioReader(const AviAudioReader&) = delete;
    AviAudioReader& operator=(const AviAudioReader&) = delete;
    ~AviAudioReader() { Close(); }

    // Closes whatever is open, then opens `path` for reading whatever `mode`
    // says (share bit 0x40 lets others read and write, 0x10 or 0x20 lets them
    // write, 0 is the compatibility mode). False (object closed, format
    // zeroed) for a file the library cannot open, one without an audio
    // stream, a stream without a format, a format without channels or with
    // a block align of 0, or a stream the library does not count in blocks
    // of that block align. Each open is one use of the library
    // (AVIFileInit), which Close ends (AVIFileExit).
    bool Open(const char* path, OpenMode mode, ShareFlags share);
    // The same over the bytes of an AVI file in memory, which must outlive
    // the open (until Close, the next open or destruction).
    bool OpenImage(std::span<const uint8_t> image);

    // Up to `count` bytes from the position, never past the stream's end.
    // Only the bytes the library stored count (a failed read gives the
    // whole blocks that arrived); 0 at the end or without a file. The
    // position grows by the bytes returned.
    uint32_t Read(uint8_t* buffer, uint32_t count);
    // Moves to byte `position` when the library finds a sample at or before
    // its block; returns the position, or 0 with the position unchanged.
    int64_t Seek(int64_t position);
    // Releases the stream and the file and ends this reader's use of the
    // library; length, position and the open flag go to 0.
    void Close();

    // As the stream stores it, at most 180 bytes; the extra-data size is cut
    // to the bytes really there, and 0 for PCM, A-law and mu-law. A byte
    // rate of 0 is replaced by the stream's (see StreamByteRate).
    const WaveFormat& Format() const { return format_; }
    // Blocks of the stream.
    int64_t Length() const { return length_; }
    // Bytes of the stream.
    int64_t DataSize() const { return dataSize_; }
    int64_t Position() const { return position_; }
    bool IsOpen() const { return open_ != 0; }

private:
    struct FileRelease {
        void operator()(IAVIFile* file) const { AVIFileRelease(file); }
    };
    struct StreamRelease {
        void operator()(IAVIStream* stream) const { AVIStreamRelease(stream); }
    };
    // One use of the library: AVIFileInit when made, AVIFileExit when gone.
    struct LibraryUse {
        LibraryUse() { AVIFileInit(); }
        ~LibraryUse() { AVIFileExit(); }
        LibraryUse(const LibraryUse&) = delete;
        LibraryUse& operator=(const LibraryUse&) = delete;
    };

    // Steps after the file is open: the stream, its length and format.
    bool Adopt(HRESULT opened, IAVIFile* file);
    // Closes and zeroes the format: the end of a failed open.
    bool Fail();
    bool ReadFormat();
    // The byte rate of a format that stores none (MPEG audio as some
    // writers store it): the rate the stream header gives; for MPEG audio
    // the bitrate its frames can have nearest to that (the first frame's
    // without one), since a bitrate of the stream's own is what the
    // converter's MPEG setups take.
    uint32_t StreamByteRate(const AVISTREAMINFOA& info);
    int64_t BlockAlign() const { return format_.BlockAlign(); }
    // `blocks` blocks from block `first` into room bytes: the bytes stored.
    int64_t ReadBlocks(int64_t first, int64_t blocks, uint8_t* buffer, int64_t room);
    // Bytes of the block holding the position, read whole once.
    int64_t ReadFromCarry(uint8_t* buffer, int64_t room);

    WaveFormat format_;
    int64_t length_ = 0;
    int64_t position_ = 0;
    int64_t dataSize_ = 0;
    // Declared before the file and stream, so that they go first.
    std::unique_ptr<LibraryUse> library_;
    std::unique_ptr<IAVIFile, FileRelease> file_;
    std::unique_ptr<IAVIStream, StreamRelease> stream_;
    int16_t open_ = 0;
    // The block last read whole for a part of it: its number (-1 for none)
    // and the bytes it holds.
    std::vector<uint8_t> carry_;
    int64_t carryBlock_ = -1;
    int64_t carryBytes_ = 0;
};

}  // namespace vek
