// Bit fields most significant bit first from a bounded byte buffer, for
// stream headers whose fields do not sit on byte boundaries. A read or skip
// past the end fails and leaves the position where it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vek {

class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // The next `bits` bits (0 to 32) as a number, consumed; nothing when
    // fewer remain.
    std::optional<uint32_t> Read(int bits)
    {
        const std::optional<uint32_t> value = Peek(bits);
        if (value) position_ += uint64_t(bits);
        return value;
    }

    // The next `bits` bits without consuming them.
    std::optional<uint32_t> Peek(int bits) const
    {
        if (bits < 0 || bits > 32 || uint64_t(bits) > BitsLeft()) return std::nullopt;
        uint64_t value = 0;
        uint64_t at = position_;
        for (int left = bits; left > 0;) {
            const uint8_t byte = bytes_[size_t(at / 8)];
            const int used = int(at % 8);
            const int take = left < 8 - used ? left : 8 - used;
            const uint32_t field = uint32_t(byte >> (8 - used - take)) & ((1u << take) - 1);
            value = (value << take) | field;
            at += uint64_t(take);
            left -= take;
        }
        return uint32_t(value);
    }

    bool Skip(uint64_t bits)
    {
        if (bits > BitsLeft()) return false;
        position_ += bits;
        return true;
    }

    uint64_t BitsLeft() const { return uint64_t(bytes_.size()) * 8 - position_; }
    uint64_t Position() const { return position_; }
    bool AtEnd() const { return BitsLeft() == 0; }

private:
    std::span<const uint8_t> bytes_;
    uint64_t position_ = 0;
};

}  // namespace vek
