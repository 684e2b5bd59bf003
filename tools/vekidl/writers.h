// The generated files, built as text from a checked Document.
#pragma once

#include "document.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vekidl {

// The public C++ header: GUID constants and one abstract struct per interface
// with its members in virtual-table order. `source` names the IDL file.
std::string WriteHeader(const Document& doc, std::string_view source);

// Declares the embedded type library bytes; `headerInclude` is how it
// includes the public header.
std::string WriteDispatchHeader(const Document& doc, std::string_view source, std::string_view headerInclude);

// Defines the embedded type library bytes and one invoker per interface,
// registered while the module that holds them is loaded.
std::string WriteDispatchSource(const Document& doc, std::string_view source, std::string_view dispatchHeaderInclude,
                                const std::vector<uint8_t>& typeLibrary);

}  // namespace vekidl
