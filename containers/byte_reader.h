// Bounded little-endian reading and writing of byte buffers: every parser of
// chunk payloads reads through ByteReader, so no read can pass the bytes it
// was given, whatever sizes those bytes claim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace vek {

class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t Offset() const { return offset_; }
    size_t Remaining() const { return bytes_.size() - offset_; }

    // Each call either reads the whole value and moves on, or returns false
    // and moves nothing.
    bool Read8(uint8_t& value);
    bool Read16(uint16_t& value);
    bool Read32(uint32_t& value);
    // The next `count` bytes as a view into the buffer.
    bool ReadBytes(size_t count, std::span<const uint8_t>& view);
    bool Skip(size_t count);

private:
    std::span<const uint8_t> bytes_;
    size_t offset_ = 0;
};

// Appends little-endian values to a growing buffer.
class ByteWriter {
public:
    void Put16(uint16_t value);
    void Put32(uint32_t value);
    void PutBytes(std::span<const uint8_t> bytes);
    void PutZeros(size_t count);

    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    std::vector<uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

// A 32-bit little-endian number into 4 bytes (chunk size fields).
void StoreLittle32(uint8_t* at, uint32_t value);

}  // namespace vek
