// Standard dispatch through the test library: every rule of binding
// arguments, coercing them, handing results back and reporting failures.
#include "typelib/sample_library.h"
#include "typelib/support.h"
#include "typelib/test_object.h"

#include "TestLib_dispatch.h"
#include "vekcom/typelib.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using namespace vektest;
using vekcom::ComPtr;

// The dispids of the test library's members.
enum : DISPID {
    kScalars = 1,
    kScalarsOut = 2,
    kConcat = 3,
    kEchoVariant = 4,
    kOptionalVariant = 5,
    kPutBytes = 6,
    kGetBytes = 7,
    kUseItem = 8,
    kDefaults = 9,
    kMakeItem = 10,
    kUseUnknown = 11,
    kName = 20,
    kEnabled = 21,
    kItem = 22,
    kCount = 23,
    kFail = 30,
};

VARIANT Long(LONG v)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = v;
    return x;
}

VARIANT Real(double v)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_R8;
    x.dblVal = v;
    return x;
}

VARIANT Bool(bool v)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BOOL;
    x.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    return x;
}

VARIANT Missing()
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_ERROR;
    x.scode = DISP_E_PARAMNOTFOUND;
    return x;
}

VARIANT Ref(VARTYPE vt, void* where)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = static_cast<VARTYPE>(VT_BYREF | vt);
    x.byref = where;
    return x;
}

VARIANT Object(VARTYPE vt, IUnknown* p)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = vt;
    x.punkVal = p;
    return x;
}

// A BSTR argument; the Bstr keeps the text.
VARIANT Str(const Bstr& b)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BSTR;
    x.bstrVal = b.get();
    return x;
}

VARIANT Array(SAFEARRAY* a)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_ARRAY | VT_UI1;
    x.parray = a;
    return x;
}

// The arguments of one call; values are not owned (the test keeps them).
struct Args {
    std::vector<VARIANT> positional;                // in parameter order
    std::vector<std::pair<DISPID, VARIANT>> named;  // first in rgvarg
};

SAFEARRAY* BytesArray(std::initializer_list<unsigned char> bytes)
{
    SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    void* data = nullptr;
    SafeArrayAccessData(a, &data);
    std::copy(bytes.begin(), bytes.end(), static_cast<unsigned char*>(data));
    SafeArrayUnaccessData(a);
    return a;
}

std::vector<unsigned char> BytesOf(SAFEARRAY* a)
{
    LONG low = 0, high = -1;
    SafeArrayGetLBound(a, 1, &low);
    SafeArrayGetUBound(a, 1, &high);
    void* data = nullptr;
    SafeArrayAccessData(a, &data);
    std::vector<unsigned char> out(static_cast<unsigned char*>(data),
                                   static_cast<unsigned char*>(data) + (high - low + 1));
    SafeArrayUnaccessData(a);
    return out;
}

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, vekcom::CreateObject(object));
        ASSERT_EQ(S_OK, object->QueryInterface(IID_IDispatch, dispatch.PutVoid()));
        // No error information left over from another test.
        IErrorInfo* stale = nullptr;
        GetErrorInfo(0, &stale);
        if (stale) stale->Release();
    }

    HRESULT Call(DISPID id, WORD flags, const Args& args, VARIANT* result = nullptr, EXCEPINFO* excep = nullptr,
                 UINT* argErr = nullptr)
    {
        std::vector<VARIANT> rgvarg;
        std::vector<DISPID> names;
        for (const auto& [name, value] : args.named) {
            rgvarg.push_back(value);
            names.push_back(name);
        }
        for (auto it = args.positional.rbegin(); it != args.positional.rend(); ++it)
            rgvarg.push_back(*it);
        DISPPARAMS params{rgvarg.data(), names.data(), static_cast<UINT>(rgvarg.size()),
                          static_cast<UINT>(names.size())};
        return dispatch->Invoke(id, IID_NULL, 0, flags, &params, result, excep, argErr);
    }

    HRESULT Method(DISPID id, const Args& args, VARIANT* result = nullptr, EXCEPINFO* excep = nullptr,
                   UINT* argErr = nullptr)
    {
        return Call(id, DISPATCH_METHOD, args, result, excep, argErr);
    }

    HRESULT Put(DISPID id, VARIANT value, WORD flags = DISPATCH_PROPERTYPUT)
    {
        return Call(id, flags, Args{{}, {{DISPID_PROPERTYPUT, value}}});
    }

    std::u16string Get(DISPID id)
    {
        Variant result;
        EXPECT_EQ(S_OK, Call(id, DISPATCH_PROPERTYGET, {}, &result));
        return result.text();
    }

    ComPtr<TestCalls> object;
    ComPtr<IDispatch> dispatch;
};

