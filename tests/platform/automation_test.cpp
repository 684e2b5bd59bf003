// BSTR layout and reallocation, VARIANT clear/copy ownership, SAFEARRAY
// creation, locking, bounds, elements, copy and redim.
#include "platform/automation_helpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

using namespace automation_test;

namespace {

uint32_t StoredPrefix(BSTR text)
{
    uint32_t prefix;
    std::memcpy(&prefix, reinterpret_cast<const char*>(text) - 4, sizeof prefix);
    return prefix;
}

std::u16string TextOf(BSTR text) { return std::u16string(text, SysStringLen(text)); }

// ---------------------------------------------------------------- BSTR

TEST(Bstr, CarriesByteLengthPrefixAndTerminator)
{
    BSTR text = SysAllocString(u"abc");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(StoredPrefix(text), 6u);
    EXPECT_EQ(SysStringLen(text), 3u);
    EXPECT_EQ(SysStringByteLen(text), 6u);
    EXPECT_EQ(text[3], u'\0');
    EXPECT_EQ(reinterpret_cast<uintptr_t>(text) % alignof(OLECHAR), 0u);
    SysFreeString(text);
}

TEST(Bstr, KeepsEmbeddedNulsAndOddByteLengths)
{
    BSTR text = SysAllocStringLen(u"a\0b", 3);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(TextOf(text), std::u16string(u"a\0b", 3));
    EXPECT_EQ(text[3], u'\0');
    SysFreeString(text);

    BSTR bytes = SysAllocStringByteLen("xyz", 3);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(SysStringByteLen(bytes), 3u);
    EXPECT_EQ(SysStringLen(bytes), 1u);
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw), 3), "xyz");
    // The terminator follows the bytes, and the half-filled last character
    // is completed with zero.
    EXPECT_EQ(raw[3], 0);
    EXPECT_EQ(raw[4], 0);
    EXPECT_EQ(raw[5], 0);
    SysFreeString(bytes);
}

TEST(Bstr, NullTextAllocatesZeroFilledString)
{
    BSTR chars = SysAllocStringLen(nullptr, 5);
    ASSERT_NE(chars, nullptr);
    EXPECT_EQ(TextOf(chars), std::u16string(5, u'\0'));
    SysFreeString(chars);

    BSTR bytes = SysAllocStringByteLen(nullptr, 4);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(SysStringByteLen(bytes), 4u);
    EXPECT_EQ(TextOf(bytes), std::u16string(2, u'\0'));
    SysFreeString(bytes);

    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);
}

