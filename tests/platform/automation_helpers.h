// Helpers for the BSTR, VARIANT and SAFEARRAY tests: an object that counts
// its references, a VARIANT that clears itself, and a readable rendering of
// a VARIANT's type and value for comparisons.
#pragma once

#include "vekcom/oleauto.h"

#include <charconv>
#include <cstdio>
#include <string>

namespace automation_test {

// An object on the stack that counts references instead of deleting itself.
// It answers IUnknown always and IDispatch only when dispatchable; its value
// property (DISPID_VALUE) returns a copy of `value`.
class CountingObject : public IDispatch {
public:
    explicit CountingObject(bool dispatchable = true) : dispatchable_(dispatchable)
    {
        VariantInit(&value);
        value.vt = VT_I4;
        value.lVal = 42;
    }
    ~CountingObject() { VariantClear(&value); }
    CountingObject(const CountingObject&) = delete;
    CountingObject& operator=(const CountingObject&) = delete;

    ULONG refs = 1;
    int invokes = 0;
    VARIANT value;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown || (dispatchable_ && riid == IID_IDispatch)) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                     UINT*) override
    {
        if (id != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
        ++invokes;
        return result ? VariantCopy(result, &value) : S_OK;
    }

    IUnknown* unknown() { return static_cast<IDispatch*>(this); }

private:
    bool dispatchable_;
};

// A VARIANT owned by the test; copies are deep.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    Var(const Var& other)
    {
        VariantInit(&v);
        VariantCopy(&v, &other.v);
    }
    Var& operator=(const Var&) = delete;
    ~Var() { VariantClear(&v); }
};

// Shortest text that reads back as the same value of its own type.
template <class Real>
std::string RealText(Real value)
{
    char buffer[64];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

inline std::string Utf16Text(const OLECHAR* text, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] >= 0x20 && text[i] < 0x7F) {
            out.push_back(static_cast<char>(text[i]));
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(text[i]));
            out += escape;
        }
    }
    return out;
}

// "I4:42", "BSTR:\"text\"", "R8:0.1" and so on.
inline std::string Describe(const VARIANT& v)
{
    switch (v.vt) {
    case VT_EMPTY: return "EMPTY";
    case VT_NULL: return "NULL";
    case VT_I1: return "I1:" + std::to_string(static_cast<signed char>(v.cVal));
    case VT_UI1: return "UI1:" + std::to_string(v.bVal);
    case VT_I2: return "I2:" + std::to_string(v.iVal);
    case VT_UI2: return "UI2:" + std::to_string(v.uiVal);
    case VT_I4: return "I4:" + std::to_string(v.lVal);
    case VT_UI4: return "UI4:" + std::to_string(v.ulVal);
    case VT_I8: return "I8:" + std::to_string(v.llVal);
    case VT_UI8: return "UI8:" + std::to_string(v.ullVal);
    case VT_INT: return "INT:" + std::to_string(v.intVal);
    case VT_UINT: return "UINT:" + std::to_string(v.uintVal);
    case VT_R4: return "R4:" + RealText(v.fltVal);
    case VT_R8: return "R8:" + RealText(v.dblVal);
    case VT_BOOL: return "BOOL:" + std::to_string(v.boolVal);
    case VT_ERROR: return "ERROR:" + std::to_string(v.scode);
    case VT_CY: return "CY:" + std::to_string(v.cyVal.int64);
    case VT_DATE: return "DATE:" + RealText(v.date);
    case VT_BSTR: return v.bstrVal ? "BSTR:\"" + Utf16Text(v.bstrVal, SysStringLen(v.bstrVal)) + "\"" : "BSTR:null";
    default: return "vt=" + std::to_string(v.vt);
    }
}

// Builders for the value types.
inline Var Make(VARTYPE vt)
{
    Var out;
    out.v.vt = vt;
    return out;
}
inline Var I1(signed char x)
{
    Var o = Make(VT_I1);
    o.v.cVal = static_cast<CHAR>(x);
    return o;
}
inline Var UI1(BYTE x)
{
    Var o = Make(VT_UI1);
    o.v.bVal = x;
    return o;
}
inline Var I2(SHORT x)
{
    Var o = Make(VT_I2);
    o.v.iVal = x;
    return o;
}
inline Var UI2(USHORT x)
{
    Var o = Make(VT_UI2);
    o.v.uiVal = x;
    return o;
}
inline Var I4(LONG x)
{
    Var o = Make(VT_I4);
    o.v.lVal = x;
    return o;
}
inline Var UI4(ULONG x)
{
    Var o = Make(VT_UI4);
    o.v.ulVal = x;
    return o;
}
inline Var I8(LONGLONG x)
{
    Var o = Make(VT_I8);
    o.v.llVal = x;
    return o;
}
inline Var UI8(ULONGLONG x)
{
    Var o = Make(VT_UI8);
    o.v.ullVal = x;
    return o;
}
inline Var Int(INT x)
{
    Var o = Make(VT_INT);
    o.v.intVal = x;
    return o;
}
inline Var Uint(UINT x)
{
    Var o = Make(VT_UINT);
    o.v.uintVal = x;
    return o;
}
inline Var R4(float x)
{
    Var o = Make(VT_R4);
    o.v.fltVal = x;
    return o;
}
inline Var R8(double x)
{
    Var o = Make(VT_R8);
    o.v.dblVal = x;
    return o;
}
inline Var Bool(bool x)
{
    Var o = Make(VT_BOOL);
    o.v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE;
    return o;
}
inline Var Error(SCODE x)
{
    Var o = Make(VT_ERROR);
    o.v.scode = x;
    return o;
}
inline Var Empty() { return Make(VT_EMPTY); }
inline Var Null() { return Make(VT_NULL); }
inline Var Str(std::u16string_view text)
{
    Var o = Make(VT_BSTR);
    o.v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return o;
}

}  // namespace automation_test
