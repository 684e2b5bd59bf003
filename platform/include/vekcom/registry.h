// The component registry: a per-machine text file (default
// $XDG_DATA_HOME/vekcom/registry, or $VEK_COM_REGISTRY when set) holding the
// classes-root keys that modules write when they register. Every change is
// atomic (written to a temporary file and renamed) and serialised between
// processes by a lock file beside it.
#pragma once

#include "oaidl.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define REG_NONE 0
#define REG_SZ 1
#define REG_DWORD 4
#define REG_OPTION_NON_VOLATILE 0
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

// Win32-style access to HKEY_CLASSES_ROOT. Key paths use backslashes and
// compare case-insensitively (ASCII). Each call that changes the registry is
// one atomic transaction on the file. Values: REG_SZ (UTF-8 in these "A"
// functions) and REG_DWORD. Results are Win32 error codes.
STDAPI_(LONG)
RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                void* lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition);
STDAPI_(LONG) RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
STDAPI_(LONG) RegCloseKey(HKEY hKey);
STDAPI_(LONG)
RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);
STDAPI_(LONG)
RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
STDAPI_(LONG) RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
STDAPI_(LONG) RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);  // only a key without subkeys
STDAPI_(LONG) RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey);
STDAPI_(LONG)
RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPSTR lpClass,
              LPDWORD lpcchClass, void* lpftLastWriteTime);

namespace vekcom {

// Path of the registry file this process uses.
VEKCOM_API std::string RegistryPath();

// A batch of changes made under the file lock and committed atomically; a
// transaction that is destroyed without Commit changes nothing.
class VEKCOM_API RegistryTransaction {
public:
    RegistryTransaction();  // takes the lock and loads the file
    ~RegistryTransaction();
    RegistryTransaction(const RegistryTransaction&) = delete;
    RegistryTransaction& operator=(const RegistryTransaction&) = delete;

    bool ok() const;  // false when the file could not be locked or parsed
    void SetValue(const std::string& keyPath, const std::string& name, const std::string& value);
    std::optional<std::string> GetValue(const std::string& keyPath, const std::string& name) const;
    void CreateKey(const std::string& keyPath);
    bool KeyExists(const std::string& keyPath) const;
    void DeleteValue(const std::string& keyPath, const std::string& name);
    void DeleteTree(const std::string& keyPath);  // the key and all below it
    std::vector<std::string> SubkeyNames(const std::string& keyPath) const;
    HRESULT Commit();  // S_OK, or REGDB_E_WRITEREGDB

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Reads one value without holding the lock longer than the read.
VEKCOM_API std::optional<std::string> ReadRegistryValue(const std::string& keyPath, const std::string& name);

}  // namespace vekcom