TEST(Bstr, NullIsTheEmptyString)
{
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(Bstr, RefusesLengthsWhoseByteCountOverflows)
{
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
    EXPECT_EQ(SysAllocStringLen(nullptr, UINT_MAX), nullptr);
    EXPECT_EQ(SysAllocStringByteLen(nullptr, UINT_MAX), nullptr);
    EXPECT_EQ(SysAllocStringByteLen(nullptr, UINT_MAX - 15), nullptr);

    BSTR text = SysAllocString(u"keep");
    EXPECT_EQ(SysReAllocStringLen(&text, nullptr, 0x80000000u), FALSE);
    EXPECT_EQ(TextOf(text), u"keep");
    SysFreeString(text);
}

TEST(Bstr, ReallocatesFromItsOwnTextAndKeepsTextWhenGrowing)
{
    BSTR text = SysAllocString(u"hello");
    ASSERT_EQ(SysReAllocString(&text, text + 1), TRUE);
    EXPECT_EQ(TextOf(text), u"ello");

    // Growing with no new text keeps the old text; the rest is zero.
    ASSERT_EQ(SysReAllocStringLen(&text, nullptr, 6), TRUE);
    EXPECT_EQ(TextOf(text), std::u16string(u"ello\0\0", 6));

    ASSERT_EQ(SysReAllocStringLen(&text, text + 1, 2), TRUE);
    EXPECT_EQ(TextOf(text), u"ll");

    ASSERT_EQ(SysReAllocStringLen(&text, nullptr, 1), TRUE);
    EXPECT_EQ(TextOf(text), u"l");

    ASSERT_EQ(SysReAllocString(&text, nullptr), TRUE);
    EXPECT_EQ(SysStringLen(text), 0u);
    SysFreeString(text);

    EXPECT_EQ(SysReAllocString(nullptr, u"x"), FALSE);
    EXPECT_EQ(SysReAllocStringLen(nullptr, u"x", 1), FALSE);

    BSTR fresh = nullptr;
    ASSERT_EQ(SysReAllocStringLen(&fresh, u"new", 3), TRUE);
    EXPECT_EQ(TextOf(fresh), u"new");
    SysFreeString(fresh);
}

// ---------------------------------------------------------------- VARIANT clear

TEST(VariantClear, ReleasesWhatTheVariantOwns)
{
    CountingObject object;
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);

    v.vt = VT_UNKNOWN;
    v.punkVal = object.unknown();
    object.AddRef();
    ASSERT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(object.refs, 1u);
    EXPECT_EQ(v.vt, VT_EMPTY);

    v.vt = VT_DISPATCH;
    v.pdispVal = &object;
    object.AddRef();
    ASSERT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(object.refs, 1u);

    // The leak checker sees a BSTR or array that is not freed here.
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"owned");
    ASSERT_EQ(VariantClear(&v), S_OK);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, 16);
    ASSERT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);

    // Null pointers are legal values.
    v.vt = VT_UNKNOWN;
    v.punkVal = nullptr;
    EXPECT_EQ(VariantClear(&v), S_OK);
    v.vt = VT_BSTR;
    v.bstrVal = nullptr;
    EXPECT_EQ(VariantClear(&v), S_OK);
}

TEST(VariantClear, LeavesReferencedValuesAlone)
{
    CountingObject object;
    BSTR text = SysAllocString(u"referenced");
    IUnknown* unknown = object.unknown();
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BYREF | VT_BSTR;
    v.pbstrVal = &text;
    ASSERT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(TextOf(text), u"referenced");
    v.vt = VT_BYREF | VT_UNKNOWN;
    v.ppunkVal = &unknown;
    ASSERT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(object.refs, 1u);
    SysFreeString(text);
}

TEST(VariantClear, RefusesLockedArrayAndInvalidTypes)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, 4);
    ASSERT_EQ(SafeArrayLock(v.parray), S_OK);
    EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1);
    ASSERT_EQ(SafeArrayUnlock(v.parray), S_OK);
    EXPECT_EQ(VariantClear(&v), S_OK);

    for (VARTYPE bad : {VARTYPE(VT_VOID), VARTYPE(15), VARTYPE(VT_VARIANT), VARTYPE(VT_BYREF | VT_EMPTY),
                        VARTYPE(VT_ARRAY | VT_NULL), VARTYPE(VT_VECTOR | VT_I4), VARTYPE(0x7fff), VARTYPE(VT_RECORD)}) {
        v.vt = bad;
        EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE) << bad;
        EXPECT_EQ(v.vt, bad);
    }
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

// ---------------------------------------------------------------- VARIANT copy

TEST(VariantCopy, CopiesStringsDeeplyAndCountsInterfaces)
{
    Var text = Str(std::u16string_view(u"a\0b", 3));
    Var copy;
    ASSERT_EQ(VariantCopy(&copy.v, &text.v), S_OK);
    EXPECT_NE(copy.v.bstrVal, text.v.bstrVal);
    EXPECT_EQ(Describe(copy.v), "BSTR:\"a\\u0000b\"");

    // Odd byte lengths survive the copy.
    Var bytes = Make(VT_BSTR);
    bytes.v.bstrVal = SysAllocStringByteLen("abc", 3);
    ASSERT_EQ(VariantCopy(&copy.v, &bytes.v), S_OK);  // frees the previous copy
    EXPECT_EQ(SysStringByteLen(copy.v.bstrVal), 3u);

    CountingObject object;
    {
        Var unknown = Make(VT_UNKNOWN);
        unknown.v.punkVal = object.unknown();
        object.AddRef();
        Var second;
        ASSERT_EQ(VariantCopy(&second.v, &unknown.v), S_OK);
        EXPECT_EQ(second.v.punkVal, object.unknown());
        EXPECT_EQ(object.refs, 3u);
    }
    EXPECT_EQ(object.refs, 1u);

    // Copying onto itself changes nothing.
    ASSERT_EQ(VariantCopy(&text.v, &text.v), S_OK);
    EXPECT_EQ(Describe(text.v), "BSTR:\"a\\u0000b\"");
}

