#include "external/wma_tag_calls.h"

#include "external/late_bound.h"

#include <vekcom/oleauto.h>

#include <span>

namespace vek {

namespace {

VARIANT LongArg(int32_t value)
{
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = value;
    return arg;
}

// Borrowed: Invoke does not take ownership.
VARIANT TextArg(BSTR text)
{
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = text;
    return arg;
}

HRESULT Method(IUnknown* component, const char16_t* name, std::span<VARIANT> reversedArgs = {})
{
    return CallByName(component, name, DISPATCH_METHOD, reversedArgs, nullptr);
}

HRESULT Put(IUnknown* component, const char16_t* name, VARIANT value) { return PutByName(component, name, value); }

// A long result, whether the member is a property or a method.
HRESULT GetLong(IUnknown* component, const char16_t* name, WORD flags, int32_t* value)
{
    *value = 0;
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = flags == DISPATCH_METHOD ? CallWithOut(component, name, {}, VT_I4, &result)
                                          : CallByName(component, name, flags, {}, &result);
    VARIANT changed;
    VariantInit(&changed);
    if (SUCCEEDED(hr) && SUCCEEDED(VariantChangeType(&changed, &result, 0, VT_I4)) && changed.vt == VT_I4)
        *value = changed.lVal;
    VariantClear(&result);
    VariantClear(&changed);
    return hr;
}

HRESULT TakeText(HRESULT hr, VARIANT& result, Bstr& text)
{
    if (SUCCEEDED(hr) && result.vt == VT_BSTR) {
        text.Reset(result.bstrVal);
        VariantInit(&result);
    }
    VariantClear(&result);
    return hr;
}

}  // namespace

HRESULT WmaTagsLoadFile(IUnknown* component, BSTR path)
{
    VARIANT arg = TextArg(path);
    return Method(component, u"LoadFile", std::span<VARIANT>(&arg, 1));
}

HRESULT WmaTagsSaveFile(IUnknown* component, BSTR path)
{
    VARIANT arg = TextArg(path);
    return Method(component, u"SaveFile", std::span<VARIANT>(&arg, 1));
}

HRESULT WmaTagsDescription(IUnknown* component, WmaInfo& info)
{
    VARIANT result;
    const HRESULT hr = CallWithOut(component, u"GetDescription", {}, VT_DISPATCH, &result);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    return info.Take(result);
}

HRESULT WmaTagsGetText(IUnknown* component, const char16_t* field, Bstr& text)
{
    text.Reset();
    VARIANT result;
    VariantInit(&result);
    return TakeText(CallByName(component, field, DISPATCH_PROPERTYGET, {}, &result), result, text);
}

HRESULT WmaTagsPutText(IUnknown* component, const char16_t* field, BSTR text)
{
    return Put(component, field, TextArg(text));
}

HRESULT WmaTagsGetLong(IUnknown* component, const char16_t* field, int32_t* value)
{
    return GetLong(component, field, DISPATCH_PROPERTYGET, value);
}

HRESULT WmaTagsPutLong(IUnknown* component, const char16_t* field, int32_t value)
{
    return Put(component, field, LongArg(value));
}

HRESULT WmaTagsAddMarkerAt(IUnknown* component, BSTR label, int32_t milliseconds)
{
    VARIANT args[2] = {LongArg(milliseconds), TextArg(label)};
    return Method(component, u"AddMarkerAt", args);
}

HRESULT WmaTagsRemoveCurrentMarker(IUnknown* component) { return Method(component, u"RemoveCurrentMarker"); }

HRESULT WmaTagsMarkerCount(IUnknown* component, int32_t* count)
{
    return GetLong(component, u"GetMarkerCount", DISPATCH_METHOD, count);
}

HRESULT WmaTagsSelectMarker(IUnknown* component, int32_t number)
{
    VARIANT arg = LongArg(number);
    return Method(component, u"SelectMarkerNumber", std::span<VARIANT>(&arg, 1));
}

HRESULT WmaTagsMarkerLabel(IUnknown* component, Bstr& label)
{
    label.Reset();
    VARIANT result;
    return TakeText(CallWithOut(component, u"GetMarkerLabel", {}, VT_BSTR, &result), result, label);
}

HRESULT WmaTagsMarkerTime(IUnknown* component, int32_t* milliseconds)
{
    return GetLong(component, u"GetMarkerTime", DISPATCH_METHOD, milliseconds);
}

HRESULT WmaTagsSetRangeMode(IUnknown* component, int32_t mode)
{
    VARIANT arg = LongArg(mode);
    return Method(component, u"SetRangeMode", std::span<VARIANT>(&arg, 1));
}

}  // namespace vek
