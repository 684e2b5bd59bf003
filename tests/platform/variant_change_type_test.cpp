// VariantChangeType: the conversion table (each source and target family,
// overflow and mismatch codes, rounding of reals, text both ways), and the
// ownership rules: unchanged destination on failure, in-place conversion,
// references and interfaces.
#include "platform/automation_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace automation_test;

namespace {

struct Case {
    Var source;
    VARTYPE target;
    HRESULT expected;
    std::string result;  // Describe() of the result on success
    USHORT flags = 0;
};

Case Ok(Var source, VARTYPE target, std::string result, USHORT flags = 0)
{
    return {source, target, S_OK, std::move(result), flags};
}
Case Fails(Var source, VARTYPE target, HRESULT expected) { return {source, target, expected, ""}; }

void RunCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        Var out = I4(-7777);
        const HRESULT hr = VariantChangeType(&out.v, &c.source.v, c.flags, c.target);
        const std::string what = Describe(c.source.v) + " -> vt " + std::to_string(c.target);
        EXPECT_EQ(hr, c.expected) << what;
        if (c.expected == S_OK)
            EXPECT_EQ(Describe(out.v), c.result) << what;
        else
            EXPECT_EQ(Describe(out.v), "I4:-7777") << what << ": destination must be unchanged";
    }
}

constexpr HRESULT kOverflow = DISP_E_OVERFLOW;
constexpr HRESULT kMismatch = DISP_E_TYPEMISMATCH;

TEST(VariantChangeType, IntegersConvertWithinRange)
{
    RunCases({
        Ok(I4(127), VT_I1, "I1:127"),
        Ok(I4(-128), VT_I1, "I1:-128"),
        Fails(I4(128), VT_I1, kOverflow),
        Fails(I4(-129), VT_I1, kOverflow),
        Fails(I2(-1), VT_UI1, kOverflow),
        Fails(UI1(255), VT_I1, kOverflow),
        Ok(UI1(255), VT_I2, "I2:255"),
        Ok(I4(65535), VT_UI2, "UI2:65535"),
        Fails(I4(65536), VT_UI2, kOverflow),
        Fails(I4(-32769), VT_I2, kOverflow),
        Ok(I8(INT64_MAX), VT_UI8, "UI8:9223372036854775807"),
        Fails(I8(-1), VT_UI8, kOverflow),
        Fails(UI8(UINT64_MAX), VT_I8, kOverflow),
        Fails(UI8(0x80000000u), VT_I4, kOverflow),
        Ok(UI8(0x80000000u), VT_UINT, "UINT:2147483648"),
        Fails(Int(-5), VT_UI4, kOverflow),
        Fails(UI4(0x80000000u), VT_INT, kOverflow),
        Ok(Uint(0xFFFFFFFFu), VT_I8, "I8:4294967295"),
        Ok(I1(-3), VT_I8, "I8:-3"),
        Ok(UI2(40000), VT_I4, "I4:40000"),
        Ok(Int(-2), VT_I2, "I2:-2"),
        Ok(I8(INT64_MIN), VT_I8, "I8:-9223372036854775808"),
    });
}

