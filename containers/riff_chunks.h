// RIFF WAVE chunk payloads and the walk of a "WAVE" form as pure functions
// over bytes (so they can be checked and fuzzed from memory), the header a
// written file starts with, and the few multimedia-I/O steps that the walks
// on that layer share.
#pragma once

#include "containers/byte_source.h"
#include "description/formattags.h"
#include "description/waveformat.h"

#include <vekcom/mmsystem.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vek {

inline constexpr FOURCC kFormWave = mmioFOURCC('W', 'A', 'V', 'E');
inline constexpr FOURCC kFormQlcm = mmioFOURCC('Q', 'L', 'C', 'M');
inline constexpr FOURCC kChunkFmt = mmioFOURCC('f', 'm', 't', ' ');
inline constexpr FOURCC kChunkData = mmioFOURCC('d', 'a', 't', 'a');
inline constexpr FOURCC kChunkFact = mmioFOURCC('f', 'a', 'c', 't');
inline constexpr FOURCC kChunkMext = mmioFOURCC('m', 'e', 'x', 't');
// The 64-bit forms of "RIFF" (EBU RF64 and ITU BW64) and their size chunk.
inline constexpr FOURCC kFormRf64 = mmioFOURCC('R', 'F', '6', '4');
inline constexpr FOURCC kFormBw64 = mmioFOURCC('B', 'W', '6', '4');
inline constexpr FOURCC kChunkDs64 = mmioFOURCC('d', 's', '6', '4');
// Room kept in a written header for a "ds64" chunk, should the file pass 4 GB.
inline constexpr FOURCC kChunkJunk = mmioFOURCC('J', 'U', 'N', 'K');

// A 32-bit size field of 0xFFFFFFFF: the writer could not (or, in RF64, did
// not) say; "ds64" holds the size, or the chunk runs to the end of the file.
inline constexpr uint32_t kSizeNotGiven = 0xFFFFFFFF;
// The longest plain RIFF file: its "RIFF" size (the file length - 8) is a
// 32-bit field.
inline constexpr int64_t kLongestRiffFile = int64_t(0xFFFFFFFF) + 8;
// The "ds64" payload as written: RIFF size, data size and sample count
// (64-bit each) and a table length of 0.
inline constexpr size_t kDs64PayloadSize = 28;

// The most of a "fmt " payload that the format record can use: the 18-byte
// header and 162 extra bytes. Bytes past it are never read.
inline constexpr size_t kFmtPayloadLimit = WaveFormat::kSize;
// The "mext" payload: sound information, frame size and ten reserved bytes.
inline constexpr size_t kMextPayloadSize = 14;

// Reads a "fmt " payload (the bytes the chunk really holds; anything past
// kFmtPayloadLimit is ignored) into a format record. Refused (nullopt):
// fewer than 14 bytes; fewer than 16 for the formats whose layout rests on
// the bits per sample (PCM, float, A-law, mu-law, extensible); format tag 0;
// a PCM record with no room for a sample frame (block align 0 or above
// 65535, byte rate beyond 32 bits).
// Extra data: none for PCM, float, A-law and mu-law whatever the chunk says,
// none when the chunk ends before the extra-size field (a 16-byte record).
// Otherwise the declared extra size is cut to what the chunk holds and to
// the record's 162 bytes, and the record's extra-size field says what was
// kept, so nothing downstream reads past it.
// PCM block align and byte rate are recomputed from channels, bits and rate;
// other formats keep the file's values.
std::optional<WaveFormat> ParseFmtChunk(std::span<const uint8_t> payload);

// The sample count of a "fact" payload; nullopt when it holds under 4 bytes.
std::optional<uint32_t> ParseFactChunk(std::span<const uint8_t> payload);

// Plain PCM that the 16-byte record describes fully: tag 1, 8 or 16 bits,
// one or two channels.
bool IsPlainPcm(const WaveFormat& format);
// Every written file gets a "fact" chunk with its sample count (readers of
// PCM ignore it; the library's own files have always carried it).
bool NeedsFactChunk(const WaveFormat& format);
bool IsMpegFormat(const WaveFormat& format);

// The "fmt " payload written for a format: the 18-byte record for PCM and for
// records without extra data; 18 plus the extra bytes (at most 162, the
// extra-size field saying how many) otherwise.
std::vector<uint8_t> BuildFmtPayload(const WaveFormat& format);

