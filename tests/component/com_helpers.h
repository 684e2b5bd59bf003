// Small helpers for the component tests: owned strings, error information
// and dispatch calls by name.
#pragma once

#include "interfaces/bstr.h"

#include <VekRorizIzud3.h>

#include <string>
#include <vector>

namespace vektest {

inline std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

// A new BSTR owned by the returned holder.
inline vek::Bstr Str(std::u16string_view text)
{
    BSTR out = nullptr;
    vek::Bstr::Allocate(text, &out);
    return vek::Bstr(out);
}

// Holds a VARIANT and clears it.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    ~Var() { VariantClear(&v); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
};

// The calling thread's error information, taken (and so cleared).
struct ErrorReport {
    bool present = false;
    std::u16string description;
    std::u16string source;
    GUID guid{};
    std::u16string helpFile;
    DWORD helpContext = 0;
};

inline ErrorReport TakeError()
{
    ErrorReport report;
    vekcom::ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) != S_OK || !info) return report;
    report.present = true;
    BSTR text = nullptr;
    info->GetDescription(&text);
    report.description = Text(text);
    SysFreeString(text);
    text = nullptr;
    info->GetSource(&text);
    report.source = Text(text);
    SysFreeString(text);
    text = nullptr;
    info->GetHelpFile(&text);
    report.helpFile = Text(text);
    SysFreeString(text);
    info->GetGUID(&report.guid);
    info->GetHelpContext(&report.helpContext);
    return report;
}

inline void ClearError() { SetErrorInfo(0, nullptr); }

inline DISPID IdOf(IDispatch* object, const char16_t* name)
{
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return DISPID_UNKNOWN;
    return id;
}

// Invokes name with positional arguments given in natural order.
inline HRESULT Call(IDispatch* object, const char16_t* name, WORD flags, std::vector<VARIANT> args, VARIANT* result,
                    EXCEPINFO* excep = nullptr)
{
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, UINT(reversed.size()), 0};
    if (flags & DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &put;
        params.cNamedArgs = 1;
    }
    return object->Invoke(IdOf(object, name), IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, excep, nullptr);
}

inline VARIANT I4(LONG value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

// A VT_BSTR borrowing text (the caller keeps ownership).
inline VARIANT BorrowedString(BSTR text)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = text;
    return v;
}

}  // namespace vektest
