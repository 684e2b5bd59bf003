// Code page conversions with the Windows calling rules, ANSI lower-casing
// and MulDiv.
#include "vekcom/stringapiset.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "codepage_tables.h"
#include "codepage_utf8.h"

using vekcom::codepages::kSingleByteTableCount;
using vekcom::codepages::kSingleByteTables;
using vekcom::codepages::Outcome;
using vekcom::codepages::SingleByteTable;
using vekcom::codepages::UnitSink;

namespace {

constexpr UINT kDefaultAnsiCodePage = 1252;

const SingleByteTable* FindSingleByteTable(UINT id)
{
    for (std::size_t i = 0; i < kSingleByteTableCount; ++i)
        if (kSingleByteTables[i].id == id) return &kSingleByteTables[i];
    return nullptr;
}

// The ANSI code page must be a single-byte one: callers size fixed-width
// text fields and lower-case byte by byte in it.
UINT ReadAnsiCodePage()
{
    const char* text = std::getenv("VEK_ANSI_CODEPAGE");
    if (!text) return kDefaultAnsiCodePage;
    std::string_view view(text);
    UINT value = 0;
    auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (ec != std::errc() || end != view.data() + view.size() || !FindSingleByteTable(value))
        return kDefaultAnsiCodePage;
    return value;
}

// Read once: like the system code page on Windows, it does not change under
// a running program, so text converted out and back in always agrees.
UINT AnsiCodePage()
{
    static const UINT codePage = ReadAnsiCodePage();
    return codePage;
}

const SingleByteTable& AnsiTable() { return *FindSingleByteTable(AnsiCodePage()); }

struct ResolvedPage {
    bool utf8 = false;
    const SingleByteTable* table = nullptr;  // for a single-byte code page
    bool known() const { return utf8 || table; }
};

ResolvedPage ResolveCodePage(UINT id)
{
    if (id == CP_ACP || id == CP_OEMCP || id == CP_THREAD_ACP) id = AnsiCodePage();
    if (id == CP_UTF8) return {true, nullptr};
    return {false, FindSingleByteTable(id)};
}

int Fail(DWORD error)
{
    SetLastError(error);
    return 0;
}

// True when two byte ranges share memory: converting in place would read
// input the conversion has already overwritten.
bool Overlaps(const void* a, std::size_t aBytes, const void* b, std::size_t bBytes)
{
    auto x = reinterpret_cast<std::uintptr_t>(a);
    auto y = reinterpret_cast<std::uintptr_t>(b);
    return x < y + bBytes && y < x + aBytes;
}

std::size_t WideLength(const WCHAR* text)
{
    std::size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

// The units a call converts: an explicit count, or up to and including the
// terminating NUL for -1.
template <typename Unit>
std::size_t InputLength(const Unit* text, int count)
{
    if (count >= 0) return static_cast<std::size_t>(count);
    if constexpr (sizeof(Unit) == 1)
        return std::strlen(text) + 1;
    else
        return WideLength(text) + 1;
}

template <typename Unit>
int Finish(Outcome outcome, const UnitSink<Unit>& sink)
{
    if (outcome == Outcome::NoRoom) return Fail(ERROR_INSUFFICIENT_BUFFER);
    if (outcome == Outcome::Invalid) return Fail(ERROR_NO_UNICODE_TRANSLATION);
    // Only a size request can get here with more than an int can report.
    if (sink.Count() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return Fail(ERROR_INVALID_PARAMETER);
    return static_cast<int>(sink.Count());
}

Outcome DecodeSingleByte(const SingleByteTable& table, const char* text, std::size_t length, UnitSink<char16_t>& out)
{
    for (std::size_t i = 0; i < length; ++i)
        if (!out.Put(table.toUnicode[static_cast<uint8_t>(text[i])])) return Outcome::NoRoom;
    return Outcome::Done;
}

const uint8_t* FindByte(const SingleByteTable& table, char16_t ch)
{
    std::size_t low = 0, high = 256;
    while (low < high) {
        std::size_t mid = (low + high) / 2;
        if (table.fromUnicode[mid].ch < ch)
            low = mid + 1;
        else
            high = mid;
    }
    if (low < 256 && table.fromUnicode[low].ch == ch) return &table.fromUnicode[low].byte;
    return nullptr;
}

// Each UTF-16 unit gives one byte; a unit outside the code page (a surrogate
// included) gives the default byte.
Outcome EncodeSingleByte(const SingleByteTable& table, const WCHAR* text, std::size_t length, char defaultByte,
                         bool& usedDefault, UnitSink<char>& out)
{
    for (std::size_t i = 0; i < length; ++i) {
        const uint8_t* byte = FindByte(table, text[i]);
        if (!byte) usedDefault = true;
        if (!out.Put(byte ? static_cast<char>(*byte) : defaultByte)) return Outcome::NoRoom;
    }
    return Outcome::Done;
}

constexpr DWORD kUtf8DecodeFlags = MB_ERR_INVALID_CHARS;
constexpr DWORD kSingleByteDecodeFlags = MB_PRECOMPOSED | MB_ERR_INVALID_CHARS;
constexpr DWORD kUtf8EncodeFlags = WC_ERR_INVALID_CHARS;
constexpr DWORD kSingleByteEncodeFlags = WC_NO_BEST_FIT_CHARS;

}  // namespace

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar)
{
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !lpWideCharStr))
        return Fail(ERROR_INVALID_PARAMETER);
    std::size_t length = InputLength(lpMultiByteStr, cbMultiByte);
    std::size_t capacity = static_cast<std::size_t>(cchWideChar);
    if (capacity > 0 && Overlaps(lpMultiByteStr, length, lpWideCharStr, capacity * sizeof(WCHAR)))
        return Fail(ERROR_INVALID_PARAMETER);
    ResolvedPage page = ResolveCodePage(CodePage);
    if (!page.known()) return Fail(ERROR_INVALID_PARAMETER);
    if (dwFlags & ~(page.utf8 ? kUtf8DecodeFlags : kSingleByteDecodeFlags)) return Fail(ERROR_INVALID_FLAGS);

    UnitSink<char16_t> sink(capacity > 0 ? lpWideCharStr : nullptr, capacity);
    // Every byte of a single-byte code page has a character, so only UTF-8
    // can meet invalid input.
    Outcome outcome = page.utf8 ? vekcom::codepages::DecodeUtf8(reinterpret_cast<const uint8_t*>(lpMultiByteStr),
                                                                length, dwFlags & MB_ERR_INVALID_CHARS, sink)
                                : DecodeSingleByte(*page.table, lpMultiByteStr, length, sink);
    return Finish(outcome, sink);
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCCH lpDefaultChar, LPBOOL lpUsedDefaultChar)
{
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !lpMultiByteStr))
        return Fail(ERROR_INVALID_PARAMETER);
    std::size_t length = InputLength(lpWideCharStr, cchWideChar);
    std::size_t capacity = static_cast<std::size_t>(cbMultiByte);
    if (capacity > 0 && Overlaps(lpWideCharStr, length * sizeof(WCHAR), lpMultiByteStr, capacity))
        return Fail(ERROR_INVALID_PARAMETER);
    ResolvedPage page = ResolveCodePage(CodePage);
    if (!page.known()) return Fail(ERROR_INVALID_PARAMETER);
    if (dwFlags & ~(page.utf8 ? kUtf8EncodeFlags : kSingleByteEncodeFlags)) return Fail(ERROR_INVALID_FLAGS);
    // Every character has a UTF-8 form, so there is no default character.
    if (page.utf8 && (lpDefaultChar || lpUsedDefaultChar)) return Fail(ERROR_INVALID_PARAMETER);

    UnitSink<char> sink(capacity > 0 ? lpMultiByteStr : nullptr, capacity);
    if (page.utf8)
        return Finish(vekcom::codepages::EncodeUtf8(lpWideCharStr, length, dwFlags & WC_ERR_INVALID_CHARS, sink), sink);
    bool usedDefault = false;
    char defaultByte = lpDefaultChar ? lpDefaultChar[0] : '?';
    Outcome outcome = EncodeSingleByte(*page.table, lpWideCharStr, length, defaultByte, usedDefault, sink);
    int result = Finish(outcome, sink);
    if (result > 0 && lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
    return result;
}

