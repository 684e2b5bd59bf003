// Python values to VARIANTs and back, as the dispatch client passes them.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <vekcom/oleauto.h>

namespace vekpy {

// An owned VARIANT, cleared when it goes.
struct Variant {
    VARIANT v;
    Variant() { VariantInit(&v); }
    ~Variant() { VariantClear(&v); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
};

// Fills out (VT_EMPTY on entry) from value: None VT_EMPTY, bool VT_BOOL, int
// VT_I4 or VT_I8 by size, float VT_R8, str a UTF-16 BSTR, any byte buffer a
// SAFEARRAY of VT_UI1 (copied once), a client object VT_DISPATCH. False with
// a Python exception set for a value without a VARIANT form.
bool ToVariant(PyObject* value, VARIANT* out);

// A new reference to the Python value of v (references followed), or null
// with an exception set.
PyObject* FromVariant(const VARIANT* v);

}  // namespace vekpy
