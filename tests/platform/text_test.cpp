// Code page conversions, ANSI lower-casing and MulDiv.
#include <gtest/gtest.h>
#include <iconv.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vekcom/stringapiset.h"

namespace {

// ---------------------------------------------------------------- helpers

// Decodes one byte with the C library's own converter: the reference the
// tables are checked against. None when iconv cannot map the byte.
std::optional<char16_t> IconvDecodeByte(const std::string& name, uint8_t byte)
{
    iconv_t cd = iconv_open("UTF-16LE", name.c_str());
    if (cd == (iconv_t)-1) return std::nullopt;
    char in[1] = {static_cast<char>(byte)};
    unsigned char out[8] = {};
    char* inPtr = in;
    size_t inLeft = 1;
    char* outPtr = reinterpret_cast<char*>(out);
    size_t outLeft = sizeof out;
    bool ok = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != (size_t)-1 &&
              iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != (size_t)-1;
    iconv_close(cd);
    if (!ok || sizeof out - outLeft != 2) return std::nullopt;
    return static_cast<char16_t>(out[0] | (out[1] << 8));
}

bool IconvKnows(const std::string& name)
{
    iconv_t cd = iconv_open("UTF-16LE", name.c_str());
    if (cd == (iconv_t)-1) return false;
    iconv_close(cd);
    return true;
}

std::vector<UINT> SingleByteCodePages()
{
    std::vector<UINT> pages;
    if (IconvKnows("CP874")) pages.push_back(874);
    for (UINT cp = 1250; cp <= 1258; ++cp)
        pages.push_back(cp);
    return pages;
}

// A conversion result: the text, or the error of a failed call.
struct Wide {
    std::u16string text;
    DWORD error = 0;
    bool ok() const { return error == 0; }
};
struct Narrow {
    std::string text;
    DWORD error = 0;
    bool usedDefault = false;
    bool ok() const { return error == 0; }
};

// Converts with a size request first, then into a buffer of exactly that
// size; both calls must agree.
Wide ToWide(UINT cp, DWORD flags, const std::string& bytes)
{
    SetLastError(0);
    int need = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (need == 0) return {u"", GetLastError()};
    std::u16string out(need, u'\0');
    int got = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), need);
    EXPECT_EQ(got, need);
    return {out, got == need ? 0u : GetLastError()};
}

Narrow ToNarrow(UINT cp, DWORD flags, const std::u16string& text, const char* defaultChar = nullptr,
                bool askUsed = true)
{
    BOOL used = 2;  // neither TRUE nor FALSE, to see that it is written
    LPBOOL usedPtr = askUsed ? &used : nullptr;
    SetLastError(0);
    int need =
        WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()), nullptr, 0, defaultChar, usedPtr);
    if (need == 0) return {"", GetLastError()};
    std::string out(need, '\0');
    used = 2;
    int got = WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()), out.data(), need, defaultChar,
                                  usedPtr);
    EXPECT_EQ(got, need);
    if (askUsed) {
        EXPECT_TRUE(used == TRUE || used == FALSE);
    }
    return {out, got == need ? 0u : GetLastError(), used == TRUE};
}

std::string AllBytes()
{
    std::string bytes(256, '\0');
    for (int b = 0; b < 256; ++b)
        bytes[b] = static_cast<char>(b);
    return bytes;
}

// ---------------------------------------------------------------- single-byte code pages