TEST(VariantChangeType, RealsRoundHalfToEvenIntoIntegers)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    RunCases({
        Ok(R8(0.5), VT_I4, "I4:0"),
        Ok(R8(1.5), VT_I4, "I4:2"),
        Ok(R8(2.5), VT_I4, "I4:2"),
        Ok(R8(3.5), VT_I4, "I4:4"),
        Ok(R8(-0.5), VT_I4, "I4:0"),
        Ok(R8(-1.5), VT_I4, "I4:-2"),
        Ok(R8(-2.5), VT_I4, "I4:-2"),
        Ok(R8(2.4999999), VT_I4, "I4:2"),
        Ok(R8(2.5000001), VT_I4, "I4:3"),
        Ok(R8(-2.7), VT_I8, "I8:-3"),
        Ok(R4(3.5f), VT_I2, "I2:4"),
        Ok(R4(-6.5f), VT_I1, "I1:-6"),
        Fails(R8(127.5), VT_I1, kOverflow),  // rounds to 128
        Ok(R8(126.5), VT_I1, "I1:126"),
        Ok(R8(-128.5), VT_I1, "I1:-128"),
        Fails(R8(255.5), VT_UI1, kOverflow),
        Ok(R8(254.5), VT_UI1, "UI1:254"),
        Ok(R8(-0.4), VT_UI1, "UI1:0"),
        Fails(R8(-0.6), VT_UI2, kOverflow),
        Fails(R8(2147483647.5), VT_I4, kOverflow),
        Ok(R8(2147483646.5), VT_I4, "I4:2147483646"),
        Ok(R8(1e19), VT_UI8, "UI8:10000000000000000000"),
        Fails(R8(9.3e18), VT_I8, kOverflow),
        Fails(R8(nan), VT_I4, kOverflow),
        Fails(R8(inf), VT_I8, kOverflow),
        Fails(R8(-inf), VT_UI8, kOverflow),
        Fails(R8(1e300), VT_UINT, kOverflow),
    });
}

TEST(VariantChangeType, RealTargets)
{
    RunCases({
        Ok(I8(-(int64_t{1} << 53)), VT_R8, "R8:-9007199254740992"),
        Ok(UI8(UINT64_MAX), VT_R4, "R4:1.8446744e+19"),
        Ok(I4(7), VT_R4, "R4:7"),
        Ok(R8(1.5), VT_R4, "R4:1.5"),
        Ok(R4(0.1f), VT_R8, "R8:" + RealText(static_cast<double>(0.1f))),
        Fails(R8(1e39), VT_R4, kOverflow),
        Fails(R8(-1e39), VT_R4, kOverflow),
        Fails(R8(std::numeric_limits<double>::infinity()), VT_R4, kOverflow),
        Ok(R8(1e-50), VT_R4, "R4:0"),
    });
}

TEST(VariantChangeType, BooleansAreMinusOneOrZero)
{
    RunCases({
        Ok(Bool(true), VT_I2, "I2:-1"),
        Ok(Bool(true), VT_I8, "I8:-1"),
        Ok(Bool(false), VT_I4, "I4:0"),
        // Unsigned targets take the bits of -1.
        Ok(Bool(true), VT_UI1, "UI1:255"),
        Ok(Bool(true), VT_UI2, "UI2:65535"),
        Ok(Bool(true), VT_UI4, "UI4:4294967295"),
        Ok(Bool(true), VT_UINT, "UINT:4294967295"),
        Ok(Bool(true), VT_UI8, "UI8:18446744073709551615"),
        Ok(Bool(true), VT_R8, "R8:-1"),
        Ok(Bool(false), VT_R4, "R4:0"),
        Ok(I4(5), VT_BOOL, "BOOL:-1"),
        Ok(I4(0), VT_BOOL, "BOOL:0"),
        Ok(UI8(UINT64_MAX), VT_BOOL, "BOOL:-1"),
        Ok(R8(0.1), VT_BOOL, "BOOL:-1"),
        Ok(R4(0.0f), VT_BOOL, "BOOL:0"),
        Ok(Bool(true), VT_BSTR, "BSTR:\"-1\""),
        Ok(Bool(false), VT_BSTR, "BSTR:\"0\""),
        Ok(Bool(true), VT_BSTR, "BSTR:\"True\"", VARIANT_ALPHABOOL),
        Ok(Bool(false), VT_BSTR, "BSTR:\"False\"", VARIANT_ALPHABOOL),
        Ok(Bool(true), VT_BSTR, "BSTR:\"True\"", VARIANT_LOCALBOOL),
    });
}

