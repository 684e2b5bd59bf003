// The type library file format and the checks a model must pass.
//
// Layout (little-endian throughout):
//   "VKTL", u32 format version (1)
//   library:   guid, str name, u16 major, u16 minor, u32 lcid, str help,
//              u32 interface count, interfaces, u32 coclass count, coclasses
//   interface: guid, str name, str parent, u16 type flags, str help,
//              u32 function count, functions
//   function:  str name, i32 dispid, u32 invkind, u16 function flags,
//              str help, type result,
//              u32 parameter count, parameters
//   parameter: str name, type, u16 flags, default
//   type:      u16 vt, u16 element vt, str interface name, u8 pointer levels
//   default:   u16 vt; then i64 (VT_I4), f64 bits (VT_R8) or u32 unit count
//              and UTF-16 units (VT_BSTR); nothing for VT_EMPTY
//   coclass:   guid, str name, str help, u32 count, (str interface, i32 flags)
//   guid:      u32 Data1, u16 Data2, u16 Data3, 8 bytes Data4
//   str:       u32 byte length, UTF-8 bytes
// Nothing may follow the last coclass.
#include "typelib_internal.h"

#include "containers/byte_reader.h"

#include <cstring>
#include <set>
#include <utility>

namespace vekcom::typelib {

namespace {

constexpr char kMagic[4] = {'V', 'K', 'T', 'L'};
constexpr uint32_t kFormatVersion = 1;

// Smallest encoded size of each record, so that a count can be checked
// against the bytes that remain before anything is allocated for it.
constexpr size_t kGuidBytes = 16;
constexpr size_t kMinString = 4;
constexpr size_t kMinType = 2 + 2 + kMinString + 1;
constexpr size_t kMinParam = kMinString + kMinType + 2 + 2;
constexpr size_t kMinFunction = kMinString + 4 + 4 + 2 + kMinString + kMinType + 4;
constexpr size_t kMinInterface = kGuidBytes + kMinString + kMinString + 2 + kMinString + 4;
constexpr size_t kMinImplemented = kMinString + 4;
constexpr size_t kMinCoClass = kGuidBytes + kMinString + kMinString + 4;

// FUNCDESC::oVft is a signed 16-bit byte offset into the virtual table.
constexpr size_t kMaxSlots = 32767 / 8;

// ---------------------------------------------------------------- writing
class Writer {
public:
    void U8(uint8_t v) { bytes_.Put8(v); }
    void U16(uint16_t v) { bytes_.Put16(v); }
    void U32(uint32_t v) { bytes_.Put32(v); }
    void U64(uint64_t v) { bytes_.Put64(v); }
    void Raw(const void* data, size_t size) { bytes_.PutBytes({static_cast<const uint8_t*>(data), size}); }
    void String(const std::string& s)
    {
        U32(static_cast<uint32_t>(s.size()));
        Raw(s.data(), s.size());
    }
    void Guid(const GUID& g)
    {
        U32(g.Data1);
        U16(g.Data2);
        U16(g.Data3);
        Raw(g.Data4, sizeof g.Data4);
    }
    std::vector<uint8_t> Take() { return bytes_.Take(); }

private:
    vek::ByteWriter bytes_;
};

void WriteType(Writer& w, const TypeRef& t)
{
    w.U16(t.vt);
    w.U16(t.element);
    w.String(t.interfaceName);
    w.U8(t.pointers);
}

void WriteDefault(Writer& w, const DefaultValue& d)
{
    w.U16(d.vt);
    if (d.vt == VT_I4) {
        w.U64(static_cast<uint64_t>(d.integer));
    } else if (d.vt == VT_R8) {
        uint64_t bits = 0;
        std::memcpy(&bits, &d.real, sizeof bits);
        w.U64(bits);
    } else if (d.vt == VT_BSTR) {
        w.U32(static_cast<uint32_t>(d.text.size()));
        for (char16_t c : d.text)
            w.U16(c);
    }
}

void WriteFunction(Writer& w, const Function& f)
{
    w.String(f.name);
    w.U32(static_cast<uint32_t>(f.dispid));
    w.U32(static_cast<uint32_t>(f.invkind));
    w.U16(f.funcFlags);
    w.String(f.helpString);
    WriteType(w, f.result);
    w.U32(static_cast<uint32_t>(f.params.size()));
    for (const Param& p : f.params) {
        w.String(p.name);
        WriteType(w, p.type);
        w.U16(p.flags);
        WriteDefault(w, p.defaultValue);
    }
}

void WriteInterface(Writer& w, const Interface& itf)
{
    w.Guid(itf.iid);
    w.String(itf.name);
    w.String(itf.parent);
    w.U16(itf.typeFlags);
    w.String(itf.helpString);
    w.U32(static_cast<uint32_t>(itf.functions.size()));
    for (const Function& f : itf.functions)
        WriteFunction(w, f);
}

void WriteCoClass(Writer& w, const CoClass& c)
{
    w.Guid(c.clsid);
    w.String(c.name);
    w.String(c.helpString);
    w.U32(static_cast<uint32_t>(c.interfaces.size()));
    for (const CoClass::Implemented& i : c.interfaces) {
        w.String(i.interfaceName);
        w.U32(static_cast<uint32_t>(i.flags));
    }
}

// ---------------------------------------------------------------- reading
// Every read checks the bytes that remain; the first failure is kept with the
// offset and what was being read.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : bytes_(std::span<const uint8_t>(data, size)) {}

    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    size_t remaining() const { return bytes_.Remaining(); }
    bool Fail(const std::string& what)
    {
        if (error_.empty()) error_ = what + " at offset " + std::to_string(bytes_.Offset());
        return false;
    }

