// How model items are spelled in the generated C++.
#pragma once

#include <vekcom/typelib.h>

#include <string>
#include <string_view>

namespace vekidl {

// get_Name, put_Name, putref_Name or the method's own name.
std::string CppMemberName(const vekcom::typelib::Function& fn);

// The parameter or result type: LONG, BSTR*, VARIANT, IAudioInfo**,
// SAFEARRAY*, ... (`spelledInt` writes INT where the model has VT_I4).
std::string CppType(const vekcom::typelib::TypeRef& type, bool spelledInt);

// The expression that passes invoker argument `index` to the member, e.g.
// args[0].plVal or static_cast<IAudioFormatMP3*>(args[1].punkVal).
std::string InvokerArgument(const vekcom::typelib::TypeRef& type, size_t index);

// "0x6789409F, 0x3B16, 0x4063, 0xBB, ..." for DEFINE_GUID.
std::string GuidArguments(const GUID& guid);

// Text that is safe inside a // comment: one line, no line splice.
std::string CommentText(std::string_view text);

}  // namespace vekidl
