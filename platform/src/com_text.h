// Text helpers shared by the COM runtime, the registry and the error
// objects: UTF-16 <-> UTF-8 and the braced GUID form.
#pragma once

#include "vekcom/oaidl.h"

#include <optional>
#include <string>
#include <string_view>

namespace vekcom::comrt {

// Strict conversions: unpaired surrogates and malformed UTF-8 fail.
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);

// Length of a NUL-terminated UTF-16 string.
size_t Utf16Length(const OLECHAR* text);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper-case hex.
std::string GuidToText(const GUID& guid);
// Parses exactly the braced form (hex digits of either case), nothing before
// or after it.
std::optional<GUID> GuidFromText(std::string_view text);
std::optional<GUID> GuidFromText(std::u16string_view text);

}  // namespace vekcom::comrt