    bool U8(uint8_t& v, const char* what) { return Field(&vek::ByteReader::Read8, v, what); }
    bool U16(uint16_t& v, const char* what) { return Field(&vek::ByteReader::Read16, v, what); }
    bool U32(uint32_t& v, const char* what) { return Field(&vek::ByteReader::Read32, v, what); }
    bool U64(uint64_t& v, const char* what) { return Field(&vek::ByteReader::Read64, v, what); }
    bool Bytes(void* out, size_t n, const char* what)
    {
        std::span<const uint8_t> view;
        if (!Take(n, view, what)) return false;
        if (n > 0) std::memcpy(out, view.data(), n);
        return true;
    }
    bool String(std::string& s, const char* what)
    {
        uint32_t length = 0;
        if (!U32(length, what)) return false;
        if (length > detail::kMaxStringBytes) return Fail(std::string("string too long in ") + what);
        std::span<const uint8_t> view;
        if (!Take(length, view, what)) return false;
        s.assign(reinterpret_cast<const char*>(view.data()), view.size());
        return true;
    }
    bool Guid(GUID& g, const char* what)
    {
        return U32(g.Data1, what) && U16(g.Data2, what) && U16(g.Data3, what) && Bytes(g.Data4, 8, what);
    }
    // A count of records of at least minBytes each: within the cap and
    // within what the remaining bytes can hold.
    bool Count(uint32_t& n, size_t cap, size_t minBytes, const char* what)
    {
        if (!U32(n, what)) return false;
        if (n > cap) return Fail(std::string("too many ") + what + " (" + std::to_string(n) + ")");
        if (!bytes_.HasItems(n, minBytes)) return Fail(std::string("count of ") + what + " exceeds the data");
        return true;
    }

private:
    template <class T>
    bool Field(bool (vek::ByteReader::*read)(T&), T& v, const char* what)
    {
        if (failed()) return false;
        if (!(bytes_.*read)(v)) return Fail(std::string("truncated data reading ") + what);
        return true;
    }
    bool Take(size_t n, std::span<const uint8_t>& view, const char* what)
    {
        if (failed()) return false;
        if (!bytes_.ReadBytes(n, view)) return Fail(std::string("truncated data reading ") + what);
        return true;
    }

