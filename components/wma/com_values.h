// Values crossing the component boundary: byte arrays, texts and file
// names, integers in VARIANTs.
#pragma once

#include <vekcom/oleauto.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vekwma {

// A new one-dimensional byte array (lower bound 0) of head then body; null
// when it cannot be made.
SAFEARRAY* NewByteArray(std::span<const uint8_t> head, std::span<const uint8_t> body);

// The bytes of a host's array in place (null reads as empty); locked while
// the view lives. Open fails for arrays that are not one-dimensional bytes.
class ArrayBytes {
public:
    ArrayBytes() = default;
    ~ArrayBytes();
    ArrayBytes(const ArrayBytes&) = delete;
    ArrayBytes& operator=(const ArrayBytes&) = delete;
    bool Open(SAFEARRAY* array);
    std::span<const uint8_t> Bytes() const { return bytes_; }

private:
    SAFEARRAY* locked_ = nullptr;
    std::span<const uint8_t> bytes_;
};

// A file name in the ANSI code page, as the platform's file functions take
// it; none for a null, empty or unconvertible name.
std::optional<std::string> NarrowPath(BSTR path);

// Text between BSTR and UTF-8 (the encoding libavformat keeps metadata in).
std::string Utf8Of(BSTR text);
BSTR NewBstrOfUtf8(const std::string& text);

// A VARIANT's value as a 64-bit integer: VT_I8 whole, VT_I4 and the other
// numeric and text types converted; none when it cannot be.
std::optional<int64_t> Int64Of(const VARIANT& value);

}  // namespace vekwma
