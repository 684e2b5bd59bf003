#include "parser.h"

#include "lexer.h"
#include "typelib_internal.h"

#include <cstdlib>
#include <optional>
#include <utility>

namespace vekidl {

namespace {

using namespace vekcom::typelib;

enum class ArgKind { None, Raw, Version, String, Integer, SignedInteger, Value, Identifier };

struct AttributeSpec {
    std::string_view name;
    ArgKind arg;
};

// Every attribute the compiler knows, with the value it takes.
constexpr AttributeSpec kAttributes[] = {
    {"object", ArgKind::None},
    {"uuid", ArgKind::Raw},
    {"dual", ArgKind::None},
    {"nonextensible", ArgKind::None},
    {"oleautomation", ArgKind::None},
    {"helpstring", ArgKind::String},
    {"hidden", ArgKind::None},
    {"version", ArgKind::Version},
    {"lcid", ArgKind::Integer},
    {"pointer_default", ArgKind::Identifier},
    {"id", ArgKind::SignedInteger},
    {"propget", ArgKind::None},
    {"propput", ArgKind::None},
    {"propputref", ArgKind::None},
    {"in", ArgKind::None},
    {"out", ArgKind::None},
    {"retval", ArgKind::None},
    {"optional", ArgKind::None},
    {"defaultvalue", ArgKind::Value},
    {"default", ArgKind::None},
};

const AttributeSpec* FindAttribute(std::string_view name)
{
    for (const AttributeSpec& spec : kAttributes)
        if (spec.name == name) return &spec;
    return nullptr;
}

struct Attribute {
    std::string name;
    SourcePos pos;
    SourcePos valuePos;
    std::string raw;  // uuid(...) as written
    Token value;
    bool negative = false;
};

using Attributes = std::vector<Attribute>;

bool ParseHexGroup(std::string_view text, size_t digits, uint64_t& out)
{
    if (text.size() != digits) return false;
    out = 0;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return false;
        out = (out << 4) | static_cast<uint64_t>(v);
    }
    return true;
}

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", optionally quoted.
bool ParseUuid(std::string_view text, GUID& out)
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
    uint64_t d1, d2, d3, d4, d5;
    if (!ParseHexGroup(text.substr(0, 8), 8, d1) || !ParseHexGroup(text.substr(9, 4), 4, d2) ||
        !ParseHexGroup(text.substr(14, 4), 4, d3) || !ParseHexGroup(text.substr(19, 4), 4, d4) ||
        !ParseHexGroup(text.substr(24, 12), 12, d5))
        return false;
    out.Data1 = static_cast<uint32_t>(d1);
    out.Data2 = static_cast<uint16_t>(d2);
    out.Data3 = static_cast<uint16_t>(d3);
    out.Data4[0] = static_cast<uint8_t>(d4 >> 8);
    out.Data4[1] = static_cast<uint8_t>(d4);
    for (int i = 0; i < 6; ++i)
        out.Data4[2 + i] = static_cast<uint8_t>(d5 >> (8 * (5 - i)));
    return true;
}

// "major" or "major.minor", each part at most 65535.
bool ParseVersion(std::string_view text, uint16_t& major, uint16_t& minor)
{
    const size_t dot = text.find('.');
    const std::string_view parts[2] = {text.substr(0, dot),
                                       dot == std::string_view::npos ? std::string_view("0") : text.substr(dot + 1)};
    uint16_t* targets[2] = {&major, &minor};
    for (int i = 0; i < 2; ++i) {
        if (parts[i].empty() || parts[i].size() > 5) return false;
        uint32_t value = 0;
        for (char c : parts[i]) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<uint32_t>(c - '0');
        }
        if (value > 0xFFFF) return false;
        *targets[i] = static_cast<uint16_t>(value);
    }
    return true;
}

class Parser {
public:
    Parser(std::string_view text, Document& doc) : lexer_(text), doc_(doc) {}

