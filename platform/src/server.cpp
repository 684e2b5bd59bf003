// Registration of in-process component modules from their class tables,
// and the class objects they hand out.
#include "vekcom/server.h"

#include "com_text.h"
#include "vekcom/registry.h"

#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace vekcom {

namespace {

using comrt::GuidToText;

const char* ThreadingModelText(ThreadingModel model)
{
    switch (model) {
    case ThreadingModel::Apartment: return "Apartment";
    case ThreadingModel::Free: return "Free";
    case ThreadingModel::Both: return "Both";
    case ThreadingModel::Neutral: return "Neutral";
    }
    return nullptr;
}

// A name that becomes one registry key: a backslash would write it
// somewhere else in the tree, an empty one onto the classes root itself.
bool ValidKeyName(const char* name) { return name && *name && !std::strchr(name, '\\'); }

bool ValidTable(const ServerModule& module)
{
    for (const ServerClass& c : module.classes) {
        if (!c.description || !ValidKeyName(c.progId) || !ValidKeyName(c.versionIndependentProgId) ||
            !ThreadingModelText(c.threadingModel))
            return false;
    }
    return module.appIdName && ValidKeyName(module.moduleFileName) && module.typeLib.fileName &&
           *module.typeLib.fileName && !std::strchr(module.typeLib.fileName, '/');
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

std::string ClassKey(const ServerClass& c) { return "CLSID\\" + GuidToText(c.clsid); }

// Where RegisterTypeLib records the file of the described version (neutral
// locale, 64-bit); versions are hexadecimal there.
std::string TypeLibFileKey(const ServerTypeLib& typeLib)
{
    char version[16];
    std::snprintf(version, sizeof version, "%x.%x", unsigned(typeLib.major), unsigned(typeLib.minor));
    return "TypeLib\\" + GuidToText(typeLib.libId) + "\\" + version + "\\0\\win64";
}

// Whether the value (a braced GUID in any case) names guid.
bool NamesGuid(const std::optional<std::string>& value, REFGUID guid)
{
    if (!value) return false;
    const auto parsed = comrt::GuidFromText(*value);
    return parsed && IsEqualGUID(*parsed, guid);
}

// The type library file, if it is the described library and version.
HRESULT LoadServerTypeLib(const ServerTypeLib& typeLib, const std::u16string& path, ComPtr<ITypeLib>& out)
{
    ComPtr<ITypeLib> library;
    if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.Put())) || !library) return SELFREG_E_TYPELIB;
    TLIBATTR* attr = nullptr;
    if (FAILED(library->GetLibAttr(&attr)) || !attr) return SELFREG_E_TYPELIB;
    const bool expected = IsEqualGUID(attr->guid, typeLib.libId) && attr->wMajorVerNum == typeLib.major &&
                          attr->wMinorVerNum == typeLib.minor;
    library->ReleaseTLibAttr(attr);
    if (!expected) return SELFREG_E_TYPELIB;
    out = std::move(library);
    return S_OK;
}

void WriteClass(RegistryTransaction& tx, const ServerModule& module, const ServerClass& c,
                const std::string& modulePath)
{
    const std::string clsid = GuidToText(c.clsid);
    const std::string progId = c.progId;
    const std::string independent = c.versionIndependentProgId;
    tx.SetValue(progId, "", c.description);
    tx.SetValue(progId + "\\CLSID", "", clsid);
    tx.SetValue(independent, "", c.description);
    tx.SetValue(independent + "\\CLSID", "", clsid);
    tx.SetValue(independent + "\\CurVer", "", progId);

    // The class key is replaced whole, so nothing of an earlier registration
    // (another path, stale subkeys) survives.
    const std::string key = ClassKey(c);
    tx.DeleteTree(key);
    tx.SetValue(key, "", c.description);
    tx.SetValue(key, "AppID", GuidToText(module.appId));
    tx.SetValue(key + "\\ProgID", "", progId);
    tx.SetValue(key + "\\VersionIndependentProgID", "", independent);
    tx.CreateKey(key + "\\Programmable");
    tx.SetValue(key + "\\InprocServer32", "", modulePath);
    tx.SetValue(key + "\\InprocServer32", "ThreadingModel", ThreadingModelText(c.threadingModel));
    tx.SetValue(key + "\\TypeLib", "", GuidToText(module.typeLib.libId));
}

void WriteAppId(RegistryTransaction& tx, const ServerModule& module)
{
    const std::string appId = GuidToText(module.appId);
    tx.CreateKey("AppID");
    tx.SetValue("AppID\\" + appId, "", module.appIdName);
    tx.SetValue(std::string("AppID\\") + module.moduleFileName, "AppID", appId);
}

