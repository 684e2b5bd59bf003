// What the BSTR, VARIANT and SAFEARRAY functions share: which type tags are
// legal where, how large a stored value of each type is, and the BSTR copy
// that keeps the exact byte length.
#pragma once

#include "vekcom/oleauto.h"

namespace vekcom::automation {

// Types a VARIANT may hold by value (no flag bits).
inline bool IsValueType(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT: return true;
    default: return false;
    }
}

// Types that may be referenced (VT_BYREF) or stored in an array: the value
// types that carry data, plus VARIANT itself. Records are not supported:
// there is no IRecordInfo to copy or free them with.
inline bool IsElementType(VARTYPE vt)
{
    return vt == VT_VARIANT || (vt != VT_EMPTY && vt != VT_NULL && IsValueType(vt));
}

// A type tag a VARIANT may carry: a value type, or an element type behind
// VT_ARRAY and/or VT_BYREF. VT_VECTOR and VT_RESERVED never occur in one.
inline bool IsVariantType(VARTYPE vt)
{
    const VARTYPE flags = vt & ~VT_TYPEMASK;
    const VARTYPE base = vt & VT_TYPEMASK;
    if (flags & ~(VT_ARRAY | VT_BYREF)) return false;
    return flags ? IsElementType(base) : IsValueType(base);
}

// Bytes one element (or one referenced value) of an element type occupies;
// 0 for anything else.
inline ULONG ElementSize(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE: return 8;
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN: return sizeof(void*);
    case VT_DECIMAL: return sizeof(DECIMAL);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
    }
}

// Copies a BSTR with its exact byte length (odd lengths and embedded NULs
// survive). A null source gives a null copy and S_OK; E_OUTOFMEMORY when
// the copy cannot be allocated.
HRESULT CopyBstr(BSTR source, BSTR* copy);

}  // namespace vekcom::automation
