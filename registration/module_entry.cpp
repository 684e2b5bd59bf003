// The module's exported entry points: class objects, unloading,
// registration, and the table of file kinds and families for tools.
#include "audiofile/filekind.h"
#include "interfaces/bstr.h"
#include "registration/registrar.h"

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
    return vek::GetModuleClassObject(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow(void) { return vekcom::ThisModule().CanUnload() ? S_OK : S_FALSE; }

STDAPI DllRegisterServer(void)
{
    const std::string path = ThisModulePath();
    if (path.empty()) return SELFREG_E_CLASS;
    try {
        return vek::RegisterModule(path);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

STDAPI DllUnregisterServer(void)
{
    try {
        return vek::UnregisterModule();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// One line per file kind and per codec family (see DescribeFormats), as a
// new BSTR that the caller frees with SysFreeString.
extern "C" VEKCOM_API HRESULT VekDescribeFormats(BSTR* text)
{
    if (!text) return E_POINTER;
    *text = nullptr;
    try {
        const std::string narrow = vek::DescribeFormats();
        // The table is ASCII.
        const std::u16string wide(narrow.begin(), narrow.end());
        return vek::Bstr::Allocate(wide, text);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}
