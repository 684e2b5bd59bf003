// The COM runtime: per-thread initialisation, class lookup through the
// registry, loading and unloading of in-process modules, ProgIDs and task
// memory.
#include "com_text.h"
#include "registry_store.h"
#include "vekcom/object.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <string>

namespace {

using vekcom::comrt::GuidFromText;
using vekcom::comrt::GuidToText;
using vekcom::registry::Tree;

// ---------------------------------------------------------------- initialisation

struct ThreadState {
    ULONG initCount = 0;
    DWORD model = COINIT_MULTITHREADED;
};
thread_local ThreadState threadState;

bool ThreadInitialised() { return threadState.initCount > 0; }

// ---------------------------------------------------------------- registry lookups

std::optional<std::string> DefaultValue(const Tree& tree, const std::string& path)
{
    auto normalised = vekcom::registry::NormalisePath(path);
    if (!normalised) return std::nullopt;
    const vekcom::registry::Key* key = tree.Find(*normalised);
    if (!key) return std::nullopt;
    auto it = key->values.find("");
    if (it == key->values.end() || it->second.type != REG_SZ) return std::nullopt;
    return it->second.text;
}

HRESULT LoadRegistry(Tree& tree)
{
    return vekcom::registry::LoadSnapshot(tree) == ERROR_SUCCESS ? S_OK : REGDB_E_READREGDB;
}

// A ProgID names one key of the root: no separators, no control characters.
bool ValidProgId(const std::string& progId)
{
    if (progId.empty() || progId.size() > 255) return false;
    for (unsigned char c : progId) {
        if (c == '\\' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// ---------------------------------------------------------------- modules

struct LoadedModule {
    void* handle = nullptr;
    LPFNGETCLASSOBJECT getClassObject = nullptr;
    LPFNCANUNLOADNOW canUnloadNow = nullptr;
};

// Modules stay loaded until CoFreeUnusedLibraries finds them unused. The
// mutex is recursive because a module may create objects of other classes
// while it is being asked for a class object.
struct ModuleTable {
    std::recursive_mutex mutex;
    std::map<std::string, LoadedModule> modules;  // by path as registered
};

ModuleTable& Modules()
{
    static auto* table = new ModuleTable;  // never destroyed: modules may outlive static destructors
    return *table;
}

HRESULT LoadModule(const std::string& path, LoadedModule*& out)
{
    ModuleTable& table = Modules();
    auto it = table.modules.find(path);
    if (it != table.modules.end()) {
        out = &it->second;
        return S_OK;
    }
    // A module is named by an absolute path; a relative one would depend on
    // the working folder of whoever creates the object.
    if (path.empty() || path[0] != '/') return CO_E_DLLNOTFOUND;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return CO_E_DLLNOTFOUND;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return CO_E_ERRORINDLL;
    LoadedModule module;
    module.handle = handle;
    module.getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(handle, "DllGetClassObject"));
    module.canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(handle, "DllCanUnloadNow"));
    if (!module.getClassObject) {
        dlclose(handle);
        return CO_E_ERRORINDLL;
    }
    try {
        out = &table.modules.emplace(path, module).first->second;
    } catch (...) {
        dlclose(handle);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT ModulePathOf(REFCLSID clsid, std::string& path)
{
    Tree tree;
    HRESULT hr = LoadRegistry(tree);
    if (FAILED(hr)) return hr;
    auto value = DefaultValue(tree, "CLSID\\" + GuidToText(clsid) + "\\InprocServer32");
    if (!value || value->empty()) return REGDB_E_CLASSNOTREG;
    path = std::move(*value);
    return S_OK;
}

HRESULT GetClassObject(REFCLSID rclsid, DWORD dwClsContext, REFIID riid, LPVOID* ppv)
{
    if (!ThreadInitialised()) return CO_E_NOTINITIALIZED;
    if (dwClsContext == 0) return E_INVALIDARG;
    // Only in-process servers exist here; no other kind of server is ever
    // registered.
    if (!(dwClsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    std::string path;
    HRESULT hr = ModulePathOf(rclsid, path);
    if (FAILED(hr)) return hr;
    ModuleTable& table = Modules();
    std::lock_guard<std::recursive_mutex> lock(table.mutex);
    LoadedModule* module = nullptr;
    hr = LoadModule(path, module);
    if (FAILED(hr)) return hr;
    // Asked under the lock, so CoFreeUnusedLibraries cannot unload the
    // module before the class object it hands out counts in it.
    return module->getClassObject(rclsid, riid, ppv);
}

// No exception leaves the runtime: neither our own allocation failures nor
// one thrown by a module's entry point.
template <class F>
HRESULT Guarded(F&& body)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

}  // namespace

// ---------------------------------------------------------------- initialisation

HRESULT STDAPICALLTYPE CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit)
{
    if (pvReserved) return E_INVALIDARG;
    DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
    ThreadState& state = threadState;
    if (state.initCount > 0) {
        // A refused call is not counted and must not be balanced.
        if (state.model != model) return RPC_E_CHANGED_MODE;
        ++state.initCount;
        return S_FALSE;
    }
    state.model = model;
    state.initCount = 1;
    return S_OK;
}

HRESULT STDAPICALLTYPE CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void STDAPICALLTYPE CoUninitialize(void)
{
    ThreadState& state = threadState;
    if (state.initCount > 0 && --state.initCount == 0) state.model = COINIT_MULTITHREADED;
}

// ---------------------------------------------------------------- objects

HRESULT STDAPICALLTYPE CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return Guarded([&] { return GetClassObject(rclsid, dwClsContext, riid, ppv); });
}

HRESULT STDAPICALLTYPE CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                        LPVOID* ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    vekcom::ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, factory.PutVoid());
    if (FAILED(hr)) return hr;
    if (!factory) return E_UNEXPECTED;
    hr = Guarded([&] { return factory->CreateInstance(pUnkOuter, riid, ppv); });
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
}

void STDAPICALLTYPE CoFreeUnusedLibraries(void)
{
    ModuleTable& table = Modules();
    std::lock_guard<std::recursive_mutex> lock(table.mutex);
    for (auto it = table.modules.begin(); it != table.modules.end();) {
        const LoadedModule& module = it->second;
        // A module without DllCanUnloadNow cannot say it is unused and stays.
        if (module.canUnloadNow && module.canUnloadNow() == S_OK) {
            dlclose(module.handle);
            it = table.modules.erase(it);
        } else {
            ++it;
        }
    }
}

// ---------------------------------------------------------------- ProgIDs

HRESULT STDAPICALLTYPE CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid)
{
    if (!lpszProgID || !lpclsid) return E_INVALIDARG;
    return Guarded([&]() -> HRESULT {
        auto progId =
            vekcom::comrt::Utf16ToUtf8(std::u16string_view(lpszProgID, vekcom::comrt::Utf16Length(lpszProgID)));
        if (!progId || !ValidProgId(*progId)) return CO_E_CLASSSTRING;
        Tree tree;
        HRESULT hr = LoadRegistry(tree);
        if (FAILED(hr)) return hr;
        auto text = DefaultValue(tree, *progId + "\\CLSID");
        if (!text) {
            // A version-independent ProgID without a CLSID of its own names
            // its current version; one step only, so a loop cannot form.
            auto current = DefaultValue(tree, *progId + "\\CurVer");
            if (current && ValidProgId(*current)) text = DefaultValue(tree, *current + "\\CLSID");
        }
        if (!text) return CO_E_CLASSSTRING;
        auto clsid = GuidFromText(*text);
        if (!clsid) return CO_E_CLASSSTRING;
        *lpclsid = *clsid;
        return S_OK;
    });
}

