#include "late_call.h"

#include <vekcom/oleauto.h>

namespace vekwma {

HRESULT GetByName(IDispatch* object, const char16_t* name, WORD flags, VARIANT* result)
{
    VariantInit(result);
    if (!object) return E_POINTER;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXCEPINFO excep{};
    hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &none, result, &excep, nullptr);
    if (hr == DISP_E_EXCEPTION) {
        if (excep.pfnDeferredFillIn) excep.pfnDeferredFillIn(&excep);
        hr = FAILED(excep.scode) ? excep.scode : E_FAIL;
    }
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    return hr;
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
