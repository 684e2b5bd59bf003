// Helpers the component and format-settings tests share: owned VARIANTs,
// error information, dispatch calls by name, running programs, and a fixture
// with a registry file of the test's own for registering a module with
// vekregsvr.
#pragma once

#include "support/run_tool.h"

#include <VekRorizIzud3.h>
#include <vekcom/object.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vektest {

inline std::u16string Wide(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }
inline std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

inline std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Holds a VARIANT and clears it.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    ~Var() { VariantClear(&v); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
};

// The calling thread's error information, taken (and so cleared).
struct ErrorReport {
    bool present = false;
    std::u16string description;
    std::u16string source;
    GUID guid{};
    std::u16string helpFile;
    DWORD helpContext = 0;
};

// The text an IErrorInfo getter returns, freed.
template <class Getter>
std::u16string TakeText(Getter get)
{
    BSTR text = nullptr;
    get(&text);
    std::u16string out = Text(text);
    SysFreeString(text);
    return out;
}

inline ErrorReport TakeError()
{
    ErrorReport report;
    vekcom::ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) != S_OK || !info) return report;
    report.present = true;
    report.description = TakeText([&](BSTR* text) { info->GetDescription(text); });
    report.source = TakeText([&](BSTR* text) { info->GetSource(text); });
    report.helpFile = TakeText([&](BSTR* text) { info->GetHelpFile(text); });
    info->GetGUID(&report.guid);
    info->GetHelpContext(&report.helpContext);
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

inline VARIANT I4(LONG value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

// Runs a program with args; its exit status, or -1 when it could not run or
// did not exit normally.
inline int RunProgram(const std::string& program, std::vector<std::string> args)
{
    args.insert(args.begin(), program);
    return RunTool(args).status;
}

// A module of the build (moduleFile inside VEK_BUILD_MODULE_DIR) and a
// registry file of this test alone, beside the suite's, so that tests running
// in parallel never see each other's registrations; COM initialised on the
// test's thread. Registering is left to the test (Register()).
class ModuleRegistryTest : public ::testing::Test {
protected:
    // group names the registry file, moduleFile the module under test.
    ModuleRegistryTest(std::string group, std::string moduleFile)
        : group_(std::move(group)), moduleFile_(std::move(moduleFile))
    {}

    void SetUp() override
    {
        const std::string base = Env("VEK_COM_REGISTRY");
        const std::string moduleDir = Env("VEK_BUILD_MODULE_DIR");
        const std::string bin = Env("VEK_TEST_BIN");
        ASSERT_FALSE(base.empty() || moduleDir.empty() || bin.empty())
            << "run through ctest: VEK_COM_REGISTRY, VEK_BUILD_MODULE_DIR and VEK_TEST_BIN are needed";
        savedRegistry_ = base;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        registry_ =
            base + "." + group_ + "-" + test->test_suite_name() + "-" + test->name() + "-" + std::to_string(getpid());
        std::filesystem::create_directories(std::filesystem::path(registry_).parent_path());
        RemoveRegistry();
        setenv("VEK_COM_REGISTRY", registry_.c_str(), 1);

        moduleDir_ = moduleDir;
        char resolved[PATH_MAX];
        ASSERT_NE(realpath((moduleDir + "/" + moduleFile_).c_str(), resolved), nullptr)
            << moduleFile_ << " is not built";
        module_ = resolved;
        regsvr_ = bin + "/tools/vekregsvr";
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
        std::filesystem::remove(registry_, ignored);
        std::filesystem::remove(registry_ + ".lock", ignored);
    }

    // Runs vekregsvr with args; its exit status.
    int RegSvr(std::vector<std::string> args) { return RunProgram(regsvr_, std::move(args)); }
    int Register() { return RegSvr({"/s", module_}); }
    int Unregister() { return RegSvr({"/s", "/u", module_}); }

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

private:
    std::string group_;
    std::string moduleFile_;
};

}  // namespace vektest
