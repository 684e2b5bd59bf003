// A tiny in-process module for the COM runtime tests: one class, its class
// factory, self-registration of its own path, and DllCanUnloadNow from the
// module's object and lock count.
#include "testmodule.h"

#include <dlfcn.h>

#include <string>

VEKCOM_DEFINE_MODULE(nullptr, 0)

namespace {

class TestCounter : public vekcom::ComObject<TestCounter, ITestCounter> {
public:
    HRESULT STDMETHODCALLTYPE Increment(LONG* value) override
    {
        if (!value) return E_POINTER;
        *value = ++count_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Fail(HRESULT hr, const OLECHAR* text) override
    {
        return vekcom::RaiseError(hr, text, u"VekTest.Counter.1", IID_ITestCounter);
    }

private:
    LONG count_ = 0;
};

std::string GuidText(REFGUID guid)
{
    OLECHAR wide[40];
    int n = StringFromGUID2(guid, wide, 40);
    std::string out;
    for (int i = 0; i + 1 < n; ++i)
        out += char(wide[i]);
    return out;
}

std::string ClassKey() { return "CLSID\\" + GuidText(CLSID_TestCounter); }

// The path this module was loaded from.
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
    if (!IsEqualCLSID(rclsid, CLSID_TestCounter)) return CLASS_E_CLASSNOTAVAILABLE;
    return vekcom::CreateObject<vekcom::ClassFactory<TestCounter>>(riid, ppv);
}

STDAPI DllCanUnloadNow(void) { return vekcom::ThisModule().CanUnload() ? S_OK : S_FALSE; }

STDAPI DllRegisterServer(void)
{
    std::string path = ModulePath();
    if (path.empty() || path[0] != '/') return SELFREG_E_CLASS;
    const std::string classKey = ClassKey();
    const std::string clsid = GuidText(CLSID_TestCounter);
    vekcom::RegistryTransaction registry;
    if (!registry.ok()) return SELFREG_E_CLASS;
    registry.SetValue(kTestCounterProgId, "", "Test Counter");
    registry.SetValue(std::string(kTestCounterProgId) + "\\CLSID", "", clsid);
    registry.SetValue(kTestCounterIndependentProgId, "", "Test Counter");
    registry.SetValue(std::string(kTestCounterIndependentProgId) + "\\CurVer", "", kTestCounterProgId);
    registry.DeleteTree(classKey);  // replaced whole
    registry.SetValue(classKey, "", "Test Counter");
    registry.SetValue(classKey + "\\ProgID", "", kTestCounterProgId);
    registry.SetValue(classKey + "\\VersionIndependentProgID", "", kTestCounterIndependentProgId);
    registry.SetValue(classKey + "\\InprocServer32", "", path);
    registry.SetValue(classKey + "\\InprocServer32", "ThreadingModel", "Apartment");
    return SUCCEEDED(registry.Commit()) ? S_OK : SELFREG_E_CLASS;
}

STDAPI DllUnregisterServer(void)
{
    vekcom::RegistryTransaction registry;
    if (!registry.ok()) return SELFREG_E_CLASS;
    registry.DeleteTree(kTestCounterProgId);
    registry.DeleteTree(kTestCounterIndependentProgId);
    registry.DeleteTree(ClassKey());
    return SUCCEEDED(registry.Commit()) ? S_OK : SELFREG_E_CLASS;
}