// A ProgID that another class has taken over since stays.
void RemoveProgId(RegistryTransaction& tx, const std::string& progId, REFCLSID clsid)
{
    const auto named = tx.GetValue(progId + "\\CLSID", "");
    if (!named || NamesGuid(named, clsid)) tx.DeleteTree(progId);
}

void RemoveEntries(RegistryTransaction& tx, const ServerModule& module)
{
    for (const ServerClass& c : module.classes) {
        RemoveProgId(tx, c.progId, c.clsid);
        RemoveProgId(tx, c.versionIndependentProgId, c.clsid);
        tx.DeleteTree(ClassKey(c));
    }
    tx.DeleteTree("AppID\\" + GuidToText(module.appId));
    tx.DeleteTree(std::string("AppID\\") + module.moduleFileName);
}

// Whether any registered class names the library; modules share libraries,
// so the registration stays while one does.
bool TypeLibStillNamed(const RegistryTransaction& tx, REFGUID libId)
{
    for (const std::string& clsid : tx.SubkeyNames("CLSID"))
        if (NamesGuid(tx.GetValue("CLSID\\" + clsid + "\\TypeLib", ""), libId)) return true;
    return false;
}

HRESULT Register(const ServerModule& module, const std::string& modulePath)
{
    if (modulePath.empty() || modulePath[0] != '/' || !ValidTable(module)) return E_INVALIDARG;
    const auto tlbPath = comrt::Utf8ToUtf16(FolderOf(modulePath) + "/" + module.typeLib.fileName);
    if (!tlbPath) return SELFREG_E_TYPELIB;
    ComPtr<ITypeLib> library;
    if (HRESULT hr = LoadServerTypeLib(module.typeLib, *tlbPath, library); FAILED(hr)) return hr;

    RegistryTransaction tx;
    if (!tx.ok()) return REGDB_E_WRITEREGDB;
    for (const ServerClass& c : module.classes)
        WriteClass(tx, module, c, modulePath);
    WriteAppId(tx, module);
    // RegisterTypeLib's own transaction nests in this one (same thread, same
    // file): when it fails, nothing of the classes is committed either, so
    // no host can create a class whose IDispatch nothing describes, and an
    // earlier registration stays as it was.
    if (FAILED(RegisterTypeLib(library.Get(), tlbPath->c_str(), nullptr))) return SELFREG_E_TYPELIB;
    return tx.Commit();
}

HRESULT Unregister(const ServerModule& module)
{
    if (!ValidTable(module)) return E_INVALIDARG;
    RegistryTransaction tx;
    if (!tx.ok()) return REGDB_E_WRITEREGDB;
    RemoveEntries(tx, module);
    // Only the described version, and only when it is registered: another
    // version left by someone else is not ours to remove.
    const ServerTypeLib& typeLib = module.typeLib;
    if (tx.KeyExists(TypeLibFileKey(typeLib)) && !TypeLibStillNamed(tx, typeLib.libId)) {
        HRESULT hr = UnRegisterTypeLib(typeLib.libId, typeLib.major, typeLib.minor, 0, SYS_WIN64);
        if (FAILED(hr)) return hr;
    }
    return tx.Commit();
}

}  // namespace

HRESULT RegisterServer(const ServerModule& module, const std::string& modulePath) noexcept
{
    try {
        return Register(module, modulePath);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT UnregisterServer(const ServerModule& module) noexcept
{
    try {
        return Unregister(module);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT GetServerClassObject(const ServerModule& module, REFCLSID clsid, REFIID riid, void** ppv) noexcept
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (const ServerClass& c : module.classes) {
        if (!IsEqualCLSID(c.clsid, clsid)) continue;
        if (!c.createClassObject) break;
        try {
            return c.createClassObject(riid, ppv);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

std::string ModulePathOf(const void* address)
{
    Dl_info info{};
    link_map* map = nullptr;
    if (!address || !dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) return {};
    // The program itself has no name in the loader's list (dladdr falls back
    // to argv[0], which may be relative to another folder or found by PATH).
    const char* name = map->l_name && *map->l_name ? map->l_name : "/proc/self/exe";
    char resolved[PATH_MAX];
    if (!realpath(name, resolved)) return {};
    return resolved;
}

HRESULT RegisterServerContaining(const ServerModule& module, const void* addressInModule) noexcept
{
    try {
        const std::string path = ModulePathOf(addressInModule);
        if (path.empty()) return SELFREG_E_CLASS;
        return Register(module, path);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

}  // namespace vekcom
