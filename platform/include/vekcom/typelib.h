// The type library model shared by the interface compiler (which writes it)
// and the runtime (which reads it and implements ITypeLib/ITypeInfo and
// standard dispatch over it).
#pragma once

#include "oaidl.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vekcom::typelib {

// The type of a parameter or result. Base types are VARTYPE codes: VT_I1,
// VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_I8, VT_UI8, VT_R4, VT_R8, VT_BOOL,
// VT_BSTR, VT_VARIANT, VT_UNKNOWN, VT_DISPATCH, VT_HRESULT, VT_VOID,
// VT_SAFEARRAY (of `element`) and VT_USERDEFINED (the interface `interfaceName`
// of the same library).
struct TypeRef {
    VARTYPE vt = VT_EMPTY;
    VARTYPE element = VT_EMPTY;  // element type of VT_SAFEARRAY
    std::string interfaceName;   // for VT_USERDEFINED
    // Pointer levels written after the base type: `long*` is 1, `BSTR*` is 1,
    // `IAudioInfo**` is 2, `IUnknown*` is 1, `SAFEARRAY(unsigned char)*` is 1.
    uint8_t pointers = 0;
};

// A default value from [defaultvalue(...)]: an integer, a real or a string.
struct DefaultValue {
    VARTYPE vt = VT_EMPTY;  // VT_EMPTY: none; else VT_I4, VT_R8 or VT_BSTR as written
    int64_t integer = 0;
    double real = 0;
    std::u16string text;
};

struct Param {
    std::string name;
    TypeRef type;
    uint16_t flags = 0;  // PARAMFLAG_FIN, _FOUT, _FRETVAL, _FOPT, _FHASDEFAULT
    DefaultValue defaultValue;
};

struct Function {
    std::string name;
    DISPID dispid = 0;
    INVOKEKIND invkind = INVOKE_FUNC;
    std::string helpString;
    TypeRef result;  // VT_HRESULT for every dual-interface member
    std::vector<Param> params;
    uint16_t funcFlags = 0;  // FUNCFLAG_FHIDDEN, ... (FUNCDESC::wFuncFlags)
};

struct Interface {
    GUID iid{};
    std::string name;
    std::string parent;      // "IDispatch" or "IUnknown"
    uint16_t typeFlags = 0;  // TYPEFLAG_FDUAL, _FNONEXTENSIBLE, _FOLEAUTOMATION, _FDISPATCHABLE
    std::string helpString;
    // In virtual-table order: functions[i] is slot 7 + i of a dual interface.
    std::vector<Function> functions;
};

struct CoClass {
    GUID clsid{};
    std::string name;
    std::string helpString;
    struct Implemented {
        std::string interfaceName;
        int flags = 0;  // IMPLTYPEFLAG_FDEFAULT, ...
    };
    std::vector<Implemented> interfaces;
};

struct Library {
    GUID libid{};
    std::string name;
    uint16_t majorVersion = 1;
    uint16_t minorVersion = 0;
    LCID lcid = 0;
    std::string helpString;
    std::vector<Interface> interfaces;
    std::vector<CoClass> coclasses;
};

// The type library file format: versioned, little-endian, every count and
// length checked against the bytes that remain when reading.
VEKCOM_API std::vector<uint8_t> Serialize(const Library& library);
VEKCOM_API bool Deserialize(const void* data, size_t size, Library& out, std::string* error = nullptr);

// ITypeLib over a model (what LoadTypeLib and LoadTypeLibFromMemory return).
VEKCOM_API HRESULT CreateTypeLib(Library library, ITypeLib** out);

// Calls member `function` (index into Interface::functions) of `instance`,
// a pointer to the interface itself, with one argument per parameter in
// declaration order, already in the parameter's own type:
//  - [in] scalars, BSTR, SAFEARRAY*: args[i] has exactly the matching VT
//    (VT_I4, VT_BSTR, VT_ARRAY|VT_UI1, ...);
//  - [in] VARIANT: args[i] is the value itself;
//  - [in] interface pointers: args[i].punkVal already holds the interface of
//    the parameter's declared type (the caller did QueryInterface);
//  - [out] parameters: args[i] is VT_BYREF|vt with byref pointing at storage
//    of the pointed-to type (VT_BYREF|VT_I4 -> plVal, VT_BYREF|VT_VARIANT ->
//    pvarVal, VT_BYREF|VT_ARRAY|VT_UI1 -> pparray, VT_BYREF|VT_UNKNOWN for an
//    interface out pointer -> ppunkVal, ...).
// The interface compiler generates one invoker per interface; every module
// that implements an interface registers the invoker while it is loaded.
using Invoker = HRESULT (*)(void* instance, unsigned function, VARIANTARG* args);

// Registrations are counted: an IID registered by several modules stays
// found until each has unregistered. ITypeInfo::Invoke answers
// DISP_E_MEMBERNOTFOUND for an interface that has no invoker registered.
VEKCOM_API void RegisterInvoker(REFIID iid, Invoker invoker);
VEKCOM_API void UnregisterInvoker(REFIID iid, Invoker invoker);
VEKCOM_API Invoker FindInvoker(REFIID iid);

}  // namespace vekcom::typelib