TEST(VariantChangeType, EmptyAndNull)
{
    RunCases({
        Ok(Empty(), VT_I4, "I4:0"),
        Ok(Empty(), VT_UI8, "UI8:0"),
        Ok(Empty(), VT_R8, "R8:0"),
        Ok(Empty(), VT_BOOL, "BOOL:0"),
        Ok(Empty(), VT_BSTR, "BSTR:\"\""),
        Ok(Empty(), VT_EMPTY, "EMPTY"),
        Ok(Empty(), VT_NULL, "NULL"),
        Ok(I4(3), VT_EMPTY, "EMPTY"),
        Ok(Str(u"x"), VT_EMPTY, "EMPTY"),
        Ok(R8(2), VT_NULL, "NULL"),
        Ok(Null(), VT_NULL, "NULL"),
        Ok(Null(), VT_VARIANT, "NULL"),
        Fails(Null(), VT_EMPTY, kMismatch),
        Fails(Null(), VT_I4, kMismatch),
        Fails(Null(), VT_BSTR, kMismatch),
        Fails(Null(), VT_BOOL, kMismatch),
        Fails(Null(), VT_R8, kMismatch),
        Fails(Null(), VT_UNKNOWN, kMismatch),
    });
}

TEST(VariantChangeType, TextToNumbers)
{
    RunCases({
        Ok(Str(u" 42 "), VT_I4, "I4:42"),
        Ok(Str(u"\t-17\r\n"), VT_I2, "I2:-17"),
        Ok(Str(u"+8"), VT_UI1, "UI1:8"),
        Ok(Str(u"007"), VT_I1, "I1:7"),
        Ok(Str(u"1.5"), VT_I4, "I4:2"),
        Ok(Str(u"2.5"), VT_I4, "I4:2"),
        Ok(Str(u"-2.5"), VT_I4, "I4:-2"),
        Ok(Str(u"0.5"), VT_I4, "I4:0"),
        Ok(Str(u"0.51"), VT_I4, "I4:1"),
        Ok(Str(u"2.50000000000000000000001"), VT_I4, "I4:3"),
        Ok(Str(u"0.05"), VT_I4, "I4:0"),
        Ok(Str(u"1e3"), VT_I4, "I4:1000"),
        Ok(Str(u"1.5E+2"), VT_I2, "I2:150"),
        Ok(Str(u"2.5e-1"), VT_I4, "I4:0"),
        Ok(Str(u"-0.4"), VT_UI1, "UI1:0"),
        Ok(Str(u"18446744073709551615"), VT_UI8, "UI8:18446744073709551615"),
        Ok(Str(u"-9223372036854775808"), VT_I8, "I8:-9223372036854775808"),
        Ok(Str(std::u16string_view(u"12\0 junk", 8)), VT_I4, "I4:12"),  // the text ends at its first NUL
        Fails(Str(u"18446744073709551616"), VT_UI8, kOverflow),
        Fails(Str(u"99999999999999999999999"), VT_I8, kOverflow),
        Fails(Str(u"1e30"), VT_I4, kOverflow),
        Fails(Str(u"128"), VT_I1, kOverflow),
        Fails(Str(u"-1"), VT_UI4, kOverflow),
        Fails(Str(u"12abc"), VT_I4, kMismatch),
        Fails(Str(u""), VT_I4, kMismatch),
        Fails(Str(u"   "), VT_I4, kMismatch),
        Fails(Str(u"1 2"), VT_I4, kMismatch),
        Fails(Str(u"."), VT_I4, kMismatch),
        Fails(Str(u"-"), VT_I4, kMismatch),
        Fails(Str(u"e5"), VT_I4, kMismatch),
        Fails(Str(u"1e"), VT_I4, kMismatch),
        Fails(Str(u"1e+"), VT_R8, kMismatch),
        Fails(Str(u"0x10"), VT_I4, kMismatch),
        Fails(Str(u"1,000"), VT_I4, kMismatch),
        Fails(Str(u"1.2.3"), VT_R8, kMismatch),
        Fails(Str(u"NaN"), VT_R8, kMismatch),
        Fails(Str(u"\u0661"), VT_I4, kMismatch),  // a digit, but not an ASCII one
        Ok(Str(u"0.1"), VT_R8, "R8:0.1"),
        Ok(Str(u"-0.25"), VT_R4, "R4:-0.25"),
        Ok(Str(u".5"), VT_R8, "R8:0.5"),
        Ok(Str(u"5."), VT_R8, "R8:5"),
        Ok(Str(u"1.7976931348623157e308"), VT_R8, "R8:1.7976931348623157e+308"),
        Ok(Str(u"1e-400"), VT_R8, "R8:0"),
        Ok(Str(u"123456789012345678901234567890"), VT_R8, "R8:1.2345678901234568e+29"),
        Fails(Str(u"1e400"), VT_R8, kOverflow),
        Fails(Str(u"3.5e38"), VT_R4, kOverflow),
    });
}