UINT GetACP(void) { return AnsiCodePage(); }

BOOL IsValidCodePage(UINT CodePage) { return CodePage == CP_UTF8 || FindSingleByteTable(CodePage) ? TRUE : FALSE; }

DWORD CharLowerBuffA(LPSTR lpsz, DWORD cchLength)
{
    if (!lpsz) return 0;
    const SingleByteTable& table = AnsiTable();
    for (DWORD i = 0; i < cchLength; ++i)
        lpsz[i] = static_cast<char>(table.lower[static_cast<uint8_t>(lpsz[i])]);
    return cchLength;
}

LPSTR CharLowerA(LPSTR lpsz)
{
    auto value = reinterpret_cast<std::uintptr_t>(lpsz);
    // A pointer value whose high word is zero carries a single character.
    if ((value >> 16) == 0) {
        uint8_t lowered = AnsiTable().lower[value & 0xFF];
        return reinterpret_cast<LPSTR>(static_cast<std::uintptr_t>(lowered));
    }
    const SingleByteTable& table = AnsiTable();
    for (char* p = lpsz; *p; ++p)
        *p = static_cast<char>(table.lower[static_cast<uint8_t>(*p)]);
    return lpsz;
}

int MulDiv(int nNumber, int nNumerator, int nDenominator)
{
    if (nDenominator == 0) return -1;
    // |product| <= 2^62 and |denominator| <= 2^31: all of this fits 64 bits,
    // INT_MIN operands included.
    int64_t product = static_cast<int64_t>(nNumber) * nNumerator;
    int64_t denominator = nDenominator;
    int64_t quotient = product / denominator;
    int64_t remainder = product % denominator;
    int64_t twiceRest = remainder < 0 ? -2 * remainder : 2 * remainder;
    int64_t magnitude = denominator < 0 ? -denominator : denominator;
    if (twiceRest >= magnitude) quotient += ((product < 0) == (denominator < 0)) ? 1 : -1;
    if (quotient > std::numeric_limits<int>::max() || quotient < std::numeric_limits<int>::min()) return -1;
    return static_cast<int>(quotient);
}
