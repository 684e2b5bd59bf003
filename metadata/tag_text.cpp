#include "metadata/tag_text.h"

#include "containers/byte_reader.h"

#include <vekcom/stringapiset.h>

#include <climits>

namespace vek {

namespace {

std::string Encode(UINT codePage, std::u16string_view text, bool* usedDefault)
{
    if (usedDefault) *usedDefault = false;
    if (text.empty() || text.size() > size_t(INT_MAX)) return {};
    const auto* wide = reinterpret_cast<LPCWCH>(text.data());
    BOOL defaulted = FALSE;
    LPBOOL defaultedOut = codePage == CP_UTF8 ? nullptr : &defaulted;
    const int needed = WideCharToMultiByte(codePage, 0, wide, int(text.size()), nullptr, 0, nullptr, defaultedOut);
    if (needed <= 0) return {};
    std::string bytes(size_t(needed), '\0');
    WideCharToMultiByte(codePage, 0, wide, int(text.size()), bytes.data(), needed, nullptr, defaultedOut);
    if (usedDefault) *usedDefault = defaulted != FALSE;
    return bytes;
}

std::optional<std::u16string> Decode(UINT codePage, DWORD flags, std::string_view bytes)
{
    if (bytes.empty()) return std::u16string();
    if (bytes.size() > size_t(INT_MAX)) return std::nullopt;
    const int needed = MultiByteToWideChar(codePage, flags, bytes.data(), int(bytes.size()), nullptr, 0);
    if (needed <= 0) return std::nullopt;
    std::u16string text(size_t(needed), u'\0');
    if (MultiByteToWideChar(codePage, flags, bytes.data(), int(bytes.size()), reinterpret_cast<LPWSTR>(text.data()),
                            needed) != needed)
        return std::nullopt;
    return text;
}

}  // namespace

std::string ToAnsi(std::u16string_view text, bool* fits)
{
    bool defaulted = false;
    std::string bytes = Encode(CP_ACP, text, &defaulted);
    if (fits) *fits = !defaulted;
    return bytes;
}

std::u16string FromAnsi(std::string_view bytes) { return Decode(CP_ACP, 0, bytes).value_or(std::u16string()); }

std::string ToUtf8(std::u16string_view text) { return Encode(CP_UTF8, text, nullptr); }

std::optional<std::u16string> FromUtf8(std::string_view bytes) { return Decode(CP_UTF8, MB_ERR_INVALID_CHARS, bytes); }

std::u16string FromUtf8OrAnsi(std::string_view bytes)
{
    if (std::optional<std::u16string> text = FromUtf8(bytes)) return *text;
    return FromAnsi(bytes);
}

std::u16string FromUtf16(std::span<const uint8_t> bytes, bool bigEndianDefault)
{
    bool big = bigEndianDefault;
    size_t at = 0;
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        big = false;
        at = 2;
    } else if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        big = true;
        at = 2;
    }
    std::u16string text;
    text.reserve((bytes.size() - at) / 2);
    for (; at + 1 < bytes.size(); at += 2)
        text.push_back(char16_t((big ? Be16At(bytes, at) : Le16At(bytes, at)).value_or(0)));
    return text;
}

std::string ToUtf16WithBom(std::u16string_view text)
{
    ByteWriter bytes;
    bytes.Put16(0xFEFF);  // stored FF FE: little-endian
    for (char16_t unit : text)
        bytes.Put16(uint16_t(unit));
    return std::string(bytes.Bytes().begin(), bytes.Bytes().end());
}

std::u16string_view UpToNul(std::u16string_view text)
{
    const size_t nul = text.find(u'\0');
    return nul == std::u16string_view::npos ? text : text.substr(0, nul);
}

}  // namespace vek
