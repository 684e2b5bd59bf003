// Text helpers shared by the COM runtime, the registry, the error objects,
// the type library runtime and the IDL compiler: UTF-16 <-> UTF-8 and the
// braced GUID form. The UTF conversions are inline so that tools compiled
// against these sources (which see only the exported API of libvekcom) can
// use them too.
#pragma once

#include "vekcom/oaidl.h"

#include <optional>
#include <string>
#include <string_view>

namespace vekcom::comrt {

// Decodes one UTF-8 sequence at text[i] (i < text.size()). On success
// advances i past it. A malformed sequence (bad lead byte, missing or stray
// continuation, overlong form, surrogate, value above U+10FFFF) returns
// false; i then stands after the lead byte, or at the first byte that broke
// the sequence so that it is read again as a lead.
inline bool DecodeUtf8(std::string_view text, size_t& i, char32_t& out)
{
    const unsigned char lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) {
        out = lead;
        return true;
    }
    int extra = 0;
    char32_t value = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        value = lead & 0x07;
    } else {
        return false;
    }
    for (int k = 0; k < extra; ++k) {
        if (i >= text.size()) return false;
        const unsigned char next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) return false;
        value = (value << 6) | (next & 0x3F);
        ++i;
    }
    static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    out = value;
    return true;
}

// Appends a scalar value (not a surrogate, at most U+10FFFF) as UTF-8.
inline void AppendUtf8(char32_t c, std::string& out)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Appends a scalar value as one UTF-16 unit or a surrogate pair.
inline void AppendUtf16(char32_t c, std::u16string& out)
{
    if (c >= 0x10000) {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<char16_t>(c);
    }
}

// What a conversion does with malformed UTF-8: fail (text that must round
// trip, such as registry values and ProgIDs), or put U+FFFD in its place
// (names and help strings shown to people).
enum class MalformedUtf8 { Fail, Replace };

// With MalformedUtf8::Replace the result is always present.
inline std::optional<std::u16string> Utf8ToUtf16(std::string_view text, MalformedUtf8 malformed = MalformedUtf8::Fail)
{
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    char32_t c = 0;
    while (i < text.size()) {
        if (!DecodeUtf8(text, i, c)) {
            if (malformed == MalformedUtf8::Fail) return std::nullopt;
            c = 0xFFFD;
        }
        AppendUtf16(c, out);
    }
    return out;
}

inline bool IsValidUtf8(std::string_view text)
{
    size_t i = 0;
    char32_t c = 0;
    while (i < text.size())
        if (!DecodeUtf8(text, i, c)) return false;
    return true;
}

// Strict: an unpaired surrogate fails.
inline std::optional<std::string> Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
        AppendUtf8(c, out);
    }
    return out;
}

// Length of a NUL-terminated UTF-16 string.
size_t Utf16Length(const OLECHAR* text);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper-case hex.
std::string GuidToText(const GUID& guid);
// Parses exactly the braced form (hex digits of either case), nothing before
// or after it.
std::optional<GUID> GuidFromText(std::string_view text);
std::optional<GUID> GuidFromText(std::u16string_view text);

}  // namespace vekcom::comrt
