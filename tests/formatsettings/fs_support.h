// Helpers of the format-settings tests: owned strings and arrays, property
// calls by name, and a fixture with the module registered in a registry of
// the test's own; the helpers the component tests use as well come from the
// shared test support.
#pragma once

#include "support/com_test_support.h"
#include "support/files.h"
#include "support/scratch.h"

#include <VekRorizIzud3.h>
#include <vekcom/object.h>
#include <vekcom/registry.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fstest {

namespace fs = std::filesystem;

using vektest::Call;
using vektest::ClearError;
using vektest::Env;
using vektest::ErrorReport;
using vektest::I4;
using vektest::IdOf;
using vektest::RunProgram;
using vektest::TakeError;
using vektest::Text;
using vektest::Var;
using vektest::Wide;

// Owns one BSTR.
struct Str {
    BSTR b = nullptr;
    Str() = default;
    explicit Str(std::u16string_view text) : b(SysAllocStringLen(text.data(), UINT(text.size()))) {}
    ~Str() { SysFreeString(b); }
    Str(const Str&) = delete;
    Str& operator=(const Str&) = delete;
    BSTR* Put()
    {
        SysFreeString(b);
        b = nullptr;
        return &b;
    }
    std::u16string Value() const { return Text(b); }
};

// Owns one SAFEARRAY.
struct Array {
    SAFEARRAY* a = nullptr;
    Array() = default;
    ~Array() { SafeArrayDestroy(a); }
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
    SAFEARRAY** Put()
    {
        SafeArrayDestroy(a);
        a = nullptr;
        return &a;
    }
};

// A byte vector with lower bound lbound holding bytes.
inline SAFEARRAY* MakeBytes(const std::vector<uint8_t>& bytes, LONG lbound = 0)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, lbound, ULONG(bytes.size()));
    if (!array) return nullptr;
    void* data = nullptr;
    if (!bytes.empty() && SUCCEEDED(SafeArrayAccessData(array, &data))) {
        std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(data));
        SafeArrayUnaccessData(array);
    }
    return array;
}

// The elements of a one-dimensional byte array.
inline std::vector<uint8_t> BytesOf(SAFEARRAY* array)
{
    std::vector<uint8_t> out;
    if (!array) return out;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return out;
    const auto* p = static_cast<const uint8_t*>(data);
    out.assign(p, p + array->rgsabound[0].cElements);
    SafeArrayUnaccessData(array);
    return out;
}

inline HRESULT Get(IDispatch* object, const char16_t* name, VARIANT* result)
{
    return Call(object, name, DISPATCH_PROPERTYGET, {}, result);
}

inline HRESULT Put(IDispatch* object, const char16_t* name, VARIANT value, EXCEPINFO* excep = nullptr)
{
    return Call(object, name, DISPATCH_PROPERTYPUT, {value}, nullptr, excep);
}

inline VARIANT Bool(bool value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

// A VARIANT borrowing text or array (the caller keeps ownership).
inline VARIANT Borrowed(BSTR text)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = text;
    return v;
}
inline VARIANT Borrowed(SAFEARRAY* array)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = array;
    return v;
}

// A fresh folder under the temporary directory, removed with its contents.
using TempFolder = vektest::ScratchDir;

// The format-settings module registered into a registry of this test alone
// (see vektest::ModuleRegistryTest).
class RegisteredModuleTest : public vektest::ModuleRegistryTest {
protected:
    RegisteredModuleTest() : ModuleRegistryTest("formatsettings", "VekFormatSettings.so") {}

    void SetUp() override
    {
        ModuleRegistryTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(Register(), 0) << "registering " << module_;
    }
};

}  // namespace fstest