    vek::ByteReader bytes_;
    std::string error_;
};

bool ReadType(Reader& r, TypeRef& t)
{
    return r.U16(t.vt, "type") && r.U16(t.element, "element type") && r.String(t.interfaceName, "type name") &&
           r.U8(t.pointers, "pointer levels");
}

bool ReadDefault(Reader& r, DefaultValue& d)
{
    if (!r.U16(d.vt, "default value type")) return false;
    uint64_t bits = 0;
    switch (d.vt) {
    case VT_EMPTY: return true;
    case VT_I4:
        if (!r.U64(bits, "default integer")) return false;
        d.integer = static_cast<int64_t>(bits);
        return true;
    case VT_R8:
        if (!r.U64(bits, "default real")) return false;
        std::memcpy(&d.real, &bits, sizeof bits);
        return true;
    case VT_BSTR: {
        uint32_t units = 0;
        if (!r.U32(units, "default text")) return false;
        if (units > detail::kMaxStringBytes / 2) return r.Fail("default text too long");
        if (static_cast<uint64_t>(units) * 2 > r.remaining()) return r.Fail("truncated data reading default text");
        d.text.resize(units);
        for (char16_t& c : d.text) {
            uint16_t v = 0;
            if (!r.U16(v, "default text")) return false;
            c = v;
        }
        return true;
    }
    default: return r.Fail("unknown default value type " + std::to_string(d.vt));
    }
}

bool ReadParam(Reader& r, Param& p)
{
    return r.String(p.name, "parameter name") && ReadType(r, p.type) && r.U16(p.flags, "parameter flags") &&
           ReadDefault(r, p.defaultValue);
}

bool ReadFunction(Reader& r, Function& f)
{
    uint32_t dispid = 0, invkind = 0, count = 0;
    if (!r.String(f.name, "function name") || !r.U32(dispid, "dispid") || !r.U32(invkind, "invoke kind") ||
        !r.U16(f.funcFlags, "function flags") || !r.String(f.helpString, "function help string") ||
        !ReadType(r, f.result) || !r.Count(count, detail::kMaxParams, kMinParam, "parameters"))
        return false;
    // Checked before the cast: other values are not values of the enum.
    if (invkind != INVOKE_FUNC && invkind != INVOKE_PROPERTYGET && invkind != INVOKE_PROPERTYPUT &&
        invkind != INVOKE_PROPERTYPUTREF)
        return r.Fail("bad invoke kind " + std::to_string(invkind));
    f.dispid = static_cast<DISPID>(dispid);
    f.invkind = static_cast<INVOKEKIND>(invkind);
    f.params.resize(count);
    for (Param& p : f.params)
        if (!ReadParam(r, p)) return false;
    return true;
}

bool ReadInterface(Reader& r, Interface& itf)
{
    uint32_t count = 0;
    if (!r.Guid(itf.iid, "interface id") || !r.String(itf.name, "interface name") ||
        !r.String(itf.parent, "parent name") || !r.U16(itf.typeFlags, "type flags") ||
        !r.String(itf.helpString, "interface help string") ||
        !r.Count(count, detail::kMaxFunctions, kMinFunction, "functions"))
        return false;
    itf.functions.resize(count);
    for (Function& f : itf.functions)
        if (!ReadFunction(r, f)) return false;
    return true;
}

bool ReadCoClass(Reader& r, CoClass& c)
{
    uint32_t count = 0;
    if (!r.Guid(c.clsid, "class id") || !r.String(c.name, "class name") ||
        !r.String(c.helpString, "class help string") ||
        !r.Count(count, detail::kMaxImplemented, kMinImplemented, "implemented interfaces"))
        return false;
    c.interfaces.resize(count);
    for (CoClass::Implemented& i : c.interfaces) {
        uint32_t flags = 0;
        if (!r.String(i.interfaceName, "implemented interface") || !r.U32(flags, "implementation flags")) return false;
        i.flags = static_cast<int>(flags);
    }
    return true;
}

bool ReadLibrary(Reader& r, Library& lib)
{
    char magic[4] = {};
    uint32_t version = 0, lcid = 0, count = 0;
    if (!r.Bytes(magic, 4, "signature")) return false;
    if (std::memcmp(magic, kMagic, 4) != 0) return r.Fail("not a type library (bad signature)");
    if (!r.U32(version, "format version")) return false;
    if (version != kFormatVersion) return r.Fail("unsupported format version " + std::to_string(version));
    if (!r.Guid(lib.libid, "library id") || !r.String(lib.name, "library name") ||
        !r.U16(lib.majorVersion, "major version") || !r.U16(lib.minorVersion, "minor version") ||
        !r.U32(lcid, "locale") || !r.String(lib.helpString, "library help string") ||
        !r.Count(count, detail::kMaxTypes, kMinInterface, "interfaces"))
        return false;
    lib.lcid = lcid;
    lib.interfaces.resize(count);
    for (Interface& itf : lib.interfaces)
        if (!ReadInterface(r, itf)) return false;
    if (!r.Count(count, detail::kMaxTypes, kMinCoClass, "classes")) return false;
    lib.coclasses.resize(count);
    for (CoClass& c : lib.coclasses)
        if (!ReadCoClass(r, c)) return false;
    if (r.remaining() != 0) return r.Fail("unexpected bytes after the last class");
    return true;
}

// ---------------------------------------------------------------- checks
bool IsScalar(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
    case VT_BOOL:
    case VT_BSTR: return true;
    default: return false;
    }
}

