#include "checks.h"

#include "cpp_names.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string_view>

namespace vekidl {

using namespace vekcom::typelib;

bool IsInterface(VARTYPE vt) { return vt == VT_UNKNOWN || vt == VT_DISPATCH || vt == VT_USERDEFINED; }

int ReferenceLevels(const TypeRef& type) { return type.pointers - (IsInterface(type.vt) ? 1 : 0); }

namespace {

// Dispids a vtable interface gives members written without one: the base
// interfaces take the first blocks.
constexpr uint32_t kFirstDispidOverIDispatch = 0x60020000;
constexpr uint32_t kFirstDispidOverIUnknown = 0x60010000;

// Words that cannot name anything in the generated C++.
bool IsCppKeyword(std::string_view name)
{
    static const std::set<std::string_view> kKeywords = {
        "alignas",     "alignof",   "and",        "and_eq",    "asm",      "auto",         "bitand",
        "bitor",       "bool",      "break",      "case",      "catch",    "char",         "char8_t",
        "char16_t",    "char32_t",  "class",      "compl",     "concept",  "const",        "consteval",
        "constexpr",   "constinit", "const_cast", "continue",  "co_await", "co_return",    "co_yield",
        "decltype",    "default",   "delete",     "do",        "double",   "dynamic_cast", "else",
        "enum",        "explicit",  "export",     "extern",    "false",    "float",        "for",
        "friend",      "goto",      "if",         "inline",    "int",      "long",         "mutable",
        "namespace",   "new",       "noexcept",   "not",       "not_eq",   "nullptr",      "operator",
        "or",          "or_eq",     "private",    "protected", "public",   "register",     "reinterpret_cast",
        "requires",    "return",    "short",      "signed",    "sizeof",   "static",       "static_assert",
        "static_cast", "struct",    "switch",     "template",  "this",     "thread_local", "throw",
        "true",        "try",       "typedef",    "typeid",    "typename", "union",        "unsigned",
        "using",       "virtual",   "void",       "volatile",  "wchar_t",  "while",        "xor",
        "xor_eq"};
    return kKeywords.count(name) != 0;
}

bool IsPropertyKind(INVOKEKIND kind) { return kind != INVOKE_FUNC; }

const char* KindWord(INVOKEKIND kind)
{
    switch (kind) {
    case INVOKE_PROPERTYGET: return "propget";
    case INVOKE_PROPERTYPUT: return "propput";
    case INVOKE_PROPERTYPUTREF: return "propputref";
    default: return "method";
    }
}

std::string At(SourcePos pos) { return std::to_string(pos.line) + ":" + std::to_string(pos.column); }

std::string GuidText(const GUID& g)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

class Checker {
public:
    explicit Checker(Document& doc) : doc_(doc), lib_(doc.library) {}

    std::vector<Diagnostic> Run()
    {
        CheckLibrary();
        CollectInterfaceNames();
        for (size_t i = 0; i < lib_.interfaces.size(); ++i)
            CheckInterface(lib_.interfaces[i], doc_.interfaces[i]);
        for (size_t i = 0; i < lib_.coclasses.size(); ++i)
            CheckCoClass(lib_.coclasses[i], doc_.coclasses[i]);
        CheckUniqueGuids();
        std::stable_sort(problems_.begin(), problems_.end(), [](const Diagnostic& a, const Diagnostic& b) {
            return a.pos.line != b.pos.line ? a.pos.line < b.pos.line : a.pos.column < b.pos.column;
        });
        return std::move(problems_);
    }

private:
    void Report(SourcePos pos, std::string message) { problems_.push_back({pos, std::move(message)}); }

    void CheckName(SourcePos pos, const std::string& name)
    {
        if (IsCppKeyword(name)) Report(pos, "'" + name + "' is a C++ keyword and cannot name anything here");
    }

    void CheckLibrary()
    {
        if (!doc_.libraryHasUuid) Report(doc_.libraryStart, "library '" + lib_.name + "' has no uuid");
        CheckName(doc_.libraryStart, lib_.name);
    }

    void CollectInterfaceNames()
    {
        for (size_t i = 0; i < lib_.interfaces.size(); ++i) {
            const Interface& itf = lib_.interfaces[i];
            const SourcePos pos = doc_.interfaces[i].start;
            auto [it, added] = interfaceAt_.emplace(itf.name, pos);
            if (!added) Report(pos, "interface '" + itf.name + "' is defined twice (first at " + At(it->second) + ")");
            if (itf.name == "IUnknown" || itf.name == "IDispatch")
                Report(pos, "'" + itf.name + "' is a built-in interface and cannot be defined");
        }
        for (const ForwardDeclaration& f : doc_.forwards)
            declaredOnly_.insert(f.name);
        for (const auto& [name, pos] : interfaceAt_)
            declaredOnly_.erase(name);
    }

