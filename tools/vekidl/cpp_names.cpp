#include "cpp_names.h"

#include "checks.h"

#include <cstdio>

namespace vekidl {

using namespace vekcom::typelib;

std::string CppMemberName(const Function& fn)
{
    switch (fn.invkind) {
    case INVOKE_PROPERTYGET: return "get_" + fn.name;
    case INVOKE_PROPERTYPUT: return "put_" + fn.name;
    case INVOKE_PROPERTYPUTREF: return "putref_" + fn.name;
    default: return fn.name;
    }
}

namespace {

const char* CppBaseType(VARTYPE vt)
{
    switch (vt) {
    case VT_I1: return "CHAR";
    case VT_UI1: return "BYTE";
    case VT_I2: return "SHORT";
    case VT_UI2: return "USHORT";
    case VT_I4: return "LONG";
    case VT_UI4: return "ULONG";
    case VT_I8: return "LONGLONG";
    case VT_UI8: return "ULONGLONG";
    case VT_R4: return "FLOAT";
    case VT_R8: return "DOUBLE";
    case VT_BOOL: return "VARIANT_BOOL";
    case VT_BSTR: return "BSTR";
    case VT_VARIANT: return "VARIANT";
    case VT_UNKNOWN: return "IUnknown";
    case VT_DISPATCH: return "IDispatch";
    case VT_HRESULT: return "HRESULT";
    case VT_SAFEARRAY: return "SAFEARRAY*";
    default: return nullptr;
    }
}

// The VARIANT member that holds a value of `vt`, and the one that holds a
// pointer to it.
struct ArgumentField {
    VARTYPE vt;
    const char* value;
    const char* reference;
};

constexpr ArgumentField kFields[] = {
    {VT_I1, "cVal", "pcVal"},
    {VT_UI1, "bVal", "pbVal"},
    {VT_I2, "iVal", "piVal"},
    {VT_UI2, "uiVal", "puiVal"},
    {VT_I4, "lVal", "plVal"},
    {VT_UI4, "ulVal", "pulVal"},
    {VT_I8, "llVal", "pllVal"},
    {VT_UI8, "ullVal", "pullVal"},
    {VT_R4, "fltVal", "pfltVal"},
    {VT_R8, "dblVal", "pdblVal"},
    {VT_BOOL, "boolVal", "pboolVal"},
    {VT_BSTR, "bstrVal", "pbstrVal"},
    {VT_VARIANT, nullptr, "pvarVal"},
    {VT_UNKNOWN, "punkVal", "ppunkVal"},
    {VT_DISPATCH, "pdispVal", "ppdispVal"},
    {VT_SAFEARRAY, "parray", "pparray"},
    {VT_USERDEFINED, "punkVal", "ppunkVal"},
};

}  // namespace

std::string CppType(const TypeRef& type, bool spelledInt)
{
    std::string text;
    if (type.vt == VT_USERDEFINED) {
        text = type.interfaceName;
    } else if (type.vt == VT_I4 && spelledInt) {
        text = "INT";
    } else {
        const char* base = CppBaseType(type.vt);
        text = base ? base : "void";
    }
    text.append(type.pointers, '*');
    return text;
}

std::string InvokerArgument(const TypeRef& type, size_t index)
{
    const std::string arg = "args[" + std::to_string(index) + "]";
    const bool byRef = ReferenceLevels(type) > 0;
    if (type.vt == VT_VARIANT && !byRef) return arg;  // the value itself
    for (const ArgumentField& f : kFields) {
        if (f.vt != type.vt) continue;
        const std::string field = arg + "." + (byRef ? f.reference : f.value);
        if (type.vt != VT_USERDEFINED) return field;
        // Interface arguments arrive as IUnknown pointers that already point
        // at the declared interface.
        return byRef ? "reinterpret_cast<" + type.interfaceName + "**>(" + field + ")"
                     : "static_cast<" + type.interfaceName + "*>(" + field + ")";
    }
    return arg;
}

std::string GuidArguments(const GUID& g)
{
    char buf[128];
    std::snprintf(buf, sizeof buf,
                  "0x%08X, 0x%04X, 0x%04X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return buf;
}

std::string CommentText(std::string_view text)
{
    std::string out;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            out += ' ';
        else if (c == '\\')
            out += '/';  // a backslash at the end would splice the next line
        else
            out += c;
    }
    return out;
}

}  // namespace vekidl
