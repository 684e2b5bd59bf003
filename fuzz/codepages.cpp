// Code page conversions: MultiByteToWideChar and WideCharToMultiByte with
// input-chosen code page, flags, length form and buffer size, and the round
// trips the conversions promise:
//  - a byte string survives a single-byte code page and back unchanged;
//  - valid UTF-8 survives UTF-8 -> UTF-16 -> UTF-8 unchanged, and what the
//    lenient decoder makes of any input is valid UTF-16;
//  - UTF-16 without lone surrogates survives UTF-16 -> UTF-8 -> UTF-16;
//  - the size a call asks for is the size it writes, one unit less is
//    refused with ERROR_INSUFFICIENT_BUFFER, and an unsupported flag fails
//    with ERROR_INVALID_FLAGS.
//
// Input: [0] code page, [1] flags, [2] mode bits (0: NUL-terminated input
// (-1 length), 1: direction UTF-16 -> bytes, 2: pass a default character
// [3]), then the text (bytes, or UTF-16LE units).
#include "fuzz_support.h"

#include <vekcom/stringapiset.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr UINT kPages[] = {CP_UTF8, 1252, CP_ACP, 1250, 1251, 1253, 1254, 1255, 1256, 1257, 1258, 874};

struct Wide {
    int result = 0;
    DWORD error = 0;
    std::u16string text;
};

struct Narrow {
    int result = 0;
    DWORD error = 0;
    BOOL usedDefault = FALSE;
    std::string text;
};

bool IsUtf8(UINT page) { return page == CP_UTF8; }

bool HasLoneSurrogate(const char16_t* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                ++i;
                continue;
            }
            return true;
        }
        if (u >= 0xDC00 && u <= 0xDFFF) return true;
    }
    return false;
}

// Asks for the size, converts into exactly that much room, and checks that
// one unit less is refused. `count` is the input length argument (-1 or
// the units).
Wide ToWide(UINT page, DWORD flags, const char* text, int count)
{
    Wide w;
    SetLastError(0);
    const int needed = MultiByteToWideChar(page, flags, text, count, nullptr, 0);
    if (needed <= 0) {
        w.error = GetLastError();
        vekfuzz::Require(w.error != 0, "MultiByteToWideChar failed without an error code");
        return w;
    }
    std::vector<char16_t> out(static_cast<size_t>(needed));
    w.result = MultiByteToWideChar(page, flags, text, count, out.data(), needed);
    vekfuzz::Require(w.result == needed, "MultiByteToWideChar wrote another count than it asked for");
    w.text.assign(out.begin(), out.end());
    if (needed > 1) {
        std::vector<char16_t> shorter(static_cast<size_t>(needed - 1));
        SetLastError(0);
        vekfuzz::Require(MultiByteToWideChar(page, flags, text, count, shorter.data(), needed - 1) == 0 &&
                             GetLastError() == ERROR_INSUFFICIENT_BUFFER,
                         "MultiByteToWideChar accepted too small a buffer");
    }
    return w;
}

Narrow ToNarrow(UINT page, DWORD flags, const char16_t* text, int count, const char* defaultChar, bool askDefault)
{
    Narrow n;
    BOOL* used = askDefault ? &n.usedDefault : nullptr;
    SetLastError(0);
    const int needed = WideCharToMultiByte(page, flags, text, count, nullptr, 0, defaultChar, used);
    if (needed <= 0) {
        n.error = GetLastError();
        vekfuzz::Require(n.error != 0, "WideCharToMultiByte failed without an error code");
        return n;
    }
    std::vector<char> out(static_cast<size_t>(needed));
    n.result = WideCharToMultiByte(page, flags, text, count, out.data(), needed, defaultChar, used);
    vekfuzz::Require(n.result == needed, "WideCharToMultiByte wrote another count than it asked for");
    n.text.assign(out.begin(), out.end());
    if (needed > 1) {
        std::vector<char> shorter(static_cast<size_t>(needed - 1));
        SetLastError(0);
        vekfuzz::Require(
            WideCharToMultiByte(page, flags, text, count, shorter.data(), needed - 1, defaultChar, nullptr) == 0 &&
                GetLastError() == ERROR_INSUFFICIENT_BUFFER,
            "WideCharToMultiByte accepted too small a buffer");
    }
    return n;
}

void CheckDecode(UINT page, DWORD flags, const std::string& text, bool terminated)
{
    const bool utf8 = IsUtf8(page);
    const DWORD allowed = utf8 ? MB_ERR_INVALID_CHARS : (MB_PRECOMPOSED | MB_ERR_INVALID_CHARS);
    const int count = terminated ? -1 : int(text.size());
    const Wide w = ToWide(page, flags, text.c_str(), count);
    if (flags & ~allowed) {
        vekfuzz::Require(w.result == 0 && w.error == ERROR_INVALID_FLAGS, "an unsupported decode flag was accepted");
        return;
    }
    // The units converted: up to and including the NUL for -1.
    const std::string input = terminated ? std::string(text.c_str(), std::strlen(text.c_str()) + 1) : text;
    if (!utf8) {
        vekfuzz::Require(w.result == int(input.size()), "a single-byte page did not give one unit per byte");
        Narrow back = ToNarrow(page, 0, w.text.data(), int(w.text.size()), nullptr, true);
        vekfuzz::Require(back.text == input && !back.usedDefault, "bytes did not survive a single-byte round trip");
        return;
    }
    if (w.result == 0) {
        vekfuzz::Require((flags & MB_ERR_INVALID_CHARS) && w.error == ERROR_NO_UNICODE_TRANSLATION,
                         "UTF-8 decoding failed for another reason than invalid input");
        return;
    }
    vekfuzz::Require(!HasLoneSurrogate(w.text.data(), w.text.size()), "the UTF-8 decoder made a lone surrogate");
    Narrow back = ToNarrow(page, WC_ERR_INVALID_CHARS, w.text.data(), int(w.text.size()), nullptr, false);
    vekfuzz::Require(back.result > 0, "decoded UTF-8 does not encode again");
    if (flags & MB_ERR_INVALID_CHARS) vekfuzz::Require(back.text == input, "valid UTF-8 did not survive a round trip");
    const Wide again = ToWide(page, MB_ERR_INVALID_CHARS, back.text.data(), int(back.text.size()));
    vekfuzz::Require(again.text == w.text, "UTF-16 changed on a trip through UTF-8");
}