TEST(VariantCopy, CopiesArraysDeeplyAndReferencesAsReferences)
{
    Var array = Make(VT_ARRAY | VT_UI1);
    array.v.parray = SafeArrayCreateVector(VT_UI1, 0, 3);
    static_cast<BYTE*>(array.v.parray->pvData)[1] = 7;
    Var copy;
    ASSERT_EQ(VariantCopy(&copy.v, &array.v), S_OK);
    ASSERT_EQ(copy.v.vt, VT_ARRAY | VT_UI1);
    EXPECT_NE(copy.v.parray, array.v.parray);
    EXPECT_EQ(static_cast<BYTE*>(copy.v.parray->pvData)[1], 7);

    LONG value = 5;
    Var reference = Make(VT_BYREF | VT_I4);
    reference.v.plVal = &value;
    ASSERT_EQ(VariantCopy(&copy.v, &reference.v), S_OK);
    EXPECT_EQ(copy.v.vt, VT_BYREF | VT_I4);
    EXPECT_EQ(copy.v.plVal, &value);
}

TEST(VariantCopy, LeavesDestinationOnFailure)
{
    Var locked = Make(VT_ARRAY | VT_UI1);
    locked.v.parray = SafeArrayCreateVector(VT_UI1, 0, 1);
    ASSERT_EQ(SafeArrayLock(locked.v.parray), S_OK);
    Var source = Str(u"new");
    EXPECT_EQ(VariantCopy(&locked.v, &source.v), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(locked.v.vt, VT_ARRAY | VT_UI1);
    ASSERT_EQ(SafeArrayUnlock(locked.v.parray), S_OK);

    Var dest = Str(u"old");
    Var bad = Make(VT_VOID);
    EXPECT_EQ(VariantCopy(&dest.v, &bad.v), DISP_E_BADVARTYPE);
    EXPECT_EQ(Describe(dest.v), "BSTR:\"old\"");
    bad.v.vt = VT_EMPTY;
    EXPECT_EQ(VariantCopy(nullptr, &dest.v), E_INVALIDARG);
}

TEST(VariantCopyInd, DereferencesEachKindOfReference)
{
    LONG number = -9;
    BSTR text = SysAllocString(u"text");
    CountingObject object;
    IUnknown* unknown = object.unknown();
    DECIMAL decimal{};
    decimal.Lo64 = 12345;
    decimal.scale = 2;
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 2);

    Var reference = Make(VT_BYREF | VT_I4);
    reference.v.plVal = &number;
    Var out;
    ASSERT_EQ(VariantCopyInd(&out.v, &reference.v), S_OK);
    EXPECT_EQ(Describe(out.v), "I4:-9");

    reference.v.vt = VT_BYREF | VT_BSTR;
    reference.v.pbstrVal = &text;
    ASSERT_EQ(VariantCopyInd(&out.v, &reference.v), S_OK);
    EXPECT_EQ(Describe(out.v), "BSTR:\"text\"");
    EXPECT_NE(out.v.bstrVal, text);

    reference.v.vt = VT_BYREF | VT_UNKNOWN;
    reference.v.ppunkVal = &unknown;
    ASSERT_EQ(VariantCopyInd(&out.v, &reference.v), S_OK);
    EXPECT_EQ(out.v.vt, VT_UNKNOWN);
    EXPECT_EQ(object.refs, 2u);

    reference.v.vt = VT_BYREF | VT_DECIMAL;
    reference.v.pdecVal = &decimal;
    ASSERT_EQ(VariantCopyInd(&out.v, &reference.v), S_OK);
    EXPECT_EQ(object.refs, 1u);
    EXPECT_EQ(out.v.vt, VT_DECIMAL);
    EXPECT_EQ(out.v.decVal.Lo64, 12345u);
    EXPECT_EQ(out.v.decVal.scale, 2);

    reference.v.vt = VT_BYREF | VT_ARRAY | VT_I4;
    reference.v.pparray = &array;
    ASSERT_EQ(VariantCopyInd(&out.v, &reference.v), S_OK);
    EXPECT_EQ(out.v.vt, VT_ARRAY | VT_I4);
    EXPECT_NE(out.v.parray, array);

    reference.v.vt = VT_EMPTY;
    SysFreeString(text);
    SafeArrayDestroy(array);
}

