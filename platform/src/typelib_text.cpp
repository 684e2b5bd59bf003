// Text helpers of the type library runtime: UTF-8/UTF-16 conversion, ASCII
// case folding and GUID strings.
#include "typelib_internal.h"

#include "com_text.h"

#include <cstdio>

namespace vekcom::typelib::detail {

namespace {

// Only A to Z change, for example 'A' (65) to 'a' (97); accented and other non-ASCII letters must
// match exactly.
char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads exactly the given number of digits, most significant first: "1F" gives 1 * 16 + 15 = 31.
// On failure pos and out may already have moved on, so callers must abandon the parse.
bool ParseHex(std::string_view text, size_t& pos, int digits, uint64_t& out)
{
    out = 0;
    for (int k = 0; k < digits; ++k) {
        if (pos >= text.size()) return false;
        const int v = HexValue(text[pos++]);
        if (v < 0) return false;
        out = (out << 4) | static_cast<uint64_t>(v);
    }
    return true;
}

bool Expect(std::string_view text, size_t& pos, char c)
{
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) { return *comrt::Utf8ToUtf16(text, comrt::MalformedUtf8::Replace); }

bool Utf16ToUtf8(std::u16string_view text, std::string& out)
{
    auto converted = comrt::Utf16ToUtf8(text);
    out = converted ? std::move(*converted) : std::string();
    // Moving the string out leaves the optional engaged, so this still reports the outcome; on
    // failure out is empty, not its earlier text.
    return converted.has_value();
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    // Bytes from 0x80 up are never folded, so multi-byte UTF-8 characters compare byte for byte.
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(static_cast<unsigned char>(a[i])) != FoldAscii(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

std::string GuidToString(const GUID& g)
{
    // The text takes 38 characters (32 digits, 4 dashes, 2 braces) plus the terminator, 39 in all.
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return buffer;
}

// Accepts the braced form GuidToString writes, with hex digits in either case; out is assigned
// only once the whole text has matched.
bool ParseGuid(std::string_view text, GUID& out)
{
    size_t pos = 0;
    uint64_t v = 0;
    GUID g{};
    if (!Expect(text, pos, '{') || !ParseHex(text, pos, 8, v)) return false;
    g.Data1 = static_cast<uint32_t>(v);
    if (!Expect(text, pos, '-') || !ParseHex(text, pos, 4, v)) return false;
    g.Data2 = static_cast<uint16_t>(v);
    if (!Expect(text, pos, '-') || !ParseHex(text, pos, 4, v)) return false;
    g.Data3 = static_cast<uint16_t>(v);
    if (!Expect(text, pos, '-')) return false;
    for (int k = 0; k < 8; ++k) {
        // The last dash falls inside Data4, after its first two bytes.
        if (k == 2 && !Expect(text, pos, '-')) return false;
        if (!ParseHex(text, pos, 2, v)) return false;
        g.Data4[k] = static_cast<uint8_t>(v);
    }
    // Text after the closing brace, even a space, is rejected.
    if (!Expect(text, pos, '}') || pos != text.size()) return false;
    out = g;
    return true;
}

}  // namespace vekcom::typelib::detail
