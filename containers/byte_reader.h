// Bounded reading and writing of byte buffers in both byte orders. Every
// parser of chunk payloads, atoms, frame headers, format records and tag
// frames reads its fields through ByteReader or the field loads below, so no
// read can pass the bytes it was given, whatever sizes those bytes claim.
// Header only: the platform layer, the converter and the module all use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vek {

// ---------------------------------------------------------------- field loads

// The field of `width` bytes at `offset` of bytes, when the bytes hold it.
namespace bytes_detail {
constexpr bool Holds(std::span<const uint8_t> bytes, size_t offset, size_t width)
{
    return offset <= bytes.size() && width <= bytes.size() - offset;
}
template <class T, size_t Width>
constexpr T LoadLittle(const uint8_t* at)
{
    T value = 0;
    for (size_t i = Width; i-- > 0;)
        value = T(value << 8) | T(at[i]);
    return value;
}
template <class T, size_t Width>
constexpr T LoadBig(const uint8_t* at)
{
    T value = 0;
    for (size_t i = 0; i < Width; ++i)
        value = T(value << 8) | T(at[i]);
    return value;
}
template <class T, size_t Width>
constexpr void StoreLittle(uint8_t* at, T value)
{
    for (size_t i = 0; i < Width; ++i)
        at[i] = uint8_t(uint64_t(value) >> (8 * i));
}
template <class T, size_t Width>
constexpr void StoreBig(uint8_t* at, T value)
{
    for (size_t i = 0; i < Width; ++i)
        at[i] = uint8_t(uint64_t(value) >> (8 * (Width - 1 - i)));
}
}  // namespace bytes_detail

// Little-endian ("Le") and big-endian ("Be") fields at a fixed offset:
// nothing when the buffer is too short.
constexpr std::optional<uint16_t> Le16At(std::span<const uint8_t> bytes, size_t offset)
{
    if (!bytes_detail::Holds(bytes, offset, 2)) return std::nullopt;
    return bytes_detail::LoadLittle<uint16_t, 2>(bytes.data() + offset);
}
constexpr std::optional<uint32_t> Le32At(std::span<const uint8_t> bytes, size_t offset)
{
    if (!bytes_detail::Holds(bytes, offset, 4)) return std::nullopt;
    return bytes_detail::LoadLittle<uint32_t, 4>(bytes.data() + offset);
}
constexpr std::optional<uint64_t> Le64At(std::span<const uint8_t> bytes, size_t offset)
{
    if (!bytes_detail::Holds(bytes, offset, 8)) return std::nullopt;
    return bytes_detail::LoadLittle<uint64_t, 8>(bytes.data() + offset);
}
constexpr std::optional<uint16_t> Be16At(std::span<const uint8_t> bytes, size_t offset)
{
    if (!bytes_detail::Holds(bytes, offset, 2)) return std::nullopt;
    return bytes_detail::LoadBig<uint16_t, 2>(bytes.data() + offset);
}
constexpr std::optional<uint32_t> Be24At(std::span<const uint8_t> bytes, size_t offset)
{
    if (!bytes_detail::Holds(bytes, offset, 3)) return std::nullopt;
    return bytes_detail::LoadBig<uint32_t, 3>(bytes.data() + offset);
}
constexpr std::optional<uint32_t> Be32At(std::span<const uint8_t> bytes, size_t offset)
{
    if (!bytes_detail::Holds(bytes, offset, 4)) return std::nullopt;
    return bytes_detail::LoadBig<uint32_t, 4>(bytes.data() + offset);
}
constexpr std::optional<uint64_t> Be64At(std::span<const uint8_t> bytes, size_t offset)
{
    if (!bytes_detail::Holds(bytes, offset, 8)) return std::nullopt;
    return bytes_detail::LoadBig<uint64_t, 8>(bytes.data() + offset);
}