TEST(VariantCopyInd, FollowsReferencedVariantOnceAndWorksInPlace)
{
    LONG number = 3;
    VARIANT innerReference;
    VariantInit(&innerReference);
    innerReference.vt = VT_BYREF | VT_I4;
    innerReference.plVal = &number;
    VARIANT outer;
    VariantInit(&outer);
    outer.vt = VT_BYREF | VT_VARIANT;
    outer.pvarVal = &innerReference;
    Var out;
    ASSERT_EQ(VariantCopyInd(&out.v, &outer), S_OK);
    EXPECT_EQ(Describe(out.v), "I4:3");

    // A reference to a reference to a variant is not followed.
    VARIANT twice;
    VariantInit(&twice);
    twice.vt = VT_BYREF | VT_VARIANT;
    twice.pvarVal = &outer;
    EXPECT_EQ(VariantCopyInd(&out.v, &twice), E_INVALIDARG);
    EXPECT_EQ(Describe(out.v), "I4:3");

    // In place: the reference becomes the value.
    ASSERT_EQ(VariantCopyInd(&innerReference, &innerReference), S_OK);
    EXPECT_EQ(Describe(innerReference), "I4:3");
    EXPECT_EQ(number, 3);
}

// ---------------------------------------------------------------- SAFEARRAY

TEST(SafeArray, ByteVectorDescribesItself)
{
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 5, 10);
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(SafeArrayGetDim(psa), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(psa), 1u);
    EXPECT_TRUE(psa->fFeatures & FADF_HAVEVARTYPE);
    VARTYPE vt = VT_EMPTY;
    ASSERT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
    EXPECT_EQ(vt, VT_UI1);
    uint32_t stored;  // where hosts look for it: 4 bytes before the descriptor
    std::memcpy(&stored, reinterpret_cast<char*>(psa) - 4, sizeof stored);
    EXPECT_EQ(stored, uint32_t{VT_UI1});
    LONG low = 0, high = 0;
    ASSERT_EQ(SafeArrayGetLBound(psa, 1, &low), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(psa, 1, &high), S_OK);
    EXPECT_EQ(low, 5);
    EXPECT_EQ(high, 14);
    const BYTE* data = static_cast<const BYTE*>(psa->pvData);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(data[i], 0);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);

    SAFEARRAY* empty = SafeArrayCreateVector(VT_UI1, 0, 0);
    ASSERT_NE(empty, nullptr);
    ASSERT_EQ(SafeArrayGetUBound(empty, 1, &high), S_OK);
    EXPECT_EQ(high, -1);
    void* pv = nullptr;
    ASSERT_EQ(SafeArrayAccessData(empty, &pv), S_OK);
    EXPECT_NE(pv, nullptr);
    ASSERT_EQ(SafeArrayUnaccessData(empty), S_OK);
    EXPECT_EQ(SafeArrayDestroy(empty), S_OK);
}

