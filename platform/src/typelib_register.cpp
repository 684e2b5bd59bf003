// Loading type library files and their registration in the component
// registry:
//   TypeLib\{libid}\<major>.<minor>          = help string (else the name)
//       <lcid>\win64                       = path of the file
//       FLAGS                              = library flags
//       HELPDIR                            = help folder
//   Interface\{iid}                          = interface name
//       ProxyStubClsid32                   = the Automation marshaler
//       TypeLib                            = {libid}, "Version" = <major>.<minor>
// Versions and locales are written in hexadecimal, as registry readers of
// these keys expect.
#include "typelib_internal.h"

#include "vekcom/object.h"
#include "vekcom/registry.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace vekcom::typelib {

namespace {

// Larger files are not type libraries of this format (ours are a few KiB).
constexpr off_t kMaxFileBytes = 16 * 1024 * 1024;

constexpr const char* kAutomationMarshaler = "{00020424-0000-0000-C000-000000000046}";

std::string Hex(unsigned value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", value);
    return buffer;
}

std::string VersionText(WORD major, WORD minor) { return Hex(major) + "." + Hex(minor); }

std::optional<std::pair<WORD, WORD>> ParseVersion(const std::string& text)
{
    unsigned major = 0, minor = 0;
    char extra = 0;
    if (std::sscanf(text.c_str(), "%x.%x%c", &major, &minor, &extra) != 2) return std::nullopt;
    if (major > 0xFFFF || minor > 0xFFFF) return std::nullopt;
    return std::make_pair(static_cast<WORD>(major), static_cast<WORD>(minor));
}

std::string LibraryKey(REFGUID libid) { return "TypeLib\\" + detail::GuidToString(libid); }

const char* PlatformName(SYSKIND syskind)
{
    switch (syskind) {
    case SYS_WIN16: return "win16";
    case SYS_WIN32: return "win32";
    case SYS_MAC: return "mac";
    case SYS_WIN64: return "win64";
    default: return nullptr;
    }
}

// A BSTR from a type library call, freed at scope end.
class OwnedBstr {
public:
    OwnedBstr() = default;
    ~OwnedBstr() { SysFreeString(value_); }
    OwnedBstr(const OwnedBstr&) = delete;
    OwnedBstr& operator=(const OwnedBstr&) = delete;
    BSTR* Put() { return &value_; }
    std::string Utf8() const
    {
        std::string out;
        if (value_ && !detail::Utf16ToUtf8(std::u16string_view(value_, SysStringLen(value_)), out)) out.clear();
        return out;
    }

private:
    BSTR value_ = nullptr;
};

HRESULT ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return TYPE_E_CANTLOADLIBRARY;
    struct FdCloser {
        int fd;
        ~FdCloser() { close(fd); }
    } closer{fd};
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return TYPE_E_CANTLOADLIBRARY;
    if (info.st_size > kMaxFileBytes) return TYPE_E_INVDATAREAD;
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return TYPE_E_CANTLOADLIBRARY;
        if (n == 0) break;  // the file shrank while being read
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return S_OK;
}

struct LibraryFacts {
    TLIBATTR attr{};
    std::string helpString;
    struct Itf {
        GUID iid;
        std::string name;
    };
    std::vector<Itf> interfaces;
};

// What registration needs, asked of any ITypeLib implementation.
HRESULT CollectFacts(ITypeLib* lib, LibraryFacts& facts)
{
    TLIBATTR* attr = nullptr;
    HRESULT hr = lib->GetLibAttr(&attr);
    if (FAILED(hr) || !attr) return FAILED(hr) ? hr : E_UNEXPECTED;
    facts.attr = *attr;
    lib->ReleaseTLibAttr(attr);
    OwnedBstr name, help;
    hr = lib->GetDocumentation(-1, name.Put(), help.Put(), nullptr, nullptr);
    if (FAILED(hr)) return hr;
    facts.helpString = help.Utf8().empty() ? name.Utf8() : help.Utf8();
    const UINT count = lib->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
        TYPEKIND kind{};
        if (FAILED(lib->GetTypeInfoType(i, &kind)) || (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH)) continue;
        ComPtr<ITypeInfo> info;
        hr = lib->GetTypeInfo(i, info.Put());
        if (FAILED(hr)) return hr;
        TYPEATTR* typeAttr = nullptr;
        hr = info->GetTypeAttr(&typeAttr);
        if (FAILED(hr) || !typeAttr) return FAILED(hr) ? hr : E_UNEXPECTED;
        LibraryFacts::Itf itf{typeAttr->guid, {}};
        info->ReleaseTypeAttr(typeAttr);
        OwnedBstr itfName;
        hr = info->GetDocumentation(MEMBERID_NIL, itfName.Put(), nullptr, nullptr, nullptr);
        if (FAILED(hr)) return hr;
        itf.name = itfName.Utf8();
        facts.interfaces.push_back(std::move(itf));
    }
    return S_OK;
}