// Stores into a fixed place of a buffer (size fields patched after the fact):
// false, nothing written, when the buffer is too short.
constexpr bool StoreLe16At(std::span<uint8_t> bytes, size_t offset, uint16_t value)
{
    if (!bytes_detail::Holds(bytes, offset, 2)) return false;
    bytes_detail::StoreLittle<uint16_t, 2>(bytes.data() + offset, value);
    return true;
}
constexpr bool StoreLe32At(std::span<uint8_t> bytes, size_t offset, uint32_t value)
{
    if (!bytes_detail::Holds(bytes, offset, 4)) return false;
    bytes_detail::StoreLittle<uint32_t, 4>(bytes.data() + offset, value);
    return true;
}
constexpr bool StoreBe16At(std::span<uint8_t> bytes, size_t offset, uint16_t value)
{
    if (!bytes_detail::Holds(bytes, offset, 2)) return false;
    bytes_detail::StoreBig<uint16_t, 2>(bytes.data() + offset, value);
    return true;
}
constexpr bool StoreBe32At(std::span<uint8_t> bytes, size_t offset, uint32_t value)
{
    if (!bytes_detail::Holds(bytes, offset, 4)) return false;
    bytes_detail::StoreBig<uint32_t, 4>(bytes.data() + offset, value);
    return true;
}
constexpr bool StoreBe64At(std::span<uint8_t> bytes, size_t offset, uint64_t value)
{
    if (!bytes_detail::Holds(bytes, offset, 8)) return false;
    bytes_detail::StoreBig<uint64_t, 8>(bytes.data() + offset, value);
    return true;
}

// A 32-bit little-endian number into 4 bytes (chunk size fields).
inline void StoreLittle32(uint8_t* at, uint32_t value) { bytes_detail::StoreLittle<uint32_t, 4>(at, value); }

// A four-character code as RIFF and the multimedia layer keep it: the first
// character in the low byte. Atom types are the same four bytes read
// big-endian; FourCcText turns either back into its characters.
constexpr uint32_t FourCc(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) |
           (uint32_t(uint8_t(d)) << 24);
}
constexpr uint32_t FourCc(std::string_view code)
{
    return code.size() == 4 ? FourCc(code[0], code[1], code[2], code[3]) : 0;
}
// The four characters of a code in FourCc order.
inline std::string FourCcText(uint32_t code)
{
    std::string text(4, '\0');
    for (size_t i = 0; i < 4; ++i)
        text[i] = char(uint8_t(code >> (8 * i)));
    return text;
}

// ---------------------------------------------------------------- ByteReader