TEST(SingleByteCodePage, EveryByteMatchesIconvAndSurvivesARoundTrip)
{
    for (UINT cp : SingleByteCodePages()) {
        SCOPED_TRACE("code page " + std::to_string(cp));
        std::string name = "CP" + std::to_string(cp);
        ASSERT_TRUE(IsValidCodePage(cp));
        Wide wide = ToWide(cp, 0, AllBytes());
        ASSERT_TRUE(wide.ok());
        ASSERT_EQ(wide.text.size(), 256u);
        for (int b = 0; b < 256; ++b) {
            SCOPED_TRACE("byte " + std::to_string(b));
            char16_t ch = wide.text[b];
            if (auto expected = IconvDecodeByte(name, static_cast<uint8_t>(b)))
                EXPECT_EQ(unsigned(ch), unsigned(*expected));
            else if (b >= 0x80 && b <= 0x9F)
                EXPECT_EQ(unsigned(ch), unsigned(b));  // the C1 control of the same value
            else if (cp == 1255 && b == 0xCA)
                EXPECT_EQ(unsigned(ch), 0x05BAu);
            else
                EXPECT_TRUE(ch >= 0xE000 && ch <= 0xF8FF) << std::hex << unsigned(ch);
        }
        EXPECT_EQ(std::set<char16_t>(wide.text.begin(), wide.text.end()).size(), 256u);

        Narrow back = ToNarrow(cp, 0, wide.text);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(back.text, AllBytes());
        EXPECT_FALSE(back.usedDefault);
        // Every byte is valid in these code pages, even for strict callers.
        EXPECT_EQ(ToWide(cp, MB_ERR_INVALID_CHARS | MB_PRECOMPOSED, AllBytes()).text, wide.text);
    }
}

// Encoding every UTF-16 unit: exactly the 256 characters of the page come
// out as their bytes, everything else as the default byte.
TEST(SingleByteCodePage, EncodesNothingButTheCharactersOfThePage)
{
    std::u16string everyUnit(0x10000, u'\0');
    for (int u = 0; u < 0x10000; ++u)
        everyUnit[u] = static_cast<char16_t>(u);
    for (UINT cp : SingleByteCodePages()) {
        SCOPED_TRACE("code page " + std::to_string(cp));
        std::u16string table = ToWide(cp, 0, AllBytes()).text;
        ASSERT_EQ(table.size(), 256u);
        Narrow narrow = ToNarrow(cp, WC_NO_BEST_FIT_CHARS, everyUnit);
        ASSERT_TRUE(narrow.ok());
        ASSERT_EQ(narrow.text.size(), everyUnit.size());
        EXPECT_TRUE(narrow.usedDefault);
        int mapped = 0;
        for (int u = 0; u < 0x10000; ++u) {
            uint8_t byte = static_cast<uint8_t>(narrow.text[u]);
            if (table[byte] == u)
                ++mapped;
            else
                ASSERT_EQ(byte, '?') << "U+" << std::hex << u;
        }
        EXPECT_EQ(mapped, 256);
    }
}

TEST(SingleByteCodePage, ReportsTheDefaultCharacter)
{
    struct Case {
        UINT cp;
        std::u16string text;
        const char* defaultChar;
        std::string expected;
        bool usedDefault;
    };
    const Case cases[] = {
        {1252, u"a\u20ACb", nullptr,
         "a\x80"
         "b",
         false},
        {1252, u"a\u0100b", nullptr, "a?b", true},
        {1252, u"a\u0100b", "#", "a#b", true},
        {1252, u"\u0100\u0101", "*x", "**", true},  // only the first byte of the default
        {1251, u"\u0424\u00E9", nullptr, "\xD4?", true},
        {1253, u"\u03A9", nullptr, "\xD9", false},
        // A supplementary character is two units, each outside the page.
        {1252, u"\U0001F600", nullptr, "??", true},
        {1252,
         u"\xD800"
         "a",
         nullptr, "?a", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        Narrow narrow = ToNarrow(c.cp, 0, c.text, c.defaultChar);
        ASSERT_TRUE(narrow.ok());
        EXPECT_EQ(narrow.text, c.expected);
        EXPECT_EQ(narrow.usedDefault, c.usedDefault);
        // Without the report the text is the same.
        EXPECT_EQ(ToNarrow(c.cp, 0, c.text, c.defaultChar, false).text, c.expected);
    }
}

// ---------------------------------------------------------------- UTF-8

TEST(Utf8, ConvertsBothWaysIncludingSupplementaryCharacters)
{
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"plain", u"plain"},
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xEF\xBB\xBF", u"\uFEFF"},
        {"\xF0\x90\x80\x80", u"\U00010000"},
        {"a\xF0\x9F\x98\x80z", u"a\U0001F600z"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"\xED\x9F\xBF\xEE\x80\x80", u"\uD7FF\uE000"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        for (DWORD strict : {0, 1}) {
            Wide wide = ToWide(CP_UTF8, strict ? MB_ERR_INVALID_CHARS : 0, c.utf8);
            ASSERT_TRUE(wide.ok());
            EXPECT_EQ(wide.text, c.utf16);
            Narrow narrow = ToNarrow(CP_UTF8, strict ? WC_ERR_INVALID_CHARS : 0, c.utf16, nullptr, false);
            ASSERT_TRUE(narrow.ok());
            EXPECT_EQ(narrow.text, c.utf8);
        }
    }
}

