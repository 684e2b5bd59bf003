// Small helpers for the component tests: owned strings and borrowed
// VARIANTs; error information and dispatch calls by name come from the
// shared test support.
#pragma once

#include "interfaces/bstr.h"
#include "support/com_test_support.h"

#include <VekRorizIzud3.h>

#include <string>
#include <vector>

namespace vektest {

// A new BSTR owned by the returned holder.
inline vek::Bstr Str(std::u16string_view text)
{
    BSTR out = nullptr;
    vek::Bstr::Allocate(text, &out);
    return vek::Bstr(out);
}

// A VT_BSTR borrowing text (the caller keeps ownership).
inline VARIANT BorrowedString(BSTR text)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = text;
    return v;
}

}  // namespace vektest
