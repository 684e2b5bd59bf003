#include "support/byte_image.h"

#include <stdexcept>

namespace vektest {

namespace {

void AppendLittle(std::vector<uint8_t>& to, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        to.push_back(uint8_t(value >> (8 * i)));
}

void AppendBig(std::vector<uint8_t>& to, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        to.push_back(uint8_t(value >> (8 * i)));
}

void CheckRange(std::span<const uint8_t> bytes, size_t at, size_t width)
{
    if (at > bytes.size() || width > bytes.size() - at) throw std::out_of_range("read past the image");
}

}  // namespace

ByteImage& ByteImage::U8(uint8_t value)
{
    bytes.push_back(value);
    return *this;
}

ByteImage& ByteImage::Le16(uint16_t value)
{
    AppendLittle(bytes, value, 2);
    return *this;
}

ByteImage& ByteImage::Le24(uint32_t value)
{
    AppendLittle(bytes, value, 3);
    return *this;
}

ByteImage& ByteImage::Le32(uint32_t value)
{
    AppendLittle(bytes, value, 4);
    return *this;
}

ByteImage& ByteImage::Le64(uint64_t value)
{
    AppendLittle(bytes, value, 8);
    return *this;
}

ByteImage& ByteImage::Be16(uint16_t value)
{
    AppendBig(bytes, value, 2);
    return *this;
}

ByteImage& ByteImage::Be24(uint32_t value)
{
    AppendBig(bytes, value, 3);
    return *this;
}

ByteImage& ByteImage::Be32(uint32_t value)
{
    AppendBig(bytes, value, 4);
    return *this;
}

ByteImage& ByteImage::Be64(uint64_t value)
{
    AppendBig(bytes, value, 8);
    return *this;
}

ByteImage& ByteImage::FourCc(std::string_view code)
{
    for (size_t i = 0; i < 4; ++i)
        bytes.push_back(i < code.size() ? uint8_t(code[i]) : uint8_t(' '));
    return *this;
}

ByteImage& ByteImage::Raw(std::string_view text)
{
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
}

ByteImage& ByteImage::Raw(std::span<const uint8_t> data)
{
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
}

ByteImage& ByteImage::Fill(size_t count, uint8_t value)
{
    bytes.insert(bytes.end(), count, value);
    return *this;
}

ByteImage& ByteImage::Chunk(std::string_view id, std::span<const uint8_t> payload)
{
    ChunkHeader(id, uint32_t(payload.size())).Raw(payload);
    if (payload.size() & 1) bytes.push_back(0);
    return *this;
}

ByteImage& ByteImage::BeChunk(std::string_view id, std::span<const uint8_t> payload)
{
    FourCc(id).Be32(uint32_t(payload.size())).Raw(payload);
    if (payload.size() & 1) bytes.push_back(0);
    return *this;
}

ByteImage& ByteImage::TextChunk(std::string_view id, std::string_view text)
{
    return Chunk(id, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

ByteImage& ByteImage::Form(std::string_view id, std::string_view type, std::span<const uint8_t> body)
{
    return ChunkHeader(id, uint32_t(4 + body.size())).FourCc(type).Raw(body);
}

ByteImage ByteImage::Riff(std::string_view form, uint32_t size)
{
    ByteImage image;
    image.ChunkHeader("RIFF", size).FourCc(form);
    return image;
}

ByteImage& ByteImage::FixRiffSize() { return SetLe32(4, uint32_t(bytes.size() - 8)); }

ByteImage& ByteImage::Atom(std::string_view type, std::span<const uint8_t> body)
{
    return AtomHeader(type, uint32_t(8 + body.size())).Raw(body);
}

ByteImage& ByteImage::LargeAtom(std::string_view type, std::span<const uint8_t> body)
{
    return AtomHeader(type, 1).Be64(16 + body.size()).Raw(body);
}

ByteImage& ByteImage::Frame(uint32_t headerWord, size_t length, uint8_t fill)
{
    const size_t start = bytes.size();
    bytes.resize(start + length, fill);
    if (length >= 4) SetBe32(start, headerWord);
    return *this;
}

ByteImage& ByteImage::SetLe32(size_t at, uint32_t value)
{
    CheckRange(bytes, at, 4);
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
    return *this;
}

ByteImage& ByteImage::SetBe32(size_t at, uint32_t value)
{
    CheckRange(bytes, at, 4);
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = uint8_t(value >> (8 * (3 - i)));
    return *this;
}

uint16_t ReadLe16(std::span<const uint8_t> bytes, size_t at)
{
    CheckRange(bytes, at, 2);
    return uint16_t(bytes[at] | (bytes[at + 1] << 8));
}

uint32_t ReadLe32(std::span<const uint8_t> bytes, size_t at)
{
    CheckRange(bytes, at, 4);
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

uint32_t ReadBe32(std::span<const uint8_t> bytes, size_t at)
{
    CheckRange(bytes, at, 4);
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

std::vector<uint8_t> Ramp(size_t length, uint8_t start)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = uint8_t(start + i);
    return bytes;
}

}  // namespace vektest