TEST(VariantChangeType, TextToBoolean)
{
    RunCases({
        Ok(Str(u"True"), VT_BOOL, "BOOL:-1"),
        Ok(Str(u" TRUE "), VT_BOOL, "BOOL:-1"),
        Ok(Str(u"false"), VT_BOOL, "BOOL:0"),
        Ok(Str(u"0"), VT_BOOL, "BOOL:0"),
        Ok(Str(u"0.0"), VT_BOOL, "BOOL:0"),
        Ok(Str(u"-1"), VT_BOOL, "BOOL:-1"),
        Ok(Str(u"0.001"), VT_BOOL, "BOOL:-1"),
        Fails(Str(u"yes"), VT_BOOL, kMismatch),
        Fails(Str(u""), VT_BOOL, kMismatch),
    });
}

TEST(VariantChangeType, NumbersToText)
{
    RunCases({
        Ok(I4(-42), VT_BSTR, "BSTR:\"-42\""),
        Ok(I1(-128), VT_BSTR, "BSTR:\"-128\""),
        Ok(UI1(200), VT_BSTR, "BSTR:\"200\""),
        Ok(UI8(UINT64_MAX), VT_BSTR, "BSTR:\"18446744073709551615\""),
        Ok(I8(INT64_MIN), VT_BSTR, "BSTR:\"-9223372036854775808\""),
        Ok(Uint(7), VT_BSTR, "BSTR:\"7\""),
        Ok(R8(1.5), VT_BSTR, "BSTR:\"1.5\""),
        Ok(R8(0.1), VT_BSTR, "BSTR:\"0.1\""),
        Ok(R8(100), VT_BSTR, "BSTR:\"100\""),
        Ok(R8(1e20), VT_BSTR, "BSTR:\"1E+20\""),
        Ok(R8(1.0 / 3), VT_BSTR, "BSTR:\"0.333333333333333\""),
        Ok(R8(-2.5e-7), VT_BSTR, "BSTR:\"-2.5E-07\""),
        Ok(R8(123456789012345678.0), VT_BSTR, "BSTR:\"1.23456789012346E+17\""),
        Ok(R4(0.1f), VT_BSTR, "BSTR:\"0.1\""),
        Ok(R4(1.0f / 3), VT_BSTR, "BSTR:\"0.3333333\""),
        Ok(R8(std::numeric_limits<double>::quiet_NaN()), VT_BSTR, "BSTR:\"NaN\""),
    });
    // Text and back gives the same number for what 15 digits can carry.
    for (double x : {0.1, -12345.678, 1e-300, 6.02214076e23}) {
        Var text;
        Var back;
        Var source = R8(x);
        ASSERT_EQ(VariantChangeType(&text.v, &source.v, 0, VT_BSTR), S_OK);
        ASSERT_EQ(VariantChangeType(&back.v, &text.v, 0, VT_R8), S_OK);
        EXPECT_EQ(back.v.dblVal, x) << Describe(text.v);
    }
}

