// An independent view of a movie file's atom tree for the tests: a bounded
// walk over big-endian atoms (32-bit and 64-bit sizes) that finds atoms by
// path and reads their fields.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vektest {

struct AtomView {
    std::string type;
    uint64_t offset = 0;         // of the header, from the start of the walked bytes
    uint64_t size = 0;           // whole atom
    uint64_t payloadOffset = 0;  // from the start of the walked bytes
    std::span<const uint8_t> payload;
};

// The atoms directly inside bytes, in order; empty when one of them does
// not fit (size below its header or past the end).
std::optional<std::vector<AtomView>> AtomsIn(std::span<const uint8_t> bytes);

// The first atom along a path of types separated by '/', descending from
// the top; inside "stsd" the 8-byte table head is stepped over first, so
// that "stsd/mp4a" names the first sample description.
std::optional<AtomView> FindAtomPath(std::span<const uint8_t> bytes, const std::string& path);

// Whether bytes are a well-formed tree of atoms to the given depth: every
// atom fits its parent exactly; containers (moov, trak, mdia, minf, dinf,
// stbl, udta, edts) are walked inside.
bool IsWellFormedAtomTree(std::span<const uint8_t> bytes, int depth = 16);

uint32_t Be32(std::span<const uint8_t> bytes, size_t at);
uint16_t Be16(std::span<const uint8_t> bytes, size_t at);
uint64_t Be64(std::span<const uint8_t> bytes, size_t at);

}  // namespace vektest