    void ParseFile()
    {
        while (Peek().kind != TokenKind::End)
            ParseTopLevelItem();
        if (!doc_.hasLibrary) Fail(Peek().pos, "no library block in the file");
    }

private:
    // ------------------------------------------------------------ tokens
    const Token& Peek()
    {
        if (!ahead_) ahead_ = lexer_.Next();
        return *ahead_;
    }
    Token Take()
    {
        Token t = ahead_ ? std::move(*ahead_) : lexer_.Next();
        ahead_.reset();
        return t;
    }
    [[noreturn]] void Fail(SourcePos pos, std::string message) { throw SyntaxError{{pos, std::move(message)}}; }
    Token Expect(char punct, std::string_view where)
    {
        Token t = Take();
        if (!t.Is(punct))
            Fail(t.pos, "expected '" + std::string(1, punct) + "' " + std::string(where) + " but found " + Describe(t));
        return t;
    }
    Token ExpectIdentifier(std::string_view what)
    {
        Token t = Take();
        if (t.kind != TokenKind::Identifier) Fail(t.pos, "expected " + std::string(what) + " but found " + Describe(t));
        return t;
    }
    void SkipOptionalSemicolon()
    {
        if (Peek().Is(';')) Take();
    }

    // ------------------------------------------------------------ attributes
    Attributes ParseAttributes()
    {
        Attributes attributes;
        if (!Peek().Is('[')) return attributes;
        Take();
        if (Peek().Is(']')) {
            Take();
            return attributes;
        }
        for (;;) {
            attributes.push_back(ParseAttribute(attributes));
            Token t = Take();
            if (t.Is(']')) break;
            if (!t.Is(',')) Fail(t.pos, "expected ',' or ']' in the attribute list but found " + Describe(t));
        }
        return attributes;
    }

    Attribute ParseAttribute(const Attributes& earlier)
    {
        Token name = ExpectIdentifier("an attribute");
        const AttributeSpec* spec = FindAttribute(name.text);
        if (!spec) Fail(name.pos, "unknown attribute '" + name.text + "'");
        for (const Attribute& a : earlier)
            if (a.name == name.text) Fail(name.pos, "duplicate attribute '" + name.text + "'");
        Attribute attribute;
        attribute.name = name.text;
        attribute.pos = name.pos;
        if (spec->arg == ArgKind::None) {
            if (Peek().Is('(')) Fail(Peek().pos, "attribute '" + name.text + "' takes no value");
            return attribute;
        }
        if (!Peek().Is('(')) Fail(Peek().pos, "attribute '" + name.text + "' needs a value in parentheses");
        Take();
        ParseAttributeValue(*spec, attribute);
        Expect(')', "after the attribute value");
        return attribute;
    }

    void ParseAttributeValue(const AttributeSpec& spec, Attribute& attribute)
    {
        if (spec.arg == ArgKind::Raw) {
            attribute.raw = lexer_.ReadRaw(')', attribute.valuePos);
            return;
        }
        attribute.valuePos = Peek().pos;
        if ((spec.arg == ArgKind::SignedInteger || spec.arg == ArgKind::Value) && Peek().Is('-')) {
            Take();
            attribute.negative = true;
        }
        attribute.value = Take();
        const TokenKind kind = attribute.value.kind;
        bool fits = false;
        switch (spec.arg) {
        case ArgKind::Version: fits = kind == TokenKind::Integer || kind == TokenKind::Real; break;
        case ArgKind::String: fits = kind == TokenKind::String; break;
        case ArgKind::Integer:
        case ArgKind::SignedInteger: fits = kind == TokenKind::Integer; break;
        case ArgKind::Value:
            fits = kind == TokenKind::Integer || kind == TokenKind::Real ||
                   (kind == TokenKind::String && !attribute.negative);
            break;
        case ArgKind::Identifier: fits = kind == TokenKind::Identifier; break;
        default: break;
        }
        if (!fits)
            Fail(attribute.value.pos,
                 "unexpected " + Describe(attribute.value) + " as the value of '" + attribute.name + "'");
    }

    // Fails on an attribute that does not belong to `what`.
    void Allow(const Attributes& attributes, std::initializer_list<std::string_view> allowed, std::string_view what)
    {
        for (const Attribute& a : attributes) {
            bool ok = false;
            for (std::string_view name : allowed)
                ok = ok || a.name == name;
            if (!ok) Fail(a.pos, "attribute '" + a.name + "' does not apply to " + std::string(what));
        }
    }

