// Helpers of the format-settings tests: owned strings, VARIANTs and arrays,
// error information, dispatch calls by name, and a fixture with the module
// registered in a registry of the test's own.
#pragma once

#include <VekRorizIzud3.h>
#include <vekcom/object.h>
#include <vekcom/registry.h>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace fstest {

namespace fs = std::filesystem;

inline std::u16string Wide(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }
inline std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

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

// Owns one VARIANT.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    ~Var() { VariantClear(&v); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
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

// The calling thread's error information, taken (and so cleared).
struct ErrorReport {
    bool present = false;
    std::u16string description;
    std::u16string source;
    GUID guid{};
};

inline ErrorReport TakeError()
{
    ErrorReport report;
    vekcom::ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) != S_OK || !info) return report;
    report.present = true;
    Str text;
    info->GetDescription(text.Put());
    report.description = text.Value();
    info->GetSource(text.Put());
    report.source = text.Value();
    info->GetGUID(&report.guid);
    return report;
}

inline void ClearError() { SetErrorInfo(0, nullptr); }

inline DISPID IdOf(IDispatch* object, const char16_t* name)
{
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return DISPID_UNKNOWN;
    return id;
}

// Invokes name with positional arguments given in natural order.
inline HRESULT Call(IDispatch* object, const char16_t* name, WORD flags, std::vector<VARIANT> args, VARIANT* result,
                    EXCEPINFO* excep = nullptr)
{
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, UINT(reversed.size()), 0};
    if (flags & DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &put;
        params.cNamedArgs = 1;
    }
    return object->Invoke(IdOf(object, name), IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, excep, nullptr);
}

inline HRESULT Get(IDispatch* object, const char16_t* name, VARIANT* result)
{
    return Call(object, name, DISPATCH_PROPERTYGET, {}, result);
}

inline HRESULT Put(IDispatch* object, const char16_t* name, VARIANT value, EXCEPINFO* excep = nullptr)
{
    return Call(object, name, DISPATCH_PROPERTYPUT, {value}, nullptr, excep);
}

inline VARIANT I4(LONG value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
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

inline std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Runs a program with args; its exit status.
inline int RunProgram(const std::string& program, std::vector<std::string> args)
{
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fresh folder under the temporary directory, removed with its contents.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "vekfmt-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The module registered into a registry of this test alone (beside the
// suite's), so that tests running in parallel never see each other's
// registrations; COM initialised on the test's thread.
class RegisteredModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string base = Env("VEK_COM_REGISTRY");
        const std::string moduleDir = Env("VEK_BUILD_MODULE_DIR");
        const std::string bin = Env("VEK_TEST_BIN");
        ASSERT_FALSE(base.empty() || moduleDir.empty() || bin.empty())
            << "run through ctest: VEK_COM_REGISTRY, VEK_BUILD_MODULE_DIR and VEK_TEST_BIN are needed";
        savedRegistry_ = base;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        registry_ = base + ".formatsettings-" + test->test_suite_name() + "-" + test->name() + "-" +
                    std::to_string(getpid());
        fs::create_directories(fs::path(registry_).parent_path());
        RemoveRegistry();
        setenv("VEK_COM_REGISTRY", registry_.c_str(), 1);

        moduleDir_ = moduleDir;
        char resolved[PATH_MAX];
        ASSERT_NE(realpath((moduleDir + "/VekFormatSettings.so").c_str(), resolved), nullptr)
            << "VekFormatSettings.so is not built";
        module_ = resolved;
        regsvr_ = bin + "/tools/vekregsvr";
        ASSERT_EQ(Register(), 0) << "registering " << module_;
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        initialised_ = true;
    }

    void TearDown() override
    {
        ClearError();
        if (initialised_) {
            CoFreeUnusedLibraries();
            CoUninitialize();
        }
        if (!savedRegistry_.empty()) {
            RemoveRegistry();
            setenv("VEK_COM_REGISTRY", savedRegistry_.c_str(), 1);
        }
    }

    void RemoveRegistry()
    {
        std::error_code ignored;
        fs::remove(registry_, ignored);
        fs::remove(registry_ + ".lock", ignored);
    }

    int Register() { return RunProgram(regsvr_, {"/s", module_}); }
    int Unregister() { return RunProgram(regsvr_, {"/s", "/u", module_}); }

    template <class I>
    vekcom::ComPtr<I> Create(const char* progId)
    {
        vekcom::ComPtr<I> object;
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(Wide(progId).c_str(), &clsid), S_OK) << progId;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, vekcom::IidOf<I>(), object.PutVoid()), S_OK)
            << progId;
        return object;
    }

    template <class I>
    vekcom::ComPtr<IDispatch> DispatchOf(const vekcom::ComPtr<I>& object)
    {
        vekcom::ComPtr<IDispatch> dispatch;
        EXPECT_EQ(object.As(dispatch), S_OK);
        return dispatch;
    }

    std::string registry_;
    std::string savedRegistry_;
    std::string module_;
    std::string moduleDir_;
    std::string regsvr_;
    bool initialised_ = false;
};

}  // namespace fstest