HRESULT STDAPICALLTYPE ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID)
{
    if (!lplpszProgID) return E_INVALIDARG;
    *lplpszProgID = nullptr;
    return Guarded([&]() -> HRESULT {
        Tree tree;
        HRESULT hr = LoadRegistry(tree);
        if (FAILED(hr)) return hr;
        auto text = DefaultValue(tree, "CLSID\\" + GuidToText(clsid) + "\\ProgID");
        if (!text || text->empty()) return REGDB_E_CLASSNOTREG;
        auto wide = vekcom::comrt::Utf8ToUtf16(*text);
        if (!wide) return REGDB_E_CLASSNOTREG;
        auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((wide->size() + 1) * sizeof(OLECHAR)));
        if (!out) return E_OUTOFMEMORY;
        std::memcpy(out, wide->c_str(), (wide->size() + 1) * sizeof(OLECHAR));
        *lplpszProgID = out;
        return S_OK;
    });
}

// ---------------------------------------------------------------- task memory

LPVOID STDAPICALLTYPE CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }

LPVOID STDAPICALLTYPE CoTaskMemRealloc(LPVOID pv, SIZE_T cb)
{
    if (!pv) return CoTaskMemAlloc(cb);
    // Reallocating to nothing frees the block.
    if (cb == 0) {
        std::free(pv);
        return nullptr;
    }
    return std::realloc(pv, cb);
}

void STDAPICALLTYPE CoTaskMemFree(LPVOID pv) { std::free(pv); }