TEST_F(Dispatch, NamesAndDispidsReachTheSameMember)
{
    char16_t concat[] = u"cOnCaT", a[] = u"a", b[] = u"B";
    LPOLESTR names[] = {concat, b, a};
    DISPID ids[3] = {};
    ASSERT_EQ(S_OK, dispatch->GetIDsOfNames(IID_NULL, names, 3, 0, ids));
    EXPECT_EQ(kConcat, ids[0]);
    EXPECT_EQ(1, ids[1]);
    EXPECT_EQ(0, ids[2]);

    Bstr x(u"x"), y(u"y");
    Variant result;
    ASSERT_EQ(S_OK, Method(ids[0], {{Str(x), Str(y)}}, &result));
    EXPECT_EQ(VT_BSTR, result.vt);
    EXPECT_EQ(u"xy", result.text());
    // The same by parameter names, in the order the names were asked.
    ASSERT_EQ(S_OK, Method(kConcat, Args{{}, {{ids[1], Str(y)}, {ids[2], Str(x)}}}, &result));
    EXPECT_EQ(u"xy", result.text());

    char16_t nope[] = u"Nope";
    LPOLESTR unknown[] = {nope};
    EXPECT_EQ(DISP_E_UNKNOWNNAME, dispatch->GetIDsOfNames(IID_NULL, unknown, 1, 0, ids));
    EXPECT_EQ(DISPID_UNKNOWN, ids[0]);
    LPOLESTR badParam[] = {concat, nope};
    EXPECT_EQ(DISP_E_UNKNOWNNAME, dispatch->GetIDsOfNames(IID_NULL, badParam, 2, 0, ids));
    EXPECT_EQ(kConcat, ids[0]);
    EXPECT_EQ(DISPID_UNKNOWN, ids[1]);
}

TEST_F(Dispatch, PositionalScalarsArriveInDeclarationOrder)
{
    Variant sum;
    ASSERT_EQ(S_OK, Method(kScalars, {{Long(1), Long(2), Real(0.5), Real(0.25), Bool(true)}}, &sum));
    EXPECT_EQ(VT_R8, sum.vt);
    EXPECT_DOUBLE_EQ(4.75, sum.dblVal);
    const auto& r = object->received();
    EXPECT_EQ(1, r.longValue);
    EXPECT_EQ(2, r.shortValue);
    EXPECT_DOUBLE_EQ(0.5, r.doubleValue);
    EXPECT_FLOAT_EQ(0.25f, r.floatValue);
    EXPECT_EQ(VARIANT_TRUE, r.boolValue);
}

TEST_F(Dispatch, NamedArgumentsGoToTheirPositions)
{
    // L positionally; the rest named in a scrambled order.
    Args args{{Long(10)}, {{4, Bool(false)}, {2, Real(1.5)}, {1, Long(3)}, {3, Real(0.5)}}};
    Variant sum;
    ASSERT_EQ(S_OK, Method(kScalars, args, &sum));
    EXPECT_DOUBLE_EQ(15.0, sum.dblVal);
    EXPECT_EQ(3, object->received().shortValue);
    EXPECT_DOUBLE_EQ(1.5, object->received().doubleValue);

    UINT argErr = 99;
    EXPECT_EQ(DISP_E_PARAMNOTFOUND, Method(kConcat, Args{{}, {{7, Long(1)}}}, nullptr, nullptr, &argErr));
    EXPECT_EQ(0u, argErr);
    // DISPID_PROPERTYPUT names nothing in a method.
    EXPECT_EQ(DISP_E_PARAMNOTFOUND, Method(kConcat, Args{{}, {{DISPID_PROPERTYPUT, Long(1)}}}));
}

