#include "external/wma_calls.h"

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

// A borrowed string argument: Invoke does not take ownership.
VARIANT TextArg(BSTR text)
{
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = text;
    return arg;
}

HRESULT CallWithArg(IUnknown* component, const char16_t* name, VARIANT arg)
{
    return CallByName(component, name, DISPATCH_METHOD, std::span<VARIANT>(&arg, 1), nullptr);
}

}  // namespace

HRESULT WmaSetFormat(IUnknown* component, IDispatch* format)
{
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_DISPATCH;
    arg.pdispVal = format;  // borrowed: Invoke does not take the reference
    return CallWithArg(component, u"SetWmaFormat", arg);
}

HRESULT WmaOutputFormatString(IUnknown* component, Bstr& text)
{
    text.Reset();
    WmaInfo info;
    HRESULT hr = info.FromFileComponent(component);
    if (FAILED(hr)) return hr;
    return info.Text(u"FormatString", text);
}

HRESULT WmaSetParam(IUnknown* component, BSTR name, const VARIANT& value)
{
    VARIANT args[2];
    VariantInit(&args[0]);
    HRESULT hr = VariantCopy(&args[0], &value);
    if (FAILED(hr)) return hr;
    args[1] = TextArg(name);
    hr = CallByName(component, u"SetParam", DISPATCH_METHOD, args, nullptr);
    VariantClear(&args[0]);
    return hr;
}

HRESULT WmaSetRangeMode(IUnknown* component, int32_t mode)
{
    return CallWithArg(component, u"SetRangeMode", LongArg(mode));
}

HRESULT WmaOpenForReading(IUnknown* component, BSTR path)
{
    return CallWithArg(component, u"OpenForReading", TextArg(path));
}

HRESULT WmaCreateForWriting(IUnknown* component, BSTR path)
{
    return CallWithArg(component, u"CreateForWriting", TextArg(path));
}

HRESULT WmaCloseStream(IUnknown* component)
{
    return CallByName(component, u"CloseStream", DISPATCH_METHOD, {}, nullptr);
}

HRESULT WmaWriteBlock(IUnknown* component, SAFEARRAY* array)
{
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_ARRAY | VT_UI1;
    arg.parray = array;
    return CallWithArg(component, u"WriteBlock", arg);
}

HRESULT WmaReadBlock(IUnknown* component, int32_t size, SAFEARRAY** array)
{
    *array = nullptr;
    VARIANT arg = LongArg(size);
    VARIANT out;
    const HRESULT hr = CallWithOut(component, u"ReadBlock", std::span<VARIANT>(&arg, 1), VT_ARRAY | VT_UI1, &out);
    if (out.vt == (VT_ARRAY | VT_UI1)) {
        *array = out.parray;  // taken over
        VariantInit(&out);
    }
    VariantClear(&out);
    return hr;
}

HRESULT WmaSeekStream(IUnknown* component, const VARIANT& position, int32_t origin, VARIANT* current)
{
    VARIANT args[2];
    VariantInit(&args[1]);
    HRESULT hr = VariantCopy(&args[1], &position);
    if (FAILED(hr)) return hr;
    args[0] = LongArg(origin);
    hr = CallWithOut(component, u"SeekStream", args, VT_VARIANT, current);
    VariantClear(&args[1]);
    return hr;
}

// ---------------------------------------------------------------- WmaInfo

HRESULT WmaInfo::FromFileComponent(IUnknown* component)
{
    VARIANT result;
    const HRESULT hr = CallWithOut(component, u"GetOutputInfo", {}, VT_DISPATCH, &result);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    return Take(result);
}

HRESULT WmaInfo::Take(VARIANT& result)
{
    info_ = nullptr;
    if ((result.vt == VT_DISPATCH || result.vt == VT_UNKNOWN) && result.punkVal)
        info_.Attach(result.punkVal);
    else
        VariantClear(&result);
    VariantInit(&result);
    return info_ ? S_OK : E_NOINTERFACE;
}

HRESULT WmaInfo::Get(const char16_t* name, VARIANT* value) const
{
    VariantInit(value);
    return CallByName(info_.Get(), name, DISPATCH_PROPERTYGET, {}, value);
}

int32_t WmaInfo::Long(const char16_t* name) const { return int32_t(Changed(name, VT_I4)); }

double WmaInfo::Double(const char16_t* name) const
{
    VARIANT value, changed;
    VariantInit(&changed);
    double result = 0;
    if (SUCCEEDED(Get(name, &value)) && SUCCEEDED(VariantChangeType(&changed, &value, 0, VT_R8)) && changed.vt == VT_R8)
        result = changed.dblVal;
    VariantClear(&value);
    VariantClear(&changed);
    return result;
}

int64_t WmaInfo::Changed(const char16_t* name, VARTYPE type) const
{
    VARIANT value, changed;
    VariantInit(&changed);
    int64_t result = 0;
    if (SUCCEEDED(Get(name, &value)) && SUCCEEDED(VariantChangeType(&changed, &value, 0, type))) {
        if (changed.vt == VT_I8) result = changed.llVal;
        if (changed.vt == VT_I4) result = changed.lVal;
    }
    VariantClear(&value);
    VariantClear(&changed);
    return result;
}

int64_t WmaInfo::Quantity(const char16_t* name) const
{
    VARIANT value;
    int64_t result = 0;
    if (SUCCEEDED(Get(name, &value))) {
        if (value.vt == VT_I8)
            result = value.llVal;
        else if (value.vt == VT_I4)
            result = value.lVal;
        else {
            VariantClear(&value);
            return Changed(name, VT_I4);
        }
    }
    VariantClear(&value);
    return result;
}

HRESULT WmaInfo::Text(const char16_t* name, Bstr& text) const
{
    text.Reset();
    VARIANT value;
    HRESULT hr = Get(name, &value);
    if (SUCCEEDED(hr) && value.vt == VT_BSTR) {
        text.Reset(value.bstrVal);
        VariantInit(&value);
    }
    VariantClear(&value);
    return hr;
}

}  // namespace vek