    // Base type and pointer levels of a parameter or result.
    bool CheckType(const TypeRef& type, SourcePos pos)
    {
        if (type.vt == VT_USERDEFINED && !interfaceAt_.count(type.interfaceName)) {
            if (declaredOnly_.count(type.interfaceName))
                Report(pos, "interface '" + type.interfaceName + "' is declared but not defined in this file");
            else
                Report(pos, "unknown type '" + type.interfaceName + "'");
            return false;
        }
        const int levels = ReferenceLevels(type);
        if (levels < 0) {
            Report(pos, "interface '" + TypeName(type) + "' is passed through a pointer ('" + TypeName(type) + "*')");
            return false;
        }
        if (levels > 1) {
            Report(pos, "too many pointer levels on '" + TypeName(type) + "'");
            return false;
        }
        return true;
    }

    // The base type as a description writes it, for messages.
    static std::string TypeName(const TypeRef& type)
    {
        switch (type.vt) {
        case VT_I1: return "char";
        case VT_UI1: return "unsigned char";
        case VT_I2: return "short";
        case VT_UI2: return "unsigned short";
        case VT_I4: return "long";
        case VT_UI4: return "unsigned long";
        case VT_I8: return "hyper";
        case VT_UI8: return "unsigned hyper";
        case VT_R4: return "float";
        case VT_R8: return "double";
        case VT_BOOL: return "VARIANT_BOOL";
        case VT_BSTR: return "BSTR";
        case VT_VARIANT: return "VARIANT";
        case VT_SAFEARRAY: return "SAFEARRAY(...)";
        case VT_UNKNOWN: return "IUnknown";
        case VT_DISPATCH: return "IDispatch";
        case VT_USERDEFINED: return type.interfaceName;
        default: return "type";
        }
    }

    void CheckInterface(Interface& itf, InterfaceSource& source)
    {
        CheckName(source.start, itf.name);
        if (!source.hasUuid) Report(source.start, "interface '" + itf.name + "' has no uuid");
        if (itf.parent != "IDispatch" && itf.parent != "IUnknown") {
            Report(source.parent,
                   "interface '" + itf.name + "' must derive from IDispatch or IUnknown, not '" + itf.parent + "'");
        } else if ((itf.typeFlags & TYPEFLAG_FDUAL) && itf.parent != "IDispatch") {
            Report(source.parent, "dual interface '" + itf.name + "' must derive from IDispatch");
        }
        AssignDispids(itf, source);
        const bool automation = (itf.typeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION)) != 0;
        for (size_t i = 0; i < itf.functions.size(); ++i)
            CheckMember(itf, itf.functions[i], source.functions[i], automation);
        CheckMemberIdentity(itf, source);
    }

    // Members without an id get the id of their property's other half, else
    // the next number of the interface's block.
    void AssignDispids(Interface& itf, InterfaceSource& source)
    {
        const uint32_t first = itf.parent == "IDispatch" ? kFirstDispidOverIDispatch : kFirstDispidOverIUnknown;
        for (size_t i = 0; i < itf.functions.size(); ++i) {
            if (source.functions[i].hasId) continue;
            Function& fn = itf.functions[i];
            fn.dispid = static_cast<DISPID>(first + static_cast<uint32_t>(i));
            if (!IsPropertyKind(fn.invkind)) continue;
            const Function* partner = nullptr;
            for (size_t j = 0; j < itf.functions.size(); ++j) {
                const Function& other = itf.functions[j];
                if (j == i || !IsPropertyKind(other.invkind) || other.name != fn.name) continue;
                if (source.functions[j].hasId) {
                    partner = &other;
                    break;
                }
                if (j < i && !partner) partner = &other;
            }
            if (partner) fn.dispid = partner->dispid;
        }
    }

