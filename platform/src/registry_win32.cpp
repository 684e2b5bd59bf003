// Win32-style access to the classes root over the registry file. An HKEY
// other than HKEY_CLASSES_ROOT is a heap object holding its key path; the
// live ones are remembered so that a stale or foreign handle is refused
// instead of dereferenced.
#include "registry_store.h"

#include <mutex>
#include <new>
#include <set>
#include <utility>

struct HKEY__ {
    std::string path;  // normalised, relative to the classes root
};

namespace {

using vekcom::registry::Key;
using vekcom::registry::LoadSnapshot;
using vekcom::registry::NormalisePath;
using vekcom::registry::Session;
using vekcom::registry::Tree;

std::mutex handlesMutex;
std::set<HKEY>& LiveHandles()
{
    static auto* handles = new std::set<HKEY>;  // outlives every static destructor
    return *handles;
}

std::optional<std::string> PathOf(HKEY key)
{
    if (key == HKEY_CLASSES_ROOT) return std::string();
    std::lock_guard<std::mutex> lock(handlesMutex);
    if (!LiveHandles().count(key)) return std::nullopt;
    return key->path;
}

// The full normalised path of a subkey of a handle.
LONG Resolve(HKEY key, LPCSTR subKey, std::string& out)
{
    auto base = PathOf(key);
    if (!base) return ERROR_INVALID_HANDLE;
    std::string joined = *base;
    if (subKey && *subKey) joined += '\\' + std::string(subKey);
    auto path = NormalisePath(joined);
    if (!path) return ERROR_INVALID_PARAMETER;
    out = std::move(*path);
    return ERROR_SUCCESS;
}

LONG NewHandle(const std::string& path, PHKEY out)
{
    auto* key = new (std::nothrow) HKEY__;
    if (!key) return ERROR_OUTOFMEMORY;
    try {
        key->path = path;
        std::lock_guard<std::mutex> lock(handlesMutex);
        LiveHandles().insert(key);
    } catch (...) {
        delete key;
        return ERROR_OUTOFMEMORY;
    }
    *out = key;
    return ERROR_SUCCESS;
}

bool KeyPresent(const Tree& tree, const std::string& path) { return path.empty() || tree.Find(path) != nullptr; }

LONG CommitResult(Session& session) { return SUCCEEDED(session.Commit()) ? ERROR_SUCCESS : ERROR_CANTWRITE; }

// Runs one registry function, turning an allocation failure into its code.
template <class F>
LONG Guarded(F&& body)
{
    try {
        return body();
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
}

}  // namespace

LONG STDAPICALLTYPE RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM, void*, PHKEY phkResult,
                                    LPDWORD lpdwDisposition)
{
    return Guarded([&]() -> LONG {
        if (!phkResult || !lpSubKey) return ERROR_INVALID_PARAMETER;
        std::string path;
        LONG status = Resolve(hKey, lpSubKey, path);
        if (status != ERROR_SUCCESS) return status;
        Session session;
        if (!session.usable()) return session.status();
        if (!KeyPresent(session.tree(), PathOf(hKey).value_or(std::string()))) return ERROR_KEY_DELETED;
        bool created = false;
        if (!path.empty() && !session.tree().Find(path)) {
            if (!session.Change().Create(path, &created)) return ERROR_OUTOFMEMORY;
            status = CommitResult(session);
            if (status != ERROR_SUCCESS) return status;
        }
        status = NewHandle(path, phkResult);
        if (status == ERROR_SUCCESS && lpdwDisposition)
            *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        return status;
    });
}

LONG STDAPICALLTYPE RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult)
{
    return Guarded([&]() -> LONG {
        if (!phkResult) return ERROR_INVALID_PARAMETER;
        std::string path;
        LONG status = Resolve(hKey, lpSubKey, path);
        if (status != ERROR_SUCCESS) return status;
        Tree tree;
        status = LoadSnapshot(tree);
        if (status != ERROR_SUCCESS) return status;
        if (!KeyPresent(tree, path)) return ERROR_FILE_NOT_FOUND;
        return NewHandle(path, phkResult);
    });
}

LONG STDAPICALLTYPE RegCloseKey(HKEY hKey)
{
    if (hKey == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;  // predefined; closing does nothing
    {
        std::lock_guard<std::mutex> lock(handlesMutex);
        if (!LiveHandles().erase(hKey)) return ERROR_INVALID_HANDLE;
    }
    delete hKey;
    return ERROR_SUCCESS;
}

LONG STDAPICALLTYPE RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    return Guarded([&]() -> LONG {
        if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
        vekcom::registry::Value value;
        value.name = lpValueName ? lpValueName : "";
        value.type = dwType;
        if (dwType == REG_SZ) {
            // The stored text ends at the first NUL inside the data.
            const char* text = reinterpret_cast<const char*>(lpData);
            size_t length = 0;
            while (length < cbData && text[length])
                ++length;
            value.text.assign(text ? text : "", length);
        } else if (dwType == REG_DWORD) {
            if (cbData != sizeof(DWORD)) return ERROR_INVALID_PARAMETER;
            std::memcpy(&value.number, lpData, sizeof(DWORD));
        } else {
            return ERROR_NOT_SUPPORTED;
        }
        if (!vekcom::registry::ValidValueName(value.name) || !vekcom::registry::ValidValueText(value.text))
            return ERROR_INVALID_PARAMETER;
        auto path = PathOf(hKey);
        if (!path) return ERROR_INVALID_HANDLE;
        if (path->empty()) return ERROR_ACCESS_DENIED;  // the root itself holds no values here
        Session session;
        if (!session.usable()) return session.status();
        if (!session.tree().Find(*path)) return ERROR_KEY_DELETED;
        Key* key = session.Change().Find(*path);
        auto& slot = key->values[vekcom::registry::Fold(value.name)];
        if (!slot.name.empty()) value.name = slot.name;  // keeps the case first written
        slot = std::move(value);
        return CommitResult(session);
    });
}