TEST(VariantChangeType, TypesOutsideTheTable)
{
    Var date = Make(VT_DATE);
    date.v.date = 2.0;
    Var currency = Make(VT_CY);
    currency.v.cyVal.int64 = 15000;
    RunCases({
        Ok(Error(DISP_E_PARAMNOTFOUND), VT_ERROR, "ERROR:" + std::to_string(DISP_E_PARAMNOTFOUND)),
        Fails(Error(5), VT_I4, kMismatch),
        Fails(Error(5), VT_BSTR, kMismatch),
        Fails(Error(5), VT_EMPTY, kMismatch),
        Fails(I4(5), VT_ERROR, kMismatch),
        Fails(date, VT_I4, kMismatch),
        Fails(date, VT_BSTR, kMismatch),
        Fails(I4(1), VT_DATE, kMismatch),
        Ok(currency, VT_CY, "CY:15000"),
        Fails(currency, VT_R8, kMismatch),
        Fails(Str(u"1"), VT_DECIMAL, kMismatch),
        Fails(I4(1), VT_UNKNOWN, kMismatch),
        Fails(Str(u"x"), VT_DISPATCH, kMismatch),
        Ok(I4(9), VT_VARIANT, "I4:9"),
        Ok(Str(u"s"), VT_VARIANT, "BSTR:\"s\""),
        Fails(I4(1), VT_VOID, DISP_E_BADVARTYPE),
        Fails(I4(1), VT_BYREF | VT_I4, DISP_E_BADVARTYPE),
        Fails(I4(1), VT_VECTOR | VT_I4, DISP_E_BADVARTYPE),
        Fails(I4(1), VT_ARRAY | VT_EMPTY, DISP_E_BADVARTYPE),
    });
    // Sources with types no variant may carry (built in place: a copy of
    // them would not keep the type).
    for (VARTYPE bad : {VARTYPE(VT_VOID), VARTYPE(VT_ARRAY | VT_NULL), VARTYPE(VT_BYREF | VT_NULL)}) {
        VARIANT source;
        VariantInit(&source);
        source.vt = bad;
        Var out = I4(1);
        EXPECT_EQ(VariantChangeType(&out.v, &source, 0, VT_I4), DISP_E_BADVARTYPE) << bad;
        EXPECT_EQ(Describe(out.v), "I4:1");
    }
}

TEST(VariantChangeType, ByteArraysConvertOnlyToThemselves)
{
    Var bytes = Make(VT_ARRAY | VT_UI1);
    bytes.v.parray = SafeArrayCreateVector(VT_UI1, 0, 3);
    static_cast<BYTE*>(bytes.v.parray->pvData)[2] = 0xAB;
    Var out;
    ASSERT_EQ(VariantChangeType(&out.v, &bytes.v, 0, VT_ARRAY | VT_UI1), S_OK);
    ASSERT_EQ(out.v.vt, VT_ARRAY | VT_UI1);
    EXPECT_NE(out.v.parray, bytes.v.parray);
    EXPECT_EQ(static_cast<BYTE*>(out.v.parray->pvData)[2], 0xAB);

    RunCases({
        Fails(bytes, VT_BSTR, kMismatch),
        Fails(bytes, VT_I4, kMismatch),
        Fails(bytes, VT_EMPTY, kMismatch),
        Fails(bytes, VT_ARRAY | VT_I1, kMismatch),
        Fails(Str(u"abc"), VT_ARRAY | VT_UI1, kMismatch),
        Fails(I4(1), VT_ARRAY | VT_UI1, kMismatch),
    });
}