void CheckEncode(UINT page, DWORD flags, const std::u16string& text, bool terminated, const char* defaultChar)
{
    const bool utf8 = IsUtf8(page);
    const DWORD allowed = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    const int count = terminated ? -1 : int(text.size());
    const std::u16string input = terminated ? std::u16string(text.c_str()) + u'\0' : text;

    if (utf8 && defaultChar) {
        BOOL used = FALSE;
        SetLastError(0);
        vekfuzz::Require(WideCharToMultiByte(page, 0, text.c_str(), count, nullptr, 0, defaultChar, &used) == 0 &&
                             GetLastError() == ERROR_INVALID_PARAMETER,
                         "UTF-8 accepted a default character");
    }
    const Narrow n = ToNarrow(page, flags, text.c_str(), count, utf8 ? nullptr : defaultChar, !utf8);
    if (flags & ~allowed) {
        vekfuzz::Require(n.result == 0 && n.error == ERROR_INVALID_FLAGS, "an unsupported encode flag was accepted");
        return;
    }
    if (!utf8) {
        vekfuzz::Require(n.result == int(input.size()), "a single-byte page did not give one byte per unit");
        const Wide back = ToWide(page, 0, n.text.data(), int(n.text.size()));
        if (!n.usedDefault) vekfuzz::Require(back.text == input, "text without default characters changed");
        return;
    }
    const bool lone = HasLoneSurrogate(input.data(), input.size());
    if (flags & WC_ERR_INVALID_CHARS) {
        vekfuzz::Require((n.result == 0) == lone, "strict UTF-8 encoding disagrees about lone surrogates");
        if (lone) {
            vekfuzz::Require(n.error == ERROR_NO_UNICODE_TRANSLATION, "a lone surrogate failed with another error");
            return;
        }
    }
    vekfuzz::Require(n.result > 0, "UTF-16 could not be encoded as UTF-8");
    const Wide back = ToWide(page, MB_ERR_INVALID_CHARS, n.text.data(), int(n.text.size()));
    vekfuzz::Require(back.result > 0, "encoded UTF-8 is not valid UTF-8");
    if (!lone) vekfuzz::Require(back.text == input, "UTF-16 did not survive a round trip through UTF-8");
}

// Lower-casing keeps the length and is idempotent.
void CheckLowering(const std::string& text)
{
    std::string once = text;
    vekfuzz::Require(CharLowerBuffA(once.data(), DWORD(once.size())) == once.size(),
                     "CharLowerBuffA changed the count");
    std::string twice = once;
    CharLowerBuffA(twice.data(), DWORD(twice.size()));
    vekfuzz::Require(once == twice, "lower-casing is not idempotent");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    const UINT page = kPages[data[0] % (sizeof kPages / sizeof kPages[0])];
    const uint8_t flagBits = data[1];
    const uint8_t mode = data[2];
    const char defaultChar[2] = {char(data[3]), 0};
    const uint8_t* text = data + 4;
    const size_t length = size - 4;
    const bool terminated = (mode & 1) != 0;

    if (mode & 2) {
        std::u16string units(length / 2, u'\0');
        for (size_t i = 0; i < units.size(); ++i)
            units[i] = char16_t(text[2 * i] | (text[2 * i + 1] << 8));
        if (units.empty() || (terminated && units[0] == 0)) return 0;
        // Flag bits pick among the encode flags, supported or not.
        static const DWORD kEncodeFlags[] = {WC_ERR_INVALID_CHARS, WC_NO_BEST_FIT_CHARS, WC_DEFAULTCHAR,
                                             WC_COMPOSITECHECK,    WC_DISCARDNS,         WC_SEPCHARS};
        DWORD flags = 0;
        for (size_t i = 0; i < 6; ++i)
            if (flagBits & (1u << i)) flags |= kEncodeFlags[i];
        CheckEncode(page, flags, units, terminated, (mode & 4) ? defaultChar : nullptr);
        return 0;
    }
    const std::string bytes(reinterpret_cast<const char*>(text), length);
    if (bytes.empty() || (terminated && bytes[0] == 0)) return 0;
    static const DWORD kDecodeFlags[] = {MB_ERR_INVALID_CHARS, MB_PRECOMPOSED, MB_COMPOSITE, MB_USEGLYPHCHARS};
    DWORD flags = 0;
    for (size_t i = 0; i < 4; ++i)
        if (flagBits & (1u << i)) flags |= kDecodeFlags[i];
    CheckDecode(page, flags, bytes, terminated);
    if (mode & 8) CheckLowering(bytes);
    return 0;
}
