#include "output_info.h"

#include "converter_errors.h"

namespace vekconv {

HRESULT ConverterOutputInfo::Put(LONG* out, int32_t value)
{
    if (!out) return FailInfo(E_POINTER, "The out argument is null.");
    *out = value;
    return S_OK;
}

HRESULT ConverterOutputInfo::PutI8(VARIANT* out, int64_t value)
{
    if (!out) return FailInfo(E_POINTER, "The out argument is null.");
    VariantInit(out);
    out->vt = VT_I8;
    out->llVal = value;
    return S_OK;
}

HRESULT ConverterOutputInfo::get_FormatString(BSTR* pVal)
{
    if (!pVal) return FailInfo(E_POINTER, "The out argument is null.");
    *pVal = nullptr;
    // The description is ASCII.
    const std::u16string text(facts_.description.begin(), facts_.description.end());
    *pVal = SysAllocStringLen(text.c_str(), UINT(text.size()));
    return *pVal ? S_OK : FailInfo(E_OUTOFMEMORY, "Out of memory.");
}

HRESULT ConverterOutputInfo::get_CompressRate(DOUBLE* pVal)
{
    if (!pVal) return FailInfo(E_POINTER, "The out argument is null.");
    *pVal = facts_.compressRate;
    return S_OK;
}

}  // namespace vekconv