TEST(Utf8, InvalidBytesBecomeReplacementsOrFailWhenStrict)
{
    struct Case {
        std::string utf8;
        std::u16string lenient;
    };
    // One U+FFFD for each maximal invalid subpart.
    const Case cases[] = {
        {"\x80", u"\uFFFD"},
        {"a\xBF"
         "b",
         u"a\uFFFDb"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},  // overlong "/"
        {"\xC1\xBF", u"\uFFFD\uFFFD"},
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},  // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {"\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xF5\x80", u"\uFFFD\uFFFD"},
        {"\xFF\xFE", u"\uFFFD\uFFFD"},
        {"\xE2\x82", u"\uFFFD"},  // cut short at the end
        {"\xE2\x82"
         "A",
         u"\uFFFDA"},
        {"\xF0\x9F\x98"
         "A",
         u"\uFFFDA"},
        {"\xF0\x9F\x98\xF0\x9F\x98\x80", u"\uFFFD\U0001F600"},
        {"ok\xC3", u"ok\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        Wide wide = ToWide(CP_UTF8, 0, c.utf8);
        ASSERT_TRUE(wide.ok());
        EXPECT_EQ(wide.text, c.lenient);

        EXPECT_EQ(ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, c.utf8).error, DWORD(ERROR_NO_UNICODE_TRANSLATION));
        char16_t buffer[16];
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.utf8.data(), int(c.utf8.size()), buffer, 16), 0);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
    }
}

