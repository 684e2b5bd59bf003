// Tables of the single-byte code pages. They are generated at build time
// from the C library's converters (platform/codepages/gen_codepages.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vekcom::codepages {

struct ByteForChar {
    char16_t ch;
    uint8_t byte;
};

struct SingleByteTable {
    uint32_t id;
    // The character of every byte; every byte has one, and no two bytes share
    // one, so text of the code page survives a trip through UTF-16.
    char16_t toUnicode[256];
    // toUnicode inverted, sorted by character.
    ByteForChar fromUnicode[256];
    // The byte of the lower-case form of each byte's character, or the byte
    // itself when that form is not in the code page.
    uint8_t lower[256];
};

extern const SingleByteTable kSingleByteTables[];
extern const std::size_t kSingleByteTableCount;

}  // namespace vekcom::codepages