TEST_F(Dispatch, PropertiesGetAndPut)
{
    EXPECT_EQ(u"initial", Get(kName));
    Bstr text(u"renamed");
    const VARIANT value = Str(text);
    ASSERT_EQ(S_OK, Put(kName, value));
    EXPECT_EQ(u"renamed", Get(kName));

    // Without a putref, DISPATCH_PROPERTYPUTREF reaches the put.
    ASSERT_EQ(S_OK, Put(kEnabled, Bool(true), DISPATCH_PROPERTYPUTREF));
    Variant enabled;
    ASSERT_EQ(S_OK, Call(kEnabled, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &enabled));
    EXPECT_EQ(VT_BOOL, enabled.vt);
    EXPECT_EQ(VARIANT_TRUE, enabled.boolVal);

    // The value must be named DISPID_PROPERTYPUT.
    const int calls = object->calls();
    EXPECT_EQ(DISP_E_PARAMNOTOPTIONAL, Call(kName, DISPATCH_PROPERTYPUT, Args{{value}, {}}));
    EXPECT_EQ(DISP_E_PARAMNOTOPTIONAL, Call(kName, DISPATCH_PROPERTYPUT, {}));
    EXPECT_EQ(DISP_E_BADPARAMCOUNT, Call(kName, DISPATCH_PROPERTYPUT, Args{{value}, {{DISPID_PROPERTYPUT, value}}}));
    EXPECT_EQ(calls, object->calls());
}

TEST_F(Dispatch, MembersAreFoundByKind)
{
    Variant result;
    // A property get is not a method.
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Call(kName, DISPATCH_METHOD, {}, &result));
    // A method is not a property.
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Call(kConcat, DISPATCH_PROPERTYGET, {}, &result));
    // Count has no put; Item has only a putref.
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Put(kCount, Long(1)));
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Put(kItem, Object(VT_DISPATCH, nullptr)));
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Method(999, {}));
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Call(kConcat, 0, {}));
}

TEST_F(Dispatch, MissingArgumentsTakeTheirDefaults)
{
    struct Case {
        const char* what;
        Args args;
        const char16_t* expected;
    };
    Bstr label(u"lbl");
    const VARIANT labelValue = Str(label);
    const Case cases[] = {
        {"none given", {}, u"7|-2|2.5|none"},
        {"first given", {{Long(1)}}, u"1|-2|2.5|none"},
        {"marked missing in the middle", {{Long(3), Missing(), Real(0.5)}}, u"3|-2|0.5|none"},
        {"only a later one named", {{}, {{3, labelValue}}}, u"7|-2|2.5|lbl"},
        {"all given", {{Long(1), Long(2), Real(3), labelValue}}, u"1|2|3|lbl"},
    };
    for (const Case& c : cases) {
        Variant summary;
        ASSERT_EQ(S_OK, Method(kDefaults, c.args, &summary)) << c.what;
        EXPECT_EQ(std::u16string(c.expected), summary.text()) << c.what;
    }
}

TEST_F(Dispatch, OptionalVariantWithoutDefaultIsMarkedMissing)
{
    Variant type;
    ASSERT_EQ(S_OK, Method(kOptionalVariant, {}, &type));
    EXPECT_EQ(VT_I4, type.vt);
    EXPECT_EQ(VT_ERROR, type.lVal);
    EXPECT_EQ(DISP_E_PARAMNOTFOUND, object->received().variantError);
    ASSERT_EQ(S_OK, Method(kOptionalVariant, {{Real(2)}}, &type));
    EXPECT_EQ(VT_R8, type.lVal);
    // A VARIANT parameter gets the value behind a reference.
    LONG referenced = 5;
    ASSERT_EQ(S_OK, Method(kOptionalVariant, {{Ref(VT_I4, &referenced)}}, &type));
    EXPECT_EQ(VT_I4, type.lVal);
}

TEST_F(Dispatch, RequiredArgumentsMustBeGiven)
{
    const int calls = object->calls();
    EXPECT_EQ(DISP_E_PARAMNOTOPTIONAL, Method(kConcat, {{Long(1)}}));
    EXPECT_EQ(DISP_E_PARAMNOTOPTIONAL, Method(kConcat, {{Long(1), Missing()}}));
    // [out] parameters are required too.
    EXPECT_EQ(DISP_E_PARAMNOTOPTIONAL, Method(kGetBytes, {{Long(1)}}));
    EXPECT_EQ(DISP_E_BADPARAMCOUNT, Method(kConcat, {{Long(1), Long(2), Long(3)}}));
    // The retval is never passed by the caller.
    Variant extra;
    EXPECT_EQ(DISP_E_BADPARAMCOUNT, Method(kConcat, {{Long(1), Long(2), Ref(VT_VARIANT, &extra)}}));
    EXPECT_EQ(calls, object->calls());
}