TEST(SafeArray, ElementTypesGetTheirSizesAndFeatures)
{
    struct Case {
        VARTYPE vt;
        ULONG size;
        USHORT features;
    } cases[] = {
        {VT_I1, 1, FADF_HAVEVARTYPE},
        {VT_I2, 2, FADF_HAVEVARTYPE},
        {VT_BOOL, 2, FADF_HAVEVARTYPE},
        {VT_I4, 4, FADF_HAVEVARTYPE},
        {VT_R8, 8, FADF_HAVEVARTYPE},
        {VT_DECIMAL, 16, FADF_HAVEVARTYPE},
        {VT_BSTR, 8, FADF_HAVEVARTYPE | FADF_BSTR},
        {VT_VARIANT, 24, FADF_HAVEVARTYPE | FADF_VARIANT},
        {VT_UNKNOWN, 8, FADF_HAVEIID | FADF_UNKNOWN},
        {VT_DISPATCH, 8, FADF_HAVEIID | FADF_DISPATCH},
    };
    for (const Case& c : cases) {
        SAFEARRAY* psa = SafeArrayCreateVector(c.vt, 0, 2);
        ASSERT_NE(psa, nullptr) << c.vt;
        EXPECT_EQ(SafeArrayGetElemsize(psa), c.size) << c.vt;
        EXPECT_EQ(psa->fFeatures, c.features) << c.vt;
        VARTYPE vt = VT_EMPTY;
        EXPECT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
        EXPECT_EQ(vt, c.vt);
        if (c.features & FADF_HAVEIID) {
            IID stored;
            std::memcpy(&stored, reinterpret_cast<char*>(psa) - 16, sizeof stored);
            EXPECT_EQ(stored, c.vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown);
        }
        EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
    }
}

TEST(SafeArray, RefusesInvalidRequests)
{
    SAFEARRAYBOUND bound{4, 0};
    for (VARTYPE bad : {VARTYPE(VT_EMPTY), VARTYPE(VT_NULL), VARTYPE(VT_RECORD), VARTYPE(VT_VOID),
                        VARTYPE(VT_ARRAY | VT_UI1), VARTYPE(VT_BYREF | VT_I4)})
        EXPECT_EQ(SafeArrayCreate(bad, 1, &bound), nullptr) << bad;
    EXPECT_EQ(SafeArrayCreate(VT_UI1, 0, &bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_UI1, 1, nullptr), nullptr);

    // Sizes that overflow, and upper bounds no LONG index can reach.
    SAFEARRAYBOUND huge[3] = {{0xFFFFFFFFu, -0x7FFFFFFF}, {0xFFFFFFFFu, -0x7FFFFFFF}, {0xFFFFFFFFu, -0x7FFFFFFF}};
    EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 3, huge), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_UI1, INT32_MAX, 2), nullptr);
    SAFEARRAY* last = SafeArrayCreateVector(VT_UI1, INT32_MAX, 1);
    ASSERT_NE(last, nullptr);
    LONG high = 0;
    EXPECT_EQ(SafeArrayGetUBound(last, 1, &high), S_OK);
    EXPECT_EQ(high, INT32_MAX);
    EXPECT_EQ(SafeArrayDestroy(last), S_OK);

    LONG value;
    VARTYPE vt;
    void* pv;
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
    EXPECT_EQ(SafeArrayLock(nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayUnlock(nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayAccessData(nullptr, &pv), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &value), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetVartype(nullptr, &vt), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetDim(nullptr), 0u);
    EXPECT_EQ(SafeArrayGetElemsize(nullptr), 0u);
    EXPECT_EQ(SafeArrayRedim(nullptr, &bound), E_INVALIDARG);
}

