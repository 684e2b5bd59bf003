#include "audiofile/wma_component.h"

#include <vekcom/object.h>
#include <vekcom/oleauto.h>

#include <span>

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

// Invokes the member `name` of object with the arguments in Invoke's order
// (last argument first).
HRESULT CallByName(IUnknown* object, const char16_t* name, WORD flags, std::span<VARIANT> reversedArgs,
                   VARIANT* result)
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
    DISPPARAMS params{reversedArgs.empty() ? nullptr : reversedArgs.data(), nullptr, UINT(reversedArgs.size()), 0};
    EXCEPINFO excep{};
    hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &excep, nullptr);
    return hr == DISP_E_EXCEPTION ? TakeException(excep) : hr;
}

}  // namespace

HRESULT WmaSetFormat(IUnknown* component, IDispatch* format)
{
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_DISPATCH;
    arg.pdispVal = format;  // borrowed: Invoke does not take the reference
    return CallByName(component, u"SetWmaFormat", DISPATCH_METHOD, std::span<VARIANT>(&arg, 1), nullptr);
}

HRESULT WmaOutputFormatString(IUnknown* component, Bstr& text)
{
    text.Reset();
    VARIANT info;
    VariantInit(&info);
    HRESULT hr = CallByName(component, u"GetOutputInfo", DISPATCH_METHOD, {}, &info);
    if (SUCCEEDED(hr) && info.vt != VT_DISPATCH && info.vt != VT_UNKNOWN) hr = E_NOINTERFACE;
    if (SUCCEEDED(hr)) {
        VARIANT formatString;
        VariantInit(&formatString);
        hr = CallByName(info.punkVal, u"FormatString", DISPATCH_PROPERTYGET, {}, &formatString);
        if (SUCCEEDED(hr) && formatString.vt == VT_BSTR) {
            text.Reset(formatString.bstrVal);
            VariantInit(&formatString);
        }
        VariantClear(&formatString);
    }
    VariantClear(&info);
    return hr;
}

HRESULT WmaSetParam(IUnknown* component, BSTR name, const VARIANT& value)
{
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    HRESULT hr = VariantCopy(&args[0], &value);
    if (FAILED(hr)) return hr;
    args[1].vt = VT_BSTR;
    args[1].bstrVal = name;  // borrowed
    hr = CallByName(component, u"SetParam", DISPATCH_METHOD, args, nullptr);
    VariantClear(&args[0]);
    return hr;
}

}  // namespace vek