TEST_F(Dispatch, ArgumentsAreCoercedToTheParameterTypes)
{
    Bstr fortyTwo(u"42");
    const VARIANT text = Str(fortyTwo);
    Variant sum;
    ASSERT_EQ(S_OK, Method(kScalars, {{text, Long(0), Long(0), Long(0), Long(0)}}, &sum));
    EXPECT_EQ(42, object->received().longValue);
    // Reals round to even.
    ASSERT_EQ(S_OK, Method(kScalars, {{Real(3.5), Real(2.5), Long(0), Long(0), Long(0)}}, &sum));
    EXPECT_EQ(4, object->received().longValue);
    EXPECT_EQ(2, object->received().shortValue);
    // References are followed, through a VARIANT too.
    LONG seven = 7;
    VARIANT inner = Long(8);
    ASSERT_EQ(S_OK, Method(kScalars, {{Ref(VT_I4, &seven), Ref(VT_VARIANT, &inner), Long(0), Long(0), Long(1)}}, &sum));
    EXPECT_EQ(7, object->received().longValue);
    EXPECT_EQ(8, object->received().shortValue);
    EXPECT_EQ(VARIANT_TRUE, object->received().boolValue);
    // Numbers become text for BSTR parameters.
    Variant joined;
    ASSERT_EQ(S_OK, Method(kConcat, {{Long(12), Real(3.5)}}, &joined));
    EXPECT_EQ(u"123.5", joined.text());
}

TEST_F(Dispatch, FailedCoercionNamesTheArgument)
{
    Bstr word(u"abc");
    const VARIANT text = Str(word);
    const int calls = object->calls();
    UINT argErr = 99;
    // L is the first of five positional arguments: the last in rgvarg.
    EXPECT_EQ(DISP_E_TYPEMISMATCH,
              Method(kScalars, {{text, Long(0), Long(0), Long(0), Long(0)}}, nullptr, nullptr, &argErr));
    EXPECT_EQ(4u, argErr);
    argErr = 99;
    EXPECT_EQ(DISP_E_OVERFLOW,
              Method(kScalars, {{Long(0), Long(40000), Long(0), Long(0), Long(0)}}, nullptr, nullptr, &argErr));
    EXPECT_EQ(3u, argErr);
    // A named argument is named by its own index.
    argErr = 99;
    EXPECT_EQ(DISP_E_TYPEMISMATCH,
              Method(kScalars, Args{{Long(0)}, {{1, Long(0)}, {2, text}, {3, Long(0)}, {4, Long(0)}}}, nullptr, nullptr,
                     &argErr));
    EXPECT_EQ(1u, argErr);
    EXPECT_EQ(calls, object->calls());
}

TEST_F(Dispatch, OutParametersByTypedReference)
{
    LONG l = 0;
    SHORT s = 0;
    double d = 0;
    float f = 0;
    VARIANT_BOOL b = 0;
    ASSERT_EQ(S_OK, Method(kScalarsOut,
                           {{Ref(VT_I4, &l), Ref(VT_I2, &s), Ref(VT_R8, &d), Ref(VT_R4, &f), Ref(VT_BOOL, &b)}}));
    EXPECT_EQ(42, l);
    EXPECT_EQ(-7, s);
    EXPECT_DOUBLE_EQ(2.5, d);
    EXPECT_FLOAT_EQ(0.25f, f);
    EXPECT_EQ(VARIANT_TRUE, b);

    // A reference of another type is refused before the member runs.
    const int calls = object->calls();
    UINT argErr = 99;
    EXPECT_EQ(DISP_E_TYPEMISMATCH,
              Method(kScalarsOut, {{Ref(VT_I2, &s), Ref(VT_I2, &s), Ref(VT_R8, &d), Ref(VT_R4, &f), Ref(VT_BOOL, &b)}},
                     nullptr, nullptr, &argErr));
    EXPECT_EQ(4u, argErr);
    EXPECT_EQ(DISP_E_TYPEMISMATCH,
              Method(kScalarsOut, {{Long(1), Ref(VT_I2, &s), Ref(VT_R8, &d), Ref(VT_R4, &f), Ref(VT_BOOL, &b)}}));
    EXPECT_EQ(calls, object->calls());
}

