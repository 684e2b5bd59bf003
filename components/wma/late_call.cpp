/*
 * Calls members of an automation object by name: InvokeByName asks the object for the name's
 * DISPID, then invokes it and turns a raised exception into a plain HRESULT. GetByName and
 * GetObjectByName both go through it, and GetLongByName adds a conversion on top of GetByName.
 */
#include "late_call.h"

#include <vekcom/oleauto.h>

namespace vekwma {

namespace {

HRESULT InvokeByName(IDispatch* object, const char16_t* name, WORD flags, DISPPARAMS& params, VARIANT* result)
{
    if (!object) return E_POINTER;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    EXCEPINFO excep{};
    hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &excep, nullptr);
    if (hr == DISP_E_EXCEPTION) {
        if (excep.pfnDeferredFillIn) excep.pfnDeferredFillIn(&excep);
        // An exception must reach the caller as a failure, so an scode that is not a failure code
        // becomes E_FAIL.
        hr = FAILED(excep.scode) ? excep.scode : E_FAIL;
    }
    // These strings belong to the caller of Invoke. The structure starts zeroed and SysFreeString
    // accepts null, so freeing them is right whether or not they were filled.
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    return hr;
}

}  // namespace

HRESULT GetByName(IDispatch* object, const char16_t* name, WORD flags, VARIANT* result)
{
    // Initialised before anything can fail, because GetLongByName clears the result even after a
    // failed call.
    VariantInit(result);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return InvokeByName(object, name, flags, none, result);
}

HRESULT GetObjectByName(IDispatch* object, const char16_t* name, IDispatch** out)
{
    *out = nullptr;
    VARIANT result;
    HRESULT hr = GetByName(object, name, DISPATCH_METHOD, &result);
    if (SUCCEEDED(hr)) {
        if (result.vt == VT_DISPATCH && result.pdispVal) {
            *out = result.pdispVal;
            (*out)->AddRef();
        }
        VariantClear(&result);
        return *out ? S_OK : E_NOINTERFACE;
    }
    // Only a complaint about missing arguments leads to the second attempt, with an [out]
    // argument; another failure is final.
    if (hr != DISP_E_PARAMNOTOPTIONAL && hr != DISP_E_BADPARAMCOUNT) return hr;
    // The object comes through a reference argument.
    VARIANT reference;
    VariantInit(&reference);
    reference.vt = VT_DISPATCH | VT_BYREF;
    reference.ppdispVal = out;
    DISPPARAMS params{&reference, nullptr, 1, 0};
    hr = InvokeByName(object, name, DISPATCH_METHOD, params, nullptr);
    if (FAILED(hr) && *out) {
        (*out)->Release();
        *out = nullptr;
    }
    return SUCCEEDED(hr) && !*out ? E_NOINTERFACE : hr;
}

HRESULT GetLongByName(IDispatch* object, const char16_t* name, int32_t* value)
{
    VARIANT result;
    HRESULT hr = GetByName(object, name, DISPATCH_PROPERTYGET, &result);
    if (SUCCEEDED(hr)) hr = VariantChangeType(&result, &result, 0, VT_I4);
    if (SUCCEEDED(hr)) *value = result.lVal;
    VariantClear(&result);
    return hr;
}

}  // namespace vekwma
