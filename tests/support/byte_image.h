// Byte images of files built by hand, independent of the code under test:
// little- and big-endian values, four-character codes, RIFF chunks
// (little-endian sizes, pad byte after an odd payload), big-endian atoms
// (32-bit size and type, or the 64-bit large-size form) and raw frames.
// Every call appends and returns the image, so that a file reads as one
// expression; the sizes of nested chunks and atoms are computed from the
// bytes handed in (an inner image's `bytes`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vektest {

struct ByteImage {
    std::vector<uint8_t> bytes;

    ByteImage& U8(uint8_t value);
    ByteImage& Le16(uint16_t value);
    ByteImage& Le24(uint32_t value);
    ByteImage& Le32(uint32_t value);
    ByteImage& Le64(uint64_t value);
    ByteImage& Be16(uint16_t value);
    ByteImage& Be24(uint32_t value);
    ByteImage& Be32(uint32_t value);
    ByteImage& Be64(uint64_t value);
    // Four characters (a shorter code is padded with blanks).
    ByteImage& FourCc(std::string_view code);
    ByteImage& Raw(std::string_view text);
    ByteImage& Raw(std::span<const uint8_t> data);
    ByteImage& Fill(size_t count, uint8_t value);

    // A RIFF chunk header whose size need not match what follows.
    ByteImage& ChunkHeader(std::string_view id, uint32_t size) { return FourCc(id).Le32(size); }
    // A well-formed RIFF chunk: id, size, payload, pad byte after an odd payload.
    ByteImage& Chunk(std::string_view id, std::span<const uint8_t> payload);
    // The same with the bytes of `text` as the payload (no terminator).
    ByteImage& TextChunk(std::string_view id, std::string_view text);
    // An IFF (AIFF) chunk: id, big-endian size, payload, pad byte after an odd payload.
    ByteImage& BeChunk(std::string_view id, std::span<const uint8_t> payload);
    // "LIST" or "RIFF" (`id`) holding the form or list type and the chunks of `body`.
    ByteImage& Form(std::string_view id, std::string_view type, std::span<const uint8_t> body);
    // "RIFF", a size to be set by FixRiffSize (or the size given), the form type.
    static ByteImage Riff(std::string_view form = "WAVE", uint32_t size = 0);
    // Sets the size of a RIFF image that starts at byte 0 to its length - 8.
    ByteImage& FixRiffSize();

    // A big-endian atom: 32-bit size (header included), type, body.
    ByteImage& Atom(std::string_view type, std::span<const uint8_t> body);
    // The large-size form: size field 1, type, 64-bit size (header included), body.
    ByteImage& LargeAtom(std::string_view type, std::span<const uint8_t> body);
    // An atom header whose size need not match what follows.
    ByteImage& AtomHeader(std::string_view type, uint32_t size) { return Be32(size).FourCc(type); }

    // A frame of `length` bytes: the big-endian header word, then `fill`.
    ByteImage& Frame(uint32_t headerWord, size_t length, uint8_t fill = 0);

    // Overwrites four bytes at `at` (which must lie inside the image).
    ByteImage& SetLe32(size_t at, uint32_t value);
    ByteImage& SetBe32(size_t at, uint32_t value);

    size_t size() const { return bytes.size(); }
};

// Little-endian reads of an image's bytes (std::out_of_range past the end).
uint16_t ReadLe16(std::span<const uint8_t> bytes, size_t at);
uint32_t ReadLe32(std::span<const uint8_t> bytes, size_t at);
uint32_t ReadBe32(std::span<const uint8_t> bytes, size_t at);

// Bytes start, start + 1, ... of the given length.
std::vector<uint8_t> Ramp(size_t length, uint8_t start = 0);

}  // namespace vektest