    GUID UuidOf(const Attribute& a)
    {
        GUID guid{};
        if (!ParseUuid(a.raw, guid)) Fail(a.valuePos, "malformed uuid '" + a.raw + "'");
        return guid;
    }

    // The runtime refuses libraries beyond its limits; stop at the first
    // type too many instead of reading on.
    void CountType(SourcePos pos)
    {
        if (doc_.library.interfaces.size() + doc_.library.coclasses.size() == detail::kMaxTypes)
            Fail(pos, "too many types in the library (at most " + std::to_string(detail::kMaxTypes) + ")");
    }

    // ------------------------------------------------------------ file and library
    void ParseTopLevelItem()
    {
        Attributes attributes = ParseAttributes();
        Token keyword = ExpectIdentifier("'library' or 'interface'");
        if (keyword.text == "library") {
            ParseLibrary(attributes, keyword);
        } else if (keyword.text == "interface") {
            ParseInterface(attributes, keyword);
        } else if (keyword.text == "import" && attributes.empty()) {
            // Imported definitions (the base interfaces) are built in.
            do {
                Token file = Take();
                if (file.kind != TokenKind::String) Fail(file.pos, "expected a file name but found " + Describe(file));
            } while (Peek().Is(',') && (Take(), true));
            Expect(';', "after import");
        } else {
            Fail(keyword.pos, "expected 'library' or 'interface' but found " + Describe(keyword));
        }
    }

    void ParseLibrary(const Attributes& attributes, const Token& keyword)
    {
        if (doc_.hasLibrary) Fail(keyword.pos, "a file holds one library block only");
        Allow(attributes, {"uuid", "version", "helpstring", "lcid"}, "a library");
        Library& library = doc_.library;
        for (const Attribute& a : attributes) {
            if (a.name == "uuid") {
                library.libid = UuidOf(a);
                doc_.libraryHasUuid = true;
            } else if (a.name == "version") {
                if (!ParseVersion(a.value.text, library.majorVersion, library.minorVersion))
                    Fail(a.valuePos, "malformed version '" + a.value.text + "' (expected major.minor)");
            } else if (a.name == "helpstring") {
                library.helpString = a.value.text;
            } else if (a.name == "lcid") {
                if (a.value.integer > 0xFFFFFFFFu) Fail(a.valuePos, "lcid out of range");
                library.lcid = static_cast<LCID>(a.value.integer);
            }
        }
        Token name = ExpectIdentifier("the library name");
        library.name = name.text;
        doc_.libraryStart = name.pos;
        doc_.hasLibrary = true;
        const Token open = Expect('{', "to open the library");
        while (!Peek().Is('}')) {
            if (Peek().kind == TokenKind::End)
                Fail(open.pos, "unterminated library '" + library.name + "': no closing '}'");
            ParseLibraryItem();
        }
        Take();
        SkipOptionalSemicolon();
    }

    void ParseLibraryItem()
    {
        Attributes attributes = ParseAttributes();
        Token keyword = ExpectIdentifier("'interface', 'coclass' or 'importlib'");
        if (keyword.text == "interface") {
            ParseInterface(attributes, keyword);
        } else if (keyword.text == "coclass") {
            ParseCoClass(attributes);
        } else if (keyword.text == "importlib" && attributes.empty()) {
            // The standard library's types (IUnknown, IDispatch) are built in.
            Expect('(', "after importlib");
            Token file = Take();
            if (file.kind != TokenKind::String) Fail(file.pos, "expected a file name but found " + Describe(file));
            Expect(')', "after the file name");
            Expect(';', "after importlib");
        } else {
            Fail(keyword.pos, "expected 'interface', 'coclass' or 'importlib' but found " + Describe(keyword));
        }
    }