LONG STDAPICALLTYPE RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                                     LPDWORD lpcbData)
{
    return Guarded([&]() -> LONG {
        if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
        auto path = PathOf(hKey);
        if (!path) return ERROR_INVALID_HANDLE;
        Tree tree;
        LONG status = LoadSnapshot(tree);
        if (status != ERROR_SUCCESS) return status;
        if (!KeyPresent(tree, *path)) return ERROR_KEY_DELETED;
        const Key* key = std::as_const(tree).Find(*path);
        if (!key) return ERROR_FILE_NOT_FOUND;
        auto it = key->values.find(vekcom::registry::Fold(lpValueName ? lpValueName : ""));
        if (it == key->values.end()) return ERROR_FILE_NOT_FOUND;
        const auto& value = it->second;
        // REG_SZ data carries its terminating NUL.
        size_t size = value.type == REG_DWORD ? sizeof(DWORD) : value.text.size() + 1;
        if (size > 0xFFFFFFFFu) return ERROR_MORE_DATA;
        if (lpType) *lpType = value.type;
        if (!lpData) {
            if (lpcbData) *lpcbData = DWORD(size);
            return ERROR_SUCCESS;
        }
        if (*lpcbData < size) {
            *lpcbData = DWORD(size);
            return ERROR_MORE_DATA;
        }
        if (value.type == REG_DWORD) {
            std::memcpy(lpData, &value.number, sizeof(DWORD));
        } else {
            std::memcpy(lpData, value.text.data(), value.text.size());
            lpData[value.text.size()] = 0;
        }
        *lpcbData = DWORD(size);
        return ERROR_SUCCESS;
    });
}

LONG STDAPICALLTYPE RegDeleteValueA(HKEY hKey, LPCSTR lpValueName)
{
    return Guarded([&]() -> LONG {
        auto path = PathOf(hKey);
        if (!path) return ERROR_INVALID_HANDLE;
        Session session;
        if (!session.usable()) return session.status();
        const Key* key = session.tree().Find(*path);
        if (!key) return path->empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        std::string name = vekcom::registry::Fold(lpValueName ? lpValueName : "");
        if (!key->values.count(name)) return ERROR_FILE_NOT_FOUND;
        session.Change().Find(*path)->values.erase(name);
        return CommitResult(session);
    });
}

LONG STDAPICALLTYPE RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey)
{
    return Guarded([&]() -> LONG {
        if (!lpSubKey) return ERROR_INVALID_PARAMETER;
        std::string path;
        LONG status = Resolve(hKey, lpSubKey, path);
        if (status != ERROR_SUCCESS) return status;
        if (path.empty()) return ERROR_ACCESS_DENIED;
        Session session;
        if (!session.usable()) return session.status();
        if (!session.tree().Find(path)) return ERROR_FILE_NOT_FOUND;
        if (session.tree().HasChildren(path)) return ERROR_ACCESS_DENIED;
        session.Change().Remove(path);
        return CommitResult(session);
    });
}

LONG STDAPICALLTYPE RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey)
{
    return Guarded([&]() -> LONG {
        std::string path;
        LONG status = Resolve(hKey, lpSubKey, path);
        if (status != ERROR_SUCCESS) return status;
        Session session;
        if (!session.usable()) return session.status();
        if (!KeyPresent(session.tree(), path)) return ERROR_FILE_NOT_FOUND;
        // Without a subkey the key itself stays and loses its contents.
        if (!lpSubKey || !*lpSubKey)
            session.Change().Clear(path);
        else
            session.Change().Remove(path);
        return CommitResult(session);
    });
}

LONG STDAPICALLTYPE RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                                  LPDWORD lpcchClass, void* lpftLastWriteTime)
{
    return Guarded([&]() -> LONG {
        if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
        auto path = PathOf(hKey);
        if (!path) return ERROR_INVALID_HANDLE;
        Tree tree;
        LONG status = LoadSnapshot(tree);
        if (status != ERROR_SUCCESS) return status;
        if (!KeyPresent(tree, *path)) return ERROR_KEY_DELETED;
        std::vector<std::string> names = tree.Children(*path);
        if (dwIndex >= names.size()) return ERROR_NO_MORE_ITEMS;
        const std::string& name = names[dwIndex];
        if (*lpcchName <= name.size()) return ERROR_MORE_DATA;
        std::memcpy(lpName, name.c_str(), name.size() + 1);
        *lpcchName = DWORD(name.size());
        // Keys have no class names, and the file keeps no write times.
        if (lpClass && lpcchClass && *lpcchClass > 0) *lpClass = 0;
        if (lpcchClass) *lpcchClass = 0;
        if (lpftLastWriteTime) std::memset(lpftLastWriteTime, 0, 8);
        return ERROR_SUCCESS;
    });
}
