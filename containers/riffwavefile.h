// RiffWaveFile: a RIFF file of form type "WAVE", and its 64-bit forms RF64
// and BW64 (sizes of 0xFFFFFFFF, the real ones in a "ds64" chunk).
//
// Reading (modes 1 and 2): the chunk walk (ReadWaveLayout) takes the format
// record from the "fmt " chunk (see ParseFmtChunk for what is kept and what
// is refused) and the sample count of the first "fact" chunk, skips "LIST",
// "cue " and every other chunk, and the
// open fails without a usable "fmt " or without a "data" chunk. Sizes are
// held to the file, so that files of writers that stopped early or could
// not go back read their audio up to the end of the file: placeholder sizes
// (0xFFFFFFFF, or the large ones sox leaves), a "RIFF" size too small for
// the chunks (or 0), a last "data" chunk of size 0 with the audio after it.
//
// Mode 2 (read/write) overwrites audio in place: writes stay inside the
// existing "data" chunk, and Close rewrites no size, so the chunk sizes and
// every chunk after "data" survive.
//
// Writing (mode 3): WriteHeader writes "RIFF"/"WAVE", "JUNK" as room for
// "ds64" when the large file mode is set, "fmt " (16 bytes for plain PCM,
// else 18 plus extra data), "fact", "mext" for MPEG on request, and opens
// "data". Close finishes the sizes from what the file really holds ("data"
// = audio bytes, a pad byte after odd audio, "RIFF" = file length - 8) and
// the "fact" value. A plain RIFF file ends at 4 GB (its "RIFF" size is 32
// bits): writes that would take it further are refused whole, unless the
// large file mode is set, in which case a file that has passed 4 GB is
// closed as RF64.
#pragma once

#include "containers/riffformfile.h"

#include <cstdint>
#include <optional>
#include <span>

namespace vek {

class RiffWaveFile : public RiffFormFile {
public:
    RiffWaveFile();
    ~RiffWaveFile() override { Close(0); }

    // Mode 3: finishes the chunk sizes and, when factValue is not 0 and a
    // "fact" chunk was written, stores factValue in it (the audio file object
    // passes its count of samples written). A created file whose header was
    // never written is left as it is (nothing describes its audio). Other
    // modes only close. Then zeroes mode, data size, position, data offset
    // and fact offset; the format record keeps its contents.
    void Close(uint32_t factValue);
    // Close with a sample count that may pass 32 bits: a file closed as
    // RF64 keeps it in "ds64" (and 0xFFFFFFFF in "fact"); a plain RIFF file
    // keeps its low 32 bits in "fact", as Close does.
    void CloseWithSamples(uint64_t samples);

    // Mode 3, after WriteHeader: writes at the position; the position grows
    // by the bytes written and the data size is the audio's end so far.
    // Refused (0) when the file would pass what it may grow to (a plain RIFF
    // file 4 GB + 6 bytes, room kept for the pad byte). Mode 2: overwrites
    // audio at the position, cut at the end of the "data" chunk. Returns the
    // bytes written; 0 without a file, in mode 1, for a count of 0 or below,
    // or on failure.
    int32_t Write(const void* buffer, int32_t count);
    // Write for a block of audio of any length. Returns the bytes that
    // reached the file.
    int64_t WriteAudio(std::span<const uint8_t> audio);

    // Mode 3, before any audio: writes the header chunks from the format
    // record (which the caller fills) and leaves the "data" chunk open, its
    // payload offset as the data offset. False when the platform call fails,
    // outside mode 3, once the header is complete, or for a record with
    // format tag 0. A header that failed is written again from the file's
    // start by the next call.
    bool WriteHeader();

    // Non-zero asks WriteHeader for the "mext" chunk of MPEG audio (tags
    // 0x50 and 0x55). 0 after construction; open and close leave it alone.
    int16_t BroadcastMpeg() const { return broadcastMpeg_; }
    void SetBroadcastMpeg(int16_t flag) { broadcastMpeg_ = flag; }
    // Non-zero lets a created file pass 4 GB: WriteHeader keeps room for
    // "ds64", and Close turns a file that has passed 4 GB into RF64. Read by
    // WriteHeader (and by the writes of a file whose header had it). 0 after
    // construction; open and close leave it alone.
    int16_t LargeFileMode() const { return largeFileMode_; }
    void SetLargeFileMode(int16_t mode) { largeFileMode_ = mode; }
    // File offset of the 4-byte payload of the "fact" chunk that WriteHeader
    // wrote; 0 when there is none.
    int32_t FactOffset() const { return factOffset_; }
    // Modes 1 and 2: the sample count of the first "fact" chunk of the open
    // file; nothing without one (or one of under 4 bytes), and after Close.
    std::optional<uint32_t> FactSamples() const { return factSamples_; }

private:
    bool WalkChunks(ByteSource& bytes, int64_t length, ChunkLayout& layout) override;
    bool AcceptsMode(OpenMode) const override { return true; }
    void CloseForReopen() override { Close(0); }
    int64_t WriteLimit() const override;

    // The sizes and the sample count of a created file, from its length.
    void FinishChunks(uint64_t samples);
    // The sizes of a file past 4 GB, RF64 style.
    void FinishAsRf64(int64_t length, int64_t audio, uint64_t samples);
    bool WriteLittle32At(int64_t offset, uint32_t value);

    int16_t broadcastMpeg_ = 0;
    int16_t largeFileMode_ = 0;
    int32_t factOffset_ = 0;
    // File offset of the "JUNK" payload kept for "ds64"; 0 when there is none.
    int64_t ds64Offset_ = 0;
    std::optional<uint32_t> factSamples_;
};

}  // namespace vek
