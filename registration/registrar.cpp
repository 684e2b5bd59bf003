#include "registration/registrar.h"

#include "audiofile/rorizizud3.h"
#include "description/audioinfo.h"
#include "metadata/tagobject.h"

#include <vekcom/registry.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace vek {

namespace {

constexpr std::array<const ClassInfo*, 3> kClasses{&kRorizIzud3Class, &kAudioInfoClass,
                                                   &kAudioFileInformation3Class};

constexpr WORD kTypeLibMajor = 1;
constexpr WORD kTypeLibMinor = 0;

// Strict UTF-8 to UTF-16 (file paths are UTF-8 here); nullopt for malformed
// input.
std::optional<std::u16string> Utf8ToUtf16(const std::string& text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto lead = uint8_t(text[i]);
        uint32_t c;
        size_t extra;
        if (lead < 0x80) {
            c = lead;
            extra = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            c = lead & 0x1Fu;
            extra = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            c = lead & 0x0Fu;
            extra = 2;
        } else if ((lead & 0xF8) == 0xF0) {
            c = lead & 0x07u;
            extra = 3;
        } else {
            return std::nullopt;
        }
        if (extra > text.size() - i - 1) return std::nullopt;
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = uint8_t(text[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (next & 0x3Fu);
        }
        static constexpr uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        if (c < kMinimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        if (c >= 0x10000) {
            out += char16_t(0xD800 + ((c - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += char16_t(c);
        }
        i += extra + 1;
    }
    return out;
}

std::string FolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

std::string ClassKey(const ClassInfo& info) { return "CLSID\\" + GuidText(info.clsid); }

// The type library file beside the module, if it is this module's library.
HRESULT LoadModuleTypeLib(const std::u16string& path, vekcom::ComPtr<ITypeLib>& out)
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
    const std::string appId = GuidText(kAppId);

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
    tx.SetValue(key, "AppID", appId);
    tx.SetValue(key + "\\ProgID", "", info.progId);
    tx.SetValue(key + "\\VersionIndependentProgID", "", info.versionIndependentProgId);
    tx.CreateKey(key + "\\Programmable");
    tx.SetValue(key + "\\InprocServer32", "", modulePath);
    tx.SetValue(key + "\\InprocServer32", "ThreadingModel", "Apartment");
    tx.SetValue(key + "\\TypeLib", "", GuidText(LIBID_VekRorizIzud3Lib));
}

void WriteAppId(vekcom::RegistryTransaction& tx)
{
    const std::string appId = GuidText(kAppId);
    tx.SetValue("AppID\\" + appId, "", kAppIdName);
    tx.SetValue(std::string("AppID\\") + kModuleFileName, "AppID", appId);
}

void RemoveEntries(vekcom::RegistryTransaction& tx)
{
    for (const ClassInfo* info : kClasses) {
        tx.DeleteTree(info->progId);
        tx.DeleteTree(info->versionIndependentProgId);
        tx.DeleteTree(ClassKey(*info));
    }
    tx.DeleteTree("AppID\\" + GuidText(kAppId));
    tx.DeleteTree(std::string("AppID\\") + kModuleFileName);
}

// Whether a class of another module (the format-settings objects share this
// type library) still names the library.
bool TypeLibStillNamed(const vekcom::RegistryTransaction& tx)
{
    const std::string libId = GuidText(LIBID_VekRorizIzud3Lib);
    for (const std::string& clsid : tx.SubkeyNames("CLSID")) {
        const auto named = tx.GetValue("CLSID\\" + clsid + "\\TypeLib", "");
        if (named && named->size() == libId.size() &&
            std::equal(named->begin(), named->end(), libId.begin(),
                       [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); }))
            return true;
    }
    return false;
}

// Removes the class and AppID entries; releaseTypeLib tells whether the type
// library is registered and no other class names it any more.
HRESULT RemoveClassEntries(bool* releaseTypeLib = nullptr)
{
    vekcom::RegistryTransaction tx;
    if (!tx.ok()) return REGDB_E_WRITEREGDB;
    RemoveEntries(tx);
    if (releaseTypeLib)
        *releaseTypeLib = tx.KeyExists("TypeLib\\" + GuidText(LIBID_VekRorizIzud3Lib)) && !TypeLibStillNamed(tx);
    return tx.Commit();
}

template <class T>
HRESULT CreateClassObject(REFIID riid, void** ppv)
{
    return vekcom::CreateObject<vekcom::ClassFactory<T>>(riid, ppv);
}

}  // namespace

std::span<const ClassInfo* const> ModuleClasses() { return kClasses; }

std::string GuidText(REFGUID guid)
{
    OLECHAR wide[40] = {};
    int written = StringFromGUID2(guid, wide, 40);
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
    HRESULT hr = LoadModuleTypeLib(*tlbPath, library);
    if (FAILED(hr)) return hr;

    {
        vekcom::RegistryTransaction tx;
        if (!tx.ok()) return REGDB_E_WRITEREGDB;
        for (const ClassInfo* info : kClasses) WriteClass(tx, *info, modulePath);
        tx.CreateKey("AppID");
        WriteAppId(tx);
        hr = tx.Commit();
        if (FAILED(hr)) return hr;
    }

    if (FAILED(RegisterTypeLib(library.Get(), tlbPath->c_str(), nullptr))) {
        // Half a registration would let hosts create classes whose IDispatch
        // cannot be described to them.
        RemoveClassEntries();
        return SELFREG_E_TYPELIB;
    }
    return S_OK;
}

HRESULT UnregisterModule()
{
    bool releaseTypeLib = false;
    HRESULT hr = RemoveClassEntries(&releaseTypeLib);
    if (FAILED(hr)) return hr;
    if (!releaseTypeLib) return S_OK;
    return UnRegisterTypeLib(LIBID_VekRorizIzud3Lib, kTypeLibMajor, kTypeLibMinor, 0, SYS_WIN64);
}

HRESULT GetModuleClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualCLSID(clsid, CLSID_RorizIzud3)) return CreateClassObject<RorizIzud3>(riid, ppv);
    if (IsEqualCLSID(clsid, CLSID_AudioInfo)) return CreateClassObject<AudioInfo>(riid, ppv);
    if (IsEqualCLSID(clsid, CLSID_AudioFileInformation3)) return CreateClassObject<AudioFileInformation3>(riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace vek