    // ------------------------------------------------------------ interfaces
    void ParseInterface(const Attributes& attributes, const Token& keyword)
    {
        Token name = ExpectIdentifier("the interface name");
        if (Peek().Is(';')) {
            Take();
            if (!attributes.empty()) Fail(keyword.pos, "a forward declaration takes no attributes");
            doc_.forwards.push_back({name.text, name.pos});
            return;
        }
        Allow(attributes,
              {"object", "uuid", "dual", "nonextensible", "oleautomation", "helpstring", "hidden", "pointer_default"},
              "an interface");
        Interface itf;
        InterfaceSource source;
        itf.name = name.text;
        source.start = name.pos;
        for (const Attribute& a : attributes) {
            if (a.name == "uuid") {
                itf.iid = UuidOf(a);
                source.hasUuid = true;
            } else if (a.name == "dual") {
                itf.typeFlags |= TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE;
            } else if (a.name == "nonextensible") {
                itf.typeFlags |= TYPEFLAG_FNONEXTENSIBLE;
            } else if (a.name == "oleautomation") {
                itf.typeFlags |= TYPEFLAG_FOLEAUTOMATION;
            } else if (a.name == "hidden") {
                itf.typeFlags |= TYPEFLAG_FHIDDEN;
            } else if (a.name == "helpstring") {
                itf.helpString = a.value.text;
            }
            // object and pointer_default change nothing in the outputs.
        }
        Expect(':', "and a base interface after the interface name");
        Token parent = ExpectIdentifier("the base interface");
        itf.parent = parent.text;
        source.parent = parent.pos;
        const Token open = Expect('{', "to open the interface body");
        while (!Peek().Is('}')) {
            if (Peek().kind == TokenKind::End)
                Fail(open.pos, "unterminated interface '" + itf.name + "': no closing '}'");
            if (itf.functions.size() == detail::kMaxFunctions)
                Fail(Peek().pos, "interface '" + itf.name + "' has too many members (at most " +
                                     std::to_string(detail::kMaxFunctions) + ")");
            FunctionSource fs;
            itf.functions.push_back(ParseMember(fs));
            source.functions.push_back(std::move(fs));
        }
        Take();
        SkipOptionalSemicolon();
        CountType(name.pos);
        doc_.library.interfaces.push_back(std::move(itf));
        doc_.interfaces.push_back(std::move(source));
    }

    Function ParseMember(FunctionSource& source)
    {
        Function fn;
        source.start = Peek().pos;
        source.id = source.start;
        const Attributes attributes = ParseAttributes();
        Allow(attributes, {"id", "propget", "propput", "propputref", "helpstring", "hidden"}, "a member");
        const Attribute* kind = nullptr;
        for (const Attribute& a : attributes) {
            if (a.name == "id") {
                fn.dispid = DispidOf(a);
                source.id = a.pos;
                source.hasId = true;
            } else if (a.name == "helpstring") {
                fn.helpString = a.value.text;
            } else if (a.name == "hidden") {
                fn.funcFlags |= FUNCFLAG_FHIDDEN;
            } else {
                if (kind) Fail(a.pos, "'" + a.name + "' conflicts with '" + kind->name + "'");
                kind = &a;
                fn.invkind = a.name == "propget"   ? INVOKE_PROPERTYGET
                             : a.name == "propput" ? INVOKE_PROPERTYPUT
                                                   : INVOKE_PROPERTYPUTREF;
            }
        }
        source.result = Peek().pos;
        fn.result = ParseType(source.resultSpelledInt);
        Token name = ExpectIdentifier("the member name");
        fn.name = name.text;
        source.name = name.pos;
        Expect('(', "to open the parameter list");
        if (Peek().IsWord("void")) {
            Take();
            if (!Peek().Is(')')) Fail(Peek().pos, "'void' stands alone in a parameter list");
        }
        if (!Peek().Is(')')) {
            for (;;) {
                if (fn.params.size() == detail::kMaxParams)
                    Fail(Peek().pos, "member '" + fn.name + "' has too many parameters (at most " +
                                         std::to_string(detail::kMaxParams) + ")");
                ParamSource ps;
                fn.params.push_back(ParseParam(ps));
                source.params.push_back(ps);
                if (!Peek().Is(',')) break;
                Take();
            }
        }
        Expect(')', "to close the parameter list");
        Expect(';', "after the member");
        return fn;
    }