bool ToUtf8(LPCOLESTR text, std::string& out) { return text && detail::Utf16ToUtf8(std::u16string_view(text), out); }

// Removes a key when nothing is left below it.
void DeleteIfEmpty(RegistryTransaction& tx, const std::string& key)
{
    if (tx.KeyExists(key) && tx.SubkeyNames(key).empty()) tx.DeleteTree(key);
}

// The registered version to load: the exact one, else the highest minor
// version above the one asked for with the same major version.
std::optional<std::string> ChooseVersion(const RegistryTransaction& tx, const std::string& libKey, WORD major,
                                         WORD minor)
{
    std::optional<std::string> best;
    int bestMinor = -1;
    for (const std::string& name : tx.SubkeyNames(libKey)) {
        const auto version = ParseVersion(name);
        if (!version || version->first != major || version->second < minor) continue;
        if (version->second == minor) return name;
        if (version->second > bestMinor) {
            bestMinor = version->second;
            best = name;
        }
    }
    return best;
}

}  // namespace

}  // namespace vekcom::typelib

namespace vekcom {

HRESULT LoadTypeLibFromMemory(const void* data, size_t size, ITypeLib** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!data && size) return E_INVALIDARG;
    typelib::Library library;
    if (!typelib::Deserialize(data, size, library)) return TYPE_E_INVDATAREAD;
    return typelib::CreateTypeLib(std::move(library), out);
}

}  // namespace vekcom

using namespace vekcom::typelib;

STDAPI LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) { return LoadTypeLibEx(szFile, REGKIND_DEFAULT, pptlib); }