    void CheckMember(const Interface& itf, const Function& fn, const FunctionSource& source, bool automation)
    {
        CheckName(source.name, fn.name);
        const bool resultIsHresult = fn.result.vt == VT_HRESULT && fn.result.pointers == 0;
        if (automation && !resultIsHresult) {
            Report(source.result, "member '" + fn.name + "' of " +
                                      ((itf.typeFlags & TYPEFLAG_FDUAL) ? "dual" : "oleautomation") + " interface '" +
                                      itf.name + "' must return HRESULT");
        } else if (!resultIsHresult) {
            CheckType(fn.result, source.result);
            if (fn.result.vt == VT_HRESULT) Report(source.result, "HRESULT is a value, not a pointer");
        }
        std::map<std::string, SourcePos> names;
        for (size_t i = 0; i < fn.params.size(); ++i) {
            const Param& p = fn.params[i];
            const ParamSource& ps = source.params[i];
            CheckName(ps.name, p.name);
            if (!names.emplace(p.name, ps.name).second)
                Report(ps.name, "parameter name '" + p.name + "' is used twice in '" + fn.name + "'");
            CheckParam(fn, p, ps, i + 1 == fn.params.size());
        }
        CheckPropertyShape(fn, source);
    }

    void CheckParam(const Function& fn, const Param& p, const ParamSource& ps, bool last)
    {
        if (p.type.vt == VT_HRESULT) {
            Report(ps.type, "HRESULT is a result type, not a parameter type");
            return;
        }
        if (!CheckType(p.type, ps.type)) return;
        const bool byRef = ReferenceLevels(p.type) == 1;
        const std::string where = "parameter '" + p.name + "' of '" + fn.name + "'";
        if (p.flags & PARAMFLAG_FRETVAL) {
            if (!last) Report(ps.start, "[retval] " + where + " must be the last parameter");
            if (!(p.flags & PARAMFLAG_FOUT) || !byRef)
                Report(ps.type, "[retval] " + where + " must be [out] and a pointer");
        } else if ((p.flags & PARAMFLAG_FOUT) && !byRef) {
            Report(ps.type, "[out] " + where + " must be a pointer");
        }
        if (p.flags & PARAMFLAG_FHASDEFAULT) CheckDefault(p, ps, where, byRef);
    }

    void CheckDefault(const Param& p, const ParamSource& ps, const std::string& where, bool byRef)
    {
        if (!(p.flags & PARAMFLAG_FIN) || (p.flags & PARAMFLAG_FOUT) || byRef) {
            Report(ps.defaultValue, "[defaultvalue] needs an [in] parameter passed by value; " + where + " is not");
            return;
        }
        const DefaultValue& d = p.defaultValue;
        const VARTYPE vt = p.type.vt;
        bool fits = vt == VT_VARIANT;
        if (d.vt == VT_BSTR) {
            fits = fits || vt == VT_BSTR;
        } else if (d.vt == VT_R8) {
            fits = fits || vt == VT_R4 || vt == VT_R8;
        } else {
            fits = fits || vt == VT_R4 || vt == VT_R8 || IntegerFits(d.integer, vt);
        }
        if (!fits) Report(ps.defaultValue, "default value does not fit the type of " + where);
    }

    static bool IntegerFits(int64_t v, VARTYPE vt)
    {
        switch (vt) {
        case VT_I1: return v >= -128 && v <= 127;
        case VT_UI1: return v >= 0 && v <= 255;
        case VT_I2:
        case VT_BOOL: return v >= -32768 && v <= 32767;
        case VT_UI2: return v >= 0 && v <= 65535;
        case VT_I4: return v >= INT32_MIN && v <= INT32_MAX;
        case VT_UI4: return v >= 0 && v <= static_cast<int64_t>(UINT32_MAX);
        case VT_I8: return true;
        case VT_UI8: return v >= 0;
        default: return false;
        }
    }

    void CheckPropertyShape(const Function& fn, const FunctionSource& source)
    {
        if (fn.invkind == INVOKE_PROPERTYGET) {
            if (fn.params.empty() || !(fn.params.back().flags & PARAMFLAG_FRETVAL))
                Report(source.name, "[propget] member '" + fn.name + "' needs an [out, retval] parameter last");
        } else if (IsPropertyKind(fn.invkind)) {
            const bool valueLast = !fn.params.empty() && (fn.params.back().flags & PARAMFLAG_FIN) &&
                                   !(fn.params.back().flags & PARAMFLAG_FOUT);
            if (!valueLast)
                Report(source.name, std::string("[") + KindWord(fn.invkind) + "] member '" + fn.name +
                                        "' needs an [in] parameter for the value");
        }
    }

