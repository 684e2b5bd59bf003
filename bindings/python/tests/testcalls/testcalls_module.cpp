// A module that serves the test library's TestCalls class (tests/typelib)
// under the ProgID VekTest.TestCalls: its members use every parameter kind
// the dispatch runtime knows, for the Python client's conversion tests.
#include "typelib/test_object.h"

#include <vekcom/registry.h>

#include <dlfcn.h>

#include <string>

namespace {

constexpr const char* kProgId = "VekTest.TestCalls.1";
constexpr const char* kIndependentProgId = "VekTest.TestCalls";

std::string GuidText(REFGUID guid)
{
    OLECHAR wide[40];
    const int n = StringFromGUID2(guid, wide, 40);
    std::string out;
    for (int i = 0; i + 1 < n; ++i)
        out += char(wide[i]);
    return out;
}

std::string ClassKey() { return "CLSID\\" + GuidText(CLSID_TestCalls); }

std::string ModulePath()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ModulePath), &info) || !info.dli_fname) return std::string();
    return info.dli_fname;
}

}  // namespace

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, CLSID_TestCalls)) return CLASS_E_CLASSNOTAVAILABLE;
    return vekcom::CreateObject<vekcom::ClassFactory<vektest::TestCalls>>(riid, ppv);
}

STDAPI DllCanUnloadNow(void) { return vekcom::ThisModule().CanUnload() ? S_OK : S_FALSE; }

STDAPI DllRegisterServer(void)
{
    const std::string path = ModulePath();
    if (path.empty() || path[0] != '/') return SELFREG_E_CLASS;
    const std::string classKey = ClassKey(), clsid = GuidText(CLSID_TestCalls);
    vekcom::RegistryTransaction registry;
    if (!registry.ok()) return SELFREG_E_CLASS;
    registry.SetValue(kProgId, "", "TestCalls Class");
    registry.SetValue(std::string(kProgId) + "\\CLSID", "", clsid);
    registry.SetValue(kIndependentProgId, "", "TestCalls Class");
    registry.SetValue(std::string(kIndependentProgId) + "\\CLSID", "", clsid);
    registry.SetValue(std::string(kIndependentProgId) + "\\CurVer", "", kProgId);
    registry.DeleteTree(classKey);
    registry.SetValue(classKey, "", "TestCalls Class");
    registry.SetValue(classKey + "\\ProgID", "", kProgId);
    registry.SetValue(classKey + "\\VersionIndependentProgID", "", kIndependentProgId);
    registry.SetValue(classKey + "\\InprocServer32", "", path);
    registry.SetValue(classKey + "\\InprocServer32", "ThreadingModel", "Apartment");
    return SUCCEEDED(registry.Commit()) ? S_OK : SELFREG_E_CLASS;
}

STDAPI DllUnregisterServer(void)
{
    vekcom::RegistryTransaction registry;
    if (!registry.ok()) return SELFREG_E_CLASS;
    registry.DeleteTree(kProgId);
    registry.DeleteTree(kIndependentProgId);
    registry.DeleteTree(ClassKey());
    return SUCCEEDED(registry.Commit()) ? S_OK : SELFREG_E_CLASS;
}