// The "mext" payload of MPEG audio: sound information 0x000F and the frame
// size, average bytes per second x 1152 / sample rate, halved below 32000 Hz
// (the half-rate MPEG versions have 576 samples per frame). A zero sample
// rate gives frame size 0; a size beyond 16 bits is stored as 65535.
std::array<uint8_t, kMextPayloadSize> BuildMextPayload(const WaveFormat& format);

// The sizes of an RF64/BW64 file. The table gives 64-bit sizes of chunks
// other than "data" whose 32-bit size field is kSizeNotGiven.
struct Ds64Sizes {
    uint64_t riffSize = 0;
    uint64_t dataSize = 0;
    uint64_t sampleCount = 0;
    std::vector<std::pair<FOURCC, uint64_t>> table;
};
// Reads a "ds64" payload; nullopt when it holds under 24 bytes. A table
// that claims more entries than the payload holds keeps those it holds.
std::optional<Ds64Sizes> ParseDs64Chunk(std::span<const uint8_t> payload);
std::array<uint8_t, kDs64PayloadSize> BuildDs64Payload(uint64_t riffSize, uint64_t dataSize, uint64_t sampleCount);

// The header chunks of a written WAVE file: "RIFF"/"WAVE" with size 0, a
// "JUNK" chunk of kDs64PayloadSize bytes when room for "ds64" is asked for,
// "fmt ", "fact" (sample count 0), "mext" for MPEG audio when asked for,
// and the header of "data" (size 0), whose payload starts at bytes.size().
struct WaveHeader {
    std::vector<uint8_t> bytes;
    // File offsets of the "fact" and "JUNK" payloads (0: none).
    int64_t factOffset = 0;
    int64_t junkOffset = 0;
};
WaveHeader BuildWaveHeader(const WaveFormat& format, bool mpegExtension, bool ds64Room);

// What the walk of a "WAVE" form found: the format record, the form
// ("RIFF", "RF64" or "BW64"; its payload offset and the bytes of it the
// file holds) and the audio of its first "data" chunk.
struct WaveLayout {
    WaveFormat format;
    FOURCC formId = 0;
    int64_t formOffset = 0;
    int64_t formSize = 0;
    int64_t dataOffset = 0;
    int64_t dataSize = 0;
    // The sample count of the first "fact" chunk, when there is one.
    std::optional<uint32_t> factSamples;
};

// Walks the first top-level form of type "WAVE" ("RIFF", "RF64" or "BW64")
// in `length` bytes of `bytes`. nullopt without such a form, without a
// usable "fmt " (a later one replaces an earlier one) or without "data".
// Sizes are never trusted: a chunk running past the end of the file holds
// what the file has, and placeholder sizes (kSizeNotGiven) of "RIFF" and
// "data" run to the end of the file unless "ds64" gives them. A form whose
// size is too small for its chunks (a chunk passes its end, or its end
// comes before a "fmt " or "data" while the file goes on) is read to the end
// of the file; otherwise the walk stops at a chunk that passes the form. A
// "data" chunk of size 0 that is not followed by a chunk (four printable
// characters and a size within the file) holds the bytes after it to the
// end of the file: a writer stopped before it could set the sizes. Each
// walk (the search for the form, the form's chunks) stops after 65536
// chunks.
std::optional<WaveLayout> ReadWaveLayout(ByteSource& bytes, int64_t length);

// ---------------------------------------------------------------- mmio steps

// Descends from the file's start into the first "RIFF" chunk of the given
// form type.
bool DescendIntoForm(HMMIO file, FOURCC formType, MMCKINFO& form);

// Up to `limit` bytes of a chunk's payload, from its data offset. Fewer
// when the chunk holds fewer or a read fails: never more than it holds.
std::vector<uint8_t> ReadChunkPayload(HMMIO file, const MMCKINFO& chunk, size_t limit);

// Visits the sub-chunks of `parent` in file order. The walk stops at the
// first chunk that cannot be entered, at one whose payload runs past the
// parent's, when `visit` returns false, or when leaving a chunk fails. The
// file position when `visit` returns does not matter.
void WalkSubChunks(HMMIO file, const MMCKINFO& parent, const std::function<bool(const MMCKINFO&)>& visit);

}  // namespace vek