TEST(SafeArray, LockRules)
{
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 8);
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(SafeArrayUnlock(psa), E_UNEXPECTED);

    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
    EXPECT_EQ(data, psa->pvData);
    ASSERT_EQ(SafeArrayLock(psa), S_OK);
    EXPECT_EQ(psa->cLocks, 2u);
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    SAFEARRAYBOUND bigger{16, 0};
    EXPECT_EQ(SafeArrayRedim(psa, &bigger), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(psa->rgsabound[0].cElements, 8u);

    ASSERT_EQ(SafeArrayUnlock(psa), S_OK);
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnaccessData(psa), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(psa), E_UNEXPECTED);

    // The count never wraps back to "unlocked".
    psa->cLocks = UINT32_MAX;
    EXPECT_EQ(SafeArrayLock(psa), E_UNEXPECTED);
    EXPECT_EQ(psa->cLocks, UINT32_MAX);
    psa->cLocks = 0;
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, MultiDimensionalBoundsAndLayout)
{
    // Two rows of the first dimension (1..2) by three of the second (10..12);
    // the first index varies fastest in memory.
    SAFEARRAYBOUND bounds[2] = {{2, 1}, {3, 10}};
    SAFEARRAY* psa = SafeArrayCreate(VT_I2, 2, bounds);
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(SafeArrayGetDim(psa), 2u);
    LONG low, high;
    ASSERT_EQ(SafeArrayGetLBound(psa, 1, &low), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(psa, 1, &high), S_OK);
    EXPECT_EQ(low, 1);
    EXPECT_EQ(high, 2);
    ASSERT_EQ(SafeArrayGetLBound(psa, 2, &low), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(psa, 2, &high), S_OK);
    EXPECT_EQ(low, 10);
    EXPECT_EQ(high, 12);
    EXPECT_EQ(SafeArrayGetLBound(psa, 0, &low), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(psa, 3, &high), DISP_E_BADINDEX);

    for (LONG j = 10; j <= 12; ++j)
        for (LONG i = 1; i <= 2; ++i) {
            LONG index[2] = {i, j};
            SHORT value = static_cast<SHORT>(i * 100 + j);
            ASSERT_EQ(SafeArrayPutElement(psa, index, &value), S_OK);
        }
    const SHORT* data = static_cast<const SHORT*>(psa->pvData);
    EXPECT_EQ(data[0], 110);
    EXPECT_EQ(data[1], 210);
    EXPECT_EQ(data[2], 111);
    EXPECT_EQ(data[5], 212);

    LONG index[2] = {2, 11};
    SHORT value = 0;
    ASSERT_EQ(SafeArrayGetElement(psa, index, &value), S_OK);
    EXPECT_EQ(value, 211);
    LONG outside[][2] = {{0, 10}, {3, 10}, {1, 9}, {1, 13}, {INT32_MIN, 10}};
    for (auto& bad : outside) {
        EXPECT_EQ(SafeArrayGetElement(psa, bad, &value), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayPutElement(psa, bad, &value), DISP_E_BADINDEX);
    }
    EXPECT_EQ(psa->cLocks, 0u);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, StringElementsAreCopiedInAndOut)
{
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 2);
    ASSERT_NE(psa, nullptr);
    LONG index = 1;
    BSTR mine = SysAllocString(u"first");
    ASSERT_EQ(SafeArrayPutElement(psa, &index, mine), S_OK);
    EXPECT_NE(static_cast<BSTR*>(psa->pvData)[1], mine);
    SysFreeString(mine);
    // Replacing frees the old element (the leak checker watches).
    BSTR second = SysAllocString(u"second");
    ASSERT_EQ(SafeArrayPutElement(psa, &index, second), S_OK);
    SysFreeString(second);

    BSTR out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(psa, &index, &out), S_OK);
    EXPECT_EQ(TextOf(out), u"second");
    EXPECT_NE(out, static_cast<BSTR*>(psa->pvData)[1]);
    SysFreeString(out);

    index = 0;  // a null BSTR is a legal element
    ASSERT_EQ(SafeArrayPutElement(psa, &index, nullptr), S_OK);
    ASSERT_EQ(SafeArrayGetElement(psa, &index, &out), S_OK);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, InterfaceAndVariantElementsOwnTheirReferences)
{
    CountingObject object;
    SAFEARRAY* objects = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
    ASSERT_NE(objects, nullptr);
    LONG index = 0;
    ASSERT_EQ(SafeArrayPutElement(objects, &index, object.unknown()), S_OK);
    index = 1;
    ASSERT_EQ(SafeArrayPutElement(objects, &index, object.unknown()), S_OK);
    EXPECT_EQ(object.refs, 3u);
    ASSERT_EQ(SafeArrayPutElement(objects, &index, object.unknown()), S_OK);  // same object again
    EXPECT_EQ(object.refs, 3u);
    IUnknown* out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(objects, &index, &out), S_OK);
    EXPECT_EQ(out, object.unknown());
    EXPECT_EQ(object.refs, 4u);
    out->Release();

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(objects, &copy), S_OK);
    EXPECT_EQ(object.refs, 5u);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(SafeArrayDestroy(objects), S_OK);
    EXPECT_EQ(object.refs, 1u);

    SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    ASSERT_NE(variants, nullptr);
    EXPECT_EQ(static_cast<VARIANT*>(variants->pvData)[1].vt, VT_EMPTY);
    Var element = Make(VT_DISPATCH);
    element.v.pdispVal = &object;
    object.AddRef();
    ASSERT_EQ(SafeArrayPutElement(variants, &index, &element.v), S_OK);
    EXPECT_EQ(object.refs, 3u);
    Var text = Str(u"t");
    ASSERT_EQ(SafeArrayPutElement(variants, &index, &text.v), S_OK);
    EXPECT_EQ(object.refs, 2u);
    VARIANT got;
    ASSERT_EQ(SafeArrayGetElement(variants, &index, &got), S_OK);
    EXPECT_EQ(Describe(got), "BSTR:\"t\"");
    VariantClear(&got);
    index = 0;
    ASSERT_EQ(SafeArrayPutElement(variants, &index, &element.v), S_OK);
    EXPECT_EQ(SafeArrayDestroy(variants), S_OK);
    EXPECT_EQ(object.refs, 2u);
}

