#include "components/formatsettings/registrar.h"

#include "components/formatsettings/audioformat.h"
#include "components/formatsettings/audioformataac.h"
#include "components/formatsettings/audioformatmp3.h"
#include "components/formatsettings/audioformatwma.h"
#include "components/formatsettings/classes.h"

#include <vekcom/registry.h>
#include <vekcom/stringapiset.h>

#include <optional>
#include <strings.h>

namespace vekfmt {

namespace {

constexpr WORD kTypeLibMajor = 1;
constexpr WORD kTypeLibMinor = 0;

bool SameText(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Module paths are UTF-8 here; nullopt for malformed text.
std::optional<std::u16string> Utf8ToUtf16(const std::string& text)
{
    if (text.empty()) return std::u16string();
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::u16string out(size_t(length), u'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()),
                            reinterpret_cast<LPWSTR>(out.data()), length) != length)
        return std::nullopt;
    return out;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

std::string ClassKey(const ClassInfo& info) { return "CLSID\\" + GuidText(info.clsid); }
std::string LibraryKey() { return "TypeLib\\" + GuidText(LIBID_VekRorizIzud3Lib); }

// The type library file beside the module, if it is the library's.
HRESULT LoadLibraryTypeLib(const std::u16string& path, vekcom::ComPtr<ITypeLib>& out)
{
    vekcom::ComPtr<ITypeLib> library;
    if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.Put())) || !library) return SELFREG_E_TYPELIB;
    TLIBATTR* attr = nullptr;
    if (FAILED(library->GetLibAttr(&attr)) || !attr) return SELFREG_E_TYPELIB;
    const bool ours = IsEqualGUID(attr->guid, LIBID_VekRorizIzud3Lib) && attr->wMajorVerNum == kTypeLibMajor &&
                      attr->wMinorVerNum == kTypeLibMinor;
    library->ReleaseTLibAttr(attr);
    if (!ours) return SELFREG_E_TYPELIB;
    out = std::move(library);
    return S_OK;
}

void WriteClass(vekcom::RegistryTransaction& tx, const ClassInfo& info, const std::string& modulePath)
{
    const std::string clsid = GuidText(info.clsid);
    tx.SetValue(info.progId, "", info.description);
    tx.SetValue(std::string(info.progId) + "\\CLSID", "", clsid);

    tx.SetValue(info.versionIndependentProgId, "", info.description);
    tx.SetValue(std::string(info.versionIndependentProgId) + "\\CLSID", "", clsid);
    tx.SetValue(std::string(info.versionIndependentProgId) + "\\CurVer", "", info.progId);

    // The class key is replaced whole, so nothing of an earlier registration
    // (another path, stale subkeys) survives.
    const std::string key = ClassKey(info);
    tx.DeleteTree(key);
    tx.SetValue(key, "", info.description);
    tx.SetValue(key, "AppID", GuidText(APPID_VekFormatSettings));
    tx.SetValue(key + "\\ProgID", "", info.progId);
    tx.SetValue(key + "\\VersionIndependentProgID", "", info.versionIndependentProgId);
    tx.CreateKey(key + "\\Programmable");
    tx.SetValue(key + "\\InprocServer32", "", modulePath);
    tx.SetValue(key + "\\InprocServer32", "ThreadingModel", "Apartment");
    tx.SetValue(key + "\\TypeLib", "", GuidText(LIBID_VekRorizIzud3Lib));
}

void WriteAppId(vekcom::RegistryTransaction& tx)
{
    const std::string appId = GuidText(APPID_VekFormatSettings);
    tx.CreateKey("AppID");
    tx.SetValue("AppID\\" + appId, "", kAppIdName);
    tx.SetValue(std::string("AppID\\") + kModuleFileName, "AppID", appId);
}

// A ProgID that another module has taken over since stays.
void RemoveProgId(vekcom::RegistryTransaction& tx, const std::string& progId, const ClassInfo& info)
{
    const auto clsid = tx.GetValue(progId + "\\CLSID", "");
    if (!clsid || SameText(*clsid, GuidText(info.clsid))) tx.DeleteTree(progId);
}