    // One name per dispid and one dispid per name; a property's get and put
    // share theirs, and no two members repeat a (dispid, invoke kind) pair.
    void CheckMemberIdentity(const Interface& itf, const InterfaceSource& source)
    {
        std::map<std::string, size_t> byName;
        std::map<DISPID, size_t> byDispid;
        std::map<std::pair<DISPID, int>, size_t> byDispidKind;
        std::map<std::string, size_t> byCppName;
        for (size_t i = 0; i < itf.functions.size(); ++i) {
            const Function& fn = itf.functions[i];
            const FunctionSource& fs = source.functions[i];
            const std::string cppName = CppMemberName(fn);
            if (auto [it, added] = byCppName.emplace(cppName, i); !added) {
                Report(fs.name, "member '" + cppName + "' is declared twice in '" + itf.name + "' (first at " +
                                    At(source.functions[it->second].name) + ")");
                continue;
            }
            if (auto [it, added] = byName.emplace(fn.name, i); !added) {
                const Function& first = itf.functions[it->second];
                if (!IsPropertyKind(fn.invkind) || !IsPropertyKind(first.invkind)) {
                    Report(fs.name, "name '" + fn.name + "' is used twice in '" + itf.name + "'");
                    continue;
                }
                if (first.dispid != fn.dispid) {
                    Report(fs.id, "property '" + fn.name + "' must keep the dispid of its " + KindWord(first.invkind) +
                                      " (" + std::to_string(first.dispid) + "), not " + std::to_string(fn.dispid));
                    continue;
                }
            }
            if (auto [it, added] = byDispidKind.emplace(std::pair(fn.dispid, static_cast<int>(fn.invkind)), i);
                !added) {
                Report(fs.id, "duplicate dispid " + std::to_string(fn.dispid) + " for a " + KindWord(fn.invkind) +
                                  " in '" + itf.name + "': already used by '" + itf.functions[it->second].name + "'");
                continue;
            }
            if (auto [it, added] = byDispid.emplace(fn.dispid, i);
                !added && itf.functions[it->second].name != fn.name) {
                Report(fs.id, "dispid " + std::to_string(fn.dispid) + " already belongs to '" +
                                  itf.functions[it->second].name + "' in '" + itf.name + "'");
            }
        }
    }

    void CheckCoClass(const CoClass& cls, const CoClassSource& source)
    {
        CheckName(source.start, cls.name);
        if (!source.hasUuid) Report(source.start, "coclass '" + cls.name + "' has no uuid");
        if (interfaceAt_.count(cls.name))
            Report(source.start, "name '" + cls.name + "' is already used by an interface");
        std::set<std::string> seen;
        int defaults = 0;
        for (size_t i = 0; i < cls.interfaces.size(); ++i) {
            const CoClass::Implemented& impl = cls.interfaces[i];
            const SourcePos pos = source.interfaces[i];
            if (!interfaceAt_.count(impl.interfaceName)) {
                Report(pos, declaredOnly_.count(impl.interfaceName)
                                ? "interface '" + impl.interfaceName + "' is declared but not defined in this file"
                                : "unknown interface '" + impl.interfaceName + "'");
            }
            if (!seen.insert(impl.interfaceName).second)
                Report(pos, "interface '" + impl.interfaceName + "' is listed twice in '" + cls.name + "'");
            if ((impl.flags & IMPLTYPEFLAG_FDEFAULT) && ++defaults == 2)
                Report(pos, "coclass '" + cls.name + "' has more than one [default] interface");
        }
    }

    void CheckUniqueGuids()
    {
        std::map<std::string, std::string> owner;
        auto claim = [&](const GUID& guid, const std::string& name, SourcePos pos) {
            auto [it, added] = owner.emplace(GuidText(guid), name);
            if (!added) Report(pos, "uuid " + it->first + " of '" + name + "' is already used by '" + it->second + "'");
        };
        if (doc_.libraryHasUuid) claim(lib_.libid, lib_.name, doc_.libraryStart);
        for (size_t i = 0; i < lib_.interfaces.size(); ++i)
            if (doc_.interfaces[i].hasUuid)
                claim(lib_.interfaces[i].iid, lib_.interfaces[i].name, doc_.interfaces[i].start);
        for (size_t i = 0; i < lib_.coclasses.size(); ++i)
            if (doc_.coclasses[i].hasUuid)
                claim(lib_.coclasses[i].clsid, lib_.coclasses[i].name, doc_.coclasses[i].start);
    }

    Document& doc_;
    Library& lib_;
    std::map<std::string, SourcePos> interfaceAt_;
    std::set<std::string> declaredOnly_;
    std::vector<Diagnostic> problems_;
};

}  // namespace

std::vector<Diagnostic> Check(Document& doc) { return Checker(doc).Run(); }

}  // namespace vekidl
