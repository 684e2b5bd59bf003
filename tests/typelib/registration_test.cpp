// Loading type library files and registering them, in a registry of the
// test's own.
#include "typelib/sample_library.h"
#include "typelib/support.h"

#include "TestLib.h"

#include "vekcom/registry.h"

#include "support/files.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace {

namespace fs = std::filesystem;
using namespace vektest;
using vekcom::ComPtr;

std::u16string Wide(const std::string& utf8)
{
    // Test paths are ASCII except where a test builds its own.
    return std::u16string(utf8.begin(), utf8.end());
}

std::optional<std::string> Value(const std::string& key, const std::string& name = "")
{
    return vekcom::ReadRegistryValue(key, name);
}

// A fresh registry file and folder for each test; the environment is put
// back afterwards.
class Registration : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = getenv("VEK_COM_REGISTRY");
        if (old) oldRegistry = old;
        setenv("VEK_COM_REGISTRY", (folder / "registry").c_str(), 1);
        tlb = folder / "TestLib.tlb";
        fs::copy_file(VEK_TESTLIB_TLB, tlb);
        libKey = "TypeLib\\" + GuidText(LIBID_VekTestLib);
    }
    void TearDown() override
    {
        if (oldRegistry)
            setenv("VEK_COM_REGISTRY", oldRegistry->c_str(), 1);
        else
            unsetenv("VEK_COM_REGISTRY");
    }

    static std::string GuidText(const GUID& g)
    {
        char buffer[40];
        snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                 g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
        return buffer;
    }

    void WriteFile(const fs::path& path, const std::string& bytes) { vektest::WriteFileText(path, bytes); }

    HRESULT Load(const fs::path& path, ComPtr<ITypeLib>& out, REGKIND kind = REGKIND_NONE)
    {
        return LoadTypeLibEx(Wide(path.string()).c_str(), kind, out.Put());
    }

    HRESULT Register(const fs::path& path)
    {
        ComPtr<ITypeLib> lib;
        HRESULT hr = Load(path, lib);
        if (FAILED(hr)) return hr;
        return RegisterTypeLib(lib.Get(), Wide(path.string()).c_str(), nullptr);
    }

    const vektest::ScratchDir scratch{"vek-typelib"};
    const fs::path folder = scratch.Folder();
    fs::path tlb;
    std::string libKey;
    std::optional<std::string> oldRegistry;
};

TEST_F(Registration, LoadsTypeLibraryFiles)
{
    ComPtr<ITypeLib> lib;
    ASSERT_EQ(S_OK, Load(tlb, lib, REGKIND_DEFAULT));
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(S_OK, lib->GetTypeInfoOfGuid(IID_ITestItem, info.Put()));
    // Loading alone registers nothing.
    EXPECT_FALSE(Value(libKey + "\\1.2"));

    // A name outside ASCII reaches the file system as UTF-8.
    const fs::path accented = folder / "biblioth\xC3\xA8que.tlb";
    fs::copy_file(tlb, accented);
    const std::u16string wide = Wide(folder.string()) + u"/biblioth\u00e8que.tlb";
    EXPECT_EQ(S_OK, LoadTypeLib(wide.c_str(), lib.Put()));
}

TEST_F(Registration, ReportsFilesThatAreNotTypeLibraries)
{
    const std::string bytes = vektest::ReadFileText(tlb);
    WriteFile(folder / "short.tlb", bytes.substr(0, bytes.size() / 2));
    WriteFile(folder / "text.tlb", "not a type library");
    WriteFile(folder / "empty.tlb", "");
    struct Case {
        const char* what;
        fs::path path;
        HRESULT expected;
    };
    const Case cases[] = {
        {"missing", folder / "missing.tlb", TYPE_E_CANTLOADLIBRARY}, {"a folder", folder, TYPE_E_CANTLOADLIBRARY},
        {"truncated", folder / "short.tlb", TYPE_E_INVDATAREAD},     {"text", folder / "text.tlb", TYPE_E_INVDATAREAD},
        {"empty", folder / "empty.tlb", TYPE_E_INVDATAREAD},
    };
    for (const Case& c : cases) {
        ComPtr<ITypeLib> lib;
        EXPECT_EQ(c.expected, Load(c.path, lib)) << c.what;
        EXPECT_FALSE(lib) << c.what;
    }
    ITypeLib* lib = nullptr;
    const char16_t broken[] = {u'/', 0xD800, u'x', 0};  // unpaired surrogate
    EXPECT_EQ(TYPE_E_CANTLOADLIBRARY, LoadTypeLib(broken, &lib));
    EXPECT_EQ(E_INVALIDARG, LoadTypeLib(nullptr, &lib));
    EXPECT_EQ(E_POINTER, LoadTypeLib(u"x.tlb", nullptr));
    EXPECT_EQ(E_INVALIDARG, LoadTypeLibEx(Wide(tlb.string()).c_str(), static_cast<REGKIND>(7), &lib));
    EXPECT_EQ(nullptr, lib);
}