    DISPID DispidOf(const Attribute& a)
    {
        const uint64_t v = a.value.integer;
        // Written ids run from -2^31 to 2^32 - 1; the upper half reads as
        // negative DISPIDs, as the 32-bit field stores them.
        if (a.negative) {
            if (v > 0x80000000u) Fail(a.valuePos, "dispid out of range");
            return static_cast<DISPID>(-static_cast<int64_t>(v));
        }
        if (v > 0xFFFFFFFFu) Fail(a.valuePos, "dispid out of range");
        return static_cast<DISPID>(static_cast<uint32_t>(v));
    }

    Param ParseParam(ParamSource& source)
    {
        Param param;
        source.start = Peek().pos;
        const Attributes attributes = ParseAttributes();
        Allow(attributes, {"in", "out", "retval", "optional", "defaultvalue"}, "a parameter");
        for (const Attribute& a : attributes) {
            if (a.name == "in") {
                param.flags |= PARAMFLAG_FIN;
            } else if (a.name == "out") {
                param.flags |= PARAMFLAG_FOUT;
            } else if (a.name == "retval") {
                param.flags |= PARAMFLAG_FRETVAL;
            } else if (a.name == "optional") {
                param.flags |= PARAMFLAG_FOPT;
            } else if (a.name == "defaultvalue") {
                param.flags |= PARAMFLAG_FHASDEFAULT | PARAMFLAG_FOPT;
                param.defaultValue = DefaultOf(a);
                source.defaultValue = a.pos;
            }
        }
        // A parameter without a direction is an [in] parameter.
        if (!(param.flags & (PARAMFLAG_FIN | PARAMFLAG_FOUT))) param.flags |= PARAMFLAG_FIN;
        source.type = Peek().pos;
        param.type = ParseType(source.spelledInt);
        Token name = ExpectIdentifier("the parameter name");
        param.name = name.text;
        source.name = name.pos;
        return param;
    }

    DefaultValue DefaultOf(const Attribute& a)
    {
        DefaultValue value;
        const Token& t = a.value;
        if (t.kind == TokenKind::Integer) {
            if (t.integer > (a.negative ? 0x8000000000000000u : 0x7FFFFFFFFFFFFFFFu))
                Fail(a.valuePos, "default value out of range");
            value.vt = VT_I4;
            value.integer = a.negative ? static_cast<int64_t>(0 - t.integer) : static_cast<int64_t>(t.integer);
        } else if (t.kind == TokenKind::Real) {
            value.vt = VT_R8;
            value.real = a.negative ? -t.real : t.real;
        } else {
            value.vt = VT_BSTR;
            value.text = ToUtf16(t.text);
        }
        return value;
    }

    // ------------------------------------------------------------ types
    // A base type and the stars after it; names of interfaces are resolved
    // later, when the whole file has been read.
    TypeRef ParseType(bool& spelledInt)
    {
        Token t = ExpectIdentifier("a type");
        TypeRef type;
        if (t.text == "SAFEARRAY") {
            type.vt = VT_SAFEARRAY;
            Expect('(', "after SAFEARRAY");
            type.element = ParseElementType();
            Expect(')', "to close SAFEARRAY(...)");
        } else {
            type = BaseType(t, spelledInt);
        }
        while (Peek().Is('*')) {
            const Token star = Take();
            if (type.pointers == 3) Fail(star.pos, "too many pointer levels");
            ++type.pointers;
        }
        return type;
    }

    TypeRef BaseType(const Token& t, bool& spelledInt)
    {
        TypeRef type;
        spelledInt = false;
        if (t.text == "unsigned") {
            Token u = ExpectIdentifier("a type after 'unsigned'");
            if (u.text == "char")
                type.vt = VT_UI1;
            else if (u.text == "short")
                type.vt = VT_UI2;
            else if (u.text == "long")
                type.vt = VT_UI4;
            else if (u.text == "hyper" || u.text == "__int64")
                type.vt = VT_UI8;
            else
                Fail(u.pos, "unknown type 'unsigned " + u.text + "'");
            return type;
        }
        struct Named {
            std::string_view name;
            VARTYPE vt;
        };
        static constexpr Named kTypes[] = {
            {"long", VT_I4},         {"int", VT_I4},           {"short", VT_I2},           {"char", VT_I1},
            {"hyper", VT_I8},        {"__int64", VT_I8},       {"LONGLONG", VT_I8},        {"float", VT_R4},
            {"double", VT_R8},       {"BSTR", VT_BSTR},        {"VARIANT", VT_VARIANT},    {"VARIANT_BOOL", VT_BOOL},
            {"HRESULT", VT_HRESULT}, {"IUnknown", VT_UNKNOWN}, {"IDispatch", VT_DISPATCH},
        };
        for (const Named& n : kTypes) {
            if (n.name == t.text) {
                type.vt = n.vt;
                spelledInt = t.text == "int";
                return type;
            }
        }
        if (t.text == "void") Fail(t.pos, "'void' is not a parameter or result type here");
        type.vt = VT_USERDEFINED;
        type.interfaceName = t.text;
        return type;
    }

