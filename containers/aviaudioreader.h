// AviAudioReader: read access to the first audio stream of an AVI file
// through the platform's AVIFile functions: its format record, its length,
// and reads and seeks in whole blocks of the format's block align (the unit
// of every sample position handed to the library). The reader never writes.
//
// Positions and the data size are bytes of the stored stream. The length is
// in blocks, as the library counts them; the data size is the bytes those
// blocks really hold (the last block may be short).
#pragma once

#include "containers/openmode.h"
#include "description/waveformat.h"

#include <vekcom/vfw.h>

#include <cstdint>
#include <memory>
#include <span>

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

    // Whole blocks from the position, as many as `count` bytes hold (the
    // stream's short last block counts when `count` reaches the end). The
    // bytes the library stored (0 at the end, without a file, or when the
    // read fails before a whole block arrived); the position grows by them.
    uint32_t Read(uint8_t* buffer, uint32_t count);
    // Moves to byte `position` (callers round it to the block align) when
    // the library finds a sample at or before its block; returns the
    // position, or 0 with the position unchanged.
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

    WaveFormat format_;
    int64_t length_ = 0;
    int64_t position_ = 0;
    int64_t dataSize_ = 0;
    // Declared before the file and stream, so that they go first.
    std::unique_ptr<LibraryUse> library_;
    std::unique_ptr<IAVIFile, FileRelease> file_;
    std::unique_ptr<IAVIStream, StreamRelease> stream_;
    int16_t open_ = 0;
};

}  // namespace vek