TEST_F(Registration, RegisterWritesTheLibraryAndItsInterfaces)
{
    ASSERT_EQ(S_OK, Register(tlb));
    const std::string version = libKey + "\\1.2";
    EXPECT_EQ("Vek Test Type Library", Value(version));
    EXPECT_EQ(tlb.string(), Value(version + "\\0\\win64"));
    EXPECT_EQ("0", Value(version + "\\FLAGS"));
    EXPECT_EQ(folder.string(), Value(version + "\\HELPDIR"));
    for (const auto& [iid, name] : {std::pair{IID_ITestCalls, "ITestCalls"}, std::pair{IID_ITestItem, "ITestItem"}}) {
        const std::string key = "Interface\\" + GuidText(iid);
        EXPECT_EQ(name, Value(key));
        EXPECT_EQ("{00020424-0000-0000-C000-000000000046}", Value(key + "\\ProxyStubClsid32"));
        EXPECT_EQ(GuidText(LIBID_VekTestLib), Value(key + "\\TypeLib"));
        EXPECT_EQ("1.2", Value(key + "\\TypeLib", "Version"));
    }
    // The class is not an interface.
    EXPECT_FALSE(Value("Interface\\" + GuidText(CLSID_TestCalls)));

    // Registering again changes nothing; a help folder of the caller's is kept.
    ComPtr<ITypeLib> lib;
    ASSERT_EQ(S_OK, Load(tlb, lib));
    ASSERT_EQ(S_OK, RegisterTypeLib(lib.Get(), Wide(tlb.string()).c_str(), u"/help/here"));
    EXPECT_EQ("/help/here", Value(version + "\\HELPDIR"));
    EXPECT_EQ(E_INVALIDARG, RegisterTypeLib(nullptr, u"/x.tlb", nullptr));
    EXPECT_EQ(E_INVALIDARG, RegisterTypeLib(lib.Get(), nullptr, nullptr));
}

TEST_F(Registration, LoadRegTypeLibFindsTheRegisteredVersion)
{
    ComPtr<ITypeLib> lib;
    EXPECT_EQ(TYPE_E_LIBNOTREGISTERED, LoadRegTypeLib(LIBID_VekTestLib, 1, 2, 0, lib.Put()));
    ASSERT_EQ(S_OK, Register(tlb));
    struct Case {
        WORD major, minor;
        LCID lcid;
        HRESULT expected;
    };
    const Case cases[] = {
        {1, 2, 0, S_OK},      // exact
        {1, 0, 0, S_OK},      // a higher minor version serves a lower request
        {1, 2, 0x409, S_OK},  // a locale falls back to the neutral one
        {1, 3, 0, TYPE_E_LIBNOTREGISTERED},
        {2, 0, 0, TYPE_E_LIBNOTREGISTERED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, LoadRegTypeLib(LIBID_VekTestLib, c.major, c.minor, c.lcid, lib.Put()))
            << c.major << "." << c.minor << " lcid " << c.lcid;
        EXPECT_EQ(c.expected == S_OK, static_cast<bool>(lib));
    }
    ASSERT_EQ(S_OK, LoadRegTypeLib(LIBID_VekTestLib, 1, 2, 0, lib.Put()));
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(S_OK, lib->GetLibAttr(&attr));
    EXPECT_EQ(LIBID_VekTestLib, attr->guid);
    lib->ReleaseTLibAttr(attr);
    EXPECT_EQ(TYPE_E_LIBNOTREGISTERED, LoadRegTypeLib(IID_ITestCalls, 1, 2, 0, lib.Put()));

    // A registered file that has gone is reported as such.
    fs::remove(tlb);
    EXPECT_EQ(TYPE_E_CANTLOADLIBRARY, LoadRegTypeLib(LIBID_VekTestLib, 1, 2, 0, lib.Put()));
}