TEST_F(Dispatch, OutParametersByVariantReference)
{
    Variant l, s, d, f, b;
    l.SetText(u"replaced");  // cleared before the value is stored
    ASSERT_EQ(S_OK, Method(kScalarsOut, {{Ref(VT_VARIANT, &l), Ref(VT_VARIANT, &s), Ref(VT_VARIANT, &d),
                                          Ref(VT_VARIANT, &f), Ref(VT_VARIANT, &b)}}));
    EXPECT_EQ(VT_I4, l.vt);
    EXPECT_EQ(42, l.lVal);
    EXPECT_EQ(VT_I2, s.vt);
    EXPECT_EQ(-7, s.iVal);
    EXPECT_EQ(VT_R8, d.vt);
    EXPECT_EQ(VT_R4, f.vt);
    EXPECT_EQ(VT_BOOL, b.vt);
    EXPECT_EQ(VARIANT_TRUE, b.boolVal);

    // A VARIANT out parameter takes the value with its own type.
    Variant copy;
    copy.SetLong(1);
    ASSERT_EQ(S_OK, Method(kEchoVariant, {{Real(6.5), Ref(VT_VARIANT, &copy)}}));
    EXPECT_EQ(VT_R8, copy.vt);
    EXPECT_DOUBLE_EQ(6.5, copy.dblVal);
    EXPECT_EQ(VT_R8, object->received().variantType);
}

TEST_F(Dispatch, ArraysInAndOut)
{
    SAFEARRAY* bytes = BytesArray({1, 2, 3, 4});
    Variant count;
    ASSERT_EQ(S_OK, Method(kPutBytes, {{Array(bytes)}}, &count));
    EXPECT_EQ(4, count.lVal);
    EXPECT_EQ((std::vector<unsigned char>{1, 2, 3, 4}), object->received().bytes);
    ASSERT_EQ(S_OK, Method(kPutBytes, {{Ref(VT_ARRAY | VT_UI1, &bytes)}}, &count));
    EXPECT_EQ(4, count.lVal);
    EXPECT_EQ((std::vector<unsigned char>{1, 2, 3, 4}), BytesOf(bytes));  // still the caller's
    SafeArrayDestroy(bytes);

    UINT argErr = 99;
    EXPECT_EQ(DISP_E_TYPEMISMATCH, Method(kPutBytes, {{Long(1)}}, &count, nullptr, &argErr));
    EXPECT_EQ(0u, argErr);
    // An array whose elements are wider than bytes is not a byte array.
    SAFEARRAY* longs = SafeArrayCreateVector(VT_I4, 0, 2);
    VARIANT mislabelled = Array(longs);
    EXPECT_EQ(DISP_E_TYPEMISMATCH, Method(kPutBytes, {{mislabelled}}, &count));
    SafeArrayDestroy(longs);

    SAFEARRAY* out = nullptr;
    ASSERT_EQ(S_OK, Method(kGetBytes, {{Long(3), Ref(VT_ARRAY | VT_UI1, &out)}}));
    ASSERT_NE(nullptr, out);
    EXPECT_EQ((std::vector<unsigned char>{0, 1, 2}), BytesOf(out));
    SafeArrayDestroy(out);

    Variant holder;
    ASSERT_EQ(S_OK, Method(kGetBytes, {{Long(2), Ref(VT_VARIANT, &holder)}}));
    EXPECT_EQ(VT_ARRAY | VT_UI1, holder.vt);
    EXPECT_EQ((std::vector<unsigned char>{0, 1}), BytesOf(holder.parray));
}

TEST_F(Dispatch, FailureWritesNothingBack)
{
    // GetBytes(-1) fills its out array and fails: the array must be freed
    // (the sanitizer sees a leak otherwise) and the caller's variables kept.
    SAFEARRAY* out = nullptr;
    ExcepInfo excep;
    EXPECT_EQ(DISP_E_EXCEPTION, Method(kGetBytes, {{Long(-1), Ref(VT_ARRAY | VT_UI1, &out)}}, nullptr, &excep));
    EXPECT_EQ(E_INVALIDARG, excep.scode);
    EXPECT_EQ(nullptr, out);
    Variant holder;
    holder.SetLong(5);
    EXPECT_EQ(E_INVALIDARG, Method(kGetBytes, {{Long(-1), Ref(VT_VARIANT, &holder)}}));
    EXPECT_EQ(VT_I4, holder.vt);
    EXPECT_EQ(5, holder.lVal);
}