void RemoveEntries(vekcom::RegistryTransaction& tx)
{
    for (const ClassInfo* info : kClasses) {
        RemoveProgId(tx, info->progId, *info);
        RemoveProgId(tx, info->versionIndependentProgId, *info);
        tx.DeleteTree(ClassKey(*info));
    }
    tx.DeleteTree("AppID\\" + GuidText(APPID_VekFormatSettings));
    tx.DeleteTree(std::string("AppID\\") + kModuleFileName);
}

// Whether any registered class still names the library's type library.
bool TypeLibStillNamed(const vekcom::RegistryTransaction& tx)
{
    const std::string libId = GuidText(LIBID_VekRorizIzud3Lib);
    for (const std::string& clsid : tx.SubkeyNames("CLSID")) {
        const auto named = tx.GetValue("CLSID\\" + clsid + "\\TypeLib", "");
        if (named && SameText(*named, libId)) return true;
    }
    return false;
}

HRESULT RemoveClassEntries()
{
    vekcom::RegistryTransaction tx;
    if (!tx.ok()) return REGDB_E_WRITEREGDB;
    RemoveEntries(tx);
    return tx.Commit();
}

template <class T>
HRESULT CreateClassObject(REFIID riid, void** ppv)
{
    return vekcom::CreateObject<vekcom::ClassFactory<T>>(riid, ppv);
}

}  // namespace

std::string GuidText(REFGUID guid)
{
    OLECHAR wide[40] = {};
    const int written = StringFromGUID2(guid, wide, 40);
    std::string text;
    for (int i = 0; i + 1 < written; ++i) text += char(wide[i]);
    return text;
}

HRESULT RegisterModule(const std::string& modulePath)
{
    if (modulePath.empty() || modulePath[0] != '/') return E_INVALIDARG;
    const auto tlbPath = Utf8ToUtf16(FolderOf(modulePath) + "/" + kTypeLibFileName);
    if (!tlbPath) return SELFREG_E_TYPELIB;
    vekcom::ComPtr<ITypeLib> library;
    HRESULT hr = LoadLibraryTypeLib(*tlbPath, library);
    if (FAILED(hr)) return hr;

    {
        vekcom::RegistryTransaction tx;
        if (!tx.ok()) return REGDB_E_WRITEREGDB;
        for (const ClassInfo* info : kClasses) WriteClass(tx, *info, modulePath);
        WriteAppId(tx);
        hr = tx.Commit();
        if (FAILED(hr)) return hr;
    }

    if (FAILED(RegisterTypeLib(library.Get(), tlbPath->c_str(), nullptr))) {
        // Classes whose IDispatch no registered type library describes
        // would be half a registration.
        RemoveClassEntries();
        return SELFREG_E_TYPELIB;
    }
    return S_OK;
}

HRESULT UnregisterModule()
{
    bool releaseTypeLib = false;
    {
        vekcom::RegistryTransaction tx;
        if (!tx.ok()) return REGDB_E_WRITEREGDB;
        RemoveEntries(tx);
        releaseTypeLib = tx.KeyExists(LibraryKey()) && !TypeLibStillNamed(tx);
        HRESULT hr = tx.Commit();
        if (FAILED(hr)) return hr;
    }
    if (!releaseTypeLib) return S_OK;
    return UnRegisterTypeLib(LIBID_VekRorizIzud3Lib, kTypeLibMajor, kTypeLibMinor, 0, SYS_WIN64);
}

HRESULT GetModuleClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualCLSID(clsid, CLSID_AudioFormat)) return CreateClassObject<AudioFormat>(riid, ppv);
    if (IsEqualCLSID(clsid, CLSID_AudioFormatMP3)) return CreateClassObject<AudioFormatMP3>(riid, ppv);
    if (IsEqualCLSID(clsid, CLSID_AudioFormatAAC)) return CreateClassObject<AudioFormatAAC>(riid, ppv);
    if (IsEqualCLSID(clsid, CLSID_AudioFormatWMA)) return CreateClassObject<AudioFormatWMA>(riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace vekfmt
