// Registry entries of the converter module: the FormatConverter class (its
// ProgIDs, CLSID key with InprocServer32 and ThreadingModel, AppID) and the
// type library beside the module file. The output information class is
// handed out by GetOutputInfo only and has no entries.
#pragma once

#include <vekcom/types.h>

#include <string>

namespace vekconv {

// Writes the entries in one registry transaction, then registers the type
// library found beside modulePath (which must be absolute); when that fails
// the class entries are removed again (SELFREG_E_TYPELIB).
HRESULT RegisterModule(const std::string& modulePath);

// Removes what RegisterModule wrote; removing what is not there succeeds.
HRESULT UnregisterModule();

// The class object of FormatConverter (CLASS_E_CLASSNOTAVAILABLE otherwise).
HRESULT GetModuleClassObject(REFCLSID clsid, REFIID riid, void** ppv);

}  // namespace vekconv