TEST_F(Dispatch, InterfaceArgumentsAreAskedForTheDeclaredInterface)
{
    ComPtr<TestItem> item;
    ASSERT_EQ(S_OK, vekcom::CreateObject(item, 17));
    ComPtr<IDispatch> itemDispatch;
    ASSERT_EQ(S_OK, item->QueryInterface(IID_IDispatch, itemDispatch.PutVoid()));
    Variant value;
    ASSERT_EQ(S_OK, Method(kUseItem, {{Object(VT_DISPATCH, itemDispatch.Get())}}, &value));
    EXPECT_EQ(17, value.lVal);

    // The test object is an ITestItem only on its second interface pointer.
    ComPtr<IUnknown> self;
    ASSERT_EQ(S_OK, object->QueryInterface(IID_IUnknown, self.PutVoid()));
    ComPtr<ITestItem> selfItem;
    ASSERT_EQ(S_OK, object->QueryInterface(IID_ITestItem, selfItem.PutVoid()));
    ASSERT_NE(static_cast<void*>(self.Get()), static_cast<void*>(selfItem.Get()));
    IUnknown* raw = self.Get();
    ASSERT_EQ(S_OK, Method(kUseItem, {{Ref(VT_UNKNOWN, &raw)}}, &value));
    EXPECT_EQ(selfItem.Get(), object->received().item);

    // Null passes as null; an object without the interface does not pass.
    ASSERT_EQ(S_OK, Method(kUseItem, {{Object(VT_DISPATCH, nullptr)}}, &value));
    EXPECT_EQ(-1, value.lVal);
    ComPtr<ICreateErrorInfo> stranger;
    ASSERT_EQ(S_OK, CreateErrorInfo(stranger.Put()));
    const int calls = object->calls();
    UINT argErr = 99;
    EXPECT_EQ(DISP_E_TYPEMISMATCH, Method(kUseItem, {{Object(VT_UNKNOWN, stranger.Get())}}, &value, nullptr, &argErr));
    EXPECT_EQ(0u, argErr);
    EXPECT_EQ(DISP_E_TYPEMISMATCH, Method(kUseItem, {{Long(1)}}, &value));
    EXPECT_EQ(calls, object->calls());

    Variant isItem;
    ASSERT_EQ(S_OK, Method(kUseUnknown, {{Object(VT_UNKNOWN, item.Get())}}, &isItem));
    EXPECT_EQ(VT_BOOL, isItem.vt);
    EXPECT_EQ(VARIANT_TRUE, isItem.boolVal);
}

TEST_F(Dispatch, InterfaceResultsTravelAsDispatchPointers)
{
    Variant made;
    ASSERT_EQ(S_OK, Method(kMakeItem, {{Long(9), Ref(VT_VARIANT, &made)}}));
    ASSERT_EQ(VT_DISPATCH, made.vt);
    ASSERT_NE(nullptr, made.pdispVal);
    ComPtr<ITestItem> item;
    ASSERT_EQ(S_OK, made.pdispVal->QueryInterface(IID_ITestItem, item.PutVoid()));
    LONG v = 0;
    item->get_Value(&v);
    EXPECT_EQ(9, v);

    IUnknown* typed = nullptr;
    ASSERT_EQ(S_OK, Method(kMakeItem, {{Long(4), Ref(VT_UNKNOWN, &typed)}}));
    ASSERT_NE(nullptr, typed);
    typed->Release();

    ASSERT_EQ(S_OK, Call(kItem, DISPATCH_PROPERTYPUTREF, Args{{}, {{DISPID_PROPERTYPUT, made}}}));
    Variant got;
    ASSERT_EQ(S_OK, Call(kItem, DISPATCH_PROPERTYGET, {}, &got));
    EXPECT_EQ(VT_DISPATCH, got.vt);
    EXPECT_EQ(static_cast<IDispatch*>(item.Get()), got.pdispVal);
}

TEST_F(Dispatch, ResultsCarryTheirTypes)
{
    Variant count, name;
    ASSERT_EQ(S_OK, Call(kCount, DISPATCH_PROPERTYGET, {}, &count));
    EXPECT_EQ(VT_I4, count.vt);
    ASSERT_EQ(S_OK, Call(kName, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &name));
    EXPECT_EQ(VT_BSTR, name.vt);
    // Without a result variant the result is dropped (and freed).
    EXPECT_EQ(S_OK, Call(kName, DISPATCH_PROPERTYGET, {}, nullptr));
    // A member without a result leaves an empty result.
    Variant none;
    none.SetLong(3);
    ASSERT_EQ(S_OK, Method(kFail, {{Long(0)}}, &none));
    EXPECT_EQ(VT_EMPTY, none.vt);
}

