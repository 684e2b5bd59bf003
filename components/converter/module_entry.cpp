// The converter module's exported entry points: the class object,
// unloading and registration.
#include "registrar.h"

#include <vekcom/object.h>

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <new>
#include <string>

namespace {

// The absolute path of this module file, as the loader found it.
std::string ThisModulePath()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<const void*>(&ThisModulePath), &info) || !info.dli_fname) return {};
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved)) return {};
    return resolved;
}

}  // namespace

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    try {
        return vekconv::GetModuleClassObject(rclsid, riid, ppv);
    } catch (...) {
        return E_UNEXPECTED;
    }
}

STDAPI DllCanUnloadNow(void) { return vekcom::ThisModule().CanUnload() ? S_OK : S_FALSE; }

STDAPI DllRegisterServer(void)
{
    const std::string path = ThisModulePath();
    if (path.empty()) return SELFREG_E_CLASS;
    try {
        return vekconv::RegisterModule(path);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

STDAPI DllUnregisterServer(void)
{
    try {
        return vekconv::UnregisterModule();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}
