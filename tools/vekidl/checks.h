// The rules a parsed description must satisfy before anything is generated
// from it: names resolve, parameter shapes suit late-bound calls, dispids are
// unique per invoke kind and shared by a property's get and put.
#pragma once

#include "document.h"

#include <vector>

namespace vekidl {

// Gives members without an id one (as a vtable interface numbers them), then
// returns every problem found, in file order.
std::vector<Diagnostic> Check(Document& doc);

// How many pointer levels a type has beyond its plain value: interfaces are
// values at one pointer (IUnknown*), everything else at none.
int ReferenceLevels(const vekcom::typelib::TypeRef& type);
bool IsInterface(VARTYPE vt);

}  // namespace vekidl
