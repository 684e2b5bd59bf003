// Registry entries of the module's classes, its AppID and its type library,
// and the class objects the module hands out.
#pragma once

#include "interfaces/classinfo.h"

#include <span>
#include <string>

namespace vek {

// The AppID that every class of the module names.
inline constexpr GUID kAppId = {0xDA50763B, 0x8F6A, 0x4311, {0x8B, 0x9F, 0xF3, 0xAC, 0x91, 0xF1, 0x96, 0xD7}};
inline constexpr const char* kAppIdName = "VekRorizIzud3";
// The module's file name, under AppID, carries the AppID.
inline constexpr const char* kModuleFileName = "VekRorizIzud3.so";
// The type library file the build puts beside the module.
inline constexpr const char* kTypeLibFileName = "VekRorizIzud3.tlb";

std::span<const ClassInfo* const> ModuleClasses();

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
std::string GuidText(REFGUID guid);

// Writes every class's ProgID, version-independent ProgID and CLSID key
// (replaced whole, InprocServer32 = modulePath), the AppID entries in one
// registry transaction, and registers the type library found beside
// modulePath. SELFREG_E_TYPELIB (and nothing registered) when that file is
// missing or is not this module's library. modulePath must be absolute.
HRESULT RegisterModule(const std::string& modulePath);

// Removes the classes' keys, the module's entries under AppID (the AppID
// tree itself stays) and the type library registration. Removing what is
// not there succeeds.
HRESULT UnregisterModule();

// The class object of clsid (CLASS_E_CLASSNOTAVAILABLE for other classes).
HRESULT GetModuleClassObject(REFCLSID clsid, REFIID riid, void** ppv);

}  // namespace vek
