// Reads IDL text into a Document: the library block with its interfaces
// (attributes, members, parameters) and coclasses. Only the form is checked
// here; what the parts must agree on is checked by Check (checks.h).
#pragma once

#include "document.h"

#include <string_view>

namespace vekidl {

// False with the first syntax error in `error`.
bool ParseIdl(std::string_view text, Document& out, Diagnostic& error);

}  // namespace vekidl
