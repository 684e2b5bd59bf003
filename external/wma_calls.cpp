#include "external/wma_calls.h"

#include "external/late_bound.h"

#include <vekcom/object.h>
#include <vekcom/oleauto.h>

#include <span>

namespace vek {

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