TEST(Utf8, LoneSurrogatesBecomeReplacementsOrFailWhenStrict)
{
    struct Case {
        std::u16string utf16;
        std::string lenient;
    };
    const Case cases[] = {
        {u"\xD800", "\xEF\xBF\xBD"},
        {u"\xDC00"
         "A",
         "\xEF\xBF\xBD"
         "A"},
        {u"A\xD83D", "A\xEF\xBF\xBD"},
        {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
        {u"\xD800\xD800\xDC00", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lenient);
        Narrow narrow = ToNarrow(CP_UTF8, 0, c.utf16, nullptr, false);
        ASSERT_TRUE(narrow.ok());
        EXPECT_EQ(narrow.text, c.lenient);
        EXPECT_EQ(ToNarrow(CP_UTF8, WC_ERR_INVALID_CHARS, c.utf16, nullptr, false).error,
                  DWORD(ERROR_NO_UNICODE_TRANSLATION));
    }
}

TEST(Utf8, RefusesDefaultCharacterArguments)
{
    BOOL used = FALSE;
    char out[8];
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, out, 8, "?", nullptr), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, out, 8, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// ---------------------------------------------------------------- calling rules

TEST(CodePageCalls, FollowTheBufferSizeRules)
{
    char16_t wide[8];
    char narrow[8];
    // -1: the terminating NUL is converted and counted.
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, nullptr, 0), 4);
    std::fill(std::begin(wide), std::end(wide), u'x');
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, wide, 4), 4);
    EXPECT_EQ(std::u16string(wide, 4), std::u16string(u"abc\0", 4));
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, nullptr, 0, nullptr, nullptr), 3);
    EXPECT_EQ(WideCharToMultiByte(1252, 0, u"\u00E9z", -1, narrow, 3, nullptr, nullptr), 3);
    EXPECT_EQ(std::string(narrow, 3), std::string("\xE9z\0", 3));
    // An explicit length adds no NUL.
    std::fill(std::begin(wide), std::end(wide), u'x');
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 2, wide, 8), 2);
    EXPECT_EQ(wide[2], u'x');

    struct TooSmall {
        const char* what;
        int (*call)(char16_t*, char*);
    };
    const TooSmall tooSmall[] = {
        {"NUL does not fit", [](char16_t* w, char*) { return MultiByteToWideChar(1252, 0, "abc", -1, w, 3); }},
        {"pair needs two units",
         [](char16_t* w, char*) { return MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80", 4, w, 1); }},
        {"three bytes of the euro sign",
         [](char16_t*, char* n) { return WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", 1, n, 2, nullptr, nullptr); }},
        {"single-byte output",
         [](char16_t*, char* n) { return WideCharToMultiByte(1251, 0, u"\u0424\u0424", 2, n, 1, nullptr, nullptr); }},
    };
    for (const auto& c : tooSmall) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(c.call(wide, narrow), 0);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    }
    // The exact size is enough.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80", 4, wide, 2), 2);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", 1, narrow, 3, nullptr, nullptr), 3);
}

TEST(CodePageCalls, RejectInvalidParametersAndUnknownCodePages)
{
    static char16_t wide[8];
    static char narrow[16];
    struct Case {
        const char* what;
        int (*call)();
    };
    const Case cases[] = {
        {"null input", [] { return MultiByteToWideChar(1252, 0, nullptr, 3, wide, 8); }},
        {"empty input", [] { return MultiByteToWideChar(1252, 0, "a", 0, wide, 8); }},
        {"length below -1", [] { return MultiByteToWideChar(1252, 0, "a", -2, wide, 8); }},
        {"negative output size", [] { return MultiByteToWideChar(1252, 0, "a", 1, wide, -1); }},
        {"null output with a size", [] { return MultiByteToWideChar(1252, 0, "a", 1, nullptr, 8); }},
        {"output over input",
         [] { return MultiByteToWideChar(1252, 0, narrow, 4, reinterpret_cast<char16_t*>(narrow + 2), 4); }},
        {"wide null input", [] { return WideCharToMultiByte(1252, 0, nullptr, 1, narrow, 8, nullptr, nullptr); }},
        {"wide empty input", [] { return WideCharToMultiByte(1252, 0, u"a", 0, narrow, 8, nullptr, nullptr); }},
        {"wide length below -1", [] { return WideCharToMultiByte(1252, 0, u"a", -5, narrow, 8, nullptr, nullptr); }},
        {"negative narrow size", [] { return WideCharToMultiByte(1252, 0, u"a", 1, narrow, -1, nullptr, nullptr); }},
        {"null narrow output", [] { return WideCharToMultiByte(1252, 0, u"a", 1, nullptr, 4, nullptr, nullptr); }},
        {"narrow output over input",
         [] { return WideCharToMultiByte(1252, 0, wide, 4, reinterpret_cast<char*>(wide), 8, nullptr, nullptr); }},
        {"code page 1259", [] { return MultiByteToWideChar(1259, 0, "a", 1, wide, 8); }},
        {"UTF-7", [] { return MultiByteToWideChar(CP_UTF7, 0, "a", 1, wide, 8); }},
        {"Mac code page", [] { return MultiByteToWideChar(CP_MACCP, 0, "a", 1, wide, 8); }},
        {"OEM 437", [] { return WideCharToMultiByte(437, 0, u"a", 1, narrow, 8, nullptr, nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
    EXPECT_TRUE(IsValidCodePage(CP_UTF8));
    EXPECT_TRUE(IsValidCodePage(1252));
    EXPECT_FALSE(IsValidCodePage(CP_UTF7));
    EXPECT_FALSE(IsValidCodePage(1259));
    EXPECT_FALSE(IsValidCodePage(437));
}

TEST(CodePageCalls, AcceptOnlyTheFlagsOfTheCodePage)
{
    struct Case {
        UINT cp;
        DWORD flags;
        bool wideToNarrow;
        bool accepted;
    };
    const Case cases[] = {
        {CP_UTF8, MB_ERR_INVALID_CHARS, false, true},
        {CP_UTF8, MB_PRECOMPOSED, false, false},
        {CP_UTF8, 0x100, false, false},
        {1252, MB_PRECOMPOSED | MB_ERR_INVALID_CHARS, false, true},
        {1252, MB_COMPOSITE, false, false},
        {1252, MB_USEGLYPHCHARS, false, false},
        {1252, 0x10000, false, false},
        {CP_UTF8, WC_ERR_INVALID_CHARS, true, true},
        {CP_UTF8, WC_NO_BEST_FIT_CHARS, true, false},
        {1252, WC_NO_BEST_FIT_CHARS, true, true},
        {1252, WC_ERR_INVALID_CHARS, true, false},
        {1252, WC_COMPOSITECHECK | WC_DEFAULTCHAR, true, false},
        {1252, WC_DISCARDNS, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cp) + " flags " + std::to_string(c.flags));
        DWORD error =
            c.wideToNarrow ? ToNarrow(c.cp, c.flags, u"ab", nullptr, false).error : ToWide(c.cp, c.flags, "ab").error;
        EXPECT_EQ(error, c.accepted ? 0u : DWORD(ERROR_INVALID_FLAGS));
    }
}

// ---------------------------------------------------------------- ANSI code page

// The ANSI code page is read from the environment once per process, so each
// case runs in a fresh process (a re-executed death-test child) that sets the
// variable before anything converts text.
[[noreturn]] void ExitWithAnsiCheck(const char* value, UINT expected)
{
    if (value)
        setenv("VEK_ANSI_CODEPAGE", value, 1);
    else
        unsetenv("VEK_ANSI_CODEPAGE");
    std::string failures;
    if (GetACP() != expected) failures += "GetACP " + std::to_string(GetACP()) + "\n";
    std::u16string reference = ToWide(expected, 0, AllBytes()).text;
    for (UINT alias : {CP_ACP, CP_OEMCP, CP_THREAD_ACP}) {
        if (ToWide(alias, 0, AllBytes()).text != reference)
            failures += "decoding with alias " + std::to_string(alias) + "\n";
        if (ToNarrow(alias, 0, reference).text != AllBytes())
            failures += "encoding with alias " + std::to_string(alias) + "\n";
    }
    // Fixed for the process once read.
    setenv("VEK_ANSI_CODEPAGE", expected == 1250 ? "1251" : "1250", 1);
    if (GetACP() != expected) failures += "changed after the first use\n";
    std::fputs(failures.c_str(), stderr);
    std::exit(failures.empty() ? 0 : 1);
}

TEST(AnsiCodePage, ComesFromTheEnvironmentWithFallbackTo1252)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value;
        UINT expected;
    };
    const Case cases[] = {
        {nullptr, 1252}, {"1251", 1251}, {"1250", 1250},  {"1255", 1255},       {"01253", 1253},
        {"", 1252},      {"abc", 1252},  {"1251x", 1252}, {"-1251", 1252},      {" 1251", 1252},
        {"1259", 1252},  {"437", 1252},  {"65001", 1252}, {"4294968548", 1252},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EXIT(ExitWithAnsiCheck(c.value, c.expected), testing::ExitedWithCode(0), "");
    }
}

[[noreturn]] void ExitWithLowerCaseCheck(const char* codePage)
{
    setenv("VEK_ANSI_CODEPAGE", codePage, 1);
    std::string failures;
    auto expect = [&failures](const std::string& got, const std::string& want) {
        if (got != want) failures += "got \"" + got + "\" want \"" + want + "\"\n";
    };
    auto lowerBuff = [](std::string text) {
        DWORD n = CharLowerBuffA(text.data(), static_cast<DWORD>(text.size()));
        return n == text.size() ? text : std::string("bad count");
    };
    auto lowerChar = [](char c) {
        auto value = reinterpret_cast<std::uintptr_t>(CharLowerA(reinterpret_cast<LPSTR>(uintptr_t(uint8_t(c)))));
        return std::string(1, static_cast<char>(value));
    };
    if (std::string(codePage) == "1252") {
        expect(lowerBuff(std::string("\xC0\xC9.WAV\0Q", 8)), std::string("\xE0\xE9.wav\0q", 8));
        // Š Ÿ → š ÿ; ß, × and ÿ stay.
        expect(lowerBuff("\x8A\x9F\xDF\xD7\xFF"), "\x9A\xFF\xDF\xD7\xFF");
        char text[] = "Song.MP3";
        if (CharLowerA(text) != text) failures += "CharLowerA returned another pointer\n";
        expect(text, "song.mp3");
        expect(lowerChar('Q'), "q");
        expect(lowerChar('\xC0'), "\xE0");
        expect(lowerChar('7'), "7");
    } else if (std::string(codePage) == "1251") {
        expect(lowerBuff("\xD4\xC0\xC9\xCB.OGG"), "\xF4\xE0\xE9\xEB.ogg");  // ФАЙЛ.OGG
        expect(lowerChar('\xA8'), "\xB8");                                  // Ё
    } else {
        expect(lowerBuff("\xC1\xD9"), "\xE1\xF9");  // 1253: ΑΩ
    }
    if (CharLowerBuffA(nullptr, 4) != 0) failures += "null buffer\n";
    std::fputs(failures.c_str(), stderr);
    std::exit(failures.empty() ? 0 : 1);
}

TEST(AnsiCodePage, LowerCasesInTheAnsiCodePage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* cp : {"1252", "1251", "1253"}) {
        SCOPED_TRACE(cp);
        EXPECT_EXIT(ExitWithLowerCaseCheck(cp), testing::ExitedWithCode(0), "");
    }
}

// ---------------------------------------------------------------- MulDiv

TEST(MulDiv, RoundsHalvesAwayFromZeroAndReportsOverflow)
{
    struct Case {
        int a, b, c, expected;
    };
    const Case cases[] = {
        {6, 4, 3, 8},
        {1, 1, 2, 1},
        {-1, 1, 2, -1},
        {1, -1, 2, -1},
        {1, 1, -2, -1},
        {-1, -1, 2, 1},
        {-1, 1, -2, 1},
        {3, 1, 2, 2},
        {-3, 1, 2, -2},
        {7, 1, -2, -4},
        {-7, 1, -2, 4},
        {1, 1, 3, 0},
        {2, 1, 3, 1},
        {-2, 1, 3, -1},
        {-1, 1, 3, 0},
        {100, 2, 3, 67},
        {5, 5, 0, -1},
        {0, 0, 0, -1},
        {0, 5, 7, 0},
        // 64-bit intermediate product.
        {1000000, 1000000, 1000, 1000000000},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
        {INT_MAX, INT_MIN, INT_MIN, INT_MAX},
        {INT_MAX, 1, 2, 1073741824},
        {INT_MIN + 1, 1, 2, -1073741824},
        // Results outside 32 bits.
        {INT_MAX, 2, 1, -1},
        {INT_MAX, INT_MAX, 1, -1},
        {46341, 46341, 1, -1},
        {INT_MIN, -1, 1, -1},
        {INT_MIN, 1, -1, -1},
        {INT_MIN, INT_MIN, INT_MAX, -1},
        {INT_MAX, 1, -1, -INT_MAX},
        // INT_MIN itself fits.
        {INT_MIN, 1, 1, INT_MIN},
        {INT_MIN, INT_MIN, INT_MIN, INT_MIN},
        {INT_MIN, 2, 2, INT_MIN},
        {INT_MIN, 1, 2, -1073741824},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
}

}  // namespace
