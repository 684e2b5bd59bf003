// In-process component modules: a module describes its classes once, in a
// table, and its exported entry points (DllGetClassObject, DllCanUnloadNow,
// DllRegisterServer, DllUnregisterServer) hand that table to the helpers
// here, which write and remove the registry entries and hand out the class
// objects.
//
// Registry entries of each class, under the classes root:
//   <ProgID>                      = description
//       CLSID                     = {clsid}
//   <VersionIndependentProgID>    = description
//       CLSID                     = {clsid}
//       CurVer                    = <ProgID>
//   CLSID\{clsid}                 = description, "AppID" = {appid}
//       ProgID                    = <ProgID>
//       VersionIndependentProgID  = <VersionIndependentProgID>
//       Programmable              (empty)
//       InprocServer32            = module path, "ThreadingModel" = model
//       TypeLib                   = {libid}
// and of the module:
//   AppID\{appid}                 = AppID name
//   AppID\<module file name>      "AppID" = {appid}
// plus the type library's own registration (RegisterTypeLib).
#pragma once

#include "object.h"

#include <span>
#include <string>

namespace vekcom {

// The value of InprocServer32's ThreadingModel.
enum class ThreadingModel { Apartment, Free, Both, Neutral };

// Creates the class object of one class and asks it for riid.
using ClassObjectCreator = HRESULT (*)(REFIID riid, void** ppv);

// The usual creator: a ClassFactory of T (instantiated in the module, so the
// factory counts in that module's ThisModule()).
template <class T>
HRESULT CreateClassObject(REFIID riid, void** ppv)
{
    return CreateObject<ClassFactory<T>>(riid, ppv);
}

struct ServerClass {
    const CLSID& clsid;
    const char* description;  // value of the ProgID and class keys
    const char* progId;       // versioned, e.g. "Vendor.Thing.1"
    const char* versionIndependentProgId;
    ThreadingModel threadingModel;
    ClassObjectCreator createClassObject;  // null: registry entries only
};

// The row of class T from its identity record: any type with clsid,
// description, progId and versionIndependentProgId members.
template <class T, class Identity>
ServerClass ClassRow(const Identity& identity, ThreadingModel model = ThreadingModel::Apartment)
{
    return {identity.clsid, identity.description, identity.progId, identity.versionIndependentProgId,
            model,          &CreateClassObject<T>};
}

// The type library that describes a module's interfaces; modules may share
// one.
struct ServerTypeLib {
    const GUID& libId;
    WORD major;
    WORD minor;
    const char* fileName;  // the file beside the module
};

struct ServerModule {
    std::span<const ServerClass> classes;
    ServerTypeLib typeLib;
    const GUID& appId;
    const char* appIdName;
    const char* moduleFileName;  // the key under AppID that carries the AppID
};

// Writes every class's entries and the module's AppID entries, and registers
// the type library found beside modulePath, all in one registry transaction:
// on any failure nothing changes. The type library file must be the
// described library and version (else SELFREG_E_TYPELIB, as for a missing
// file or a failed type library registration). E_INVALIDARG for a relative
// modulePath or a table with an empty or nested name. Registering again
// replaces each class key whole.
VEKCOM_API HRESULT RegisterServer(const ServerModule& module, const std::string& modulePath) noexcept;

// Removes the class keys, each ProgID while it still names its class (one
// another class has taken over stays), the module's entries under AppID (the
// AppID tree and other AppIDs stay), and the type library registration of
// the described version once no registered class names the library any
// more. One transaction; removing what is not there succeeds.
VEKCOM_API HRESULT UnregisterServer(const ServerModule& module) noexcept;

// The class object of clsid from the table (CLASS_E_CLASSNOTAVAILABLE for
// other classes); a creator's exception becomes E_OUTOFMEMORY or
// E_UNEXPECTED.
VEKCOM_API HRESULT GetServerClassObject(const ServerModule& module, REFCLSID clsid, REFIID riid, void** ppv) noexcept;

// The absolute, resolved path of the loaded file that contains address;
// empty when no loaded file contains it.
VEKCOM_API std::string ModulePathOf(const void* address);

// RegisterServer with the path of the file that contains addressInModule;
// SELFREG_E_CLASS when that path cannot be found.
VEKCOM_API HRESULT RegisterServerContaining(const ServerModule& module, const void* addressInModule) noexcept;

namespace {
// An address inside the module that includes this header: internal linkage
// gives every module its own copy, which no other loaded file can
// interpose (the helpers themselves live in libvekcom, so an address taken
// there would name libvekcom).
inline const void* AddressInThisModule() { return reinterpret_cast<const void*>(&AddressInThisModule); }
}  // namespace

}  // namespace vekcom

// Defines the four exported entry points of a module whose table is `server`
// (an expression of type const vekcom::ServerModule&).
#define VEKCOM_DEFINE_SERVER_ENTRY_POINTS(server)                                                                      \
    STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)                                                \
    {                                                                                                                  \
        return vekcom::GetServerClassObject((server), rclsid, riid, ppv);                                              \
    }                                                                                                                  \
    STDAPI DllCanUnloadNow(void) { return vekcom::ThisModule().CanUnload() ? S_OK : S_FALSE; }                         \
    STDAPI DllRegisterServer(void)                                                                                     \
    {                                                                                                                  \
        return vekcom::RegisterServerContaining((server), vekcom::AddressInThisModule());                              \
    }                                                                                                                  \
    STDAPI DllUnregisterServer(void) { return vekcom::UnregisterServer((server)); }
