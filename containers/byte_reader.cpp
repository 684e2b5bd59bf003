#include "containers/byte_reader.h"

namespace vek {

bool ByteReader::Read8(uint8_t& value)
{
    if (Remaining() < 1)
        return false;
    value = bytes_[offset_++];
    return true;
}

bool ByteReader::Read16(uint16_t& value)
{
    if (Remaining() < 2)
        return false;
    value = uint16_t(bytes_[offset_] | (bytes_[offset_ + 1] << 8));
    offset_ += 2;
    return true;
}

bool ByteReader::Read32(uint32_t& value)
{
    if (Remaining() < 4)
        return false;
    value = uint32_t(bytes_[offset_]) | (uint32_t(bytes_[offset_ + 1]) << 8) |
            (uint32_t(bytes_[offset_ + 2]) << 16) | (uint32_t(bytes_[offset_ + 3]) << 24);
    offset_ += 4;
    return true;
}

bool ByteReader::ReadBytes(size_t count, std::span<const uint8_t>& view)
{
    if (Remaining() < count)
        return false;
    view = bytes_.subspan(offset_, count);
    offset_ += count;
    return true;
}

bool ByteReader::Skip(size_t count)
{
    if (Remaining() < count)
        return false;
    offset_ += count;
    return true;
}

void ByteWriter::Put16(uint16_t value)
{
    bytes_.push_back(uint8_t(value));
    bytes_.push_back(uint8_t(value >> 8));
}

void ByteWriter::Put32(uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes_.push_back(uint8_t(value >> shift));
}

void ByteWriter::PutBytes(std::span<const uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

void ByteWriter::PutZeros(size_t count) { bytes_.insert(bytes_.end(), count, 0); }

void StoreLittle32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

}  // namespace vek
