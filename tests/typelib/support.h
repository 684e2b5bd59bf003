// Small owners for BSTRs and VARIANTs in the type library tests.
#pragma once

#include "vekcom/oleauto.h"

#include <string>

namespace vektest {

// Owns one BSTR.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const char16_t* text) : value_(SysAllocString(text)) {}
    ~Bstr() { SysFreeString(value_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR* Put()
    {
        SysFreeString(value_);
        value_ = nullptr;
        return &value_;
    }
    BSTR get() const { return value_; }
    std::u16string text() const { return value_ ? std::u16string(value_, SysStringLen(value_)) : std::u16string(); }

private:
    BSTR value_ = nullptr;
};

// Owns one VARIANT; cleared when it ends.
struct Variant : VARIANT {
    Variant() { VariantInit(this); }
    ~Variant() { VariantClear(this); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;

    static void Long(VARIANT* v, LONG value)
    {
        v->vt = VT_I4;
        v->lVal = value;
    }
    Variant& SetLong(LONG value)
    {
        VariantClear(this);
        Long(this, value);
        return *this;
    }
    Variant& SetDouble(double value)
    {
        VariantClear(this);
        vt = VT_R8;
        dblVal = value;
        return *this;
    }
    Variant& SetText(const char16_t* text)
    {
        VariantClear(this);
        vt = VT_BSTR;
        bstrVal = SysAllocString(text);
        return *this;
    }
    Variant& SetBool(bool value)
    {
        VariantClear(this);
        vt = VT_BOOL;
        boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        return *this;
    }
    Variant& SetMissing()
    {
        VariantClear(this);
        vt = VT_ERROR;
        scode = DISP_E_PARAMNOTFOUND;
        return *this;
    }
    std::u16string text() const
    {
        return vt == VT_BSTR && bstrVal ? std::u16string(bstrVal, SysStringLen(bstrVal)) : std::u16string();
    }
};

// Owns the strings of an EXCEPINFO.
struct ExcepInfo : EXCEPINFO {
    ExcepInfo() : EXCEPINFO{} {}
    ~ExcepInfo()
    {
        SysFreeString(bstrSource);
        SysFreeString(bstrDescription);
        SysFreeString(bstrHelpFile);
    }
    ExcepInfo(const ExcepInfo&) = delete;
    ExcepInfo& operator=(const ExcepInfo&) = delete;
};

inline std::u16string Text(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

}  // namespace vektest
