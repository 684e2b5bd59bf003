// The UTF-8 <-> UTF-16 helpers shared inside the platform library and the
// IDL compiler. Their lenient form replaces a whole malformed sequence with
// one U+FFFD (unlike the code page functions, which replace each maximal
// invalid subpart), and names already stored in type libraries were read
// that way, so the rule is pinned here.
#include "../../platform/src/com_text.h"

#include <gtest/gtest.h>

namespace {

using vekcom::comrt::IsValidUtf8;
using vekcom::comrt::MalformedUtf8;
using vekcom::comrt::Utf16ToUtf8;
using vekcom::comrt::Utf8ToUtf16;

TEST(ComText, Utf8DecodesStrictlyOrWithOneReplacementPerMalformedSequence)
{
    struct Case {
        std::string_view utf8;
        std::u16string_view lenient;
        bool valid;
    };
    const Case cases[] = {
        {"", u"", true},
        {"a\xC3\xA9\xE2\x82\xAC", u"a\u00E9\u20AC", true},
        {"\xF0\x9F\x98\x80", u"\U0001F600", true},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF", true},
        {"\x80"
         "a",
         u"\uFFFDa", false},             // stray continuation
        {"\xC0\xAF", u"\uFFFD", false},  // overlong "/" as one sequence
        {"\xE0\x80\xAF", u"\uFFFD", false},
        {"\xED\xA0\x80", u"\uFFFD", false},                                  // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD", false},                              // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", false},  // no such lead
        {"\xE2\x82", u"\uFFFD", false},                                      // cut short at the end
        {"\xE2\x82"
         "A",
         u"\uFFFDA", false},  // the breaking byte is read again
        {"\xF0\x9F\x98\xF0\x9F\x98\x80", u"\uFFFD\U0001F600", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.utf8)));
        const auto lenient = Utf8ToUtf16(c.utf8, MalformedUtf8::Replace);
        ASSERT_TRUE(lenient.has_value());
        EXPECT_EQ(*lenient, c.lenient);
        EXPECT_EQ(IsValidUtf8(c.utf8), c.valid);
        const auto strict = Utf8ToUtf16(c.utf8);
        EXPECT_EQ(strict.has_value(), c.valid);
        if (c.valid && strict) EXPECT_EQ(*strict, c.lenient);
    }
}

TEST(ComText, Utf16EncodesPairsAndRefusesUnpairedSurrogates)
{
    EXPECT_EQ(Utf16ToUtf8(u"a\u00E9\u20AC\U0001F600"),
              std::optional<std::string>("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
    EXPECT_EQ(Utf16ToUtf8(u""), std::optional<std::string>(""));
    const char16_t high[] = {u'a', 0xD800, 0};
    const char16_t low[] = {0xDC00, u'a', 0};
    const char16_t reversed[] = {0xDC00, 0xD800, 0};
    for (const char16_t* broken : {high, low, reversed})
        EXPECT_FALSE(Utf16ToUtf8(broken).has_value());
}

}  // namespace
