// Helpers shared by the type library sources of the platform library: text
// conversion, GUID strings and the checks a model must pass before the
// runtime serves it.
#pragma once

#include "vekcom/typelib.h"

#include <string>
#include <string_view>

namespace vekcom::typelib::detail {

// Limits a type library may not exceed; they keep hostile files from
// requesting huge allocations and keep every count inside the WORD and SHORT
// fields of TYPEATTR and FUNCDESC.
inline constexpr size_t kMaxTypes = 1024;
inline constexpr size_t kMaxFunctions = 1024;
inline constexpr size_t kMaxParams = 64;
inline constexpr size_t kMaxImplemented = 64;
inline constexpr size_t kMaxStringBytes = 64 * 1024;

// Invalid UTF-8 sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// False on an unpaired surrogate.
bool Utf16ToUtf8(std::u16string_view text, std::string& out);
// ASCII case folding, as identifiers in type libraries compare.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
bool EqualsNoCase(std::string_view a, std::string_view b);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, as registry keys
// name GUIDs.
std::string GuidToString(const GUID& guid);
// Accepts the braced form in either case.
bool ParseGuid(std::string_view text, GUID& out);

// Checks what the runtime relies on: counts inside the limits, known types,
// references to interfaces of the same library, parameter shapes ([out] and
// [retval] through a pointer, at most one [retval] and that one last),
// consistent default values, no two members with the same dispid and kind.
bool Validate(const Library& library, std::string* error);

// The index of the interface called `name`, or -1.
int FindInterfaceIndex(const Library& library, std::string_view name);

// How many pointer levels a parameter of this type has beyond its plain value:
// interface types are values at one pointer (IUnknown*), other types at none.
int ReferenceLevels(const TypeRef& type);
bool IsInterfaceType(VARTYPE vt);
bool IsScalarType(VARTYPE vt);

// The default value of a parameter as a VARIANT: as written (VT_I4, or VT_I8
// when it does not fit; VT_R8; VT_BSTR), changed to the parameter's own type
// when that is a plain scalar or string and the change succeeds.
HRESULT DefaultToVariant(const Param& param, VARIANT* out);

// Standard dispatch of one call on interface `itf` of `library` (the rules
// of ITypeInfo::Invoke).
HRESULT Invoke(const Library& library, const Interface& itf, void* instance, MEMBERID memid, WORD flags,
               DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);

}  // namespace vekcom::typelib::detail
