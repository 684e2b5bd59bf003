// The file side of a movie: atom headers and payloads read from a byte
// source, and track data read with the byte reversal big-endian PCM needs.
// What the bytes mean is movie_atoms' work.
#pragma once

#include "containers/byte_source.h"
#include "containers/movie_atoms.h"
#include "containers/openmode.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vek::movie {

// Platform share mode of a movie opened with the host's share flags: 0
// shares reading and writing; otherwise 0x20 adds shared reading, 0x10 or
// 0x20 shared writing, 0x40 both.
DWORD ShareModeFor(ShareFlags flags);

class AtomFile {
public:
    // Opens an existing file for reading; false when it cannot be opened.
    bool Open(const std::string& path, ShareFlags share);
    // Reads from bytes held elsewhere (that outlive the object).
    void OpenImage(std::span<const uint8_t> image);
    void Close();
    bool IsOpen() const { return source_ != nullptr; }
    uint64_t Size() const { return size_; }

    // The header of the atom at `at` inside a parent that ends at `end`.
    std::optional<AtomHeader> ReadHeader(uint64_t at, uint64_t end, Overrun overrun = Overrun::Stop);
    // The payload of an atom; nothing when it is larger than `limit` or
    // cannot be read whole.
    std::optional<std::vector<uint8_t>> ReadPayload(const AtomHeader& atom, uint64_t limit);
    // Up to count bytes at offset; with a unit of 2 or more every complete
    // group of unit bytes is reversed. The bytes read (0 on failure).
    size_t Read(uint64_t offset, uint8_t* buffer, size_t count, uint32_t unit);

private:
    std::unique_ptr<ByteSource> source_;
    uint64_t size_ = 0;
};

}  // namespace vek::movie
