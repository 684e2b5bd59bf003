// RiffWaveFile: a RIFF file of form type "WAVE".
//
// Reading (modes 1 and 2): the chunk walk takes the format record from the
// "fmt " chunk (see ParseFmtChunk for what is kept and what is refused) and
// the sample count of the first "fact" chunk, skips "LIST", "cue " and
// every other chunk, and the open fails
// without a usable "fmt " or without a "data" chunk. Chunk sizes that run
// past the end of the file are held to it: a truncated file, or one from a
// writer that could not go back to fix its sizes (0xFFFFFFFF or other
// placeholders in "RIFF" and "data"), reads its audio up to the end of the
// file. The walk stops at a chunk that claims more than the "RIFF" chunk
// holds; chunks after it are not seen.
//
// Mode 2 (read/write) overwrites audio in place: writes stay inside the
// existing "data" chunk, and Close rewrites no size, so the chunk sizes and
// every chunk after "data" survive.
//
// Writing (mode 3): WriteHeader writes "RIFF"/"WAVE", "fmt " (16 bytes for
// plain PCM, else 18 plus extra data), "fact" for every format but PCM,
// "mext" for MPEG on request, and opens "data". Close finishes the sizes
// ("data" = audio bytes, a pad byte after odd audio, "RIFF" = file length
// - 8) and the "fact" value; when the multimedia layer cannot (a write
// failed, the disk is full), Close sets the sizes again through the file
// API from what the file really holds, so the file stays valid. Writes that
// would take the file past 2 GB are refused whole.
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

    // Mode 3, after WriteHeader: writes at the position; the position grows
    // by the bytes written and the data size is the audio's end so far. Refused (0) when the file would pass
    // 0x7FFFFFFE bytes (room is kept for the pad byte). Mode 2: overwrites
    // audio at the position, cut at the end of the "data" chunk. Returns
    // the bytes written; 0 without a handle, in mode 1, for a count of 0 or
    // below, or on failure.
    int32_t Write(const void* buffer, int32_t count);
    // Write for a block of audio of any length, then a flush: the
    // multimedia layer buffers, so what it took is not what the disk took.
    // Returns the bytes that reached the file: all that Write took when the
    // flush succeeds; after a failed flush (a full disk), in mode 3 what the
    // file's real length holds of them, in mode 2 none.
    int64_t WriteAudio(std::span<const uint8_t> audio);

    // Mode 3, before any audio: writes the header chunks from the format
    // record (which the caller fills) and leaves the file at the first audio
    // byte, the "data" chunk open and its payload offset as the data offset.
    // False when a platform call fails, outside mode 3, once the header is
    // complete, or for a record with format tag 0. A header that failed part
    // way is written again from the file's start by the next call.
    bool WriteHeader();

    // Non-zero asks WriteHeader for the "mext" chunk of MPEG audio (tags
    // 0x50 and 0x55). 0 after construction; open and close leave it alone.
    int16_t BroadcastMpeg() const { return broadcastMpeg_; }
    void SetBroadcastMpeg(int16_t flag) { broadcastMpeg_ = flag; }
    // File offset of the 4-byte payload of the "fact" chunk that WriteHeader
    // wrote; 0 when there is none.
    int32_t FactOffset() const { return factOffset_; }
    // Modes 1 and 2: the sample count of the first "fact" chunk of the open
    // file; nothing without one (or one of under 4 bytes), and after Close.
    std::optional<uint32_t> FactSamples() const { return factSamples_; }

private:
    bool ParseChunks(HMMIO file, int32_t fileLength, ChunkLayout& layout) override;
    bool AcceptsMode(OpenMode) const override { return true; }
    void CloseForReopen() override { Close(0); }

    // Writes one whole chunk: header, payload, size and pad.
    bool WriteChunk(FOURCC id, std::span<const uint8_t> payload, int32_t* payloadOffset);
    // The sizes and the fact value through the multimedia layer.
    bool FinishChunks(uint32_t factValue);
    // The sizes and the fact value through the file API, from the file's
    // real length, after the multimedia layer failed.
    void RepairChunks(uint32_t factValue) const;

    int16_t broadcastMpeg_ = 0;
    int32_t factOffset_ = 0;
    std::optional<uint32_t> factSamples_;
};

}  // namespace vek