TEST_F(Registration, VersionsAreWrittenInHexadecimal)
{
    ComPtr<ITypeLib> lib;
    ASSERT_EQ(S_OK, CreateTypeLib(SampleLibrary(), lib.Put()));  // version 2.11
    const fs::path path = folder / "sample.tlb";
    ASSERT_EQ(S_OK, RegisterTypeLib(lib.Get(), Wide(path.string()).c_str(), nullptr));
    const std::string key = "TypeLib\\" + GuidText(kSampleLibId) + "\\2.b";
    EXPECT_EQ(path.string(), Value(key + "\\0\\win64"));
    EXPECT_EQ("2.b", Value("Interface\\" + GuidText(kSampleIid) + "\\TypeLib", "Version"));
}

TEST_F(Registration, UnregisterRemovesExactlyWhatRegisterWrote)
{
    ASSERT_EQ(S_OK, Register(tlb));
    // Another version of the library and another library's interface stay.
    const std::string otherIid = "Interface\\{0BADF00D-0000-0000-0000-000000000001}";
    {
        vekcom::RegistryTransaction tx;
        ASSERT_TRUE(tx.ok());
        tx.SetValue(libKey + "\\1.0\\0\\win64", "", "/old/TestLib.tlb");
        tx.SetValue(otherIid, "", "IOther");
        tx.SetValue(otherIid + "\\TypeLib", "", GuidText(LIBID_VekTestLib));
        tx.SetValue(otherIid + "\\TypeLib", "Version", "1.0");
        ASSERT_EQ(S_OK, tx.Commit());
    }
    ASSERT_EQ(S_OK, UnRegisterTypeLib(LIBID_VekTestLib, 1, 2, 0, SYS_WIN64));
    EXPECT_FALSE(Value(libKey + "\\1.2"));
    EXPECT_FALSE(Value(libKey + "\\1.2\\0\\win64"));
    EXPECT_FALSE(Value("Interface\\" + GuidText(IID_ITestCalls)));
    EXPECT_FALSE(Value("Interface\\" + GuidText(IID_ITestItem) + "\\TypeLib"));
    EXPECT_EQ("/old/TestLib.tlb", Value(libKey + "\\1.0\\0\\win64"));
    EXPECT_EQ("IOther", Value(otherIid));
    ComPtr<ITypeLib> lib;
    EXPECT_EQ(TYPE_E_LIBNOTREGISTERED, LoadRegTypeLib(LIBID_VekTestLib, 1, 2, 0, lib.Put()));

    // Nothing registered any more for that version.
    EXPECT_EQ(TYPE_E_REGISTRYACCESS, UnRegisterTypeLib(LIBID_VekTestLib, 1, 2, 0, SYS_WIN64));
    EXPECT_EQ(E_INVALIDARG, UnRegisterTypeLib(LIBID_VekTestLib, 1, 0, 0, static_cast<SYSKIND>(9)));

    // The last version gone takes the library key with it.
    ASSERT_EQ(S_OK, UnRegisterTypeLib(LIBID_VekTestLib, 1, 0, 0, SYS_WIN64));
    vekcom::RegistryTransaction tx;
    EXPECT_FALSE(tx.KeyExists(libKey));
}

TEST_F(Registration, LoadTypeLibExCanRegisterWithTheFullPath)
{
    fs::create_directory(folder / "sub");
    ComPtr<ITypeLib> lib;
    ASSERT_EQ(S_OK, Load(folder / "sub" / ".." / "TestLib.tlb", lib, REGKIND_REGISTER));
    EXPECT_EQ(tlb.string(), Value(libKey + "\\1.2\\0\\win64"));
    ASSERT_EQ(S_OK, LoadRegTypeLib(LIBID_VekTestLib, 1, 2, 0, lib.Put()));
}

}  // namespace
