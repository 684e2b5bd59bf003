// Registry entries of the format-settings classes and the class objects the
// module hands out.
#pragma once

#include <vekcom/types.h>

#include <string>

namespace vekfmt {

inline constexpr const char* kAppIdName = "VekFormatSettings";
// The module's file name, under AppID, carries the AppID.
inline constexpr const char* kModuleFileName = "VekFormatSettings.so";
// The classes' interfaces are described by the library's type library, which
// the build puts beside every module.
inline constexpr const char* kTypeLibFileName = "VekRorizIzud3.tlb";

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
std::string GuidText(REFGUID guid);

// Writes every class's ProgID, version-independent ProgID and CLSID key
// (replaced whole; InprocServer32 = modulePath, TypeLib = the library's
// LIBID) and the AppID entries in one registry transaction, then registers
// the type library found beside modulePath. SELFREG_E_TYPELIB (and nothing
// left registered) when that file is missing or is not the library's.
// modulePath must be absolute.
HRESULT RegisterModule(const std::string& modulePath);

// Removes the classes' keys (a ProgID only while it still names this
// module's class) and the module's entries under AppID. The type library is
// shared with the library's main module: its registration is removed only
// when no registered class names it any more.
HRESULT UnregisterModule();

// The class object of clsid (CLASS_E_CLASSNOTAVAILABLE for other classes).
HRESULT GetModuleClassObject(REFCLSID clsid, REFIID riid, void** ppv);

}  // namespace vekfmt