TEST(SafeArray, CopyIsDeepUnlockedAndKeepsType)
{
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, -1}};
    SAFEARRAY* psa = SafeArrayCreate(VT_BSTR, 2, bounds);
    ASSERT_NE(psa, nullptr);
    LONG index[2] = {1, 0};
    BSTR text = SysAllocString(u"cell");
    ASSERT_EQ(SafeArrayPutElement(psa, index, text), S_OK);
    SysFreeString(text);
    ASSERT_EQ(SafeArrayLock(psa), S_OK);

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->cLocks, 0u);
    EXPECT_EQ(SafeArrayGetDim(copy), 2u);
    LONG low;
    ASSERT_EQ(SafeArrayGetLBound(copy, 2, &low), S_OK);
    EXPECT_EQ(low, -1);
    VARTYPE vt;
    ASSERT_EQ(SafeArrayGetVartype(copy, &vt), S_OK);
    EXPECT_EQ(vt, VT_BSTR);
    BSTR original = static_cast<BSTR*>(psa->pvData)[3];
    BSTR copied = static_cast<BSTR*>(copy->pvData)[3];
    EXPECT_NE(copied, original);
    EXPECT_EQ(TextOf(copied), u"cell");

    ASSERT_EQ(SafeArrayUnlock(psa), S_OK);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);

    EXPECT_EQ(SafeArrayCopy(nullptr, &copy), S_OK);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(SafeArrayCopy(nullptr, nullptr), E_INVALIDARG);
}