TEST(VariantChangeType, LeavesDestinationUnchangedOnFailure)
{
    Var dest = Str(u"keep");
    Var source = I4(200);
    EXPECT_EQ(VariantChangeType(&dest.v, &source.v, 0, VT_I1), kOverflow);
    EXPECT_EQ(Describe(dest.v), "BSTR:\"keep\"");
    Var text = Str(u"abc");
    EXPECT_EQ(VariantChangeType(&dest.v, &text.v, 0, VT_R8), kMismatch);
    EXPECT_EQ(Describe(dest.v), "BSTR:\"keep\"");

    // A destination that cannot be cleared keeps its value and the error is
    // reported.
    Var locked = Make(VT_ARRAY | VT_UI1);
    locked.v.parray = SafeArrayCreateVector(VT_UI1, 0, 1);
    ASSERT_EQ(SafeArrayLock(locked.v.parray), S_OK);
    EXPECT_EQ(VariantChangeType(&locked.v, &source.v, 0, VT_BSTR), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(locked.v.vt, VT_ARRAY | VT_UI1);
    ASSERT_EQ(SafeArrayUnlock(locked.v.parray), S_OK);

    EXPECT_EQ(VariantChangeType(nullptr, &source.v, 0, VT_I4), E_INVALIDARG);
    EXPECT_EQ(VariantChangeType(&dest.v, nullptr, 0, VT_I4), E_INVALIDARG);
}

TEST(VariantChangeType, ConvertsInPlace)
{
    Var v = Str(u" 42 ");
    ASSERT_EQ(VariantChangeType(&v.v, &v.v, 0, VT_I4), S_OK);  // the BSTR is freed
    EXPECT_EQ(Describe(v.v), "I4:42");
    ASSERT_EQ(VariantChangeType(&v.v, &v.v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Describe(v.v), "BSTR:\"42\"");
    ASSERT_EQ(VariantChangeType(&v.v, &v.v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Describe(v.v), "BSTR:\"42\"");
    EXPECT_EQ(VariantChangeType(&v.v, &v.v, 0, VT_NULL), S_OK);
    EXPECT_EQ(Describe(v.v), "NULL");
}

TEST(VariantChangeType, ReferencesConvertFromTheReferencedValue)
{
    LONG number = 1234;
    BSTR text = SysAllocString(u"-5");
    VARIANT inner;
    VariantInit(&inner);
    inner.vt = VT_R8;
    inner.dblVal = 2.5;

    Var reference = Make(VT_BYREF | VT_I4);
    reference.v.plVal = &number;
    Var out;
    ASSERT_EQ(VariantChangeType(&out.v, &reference.v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Describe(out.v), "BSTR:\"1234\"");
    ASSERT_EQ(VariantChangeType(&out.v, &reference.v, 0, VT_I4), S_OK);
    EXPECT_EQ(Describe(out.v), "I4:1234");
    ASSERT_EQ(VariantChangeType(&out.v, &reference.v, 0, VT_VARIANT), S_OK);
    EXPECT_EQ(Describe(out.v), "I4:1234");
    EXPECT_EQ(VariantChangeType(&out.v, &reference.v, 0, VT_UI1), kOverflow);

    reference.v.vt = VT_BYREF | VT_BSTR;
    reference.v.pbstrVal = &text;
    ASSERT_EQ(VariantChangeType(&out.v, &reference.v, 0, VT_I8), S_OK);
    EXPECT_EQ(Describe(out.v), "I8:-5");

    reference.v.vt = VT_BYREF | VT_VARIANT;
    reference.v.pvarVal = &inner;
    ASSERT_EQ(VariantChangeType(&out.v, &reference.v, 0, VT_I4), S_OK);
    EXPECT_EQ(Describe(out.v), "I4:2");

    // In place: the variant holds the value afterwards; the referenced
    // string still belongs to its owner.
    reference.v.vt = VT_BYREF | VT_BSTR;
    reference.v.pbstrVal = &text;
    ASSERT_EQ(VariantChangeType(&reference.v, &reference.v, 0, VT_R8), S_OK);
    EXPECT_EQ(Describe(reference.v), "R8:-5");
    EXPECT_EQ(std::u16string(text, SysStringLen(text)), u"-5");
    SysFreeString(text);

    Var dangling = Make(VT_BYREF | VT_I4);
    EXPECT_EQ(VariantChangeType(&out.v, &dangling.v, 0, VT_I4), E_INVALIDARG);
    dangling.v.vt = VT_EMPTY;
}

TEST(VariantChangeType, InterfacesByQueryInterface)
{
    CountingObject dispatchable;
    CountingObject plain(false);
    {
        Var unknown = Make(VT_UNKNOWN);
        unknown.v.punkVal = dispatchable.unknown();
        dispatchable.AddRef();
        Var out;
        ASSERT_EQ(VariantChangeType(&out.v, &unknown.v, 0, VT_DISPATCH), S_OK);
        EXPECT_EQ(out.v.vt, VT_DISPATCH);
        EXPECT_EQ(out.v.pdispVal, &dispatchable);
        EXPECT_EQ(dispatchable.refs, 3u);
        ASSERT_EQ(VariantChangeType(&out.v, &out.v, 0, VT_UNKNOWN), S_OK);
        EXPECT_EQ(out.v.vt, VT_UNKNOWN);
        EXPECT_EQ(dispatchable.refs, 3u);
        EXPECT_EQ(VariantChangeType(&out.v, &unknown.v, 0, VT_I4), kMismatch);
        EXPECT_EQ(VariantChangeType(&out.v, &unknown.v, 0, VT_BSTR), kMismatch);
        EXPECT_EQ(dispatchable.invokes, 0);
    }
    EXPECT_EQ(dispatchable.refs, 1u);
    {
        Var unknown = Make(VT_UNKNOWN);
        unknown.v.punkVal = plain.unknown();
        plain.AddRef();
        Var out;
        EXPECT_EQ(VariantChangeType(&out.v, &unknown.v, 0, VT_DISPATCH), kMismatch);
        EXPECT_EQ(out.v.vt, VT_EMPTY);
        EXPECT_EQ(plain.refs, 2u);
        ASSERT_EQ(VariantChangeType(&out.v, &unknown.v, 0, VT_UNKNOWN), S_OK);
        EXPECT_EQ(plain.refs, 3u);
    }
    EXPECT_EQ(plain.refs, 1u);

    Var null = Make(VT_UNKNOWN);
    Var out;
    ASSERT_EQ(VariantChangeType(&out.v, &null.v, 0, VT_DISPATCH), S_OK);
    EXPECT_EQ(out.v.vt, VT_DISPATCH);
    EXPECT_EQ(out.v.pdispVal, nullptr);
}

TEST(VariantChangeType, DispatchGivesItsValueProperty)
{
    CountingObject object;
    Var dispatch = Make(VT_DISPATCH);
    dispatch.v.pdispVal = &object;
    object.AddRef();
    Var out;
    ASSERT_EQ(VariantChangeType(&out.v, &dispatch.v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Describe(out.v), "BSTR:\"42\"");
    ASSERT_EQ(VariantChangeType(&out.v, &dispatch.v, 0, VT_R8), S_OK);
    EXPECT_EQ(Describe(out.v), "R8:42");
    EXPECT_EQ(object.invokes, 2);
    EXPECT_EQ(VariantChangeType(&out.v, &dispatch.v, 0, VT_UI1), S_OK);
    EXPECT_EQ(VariantChangeType(&out.v, &dispatch.v, VARIANT_NOVALUEPROP, VT_I4), kMismatch);
    EXPECT_EQ(object.invokes, 3);

    // A value that does not fit, and a value that is an object again.
    object.value.lVal = 1000;
    EXPECT_EQ(VariantChangeType(&out.v, &dispatch.v, 0, VT_I1), kOverflow);
    VariantClear(&object.value);
    object.value.vt = VT_UNKNOWN;
    object.value.punkVal = object.unknown();
    object.AddRef();
    EXPECT_EQ(VariantChangeType(&out.v, &dispatch.v, 0, VT_I4), kMismatch);
    VariantClear(&object.value);
    EXPECT_EQ(object.refs, 2u);

    Var null = Make(VT_DISPATCH);
    EXPECT_EQ(VariantChangeType(&out.v, &null.v, 0, VT_I4), kMismatch);
}

TEST(VariantChangeType, LocaleDoesNotChangeTheTextRules)
{
    constexpr LCID kGerman = 0x0407;  // a locale whose own decimal mark is ','
    Var text = Str(u"1.5");
    Var out;
    ASSERT_EQ(VariantChangeTypeEx(&out.v, &text.v, kGerman, 0, VT_R8), S_OK);
    EXPECT_EQ(Describe(out.v), "R8:1.5");
    Var comma = Str(u"1,5");
    EXPECT_EQ(VariantChangeTypeEx(&out.v, &comma.v, kGerman, 0, VT_R8), kMismatch);
    Var real = R8(0.25);
    ASSERT_EQ(VariantChangeTypeEx(&out.v, &real.v, kGerman, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Describe(out.v), "BSTR:\"0.25\"");
}

}  // namespace