TEST_F(Dispatch, FailuresBecomeExceptionsWithTheErrorInformation)
{
    const HRESULT code = static_cast<HRESULT>(0x80040304);
    ExcepInfo excep;
    excep.bstrSource = nullptr;
    ASSERT_EQ(DISP_E_EXCEPTION, Method(kFail, {{Long(code)}}, nullptr, &excep));
    EXPECT_EQ(code, excep.scode);
    EXPECT_EQ(0, excep.wCode);
    EXPECT_EQ(u"VekTest.TestCalls", Text(excep.bstrSource));
    EXPECT_EQ(u"Failure -2147220732", Text(excep.bstrDescription));
    EXPECT_EQ(nullptr, excep.bstrHelpFile);
    EXPECT_EQ(0u, excep.dwHelpContext);
    // Taken: nothing is left for the thread.
    IErrorInfo* left = nullptr;
    EXPECT_EQ(S_FALSE, GetErrorInfo(0, &left));
    EXPECT_EQ(nullptr, left);

    // Without an EXCEPINFO the member's own result comes back, and the
    // error information stays for the caller.
    EXPECT_EQ(code, Method(kFail, {{Long(code)}}));
    ASSERT_EQ(S_OK, GetErrorInfo(0, &left));
    ASSERT_NE(nullptr, left);
    Bstr description;
    left->GetDescription(description.Put());
    EXPECT_EQ(u"Failure -2147220732", description.text());
    left->Release();
}

TEST_F(Dispatch, DispInvokeAndTypeInfoInvokeCallThroughTheTypeInfo)
{
    UINT count = 0;
    ASSERT_EQ(S_OK, dispatch->GetTypeInfoCount(&count));
    EXPECT_EQ(1u, count);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(S_OK, dispatch->GetTypeInfo(0, 0, info.Put()));
    VARIANT args[] = {Long(2), Long(1)};  // reverse order: Concat(1, 2)
    DISPPARAMS params{args, nullptr, 2, 0};
    Variant result;
    ITestCalls* self = object.Get();
    ASSERT_EQ(S_OK, DispInvoke(self, info.Get(), kConcat, DISPATCH_METHOD, &params, &result, nullptr, nullptr));
    EXPECT_EQ(u"12", result.text());
    EXPECT_EQ(E_INVALIDARG, DispInvoke(self, nullptr, kConcat, DISPATCH_METHOD, &params, &result, nullptr, nullptr));
    EXPECT_EQ(E_INVALIDARG, info->Invoke(self, kConcat, DISPATCH_METHOD, nullptr, &result, nullptr, nullptr));
    EXPECT_EQ(E_INVALIDARG, info->Invoke(nullptr, kConcat, DISPATCH_METHOD, &params, &result, nullptr, nullptr));
    EXPECT_EQ(DISP_E_UNKNOWNINTERFACE,
              dispatch->Invoke(kConcat, IID_ITestCalls, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr));
}

// ---------------------------------------------------------------- invokers
HRESULT FirstInvoker(void*, unsigned, VARIANTARG*) { return S_OK; }
HRESULT SecondInvoker(void*, unsigned, VARIANTARG*) { return S_FALSE; }

TEST(Invokers, RegistrationsAreCountedPerInterface)
{
    constexpr GUID iid = {0x0BADF00D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    using vekcom::typelib::FindInvoker;
    EXPECT_EQ(nullptr, FindInvoker(iid));
    // Two modules register the same interface; the last to go removes it.
    vekcom::typelib::RegisterInvoker(iid, &FirstInvoker);
    vekcom::typelib::RegisterInvoker(iid, &SecondInvoker);
    vekcom::typelib::RegisterInvoker(iid, &FirstInvoker);
    vekcom::typelib::UnregisterInvoker(iid, &FirstInvoker);
    EXPECT_NE(nullptr, FindInvoker(iid));
    vekcom::typelib::UnregisterInvoker(iid, &SecondInvoker);
    EXPECT_EQ(&FirstInvoker, FindInvoker(iid));
    vekcom::typelib::UnregisterInvoker(iid, &SecondInvoker);  // not registered any more: no effect
    EXPECT_EQ(&FirstInvoker, FindInvoker(iid));
    vekcom::typelib::UnregisterInvoker(iid, &FirstInvoker);
    EXPECT_EQ(nullptr, FindInvoker(iid));
    EXPECT_NE(nullptr, FindInvoker(IID_ITestCalls));  // registered by the generated dispatch source
}

TEST(Invokers, AnInterfaceWithoutInvokerHasNoReachableMembers)
{
    // The test library's interfaces under another IID: no invoker knows them.
    vekcom::typelib::Library lib;
    ASSERT_TRUE(vekcom::typelib::Deserialize(VekTestLib_TypeLibData, VekTestLib_TypeLibSize, lib));
    lib.interfaces[0].iid.Data1 ^= 0xFFFFFFFF;
    ComPtr<ITypeLib> typeLib;
    ASSERT_EQ(S_OK, vekcom::typelib::CreateTypeLib(lib, typeLib.Put()));
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(S_OK, typeLib->GetTypeInfoOfGuid(lib.interfaces[0].iid, info.Put()));
    ComPtr<TestCalls> object;
    ASSERT_EQ(S_OK, vekcom::CreateObject(object));
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    Variant result;
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, info->Invoke(static_cast<ITestCalls*>(object.Get()), kCount, DISPATCH_PROPERTYGET,
                                                  &none, &result, nullptr, nullptr));
    EXPECT_EQ(0, object->calls());
}