TEST(SafeArray, RedimChangesOnlyTheLastDimension)
{
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 4);
    ASSERT_NE(psa, nullptr);
    std::memcpy(psa->pvData, "\x01\x02\x03\x04", 4);
    SAFEARRAYBOUND grown{6, 1};
    ASSERT_EQ(SafeArrayRedim(psa, &grown), S_OK);
    LONG low, high;
    SafeArrayGetLBound(psa, 1, &low);
    SafeArrayGetUBound(psa, 1, &high);
    EXPECT_EQ(low, 1);
    EXPECT_EQ(high, 6);
    EXPECT_EQ(std::memcmp(psa->pvData, "\x01\x02\x03\x04\x00\x00", 6), 0);
    SAFEARRAYBOUND shrunk{2, 0};
    ASSERT_EQ(SafeArrayRedim(psa, &shrunk), S_OK);
    EXPECT_EQ(std::memcmp(psa->pvData, "\x01\x02", 2), 0);
    SAFEARRAYBOUND none{0, 0};
    ASSERT_EQ(SafeArrayRedim(psa, &none), S_OK);
    ASSERT_EQ(SafeArrayRedim(psa, &grown), S_OK);
    EXPECT_EQ(std::memcmp(psa->pvData, "\x00\x00\x00\x00\x00\x00", 6), 0);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);

    // Two dimensions: the second (last) one grows; existing cells keep their
    // place and the new ones are empty.
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {1, 0}};
    SAFEARRAY* grid = SafeArrayCreate(VT_BSTR, 2, bounds);
    ASSERT_NE(grid, nullptr);
    LONG index[2] = {1, 0};
    BSTR text = SysAllocString(u"kept");
    ASSERT_EQ(SafeArrayPutElement(grid, index, text), S_OK);
    SysFreeString(text);
    SAFEARRAYBOUND taller{3, 0};
    ASSERT_EQ(SafeArrayRedim(grid, &taller), S_OK);
    SafeArrayGetUBound(grid, 1, &high);
    EXPECT_EQ(high, 1);
    SafeArrayGetUBound(grid, 2, &high);
    EXPECT_EQ(high, 2);
    const BSTR* cells = static_cast<const BSTR*>(grid->pvData);
    EXPECT_EQ(TextOf(cells[1]), u"kept");
    for (int i = 2; i < 6; ++i)
        EXPECT_EQ(cells[i], nullptr);
    // Shrinking frees the dropped strings (the leak checker watches).
    index[1] = 2;
    text = SysAllocString(u"dropped");
    ASSERT_EQ(SafeArrayPutElement(grid, index, text), S_OK);
    SysFreeString(text);
    SAFEARRAYBOUND shorter{1, 0};
    ASSERT_EQ(SafeArrayRedim(grid, &shorter), S_OK);
    EXPECT_EQ(TextOf(static_cast<const BSTR*>(grid->pvData)[1]), u"kept");
    EXPECT_EQ(SafeArrayDestroy(grid), S_OK);
}

TEST(SafeArray, RedimRefusesOverflowAndUnreachableBounds)
{
    SAFEARRAYBOUND bounds[2] = {{0xFFFFFFFFu, -0x7FFFFFFF}, {0, 0}};
    SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, 2, bounds);
    ASSERT_NE(psa, nullptr);
    SAFEARRAYBOUND huge{0xFFFFFFFFu, -0x7FFFFFFF};
    EXPECT_EQ(SafeArrayRedim(psa, &huge), E_OUTOFMEMORY);
    EXPECT_EQ(psa->rgsabound[0].cElements, 0u);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);

    SAFEARRAY* vector = SafeArrayCreateVector(VT_UI1, 0, 1);
    SAFEARRAYBOUND beyond{2, INT32_MAX};
    EXPECT_EQ(SafeArrayRedim(vector, &beyond), E_INVALIDARG);
    EXPECT_EQ(vector->rgsabound[0].lLbound, 0);
    EXPECT_EQ(SafeArrayDestroy(vector), S_OK);
}

TEST(SafeArray, HostArraysOnTheStackAreNotFreed)
{
    // A host may describe its own memory; destroying it must neither free
    // the descriptor nor the data, and it cannot be resized.
    BYTE bytes[4] = {1, 2, 3, 4};
    SAFEARRAY host{};
    host.cDims = 1;
    host.fFeatures = FADF_AUTO;
    host.cbElements = 1;
    host.pvData = bytes;
    host.rgsabound[0] = {4, 0};
    SAFEARRAYBOUND bigger{8, 0};
    EXPECT_EQ(SafeArrayRedim(&host, &bigger), E_INVALIDARG);
    LONG index = 2;
    BYTE value = 0;
    ASSERT_EQ(SafeArrayGetElement(&host, &index, &value), S_OK);
    EXPECT_EQ(value, 3);
    VARTYPE vt;
    EXPECT_EQ(SafeArrayGetVartype(&host, &vt), E_INVALIDARG);
    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(&host, &copy), S_OK);
    EXPECT_EQ(static_cast<BYTE*>(copy->pvData)[3], 4);
    EXPECT_EQ(copy->fFeatures & FADF_AUTO, 0);
    ASSERT_EQ(SafeArrayRedim(copy, &bigger), S_OK);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(SafeArrayDestroy(&host), S_OK);
}

}  // namespace