// REGKIND_DEFAULT does not register: loading a file never changes the
// registry unless the caller asks for it.
STDAPI LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib)
{
    if (!pptlib) return E_POINTER;
    *pptlib = nullptr;
    if (!szFile || (regkind != REGKIND_DEFAULT && regkind != REGKIND_REGISTER && regkind != REGKIND_NONE))
        return E_INVALIDARG;
    try {
        std::string path;
        if (!ToUtf8(szFile, path) || path.empty()) return TYPE_E_CANTLOADLIBRARY;
        std::vector<uint8_t> bytes;
        HRESULT hr = ReadWholeFile(path, bytes);
        if (FAILED(hr)) return hr;
        vekcom::ComPtr<ITypeLib> lib;
        hr = vekcom::LoadTypeLibFromMemory(bytes.data(), bytes.size(), lib.Put());
        if (FAILED(hr)) return hr;
        if (regkind == REGKIND_REGISTER) {
            std::error_code ec;
            const std::string full = std::filesystem::absolute(path, ec).lexically_normal().string();
            if (ec) return TYPE_E_REGISTRYACCESS;
            const std::u16string fullText = detail::Utf8ToUtf16(full);
            hr = RegisterTypeLib(lib.Get(), fullText.c_str(), nullptr);
            if (FAILED(hr)) return hr;
        }
        *pptlib = lib.Detach();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

STDAPI LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib)
{
    if (!pptlib) return E_POINTER;
    *pptlib = nullptr;
    try {
        std::optional<std::string> path;
        {
            vekcom::RegistryTransaction tx;  // read only: never committed
            if (!tx.ok()) return TYPE_E_REGISTRYACCESS;
            const std::string libKey = LibraryKey(rguid);
            const auto version = ChooseVersion(tx, libKey, wVerMajor, wVerMinor);
            if (!version) return TYPE_E_LIBNOTREGISTERED;
            // The locale asked for, then its primary language, then neutral.
            for (LCID candidate : {lcid, static_cast<LCID>(lcid & 0x3FF), static_cast<LCID>(0)}) {
                path = tx.GetValue(libKey + "\\" + *version + "\\" + Hex(candidate) + "\\win64", "");
                if (path) break;
            }
        }
        if (!path || path->empty()) return TYPE_E_LIBNOTREGISTERED;
        const std::u16string pathText = detail::Utf8ToUtf16(*path);
        return LoadTypeLib(pathText.c_str(), pptlib);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

STDAPI RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir)
{
    if (!ptlib || !szFullPath) return E_INVALIDARG;
    try {
        std::string path, helpDir;
        if (!ToUtf8(szFullPath, path) || path.empty()) return E_INVALIDARG;
        if (szHelpDir && *szHelpDir) {
            if (!ToUtf8(szHelpDir, helpDir)) return E_INVALIDARG;
        } else {
            helpDir = std::filesystem::path(path).parent_path().string();
        }
        LibraryFacts facts;
        HRESULT hr = CollectFacts(ptlib, facts);
        if (FAILED(hr)) return hr;

        const std::string libid = detail::GuidToString(facts.attr.guid);
        const std::string version = VersionText(facts.attr.wMajorVerNum, facts.attr.wMinorVerNum);
        const std::string versionKey = LibraryKey(facts.attr.guid) + "\\" + version;
        vekcom::RegistryTransaction tx;
        if (!tx.ok()) return TYPE_E_REGISTRYACCESS;
        tx.SetValue(versionKey, "", facts.helpString);
        tx.SetValue(versionKey + "\\" + Hex(facts.attr.lcid) + "\\win64", "", path);
        tx.SetValue(versionKey + "\\FLAGS", "", Hex(facts.attr.wLibFlags));
        tx.SetValue(versionKey + "\\HELPDIR", "", helpDir);
        for (const LibraryFacts::Itf& itf : facts.interfaces) {
            const std::string key = "Interface\\" + detail::GuidToString(itf.iid);
            tx.SetValue(key, "", itf.name);
            tx.SetValue(key + "\\ProxyStubClsid32", "", kAutomationMarshaler);
            tx.SetValue(key + "\\TypeLib", "", libid);
            tx.SetValue(key + "\\TypeLib", "Version", version);
        }
        return FAILED(tx.Commit()) ? TYPE_E_REGISTRYACCESS : S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Removes the registration of one version, locale and platform, the
// interfaces registered with that version, and the keys left empty. The
// interfaces are found in the registry itself, so that a library whose file
// is gone can still be unregistered.
STDAPI UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind)
{
    const char* platform = PlatformName(syskind);
    if (!platform) return E_INVALIDARG;
    try {
        const std::string libid = detail::GuidToString(libID);
        const std::string version = VersionText(wVerMajor, wVerMinor);
        const std::string libKey = LibraryKey(libID);
        const std::string versionKey = libKey + "\\" + version;
        const std::string localeKey = versionKey + "\\" + Hex(lcid);
        vekcom::RegistryTransaction tx;
        if (!tx.ok()) return TYPE_E_REGISTRYACCESS;
        if (!tx.KeyExists(localeKey + "\\" + platform)) return TYPE_E_REGISTRYACCESS;

        for (const std::string& iid : tx.SubkeyNames("Interface")) {
            const std::string key = "Interface\\" + iid;
            const auto owner = tx.GetValue(key + "\\TypeLib", "");
            const auto ownerVersion = tx.GetValue(key + "\\TypeLib", "Version");
            if (owner && detail::EqualsNoCase(*owner, libid) && ownerVersion && *ownerVersion == version)
                tx.DeleteTree(key);
        }
        tx.DeleteTree(localeKey + "\\" + platform);
        DeleteIfEmpty(tx, localeKey);
        bool otherLocales = false;
        for (const std::string& name : tx.SubkeyNames(versionKey))
            if (!detail::EqualsNoCase(name, "FLAGS") && !detail::EqualsNoCase(name, "HELPDIR")) otherLocales = true;
        if (!otherLocales) tx.DeleteTree(versionKey);
        DeleteIfEmpty(tx, libKey);
        return FAILED(tx.Commit()) ? TYPE_E_REGISTRYACCESS : S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
