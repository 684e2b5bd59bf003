// Getters and putters of plain stored properties.
#pragma once

#include <vekcom/oaidl.h>

namespace vekfmt {

inline HRESULT GetLong(LONG value, LONG* out)
{
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
}

inline HRESULT GetBool(bool value, VARIANT_BOOL* out)
{
    if (!out) return E_POINTER;
    *out = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Any non-zero VARIANT_BOOL is true.
inline bool IsTrue(VARIANT_BOOL value) { return value != VARIANT_FALSE; }

}  // namespace vekfmt

// A long property stored in field of the class's values_.
#define VEKFMT_LONG_PROPERTY(Class, Name, field)                                                                       \
    HRESULT Class::get_##Name(LONG* pVal) { return vekfmt::GetLong(values_.field, pVal); }                             \
    HRESULT Class::put_##Name(LONG newVal)                                                                             \
    {                                                                                                                  \
        values_.field = newVal;                                                                                        \
        return S_OK;                                                                                                   \
    }

// A VARIANT_BOOL property stored as a bool in field of the class's values_.
#define VEKFMT_BOOL_PROPERTY(Class, Name, field)                                                                       \
    HRESULT Class::get_##Name(VARIANT_BOOL* pVal) { return vekfmt::GetBool(values_.field, pVal); }                     \
    HRESULT Class::put_##Name(VARIANT_BOOL newVal)                                                                     \
    {                                                                                                                  \
        values_.field = vekfmt::IsTrue(newVal);                                                                        \
        return S_OK;                                                                                                   \
    }
