// Hand-built AVI files, independent of the code under test: a header list
// of stream lists ("strh", "strf", "strn"), chunks in "movi" lists, and
// the index forms readers meet: "idx1" (offsets from the "movi" list type
// or from the file's start), none at all, or OpenDML ("AVIX" parts after
// the first form, an "ix##" chunk index per stream and part, and an "indx"
// super index in each stream list). Every size is computed from the bytes
// unless a test overwrites it afterwards. One chunk may be a hole: large
// files whose content does not matter are written sparse.
#pragma once

#include "support/byte_image.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vektest {

struct AviStream {
    std::string type = "auds";
    std::string handler = "\x01\x00\x00\x00";
    std::vector<uint8_t> format;  // the "strf" payload; none when empty and hasFormat is false
    bool hasFormat = true;
    uint32_t scale = 1;
    uint32_t rate = 0;
    uint32_t length = 0;  // as the header claims; readers count the index
    uint32_t sampleSize = 0;
    std::string name;  // "strn" when not empty
};

struct AviChunk {
    int stream = 0;
    std::string kind = "wb";  // the two characters after the stream number
    std::vector<uint8_t> payload;
    int part = 0;  // 0: the "AVI " form; 1 and up: the "AVIX" parts
    // A payload of this many zero bytes that is not built: the file's one
    // hole (stream -1: a "JUNK" chunk).
    uint32_t holeSize = 0;
};

// A file with a hole: head, then `hole` zero bytes, then tail.
struct AviPieces {
    std::vector<uint8_t> head;
    uint64_t hole = 0;
    std::vector<uint8_t> tail;

    // Writes the file with the hole left unwritten (sparse where the file
    // system allows it).
    bool WriteSparse(const std::string& path) const;
};

enum class AviIndex { Relative, Absolute, None, OpenDml };

struct AviImage {
    std::vector<AviStream> streams;
    std::vector<AviChunk> chunks;  // in file order within each part
    AviIndex index = AviIndex::Relative;
    bool recordLists = false;  // each chunk of the first part inside a "rec " list

    std::vector<uint8_t> Build() const;
    // The same bytes with the hole of a chunk with holeSize left out.
    AviPieces BuildPieces() const;
};

// A WAVEFORMATEX record (18 bytes, extra-data size `extraSize` followed by
// that many zero bytes unless extra bytes are given).
std::vector<uint8_t> WaveRecord(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avgBytes, uint16_t blockAlign,
                                uint16_t bits, std::vector<uint8_t> extra = {});
// 16-bit PCM as it is stored in AVI files: the 16-byte record.
std::vector<uint8_t> PcmRecord16(uint16_t channels, uint32_t rate, uint16_t bits = 16);
// The stream of 16-bit PCM of that record, its header set as writers set it.
AviStream PcmStream(uint16_t channels, uint32_t rate, uint16_t bits = 16);
// A video stream whose format is a BITMAPINFOHEADER of 64x48.
AviStream VideoStream();

// The chunk ids "00wb" etc.
std::string AviChunkId(int stream, const std::string& kind);

}  // namespace vektest
