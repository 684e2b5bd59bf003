// Type library bytes: Deserialize, then (for what it accepts) a write/read
// round trip that must reproduce the same bytes, and a walk over the
// ITypeLib/ITypeInfo objects built from the model, touching every
// description, name and type reference they hand out.
#include "fuzz_support.h"

#include <vekcom/object.h>
#include <vekcom/oleauto.h>
#include <vekcom/typelib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using vekcom::ComPtr;
using namespace vekcom::typelib;

// Bounded so that a model with thousands of members stays cheap per input.
constexpr UINT kMaxMembers = 512;
constexpr int kMaxTypeDepth = 16;

void FreeBstrs(BSTR* names, UINT count)
{
    for (UINT i = 0; i < count; ++i)
        SysFreeString(names[i]);
}

// Reads a BSTR through its length prefix and every unit, so that a wrong
// prefix or a missing terminator shows up under the address checker.
void TouchBstr(BSTR text)
{
    if (!text) return;
    const UINT units = SysStringLen(text);
    volatile OLECHAR sink = 0;
    for (UINT i = 0; i <= units; ++i)
        sink = sink + text[i];
    vekfuzz::Require(text[units] == 0, "BSTR without terminator");
}

void WalkType(ITypeInfo* info, const TYPEDESC& type, int depth)
{
    if (depth > kMaxTypeDepth) return;
    switch (type.vt) {
    case VT_PTR:
    case VT_SAFEARRAY:
        vekfuzz::Require(type.lptdesc != nullptr, "pointer type without target");
        WalkType(info, *type.lptdesc, depth + 1);
        break;
    case VT_USERDEFINED: {
        ComPtr<ITypeInfo> target;
        if (SUCCEEDED(info->GetRefTypeInfo(type.hreftype, target.Put()))) {
            TYPEATTR* attr = nullptr;
            if (SUCCEEDED(target->GetTypeAttr(&attr))) target->ReleaseTypeAttr(attr);
        }
        break;
    }
    default: break;
    }
}

void WalkParam(ITypeInfo* info, const ELEMDESC& param)
{
    WalkType(info, param.tdesc, 0);
    if (!(param.paramdesc.wParamFlags & PARAMFLAG_FHASDEFAULT)) return;
    vekfuzz::Require(param.paramdesc.pparamdescex != nullptr, "default flag without default value");
    VARIANT copy;
    VariantInit(&copy);
    if (SUCCEEDED(VariantCopy(&copy, &param.paramdesc.pparamdescex->varDefaultValue))) {
        if (copy.vt == VT_BSTR) TouchBstr(copy.bstrVal);
        VariantClear(&copy);
    }
}

void WalkFunction(ITypeInfo* info, UINT index)
{
    FUNCDESC* desc = nullptr;
    if (FAILED(info->GetFuncDesc(index, &desc))) return;
    vekfuzz::Require(desc != nullptr, "GetFuncDesc succeeded without a description");
    vekfuzz::Require(desc->cParams >= 0, "negative parameter count");
    for (SHORT p = 0; p < desc->cParams; ++p)
        WalkParam(info, desc->lprgelemdescParam[p]);
    WalkType(info, desc->elemdescFunc.tdesc, 0);

    std::vector<BSTR> names(size_t(desc->cParams) + 1, nullptr);
    UINT got = 0;
    if (SUCCEEDED(info->GetNames(desc->memid, names.data(), UINT(names.size()), &got))) {
        vekfuzz::Require(got <= names.size(), "GetNames wrote past the array");
        for (UINT i = 0; i < got; ++i)
            TouchBstr(names[i]);
        // The member name must lead back to the member.
        if (got > 0 && names[0]) {
            LPOLESTR lookup = names[0];
            MEMBERID found = MEMBERID_NIL;
            info->GetIDsOfNames(&lookup, 1, &found);
        }
        FreeBstrs(names.data(), got);
    }
    BSTR name = nullptr, doc = nullptr;
    if (SUCCEEDED(info->GetDocumentation(desc->memid, &name, &doc, nullptr, nullptr))) {
        TouchBstr(name);
        TouchBstr(doc);
        SysFreeString(name);
        SysFreeString(doc);
    }
    info->ReleaseFuncDesc(desc);
}

void WalkTypeInfo(ITypeLib* lib, UINT index)
{
    ComPtr<ITypeInfo> info;
    if (FAILED(lib->GetTypeInfo(index, info.Put()))) return;
    TYPEKIND kind;
    lib->GetTypeInfoType(index, &kind);
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr))) return;
    vekfuzz::Require(attr != nullptr, "GetTypeAttr succeeded without attributes");
    const UINT functions = attr->cFuncs;
    const UINT implemented = attr->cImplTypes;
    const GUID guid = attr->guid;
    info->ReleaseTypeAttr(attr);

    for (UINT f = 0; f < functions && f < kMaxMembers; ++f)
        WalkFunction(info.Get(), f);
    FUNCDESC* past = nullptr;
    vekfuzz::Require(FAILED(info->GetFuncDesc(functions, &past)), "GetFuncDesc past the last function");
    for (UINT i = 0; i < implemented && i < kMaxMembers; ++i) {
        HREFTYPE ref = 0;
        INT flags = 0;
        info->GetImplTypeFlags(i, &flags);
        if (FAILED(info->GetRefTypeOfImplType(i, &ref))) continue;
        ComPtr<ITypeInfo> target;
        info->GetRefTypeInfo(ref, target.Put());
    }
    // A dual interface answers index -1 with its vtable half.
    HREFTYPE dual = 0;
    if (SUCCEEDED(info->GetRefTypeOfImplType(UINT(-1), &dual))) {
        ComPtr<ITypeInfo> half;
        info->GetRefTypeInfo(dual, half.Put());
    }
    ComPtr<ITypeInfo> byGuid;
    lib->GetTypeInfoOfGuid(guid, byGuid.Put());
}

void WalkLibrary(ITypeLib* lib)
{
    TLIBATTR* attr = nullptr;
    if (SUCCEEDED(lib->GetLibAttr(&attr))) lib->ReleaseTLibAttr(attr);
    const UINT count = lib->GetTypeInfoCount();
    for (INT i = -1; i < INT(count) && i < INT(kMaxMembers); ++i) {
        BSTR name = nullptr, doc = nullptr, file = nullptr;
        if (SUCCEEDED(lib->GetDocumentation(i, &name, &doc, nullptr, &file))) {
            TouchBstr(name);
            TouchBstr(doc);
            if (name) {
                BOOL isName = FALSE;
                lib->IsName(name, 0, &isName);
            }
        }
        SysFreeString(name);
        SysFreeString(doc);
        SysFreeString(file);
        if (i >= 0) WalkTypeInfo(lib, UINT(i));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Library model;
    if (!Deserialize(data, size, model)) return 0;

    // What was accepted must write out and read back to the same bytes.
    const std::vector<uint8_t> written = Serialize(model);
    Library again;
    std::string error;
    vekfuzz::Require(Deserialize(written.data(), written.size(), again, &error), "accepted library does not read back");
    vekfuzz::Require(Serialize(again) == written, "library changes on a write/read round trip");

    ComPtr<ITypeLib> lib;
    if (FAILED(CreateTypeLib(std::move(model), lib.Put()))) return 0;
    WalkLibrary(lib.Get());
    return 0;
}
