// RIFF WAVE chunk payloads as pure functions over bytes (so they can be
// checked and fuzzed from memory), and the few multimedia-I/O steps that
// every RIFF walk shares.
#pragma once

#include "description/formattags.h"
#include "description/waveformat.h"

#include <vekcom/mmsystem.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace vek {

inline constexpr FOURCC kFormWave = mmioFOURCC('W', 'A', 'V', 'E');
inline constexpr FOURCC kFormQlcm = mmioFOURCC('Q', 'L', 'C', 'M');
inline constexpr FOURCC kChunkFmt = mmioFOURCC('f', 'm', 't', ' ');
inline constexpr FOURCC kChunkData = mmioFOURCC('d', 'a', 't', 'a');
inline constexpr FOURCC kChunkFact = mmioFOURCC('f', 'a', 'c', 't');
inline constexpr FOURCC kChunkMext = mmioFOURCC('m', 'e', 'x', 't');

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