bool IsArrayElement(VARTYPE vt) { return IsScalar(vt) || vt == VT_VARIANT || vt == VT_UNKNOWN || vt == VT_DISPATCH; }

class Checker {
public:
    Checker(const Library& lib, std::string* error) : lib_(lib), error_(error) {}

    bool Run()
    {
        if (lib_.interfaces.size() > detail::kMaxTypes || lib_.coclasses.size() > detail::kMaxTypes)
            return Fail("too many types");
        if (lib_.name.empty()) return Fail("the library has no name");
        std::set<std::string> names;
        for (const Interface& itf : lib_.interfaces) {
            if (!names.insert(Lower(itf.name)).second) return Fail("interface " + itf.name + " is defined twice");
            if (!CheckInterface(itf)) return false;
        }
        for (const Interface& itf : lib_.interfaces)
            if (!CheckAncestry(itf)) return false;
        for (const CoClass& c : lib_.coclasses)
            if (!CheckCoClass(c)) return false;
        return true;
    }

private:
    static std::string Lower(std::string s)
    {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return s;
    }

    bool Fail(const std::string& message)
    {
        if (error_) *error_ = message;
        return false;
    }

    bool CheckInterface(const Interface& itf)
    {
        if (itf.name.empty()) return Fail("an interface has no name");
        if (itf.functions.size() > detail::kMaxFunctions) return Fail("too many functions in " + itf.name);
        std::set<std::pair<DISPID, int>> members;
        for (const Function& f : itf.functions) {
            const std::string where = itf.name + "::" + f.name;
            if (f.name.empty()) return Fail("a function of " + itf.name + " has no name");
            if (f.invkind != INVOKE_FUNC && f.invkind != INVOKE_PROPERTYGET && f.invkind != INVOKE_PROPERTYPUT &&
                f.invkind != INVOKE_PROPERTYPUTREF)
                return Fail("bad invoke kind of " + where);
            if (!members.insert({f.dispid, f.invkind}).second)
                return Fail("dispid " + std::to_string(f.dispid) + " of " + where + " is used twice");
            if (!CheckResult(f.result, where) || !CheckParams(f, where)) return false;
        }
        return true;
    }

    // The parent chain ends in IUnknown or IDispatch without a cycle, and
    // the whole virtual table stays within what FUNCDESC::oVft can express.
    bool CheckAncestry(const Interface& itf)
    {
        size_t slots = itf.functions.size();
        const Interface* current = &itf;
        for (size_t depth = 0;; ++depth) {
            if (current->parent == "IUnknown" || current->parent == "IDispatch") {
                slots += current->parent == "IUnknown" ? 3 : 7;
                break;
            }
            const int parent = detail::FindInterfaceIndex(lib_, current->parent);
            if (parent < 0) return Fail(current->name + " derives from unknown interface '" + current->parent + "'");
            if (depth >= lib_.interfaces.size()) return Fail(itf.name + " derives from itself");
            current = &lib_.interfaces[static_cast<size_t>(parent)];
            slots += current->functions.size();
        }
        if (slots > kMaxSlots) return Fail(itf.name + " has too many functions");
        return true;
    }

    bool CheckResult(const TypeRef& t, const std::string& where)
    {
        if ((t.vt == VT_HRESULT || t.vt == VT_VOID) && t.pointers == 0) return true;
        return CheckType(t, where + " result");
    }

    bool CheckType(const TypeRef& t, const std::string& where)
    {
        if (t.vt == VT_USERDEFINED) {
            if (detail::FindInterfaceIndex(lib_, t.interfaceName) < 0)
                return Fail(where + " names unknown interface '" + t.interfaceName + "'");
        } else if (t.vt == VT_SAFEARRAY) {
            if (!IsArrayElement(t.element)) return Fail(where + " has a bad array element type");
        } else if (!IsScalar(t.vt) && t.vt != VT_VARIANT && !detail::IsInterfaceType(t.vt)) {
            return Fail(where + " has unsupported type " + std::to_string(t.vt));
        }
        const int levels = detail::ReferenceLevels(t);
        if (levels < 0 || levels > 1) return Fail(where + " has a bad number of pointer levels");
        return true;
    }

