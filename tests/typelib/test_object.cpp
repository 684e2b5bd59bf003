#include "typelib/test_object.h"

#include "TestLib_dispatch.h"

#include <cstdio>

// The test program is the module that implements the test library.
VEKCOM_DEFINE_MODULE(VekTestLib_TypeLibData, VekTestLib_TypeLibSize)

namespace vektest {

namespace {

std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::u16string TextOf(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

HRESULT NewString(const std::u16string& s, BSTR* out)
{
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT TestItem::get_Value(LONG* pVal)
{
    if (!pVal) return E_POINTER;
    *pVal = value_;
    return S_OK;
}

HRESULT TestItem::put_Value(LONG newVal)
{
    value_ = newVal;
    return S_OK;
}

TestCalls::~TestCalls() = default;

HRESULT TestCalls::Scalars(LONG L, SHORT S, DOUBLE D, FLOAT F, VARIANT_BOOL B, DOUBLE* Sum)
{
    ++calls_;
    received_.longValue = L;
    received_.shortValue = S;
    received_.doubleValue = D;
    received_.floatValue = F;
    received_.boolValue = B;
    if (!Sum) return E_POINTER;
    *Sum = L + S + D + F + (B ? 1 : 0);
    return S_OK;
}

HRESULT TestCalls::ScalarsOut(LONG* L, SHORT* S, DOUBLE* D, FLOAT* F, VARIANT_BOOL* B)
{
    ++calls_;
    if (!L || !S || !D || !F || !B) return E_POINTER;
    *L = 42;
    *S = -7;
    *D = 2.5;
    *F = 0.25f;
    *B = VARIANT_TRUE;
    return S_OK;
}

HRESULT TestCalls::Concat(BSTR A, BSTR B, BSTR* Result)
{
    ++calls_;
    return NewString(TextOf(A) + TextOf(B), Result);
}

HRESULT TestCalls::EchoVariant(VARIANT Value, VARIANT* Copy)
{
    ++calls_;
    received_.variantType = Value.vt;
    if (!Copy) return E_POINTER;
    return VariantCopy(Copy, &Value);
}

HRESULT TestCalls::Defaults(LONG Count, LONG Offset, FLOAT Scale, BSTR Label, BSTR* Summary)
{
    ++calls_;
    char scale[32];
    std::snprintf(scale, sizeof scale, "%g", static_cast<double>(Scale));
    return NewString(Ascii(std::to_string(Count) + "|" + std::to_string(Offset) + "|" + scale + "|") + TextOf(Label),
                     Summary);
}

HRESULT TestCalls::OptionalVariant(VARIANT Extra, LONG* ExtraType)
{
    ++calls_;
    received_.variantType = Extra.vt;
    received_.variantError = Extra.vt == VT_ERROR ? Extra.scode : 0;
    if (!ExtraType) return E_POINTER;
    *ExtraType = Extra.vt;
    return S_OK;
}

HRESULT TestCalls::PutBytes(SAFEARRAY* Data, LONG* Count)
{
    ++calls_;
    if (!Count) return E_POINTER;
    received_.bytes.clear();
    *Count = -1;
    if (!Data) return S_OK;
    LONG low = 0, high = -1;
    SafeArrayGetLBound(Data, 1, &low);
    SafeArrayGetUBound(Data, 1, &high);
    void* raw = nullptr;
    if (FAILED(SafeArrayAccessData(Data, &raw))) return E_FAIL;
    const auto* bytes = static_cast<const unsigned char*>(raw);
    received_.bytes.assign(bytes, bytes + (high - low + 1));
    SafeArrayUnaccessData(Data);
    *Count = high - low + 1;
    return S_OK;
}

// A negative count fails after filling the out array, as a careless member
// might: the dispatcher must free it and hand nothing back.
HRESULT TestCalls::GetBytes(LONG Count, SAFEARRAY** Data)
{
    ++calls_;
    if (!Data) return E_POINTER;
    *Data = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(Count < 0 ? 3 : Count));
    if (!*Data) return E_OUTOFMEMORY;
    if (Count < 0) return E_INVALIDARG;
    void* raw = nullptr;
    if (FAILED(SafeArrayAccessData(*Data, &raw))) return E_FAIL;
    for (LONG i = 0; i < Count; ++i)
        static_cast<unsigned char*>(raw)[i] = static_cast<unsigned char>(i);
    SafeArrayUnaccessData(*Data);
    return S_OK;
}

HRESULT TestCalls::UseItem(ITestItem* Item, LONG* Value)
{
    ++calls_;
    received_.item = Item;
    if (!Value) return E_POINTER;
    *Value = -1;
    return Item ? Item->get_Value(Value) : S_OK;
}

HRESULT TestCalls::MakeItem(LONG Value, ITestItem** Item)
{
    ++calls_;
    if (!Item) return E_POINTER;
    *Item = nullptr;
    vekcom::ComPtr<TestItem> item;
    HRESULT hr = vekcom::CreateObject(item, Value);
    if (FAILED(hr)) return hr;
    *Item = item.Detach();
    return S_OK;
}

HRESULT TestCalls::UseUnknown(IUnknown* Object, VARIANT_BOOL* IsItem)
{
    ++calls_;
    if (!IsItem) return E_POINTER;
    *IsItem = VARIANT_FALSE;
    if (!Object) return S_OK;
    vekcom::ComPtr<ITestItem> item;
    if (SUCCEEDED(Object->QueryInterface(IID_ITestItem, item.PutVoid()))) *IsItem = VARIANT_TRUE;
    return S_OK;
}

HRESULT TestCalls::get_Name(BSTR* pVal)
{
    ++calls_;
    return NewString(name_, pVal);
}

HRESULT TestCalls::put_Name(BSTR newVal)
{
    ++calls_;
    name_ = TextOf(newVal);
    return S_OK;
}

HRESULT TestCalls::get_Enabled(VARIANT_BOOL* pVal)
{
    ++calls_;
    if (!pVal) return E_POINTER;
    *pVal = enabled_;
    return S_OK;
}

HRESULT TestCalls::put_Enabled(VARIANT_BOOL newVal)
{
    ++calls_;
    enabled_ = newVal;
    return S_OK;
}

HRESULT TestCalls::get_Item(ITestItem** pVal)
{
    ++calls_;
    return item_.CopyTo(pVal);
}

HRESULT TestCalls::putref_Item(ITestItem* newVal)
{
    ++calls_;
    item_ = vekcom::ComPtr<ITestItem>(newVal);
    return S_OK;
}

HRESULT TestCalls::get_Count(LONG* pVal)
{
    if (!pVal) return E_POINTER;
    *pVal = calls_;
    return S_OK;
}

HRESULT TestCalls::Fail(LONG Code)
{
    ++calls_;
    if (Code >= 0) return Code;
    const std::u16string description = Ascii("Failure " + std::to_string(Code));
    return vekcom::RaiseError(Code, description.c_str(), u"VekTest.TestCalls", IID_ITestCalls);
}

HRESULT TestCalls::get_Value(LONG* pVal) { return get_Count(pVal); }

HRESULT TestCalls::put_Value(LONG) { return E_NOTIMPL; }

}  // namespace vektest