    VARTYPE ParseElementType()
    {
        Token t = ExpectIdentifier("an element type");
        bool spelledInt = false;
        if (t.text == "SAFEARRAY") Fail(t.pos, "arrays of arrays are not supported");
        const TypeRef type = BaseType(t, spelledInt);
        if (type.vt == VT_USERDEFINED)
            Fail(t.pos, "unknown element type '" + t.text + "' (arrays of interfaces use IUnknown* or IDispatch*)");
        if (type.vt == VT_HRESULT) Fail(t.pos, "HRESULT is not an element type");
        int stars = 0;
        while (Peek().Is('*')) {
            Take();
            ++stars;
        }
        const int wanted = (type.vt == VT_UNKNOWN || type.vt == VT_DISPATCH) ? 1 : 0;
        if (stars != wanted)
            Fail(t.pos, wanted ? "array elements of type '" + t.text + "' are written '" + t.text + "*'"
                               : "array elements of type '" + t.text + "' are values, not pointers");
        return type.vt;
    }

    // ------------------------------------------------------------ coclasses
    void ParseCoClass(const Attributes& attributes)
    {
        Allow(attributes, {"uuid", "helpstring"}, "a coclass");
        CoClass cls;
        CoClassSource source;
        for (const Attribute& a : attributes) {
            if (a.name == "uuid") {
                cls.clsid = UuidOf(a);
                source.hasUuid = true;
            } else if (a.name == "helpstring") {
                cls.helpString = a.value.text;
            }
        }
        Token name = ExpectIdentifier("the coclass name");
        cls.name = name.text;
        source.start = name.pos;
        const Token open = Expect('{', "to open the coclass body");
        while (!Peek().Is('}')) {
            if (Peek().kind == TokenKind::End)
                Fail(open.pos, "unterminated coclass '" + cls.name + "': no closing '}'");
            if (cls.interfaces.size() == detail::kMaxImplemented)
                Fail(Peek().pos, "coclass '" + cls.name + "' lists too many interfaces (at most " +
                                     std::to_string(detail::kMaxImplemented) + ")");
            const Attributes implAttributes = ParseAttributes();
            Allow(implAttributes, {"default"}, "an interface of a coclass");
            Token keyword = ExpectIdentifier("'interface'");
            if (keyword.text != "interface") Fail(keyword.pos, "expected 'interface' but found " + Describe(keyword));
            Token itf = ExpectIdentifier("an interface name");
            Expect(';', "after the interface name");
            CoClass::Implemented implemented;
            implemented.interfaceName = itf.text;
            if (!implAttributes.empty()) implemented.flags |= IMPLTYPEFLAG_FDEFAULT;
            cls.interfaces.push_back(implemented);
            source.interfaces.push_back(itf.pos);
        }
        Take();
        SkipOptionalSemicolon();
        CountType(name.pos);
        doc_.library.coclasses.push_back(std::move(cls));
        doc_.coclasses.push_back(std::move(source));
    }

    Lexer lexer_;
    Document& doc_;
    std::optional<Token> ahead_;
};

}  // namespace

bool ParseIdl(std::string_view text, Document& out, Diagnostic& error)
{
    try {
        Parser parser(text, out);
        parser.ParseFile();
        return true;
    } catch (const SyntaxError& e) {
        error = e.diagnostic;
        return false;
    }
}

}  // namespace vekidl