    bool CheckParams(const Function& f, const std::string& where)
    {
        if (f.params.size() > detail::kMaxParams) return Fail("too many parameters in " + where);
        for (size_t i = 0; i < f.params.size(); ++i) {
            const Param& p = f.params[i];
            const std::string at = where + " parameter " + std::to_string(i);
            if (!CheckType(p.type, at)) return false;
            const bool out = (p.flags & PARAMFLAG_FOUT) != 0;
            const bool byRef = detail::ReferenceLevels(p.type) == 1;
            if (out && !byRef) return Fail(at + " is [out] but not a pointer");
            if ((p.flags & PARAMFLAG_FRETVAL) && (!out || i + 1 != f.params.size()))
                return Fail(at + " is [retval] but not the last [out] parameter");
            const bool flagged = (p.flags & PARAMFLAG_FHASDEFAULT) != 0;
            const bool valued = p.defaultValue.vt != VT_EMPTY;
            if (flagged != valued) return Fail(at + " has an inconsistent default value");
            if (valued && p.defaultValue.vt != VT_I4 && p.defaultValue.vt != VT_R8 && p.defaultValue.vt != VT_BSTR)
                return Fail(at + " has a default value of unknown type");
            if (valued && (out || byRef)) return Fail(at + " has a default value but is passed by reference");
        }
        return true;
    }

    bool CheckCoClass(const CoClass& c)
    {
        if (c.name.empty()) return Fail("a class has no name");
        if (c.interfaces.size() > detail::kMaxImplemented) return Fail("too many interfaces in " + c.name);
        for (const CoClass::Implemented& i : c.interfaces)
            if (detail::FindInterfaceIndex(lib_, i.interfaceName) < 0)
                return Fail("class " + c.name + " implements unknown interface '" + i.interfaceName + "'");
        return true;
    }

    const Library& lib_;
    std::string* error_;
};

}  // namespace

namespace detail {

bool IsInterfaceType(VARTYPE vt) { return vt == VT_UNKNOWN || vt == VT_DISPATCH || vt == VT_USERDEFINED; }

bool IsScalarType(VARTYPE vt) { return IsScalar(vt); }

int ReferenceLevels(const TypeRef& type)
{
    return static_cast<int>(type.pointers) - (IsInterfaceType(type.vt) ? 1 : 0);
}

int FindInterfaceIndex(const Library& library, std::string_view name)
{
    for (size_t i = 0; i < library.interfaces.size(); ++i)
        if (library.interfaces[i].name == name) return static_cast<int>(i);
    return -1;
}

bool Validate(const Library& library, std::string* error) { return Checker(library, error).Run(); }

}  // namespace detail

std::vector<uint8_t> Serialize(const Library& library)
{
    Writer w;
    w.Raw(kMagic, sizeof kMagic);
    w.U32(kFormatVersion);
    w.Guid(library.libid);
    w.String(library.name);
    w.U16(library.majorVersion);
    w.U16(library.minorVersion);
    w.U32(library.lcid);
    w.String(library.helpString);
    w.U32(static_cast<uint32_t>(library.interfaces.size()));
    for (const Interface& itf : library.interfaces)
        WriteInterface(w, itf);
    w.U32(static_cast<uint32_t>(library.coclasses.size()));
    for (const CoClass& c : library.coclasses)
        WriteCoClass(w, c);
    return w.Take();
}

bool Deserialize(const void* data, size_t size, Library& out, std::string* error)
{
    if (!data && size != 0) {
        if (error) *error = "no data";
        return false;
    }
    try {
        Reader r(static_cast<const uint8_t*>(data), size);
        Library lib;
        if (!ReadLibrary(r, lib)) {
            if (error) *error = r.error();
            return false;
        }
        std::string problem;
        if (!detail::Validate(lib, &problem)) {
            if (error) *error = "invalid type library: " + problem;
            return false;
        }
        out = std::move(lib);
        return true;
    } catch (const std::bad_alloc&) {
        if (error) *error = "out of memory";
        return false;
    }
}

}  // namespace vekcom::typelib
