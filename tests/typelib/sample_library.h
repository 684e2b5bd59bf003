// A hand-built type library model with every kind of type, flag and default
// value the format carries, for the format and model tests.
#pragma once

#include "vekcom/typelib.h"

namespace vektest {

using namespace vekcom::typelib;

inline TypeRef Type(VARTYPE vt, uint8_t pointers = 0)
{
    TypeRef t;
    t.vt = vt;
    t.pointers = pointers;
    return t;
}

inline TypeRef ArrayOf(VARTYPE element, uint8_t pointers = 0)
{
    TypeRef t = Type(VT_SAFEARRAY, pointers);
    t.element = element;
    return t;
}

inline TypeRef InterfaceRef(const char* name, uint8_t pointers)
{
    TypeRef t = Type(VT_USERDEFINED, pointers);
    t.interfaceName = name;
    return t;
}

inline Param In(const char* name, TypeRef type)
{
    Param p;
    p.name = name;
    p.type = type;
    p.flags = PARAMFLAG_FIN;
    return p;
}

inline Param Out(const char* name, TypeRef type, bool retval = false)
{
    Param p;
    p.name = name;
    p.type = type;
    p.flags = PARAMFLAG_FOUT | (retval ? PARAMFLAG_FRETVAL : 0);
    return p;
}

inline Param WithDefault(Param p, DefaultValue d)
{
    p.flags |= PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT;
    p.defaultValue = d;
    return p;
}

inline DefaultValue IntegerDefault(int64_t v)
{
    DefaultValue d;
    d.vt = VT_I4;
    d.integer = v;
    return d;
}

inline DefaultValue RealDefault(double v)
{
    DefaultValue d;
    d.vt = VT_R8;
    d.real = v;
    return d;
}

inline DefaultValue TextDefault(std::u16string v)
{
    DefaultValue d;
    d.vt = VT_BSTR;
    d.text = std::move(v);
    return d;
}

inline Function Member(const char* name, DISPID id, INVOKEKIND kind, std::vector<Param> params)
{
    Function f;
    f.name = name;
    f.dispid = id;
    f.invkind = kind;
    f.helpString = std::string(kind == INVOKE_FUNC ? "method " : "property ") + name;
    f.result = Type(VT_HRESULT);
    f.params = std::move(params);
    return f;
}

constexpr GUID kSampleLibId = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr GUID kSampleIid = {0xA1A1A1A1, 0xB2B2, 0xC3C3, {0xD4, 0xD4, 0xE5, 0xE5, 0xE5, 0xE5, 0xE5, 0x01}};
constexpr GUID kPlainIid = {0xA1A1A1A1, 0xB2B2, 0xC3C3, {0xD4, 0xD4, 0xE5, 0xE5, 0xE5, 0xE5, 0xE5, 0x02}};
constexpr GUID kSampleClsid = {0xA1A1A1A1, 0xB2B2, 0xC3C3, {0xD4, 0xD4, 0xE5, 0xE5, 0xE5, 0xE5, 0xE5, 0x03}};

inline Library SampleLibrary()
{
    Library lib;
    lib.libid = kSampleLibId;
    lib.name = "SampleLib";
    lib.majorVersion = 2;
    lib.minorVersion = 11;
    lib.lcid = 0;
    lib.helpString = "Sample Type Library";

    Interface plain;
    plain.iid = kPlainIid;
    plain.name = "IPlain";
    plain.parent = "IUnknown";
    plain.helpString = "IPlain Interface";
    plain.functions.push_back(Member("Touch", 1, INVOKE_FUNC, {}));

    Interface sample;
    sample.iid = kSampleIid;
    sample.name = "ISample";
    sample.parent = "IDispatch";
    sample.typeFlags = TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
    sample.helpString = "ISample Interface";
    sample.functions.push_back(Member("Open", 1, INVOKE_FUNC, {In("FileName", Type(VT_BSTR))}));
    sample.functions.push_back(
        Member("Tune", 5, INVOKE_FUNC,
               {In("Mode", Type(VT_I4)), WithDefault(In("Rate", Type(VT_I4)), IntegerDefault(44100)),
                WithDefault(In("Quality", Type(VT_R4)), RealDefault(5.0)),
                WithDefault(In("Label", Type(VT_BSTR)), TextDefault(u"caf\u00e9 \U0001F3B5")),
                [] {
                    Param p = In("Extra", Type(VT_VARIANT));
                    p.flags |= PARAMFLAG_FOPT;
                    return p;
                }(),
                Out("Result", Type(VT_VARIANT, 1), true)}));
    sample.functions.push_back(
        Member("Read", 3, INVOKE_FUNC, {In("Size", Type(VT_I4)), Out("Data", ArrayOf(VT_UI1, 1))}));
    sample.functions.push_back(Member("Write", 2, INVOKE_FUNC, {In("Data", ArrayOf(VT_UI1))}));
    sample.functions.back().funcFlags = FUNCFLAG_FHIDDEN;
    sample.functions.push_back(
        Member("Link", 4, INVOKE_FUNC, {In("Other", InterfaceRef("IPlain", 1)), In("Any", Type(VT_UNKNOWN, 1))}));
    sample.functions.push_back(Member("Name", 20, INVOKE_PROPERTYGET, {Out("pVal", Type(VT_BSTR, 1), true)}));
    sample.functions.push_back(Member("Name", 20, INVOKE_PROPERTYPUT, {In("newVal", Type(VT_BSTR))}));
    sample.functions.push_back(
        Member("Partner", 21, INVOKE_PROPERTYGET, {Out("pVal", InterfaceRef("ISample", 2), true)}));
    sample.functions.push_back(
        Member("Volume", 22, INVOKE_PROPERTYPUT, {In("Channel", Type(VT_I2)), In("newVal", Type(VT_R8))}));

    lib.interfaces.push_back(plain);
    lib.interfaces.push_back(sample);

    CoClass c;
    c.clsid = kSampleClsid;
    c.name = "Sample";
    c.helpString = "Sample Class";
    c.interfaces.push_back({"ISample", IMPLTYPEFLAG_FDEFAULT});
    c.interfaces.push_back({"IPlain", 0});
    lib.coclasses.push_back(c);
    return lib;
}

}  // namespace vektest