// ---------------------------------------------------------------- [in, out]
// A small interface with [in, out] parameters and a hand-written invoker:
// Bump([in, out] long* n, [in, out] BSTR* text) adds one to n and "!" to
// text, and fails when n is 0.
constexpr GUID kInOutIid = {0x0BADF00D, 9, 9, {9, 9, 9, 9, 9, 9, 9, 9}};

HRESULT InvokeInOut(void*, unsigned function, VARIANTARG* args)
{
    if (function != 0 || args[0].vt != (VT_BYREF | VT_I4) || args[1].vt != (VT_BYREF | VT_BSTR)) return E_UNEXPECTED;
    LONG* n = args[0].plVal;
    BSTR* text = args[1].pbstrVal;
    const std::u16string old = Text(*text);
    SysFreeString(*text);  // an [in, out] member owns the old value
    *text = SysAllocString((old + u"!").c_str());
    if (*n == 0) return E_INVALIDARG;
    *n += 1;
    return S_OK;
}

class InOut : public ::testing::Test {
protected:
    void SetUp() override
    {
        vekcom::typelib::Library lib;
        lib.name = "InOutLib";
        vekcom::typelib::Interface itf;
        itf.iid = kInOutIid;
        itf.name = "IInOut";
        itf.parent = "IUnknown";
        vekcom::typelib::Param n = In("n", Type(VT_I4, 1));
        vekcom::typelib::Param text = In("text", Type(VT_BSTR, 1));
        n.flags = text.flags = PARAMFLAG_FIN | PARAMFLAG_FOUT;
        itf.functions.push_back(Member("Bump", 1, INVOKE_FUNC, {n, text}));
        lib.interfaces.push_back(itf);
        ASSERT_EQ(S_OK, vekcom::typelib::CreateTypeLib(lib, typeLib.Put()));
        ASSERT_EQ(S_OK, typeLib->GetTypeInfoOfGuid(kInOutIid, info.Put()));
        vekcom::typelib::RegisterInvoker(kInOutIid, &InvokeInOut);
    }
    void TearDown() override { vekcom::typelib::UnregisterInvoker(kInOutIid, &InvokeInOut); }

    HRESULT Bump(VARIANT n, VARIANT text)
    {
        VARIANT args[] = {text, n};
        DISPPARAMS params{args, nullptr, 2, 0};
        return info->Invoke(&instance, 1, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    }

    int instance = 0;
    ComPtr<ITypeLib> typeLib;
    ComPtr<ITypeInfo> info;
};

TEST_F(InOut, TypedVariablesAreReplaced)
{
    LONG n = 5;
    BSTR text = SysAllocString(u"hi");
    ASSERT_EQ(S_OK, Bump(Ref(VT_I4, &n), Ref(VT_BSTR, &text)));
    EXPECT_EQ(6, n);
    EXPECT_EQ(u"hi!", Text(text));  // the old text was released (the sanitizer checks)
    SysFreeString(text);
}

TEST_F(InOut, VariantVariablesAreCoercedAndReplaced)
{
    Variant n, text;
    n.SetText(u"7");
    text.SetLong(3);
    ASSERT_EQ(S_OK, Bump(Ref(VT_VARIANT, &n), Ref(VT_VARIANT, &text)));
    EXPECT_EQ(VT_I4, n.vt);
    EXPECT_EQ(8, n.lVal);
    EXPECT_EQ(VT_BSTR, text.vt);
    EXPECT_EQ(u"3!", text.text());
}

TEST_F(InOut, FailureKeepsTheCallersValues)
{
    LONG n = 0;
    BSTR text = SysAllocString(u"kept");
    EXPECT_EQ(E_INVALIDARG, Bump(Ref(VT_I4, &n), Ref(VT_BSTR, &text)));
    EXPECT_EQ(0, n);
    EXPECT_EQ(u"kept", Text(text));
    SysFreeString(text);
}

}  // namespace
