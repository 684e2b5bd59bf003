#include "registrar.h"

#include "converter_identity.h"
#include "format_converter.h"

#include <vekcom/registry.h>
#include <vekcom/stringapiset.h>

#include <climits>
#include <optional>

namespace vekconv {

namespace {

std::string GuidText(REFGUID guid)
{
    OLECHAR wide[40] = {};
    const int written = StringFromGUID2(guid, wide, 40);
    std::string text;
    for (int i = 0; i + 1 < written; ++i) text += char(wide[i]);
    return text;
}

// Paths are UTF-8 here; a malformed one cannot name the type library.
std::optional<std::u16string> PathToWide(const std::string& path)
{
    if (path.empty() || path.size() > size_t(INT_MAX)) return std::nullopt;
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), int(path.size()), nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::u16string wide(size_t(length), u'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), int(path.size()), wide.data(), length);
    return wide;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

std::string ClassKey() { return "CLSID\\" + GuidText(CLSID_FormatConverter); }

// The type library file beside the module, if it is this module's library.
HRESULT LoadModuleTypeLib(const std::u16string& path, vekcom::ComPtr<ITypeLib>& out)
{
    vekcom::ComPtr<ITypeLib> library;
    if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.Put())) || !library) return SELFREG_E_TYPELIB;
    TLIBATTR* attr = nullptr;
    if (FAILED(library->GetLibAttr(&attr)) || !attr) return SELFREG_E_TYPELIB;
    const bool ours = IsEqualGUID(attr->guid, LIBID_VekConverterLib) && attr->wMajorVerNum == kTypeLibMajor &&
                      attr->wMinorVerNum == kTypeLibMinor;
    library->ReleaseTLibAttr(attr);
    if (!ours) return SELFREG_E_TYPELIB;
    out = std::move(library);
    return S_OK;
}

void WriteClass(vekcom::RegistryTransaction& tx, const std::string& modulePath)
{
    const std::string clsid = GuidText(CLSID_FormatConverter);
    tx.SetValue(kConverterProgId, "", kConverterDescription);
    tx.SetValue(std::string(kConverterProgId) + "\\CLSID", "", clsid);
    tx.SetValue(kConverterVersionIndependentProgId, "", kConverterDescription);
    tx.SetValue(std::string(kConverterVersionIndependentProgId) + "\\CLSID", "", clsid);
    tx.SetValue(std::string(kConverterVersionIndependentProgId) + "\\CurVer", "", kConverterProgId);

    // The class key is replaced whole, so nothing of an earlier
    // registration (another path, stale subkeys) survives.
    const std::string key = ClassKey();
    tx.DeleteTree(key);
    tx.SetValue(key, "", kConverterDescription);
    tx.SetValue(key, "AppID", GuidText(APPID_VekConverter));
    tx.SetValue(key + "\\ProgID", "", kConverterProgId);
    tx.SetValue(key + "\\VersionIndependentProgID", "", kConverterVersionIndependentProgId);
    tx.CreateKey(key + "\\Programmable");
    tx.SetValue(key + "\\InprocServer32", "", modulePath);
    tx.SetValue(key + "\\InprocServer32", "ThreadingModel", "Apartment");
    tx.SetValue(key + "\\TypeLib", "", GuidText(LIBID_VekConverterLib));

    const std::string appId = GuidText(APPID_VekConverter);
    tx.SetValue("AppID\\" + appId, "", kAppIdName);
    tx.SetValue(std::string("AppID\\") + kModuleFileName, "AppID", appId);
}

void RemoveEntries(vekcom::RegistryTransaction& tx)
{
    tx.DeleteTree(kConverterProgId);
    tx.DeleteTree(kConverterVersionIndependentProgId);
    tx.DeleteTree(ClassKey());
    tx.DeleteTree("AppID\\" + GuidText(APPID_VekConverter));
    tx.DeleteTree(std::string("AppID\\") + kModuleFileName);
}

HRESULT RemoveClassEntries(bool* typeLibRegistered = nullptr)
{
    vekcom::RegistryTransaction tx;
    if (!tx.ok()) return REGDB_E_WRITEREGDB;
    RemoveEntries(tx);
    if (typeLibRegistered) *typeLibRegistered = tx.KeyExists("TypeLib\\" + GuidText(LIBID_VekConverterLib));
    return tx.Commit();
}

}  // namespace

HRESULT RegisterModule(const std::string& modulePath)
{
    if (modulePath.empty() || modulePath[0] != '/') return E_INVALIDARG;
    const auto tlbPath = PathToWide(FolderOf(modulePath) + "/" + kTypeLibFileName);
    if (!tlbPath) return SELFREG_E_TYPELIB;
    vekcom::ComPtr<ITypeLib> library;
    if (HRESULT hr = LoadModuleTypeLib(*tlbPath, library); FAILED(hr)) return hr;
    {
        vekcom::RegistryTransaction tx;
        if (!tx.ok()) return REGDB_E_WRITEREGDB;
        WriteClass(tx, modulePath);
        if (HRESULT hr = tx.Commit(); FAILED(hr)) return hr;
    }
    if (FAILED(RegisterTypeLib(library.Get(), tlbPath->c_str(), nullptr))) {
        // Half a registration would let hosts create a class whose IDispatch
        // cannot be described to them.
        RemoveClassEntries();
        return SELFREG_E_TYPELIB;
    }
    return S_OK;
}

HRESULT UnregisterModule()
{
    bool typeLibRegistered = false;
    if (HRESULT hr = RemoveClassEntries(&typeLibRegistered); FAILED(hr)) return hr;
    if (!typeLibRegistered) return S_OK;
    return UnRegisterTypeLib(LIBID_VekConverterLib, kTypeLibMajor, kTypeLibMinor, 0, SYS_WIN64);
}

HRESULT GetModuleClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualCLSID(clsid, CLSID_FormatConverter))
        return vekcom::CreateObject<vekcom::ClassFactory<FormatConverter>>(riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace vekconv