class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t Offset() const { return offset_; }
    size_t Size() const { return bytes_.size(); }
    size_t Remaining() const { return bytes_.size() - offset_; }
    bool AtEnd() const { return offset_ == bytes_.size(); }
    // The bytes not yet read.
    std::span<const uint8_t> Rest() const { return bytes_.subspan(offset_); }

    // Each call either reads the whole value and moves on, or returns false
    // and moves nothing. Read16/32/64 are little-endian, the Be forms
    // big-endian.
    bool Read8(uint8_t& value) { return Take<uint8_t, 1, false>(value); }
    bool Read16(uint16_t& value) { return Take<uint16_t, 2, false>(value); }
    bool Read32(uint32_t& value) { return Take<uint32_t, 4, false>(value); }
    bool Read64(uint64_t& value) { return Take<uint64_t, 8, false>(value); }
    bool Read16Be(uint16_t& value) { return Take<uint16_t, 2, true>(value); }
    bool Read24Be(uint32_t& value) { return Take<uint32_t, 3, true>(value); }
    bool Read32Be(uint32_t& value) { return Take<uint32_t, 4, true>(value); }
    bool Read64Be(uint64_t& value) { return Take<uint64_t, 8, true>(value); }
    // Signed forms of the same fields (two's complement).
    bool ReadS16(int16_t& value) { return TakeSigned<int16_t, uint16_t>(value, &ByteReader::Read16); }
    bool ReadS32(int32_t& value) { return TakeSigned<int32_t, uint32_t>(value, &ByteReader::Read32); }
    bool ReadS16Be(int16_t& value) { return TakeSigned<int16_t, uint16_t>(value, &ByteReader::Read16Be); }
    bool ReadS32Be(int32_t& value) { return TakeSigned<int32_t, uint32_t>(value, &ByteReader::Read32Be); }
    // Four bytes as a four-character code (FourCc order: the first byte low).
    bool ReadFourCc(uint32_t& code) { return Read32(code); }

    // The next `count` bytes as a view into the buffer.
    bool ReadBytes(size_t count, std::span<const uint8_t>& view)
    {
        if (Remaining() < count) return false;
        view = bytes_.subspan(offset_, count);
        offset_ += count;
        return true;
    }
    bool Skip(size_t count)
    {
        if (Remaining() < count) return false;
        offset_ += count;
        return true;
    }
    // Moves to `offset` from the start of the buffer (the end included).
    bool Seek(size_t offset)
    {
        if (offset > bytes_.size()) return false;
        offset_ = offset;
        return true;
    }

    // A reader limited to the next `size` bytes (a chunk's or an atom's
    // declared payload); this reader moves past them. False, nothing moved,
    // when fewer remain.
    bool Child(size_t size, ByteReader& child)
    {
        std::span<const uint8_t> view;
        if (!ReadBytes(size, view)) return false;
        child = ByteReader(view);
        return true;
    }

    // Whether `count` items of `itemSize` bytes each remain, without
    // overflow: the test before any allocation sized by a count read from a
    // file.
    bool HasItems(uint64_t count, uint64_t itemSize) const
    {
        if (itemSize == 0) return true;
        return count <= Remaining() / itemSize;
    }

private:
    template <class T, size_t Width, bool Big>
    bool Take(T& value)
    {
        if (Remaining() < Width) return false;
        const uint8_t* at = bytes_.data() + offset_;
        value = Big ? bytes_detail::LoadBig<T, Width>(at) : bytes_detail::LoadLittle<T, Width>(at);
        offset_ += Width;
        return true;
    }
    template <class S, class U>
    bool TakeSigned(S& value, bool (ByteReader::*read)(U&))
    {
        U raw = 0;
        if (!(this->*read)(raw)) return false;
        value = S(raw);
        return true;
    }

    std::span<const uint8_t> bytes_;
    size_t offset_ = 0;
};

// ---------------------------------------------------------------- ByteWriter

// Appends values in either byte order to a growing buffer.
class ByteWriter {
public:
    void Put8(uint8_t value) { bytes_.push_back(value); }
    void Put16(uint16_t value) { Append<uint16_t, 2, false>(value); }
    void Put32(uint32_t value) { Append<uint32_t, 4, false>(value); }
    void Put64(uint64_t value) { Append<uint64_t, 8, false>(value); }
    void Put16Be(uint16_t value) { Append<uint16_t, 2, true>(value); }
    void Put24Be(uint32_t value) { Append<uint32_t, 3, true>(value); }
    void Put32Be(uint32_t value) { Append<uint32_t, 4, true>(value); }
    void Put64Be(uint64_t value) { Append<uint64_t, 8, true>(value); }
    void PutFourCc(uint32_t code) { Put32(code); }
    void PutBytes(std::span<const uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
    void PutZeros(size_t count) { bytes_.insert(bytes_.end(), count, 0); }

    size_t Size() const { return bytes_.size(); }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    // The written bytes for patching a field in place (a size known only
    // once its payload is written).
    std::span<uint8_t> Mutable() { return bytes_; }
    std::vector<uint8_t> Take() { return std::move(bytes_); }

private:
    template <class T, size_t Width, bool Big>
    void Append(T value)
    {
        uint8_t field[Width];
        if (Big)
            bytes_detail::StoreBig<T, Width>(field, value);
        else
            bytes_detail::StoreLittle<T, Width>(field, value);
        bytes_.insert(bytes_.end(), field, field + Width);
    }

    std::vector<uint8_t> bytes_;
};

}  // namespace vek
