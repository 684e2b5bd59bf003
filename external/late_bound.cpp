#include "external/late_bound.h"

#include <vekcom/object.h>
#include <vekcom/oleauto.h>

#include <algorithm>
#include <vector>

namespace vek {

namespace {

// The failure an exception of Invoke stands for, with its error information
// installed for the calling thread; the EXCEPINFO strings are released.
HRESULT TakeException(EXCEPINFO& excep)
{
    if (excep.pfnDeferredFillIn) excep.pfnDeferredFillIn(&excep);
    const HRESULT hr = FAILED(excep.scode) ? excep.scode : DISP_E_EXCEPTION;
    vekcom::ComPtr<ICreateErrorInfo> create;
    if (SUCCEEDED(CreateErrorInfo(create.Put())) && create) {
        create->SetGUID(GUID_NULL);
        create->SetSource(excep.bstrSource);
        create->SetDescription(excep.bstrDescription);
        create->SetHelpFile(excep.bstrHelpFile);
        create->SetHelpContext(excep.dwHelpContext);
        vekcom::ComPtr<IErrorInfo> info;
        if (SUCCEEDED(create.As(info))) SetErrorInfo(0, info.Get());
    }
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    excep.bstrSource = excep.bstrDescription = excep.bstrHelpFile = nullptr;
    return hr;
}

}  // namespace

namespace {

HRESULT InvokeByName(IUnknown* object, const char16_t* name, WORD flags, DISPPARAMS& params, VARIANT* result)
{
    if (!object) return E_POINTER;
    vekcom::ComPtr<IDispatch> dispatch;
    HRESULT hr = object->QueryInterface(IID_IDispatch, dispatch.PutVoid());
    if (FAILED(hr)) return hr;
    if (!dispatch) return E_NOINTERFACE;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    EXCEPINFO excep{};
    hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &excep, nullptr);
    return hr == DISP_E_EXCEPTION ? TakeException(excep) : hr;
}

}  // namespace

HRESULT CallByName(IUnknown* object, const char16_t* name, WORD flags, std::span<VARIANT> reversedArgs, VARIANT* result)
{
    DISPPARAMS params{reversedArgs.empty() ? nullptr : reversedArgs.data(), nullptr, UINT(reversedArgs.size()), 0};
    return InvokeByName(object, name, flags, params, result);
}

HRESULT PutByName(IUnknown* object, const char16_t* name, const VARIANT& value)
{
    VARIANT arg = value;  // borrowed for the call
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&arg, &named, 1, 1};
    return InvokeByName(object, name, DISPATCH_PROPERTYPUT, params, nullptr);
}

namespace {

// A reference argument of type outType pointing into value.
VARIANT ReferenceTo(VARIANT& value, VARTYPE outType)
{
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VARTYPE(outType | VT_BYREF);
    switch (outType) {
    case VT_VARIANT: ref.pvarVal = &value; break;
    case VT_DISPATCH: ref.ppdispVal = &value.pdispVal; break;
    case VT_BSTR: ref.pbstrVal = &value.bstrVal; break;
    case VT_I4: ref.plVal = &value.lVal; break;
    default: ref.pparray = &value.parray; break;
    }
    return ref;
}

}  // namespace

HRESULT CallWithOut(IUnknown* object, const char16_t* name, std::span<VARIANT> reversedArgs, VARTYPE outType,
                    VARIANT* out)
{
    VariantInit(out);
    HRESULT hr = CallByName(object, name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, reversedArgs, out);
    if (hr != DISP_E_BADPARAMCOUNT && hr != DISP_E_PARAMNOTOPTIONAL) return hr;
    VariantClear(out);
    // The member takes its [out] value as a reference: it comes last, so
    // first in Invoke's order.
    VARIANT value{};
    VariantInit(&value);
    std::vector<VARIANT> args(reversedArgs.size() + 1);
    args[0] = ReferenceTo(value, outType);
    std::copy(reversedArgs.begin(), reversedArgs.end(), args.begin() + 1);
    hr = CallByName(object, name, DISPATCH_METHOD, args, nullptr);
    if (outType == VT_VARIANT) {
        *out = value;
    } else {
        value.vt = outType;
        *out = value;
    }
    return hr;
}

}  // namespace vek
