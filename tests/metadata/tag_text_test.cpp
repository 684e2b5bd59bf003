// Tag text conversions: what fits the code page, UTF-8 with its legacy
// fallback, UTF-16 in both byte orders.
#include "metadata/tag_text.h"

#include <gtest/gtest.h>

namespace {

using namespace vek;

std::span<const uint8_t> Bytes(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(TagText, AnsiKeepsWhatFitsAndSaysWhatDoesNot)
{
    bool fits = false;
    EXPECT_EQ(ToAnsi(u"Caf\u00e9", &fits), "Caf\xe9");  // code page 1252 unless the process asks for another
    EXPECT_TRUE(fits);
    EXPECT_EQ(FromAnsi("Caf\xe9"), u"Caf\u00e9");
    ToAnsi(u"\u0422\u0435\u0441\u0442", &fits);
    EXPECT_FALSE(fits);
    EXPECT_EQ(ToAnsi(u""), "");
}

TEST(TagText, Utf8WithItsLegacyFallback)
{
    const std::u16string tokyo = u"\u6771\u4eac \U0001F600";
    EXPECT_EQ(FromUtf8(ToUtf8(tokyo)), tokyo);
    EXPECT_FALSE(FromUtf8("Caf\xe9").has_value());
    EXPECT_EQ(FromUtf8OrAnsi("Caf\xe9"), u"Caf\u00e9");
    EXPECT_EQ(FromUtf8OrAnsi("Caf\xc3\xa9"), u"Caf\u00e9");
}

TEST(TagText, Utf16HonoursTheByteOrderMark)
{
    EXPECT_EQ(FromUtf16(Bytes(std::string("\xff\xfe"
                                          "A\0\x3a\x04",
                                          6))),
              u"A\u043a");
    EXPECT_EQ(FromUtf16(Bytes(std::string("\xfe\xff"
                                          "\0A\x04\x3a",
                                          6))),
              u"A\u043a");
    EXPECT_EQ(FromUtf16(Bytes(std::string("\0A", 2)), true), u"A");  // no mark: the caller's order
    EXPECT_EQ(FromUtf16(Bytes(std::string("A\0B", 3))), u"A");       // an odd last byte is no unit
    const std::string written = ToUtf16WithBom(u"\u6771x");
    EXPECT_EQ(written, std::string("\xff\xfe\x71\x67x\0", 6));
    EXPECT_EQ(FromUtf16(Bytes(written)), u"\u6771x");
    EXPECT_EQ(UpToNul(std::u16string_view(u"ab\0cd", 5)), u"ab");
}

}  // namespace
