// ITypeLib and ITypeInfo over a model: attributes, function descriptions,
// names and documentation.
#include "typelib/sample_library.h"
#include "typelib/support.h"

#include "TestLib.h"

#include "vekcom/object.h"

#include <gtest/gtest.h>

namespace {

using namespace vektest;
using vekcom::ComPtr;

class SampleTypeLib : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, CreateTypeLib(SampleLibrary(), lib.Put()));
        ASSERT_EQ(S_OK, lib->GetTypeInfoOfGuid(kSampleIid, sample.Put()));
    }

    // Calls fn with the description of function `index` of ISample.
    template <class Fn>
    void WithFuncDesc(UINT index, Fn fn)
    {
        FUNCDESC* desc = nullptr;
        ASSERT_EQ(S_OK, sample->GetFuncDesc(index, &desc));
        ASSERT_NE(nullptr, desc);
        fn(*desc);
        sample->ReleaseFuncDesc(desc);
    }

    ComPtr<ITypeLib> lib;
    ComPtr<ITypeInfo> sample;
};

TEST_F(SampleTypeLib, LibraryDescribesItselfAndItsTypes)
{
    EXPECT_EQ(3u, lib->GetTypeInfoCount());
    TYPEKIND kinds[3];
    for (UINT i = 0; i < 3; ++i)
        ASSERT_EQ(S_OK, lib->GetTypeInfoType(i, &kinds[i]));
    EXPECT_EQ(TKIND_INTERFACE, kinds[0]);
    EXPECT_EQ(TKIND_DISPATCH, kinds[1]);
    EXPECT_EQ(TKIND_COCLASS, kinds[2]);
    TYPEKIND kind;
    EXPECT_EQ(TYPE_E_ELEMENTNOTFOUND, lib->GetTypeInfoType(3, &kind));

    TLIBATTR* attr = nullptr;
    ASSERT_EQ(S_OK, lib->GetLibAttr(&attr));
    EXPECT_EQ(kSampleLibId, attr->guid);
    EXPECT_EQ(SYS_WIN64, attr->syskind);
    EXPECT_EQ(2, attr->wMajorVerNum);
    EXPECT_EQ(11, attr->wMinorVerNum);
    EXPECT_EQ(0u, attr->lcid);
    lib->ReleaseTLibAttr(attr);

    Bstr name, doc, file;
    DWORD context = 99;
    ASSERT_EQ(S_OK, lib->GetDocumentation(-1, name.Put(), doc.Put(), &context, file.Put()));
    EXPECT_EQ(u"SampleLib", name.text());
    EXPECT_EQ(u"Sample Type Library", doc.text());
    EXPECT_EQ(0u, context);
    EXPECT_EQ(nullptr, file.get());
    ASSERT_EQ(S_OK, lib->GetDocumentation(2, name.Put(), doc.Put(), nullptr, nullptr));
    EXPECT_EQ(u"Sample", name.text());
    EXPECT_EQ(u"Sample Class", doc.text());
    EXPECT_EQ(TYPE_E_ELEMENTNOTFOUND, lib->GetDocumentation(3, name.Put(), nullptr, nullptr, nullptr));

    ComPtr<ITypeComp> comp;
    EXPECT_EQ(E_NOTIMPL, lib->GetTypeComp(comp.Put()));
}

TEST_F(SampleTypeLib, TypeInfosAreFoundByGuidAndIndexAndShareTheLibrary)
{
    ComPtr<ITypeInfo> byIndex, byClass, missing;
    ASSERT_EQ(S_OK, lib->GetTypeInfo(1, byIndex.Put()));
    EXPECT_EQ(sample.Get(), byIndex.Get());
    ASSERT_EQ(S_OK, lib->GetTypeInfoOfGuid(kSampleClsid, byClass.Put()));
    EXPECT_EQ(TYPE_E_ELEMENTNOTFOUND, lib->GetTypeInfoOfGuid(kSampleLibId, missing.Put()));
    EXPECT_EQ(nullptr, missing.Get());
    EXPECT_EQ(TYPE_E_ELEMENTNOTFOUND, lib->GetTypeInfo(3, missing.Put()));

    // A type info keeps its library alive.
    ITypeLib* raw = lib.Get();
    lib = nullptr;
    ComPtr<ITypeLib> container;
    UINT index = 99;
    ASSERT_EQ(S_OK, sample->GetContainingTypeLib(container.Put(), &index));
    EXPECT_EQ(raw, container.Get());
    EXPECT_EQ(1u, index);
    EXPECT_EQ(3u, container->GetTypeInfoCount());
}

TEST_F(SampleTypeLib, NamesAreFoundIgnoringCase)
{
    char16_t type[] = u"isAMPLE";
    BOOL found = FALSE;
    ASSERT_EQ(S_OK, lib->IsName(type, 0, &found));
    EXPECT_TRUE(found);
    EXPECT_EQ(std::u16string(u"ISample"), type);  // the library's spelling
    char16_t nothing[] = u"Nothing";
    ASSERT_EQ(S_OK, lib->IsName(nothing, 0, &found));
    EXPECT_FALSE(found);

    char16_t member[] = u"TUNE";
    ITypeInfo* infos[4] = {};
    MEMBERID ids[4] = {};
    USHORT count = 4;
    ASSERT_EQ(S_OK, lib->FindName(member, 0, infos, ids, &count));
    ASSERT_EQ(1, count);
    EXPECT_EQ(sample.Get(), infos[0]);
    EXPECT_EQ(5, ids[0]);
    EXPECT_EQ(std::u16string(u"Tune"), member);
    infos[0]->Release();
    char16_t klass[] = u"sample";
    count = 4;
    ASSERT_EQ(S_OK, lib->FindName(klass, 0, infos, ids, &count));
    ASSERT_EQ(1, count);
    EXPECT_EQ(MEMBERID_NIL, ids[0]);
    infos[0]->Release();
}

TEST_F(SampleTypeLib, TypeAttributesOfEachKind)
{
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(S_OK, sample->GetTypeAttr(&attr));
    EXPECT_EQ(kSampleIid, attr->guid);
    EXPECT_EQ(TKIND_DISPATCH, attr->typekind);
    EXPECT_EQ(9, attr->cFuncs);
    EXPECT_EQ(0, attr->cVars);
    EXPECT_EQ(1, attr->cImplTypes);
    EXPECT_EQ((7 + 9) * 8, attr->cbSizeVft);
    EXPECT_EQ(TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE,
              attr->wTypeFlags);
    EXPECT_EQ(2, attr->wMajorVerNum);
    EXPECT_EQ(11, attr->wMinorVerNum);
    EXPECT_EQ(MEMBERID_NIL, attr->memidConstructor);
    sample->ReleaseTypeAttr(attr);

    ComPtr<ITypeInfo> plain, klass;
    ASSERT_EQ(S_OK, lib->GetTypeInfoOfGuid(kPlainIid, plain.Put()));
    ASSERT_EQ(S_OK, plain->GetTypeAttr(&attr));
    EXPECT_EQ(TKIND_INTERFACE, attr->typekind);
    EXPECT_EQ(1, attr->cFuncs);
    EXPECT_EQ((3 + 1) * 8, attr->cbSizeVft);  // IUnknown's three slots first
    plain->ReleaseTypeAttr(attr);
    FUNCDESC* touch = nullptr;
    ASSERT_EQ(S_OK, plain->GetFuncDesc(0, &touch));
    EXPECT_EQ(3 * 8, touch->oVft);
    EXPECT_EQ(FUNC_PUREVIRTUAL, touch->funckind);
    plain->ReleaseFuncDesc(touch);

    ASSERT_EQ(S_OK, lib->GetTypeInfoOfGuid(kSampleClsid, klass.Put()));
    ASSERT_EQ(S_OK, klass->GetTypeAttr(&attr));
    EXPECT_EQ(TKIND_COCLASS, attr->typekind);
    EXPECT_EQ(2, attr->cImplTypes);
    EXPECT_EQ(0, attr->cFuncs);
    klass->ReleaseTypeAttr(attr);

    // The class's interfaces with their flags resolve to the interfaces' own type infos.
    HREFTYPE ref = 0;
    INT flags = -1;
    ASSERT_EQ(S_OK, klass->GetRefTypeOfImplType(0, &ref));
    ASSERT_EQ(S_OK, klass->GetImplTypeFlags(0, &flags));
    EXPECT_EQ(IMPLTYPEFLAG_FDEFAULT, flags);
    ComPtr<ITypeInfo> implemented;
    ASSERT_EQ(S_OK, klass->GetRefTypeInfo(ref, implemented.Put()));
    EXPECT_EQ(sample.Get(), implemented.Get());
    ASSERT_EQ(S_OK, klass->GetRefTypeOfImplType(1, &ref));
    ASSERT_EQ(S_OK, klass->GetImplTypeFlags(1, &flags));
    EXPECT_EQ(0, flags);
    ASSERT_EQ(S_OK, klass->GetRefTypeInfo(ref, implemented.Put()));
    EXPECT_EQ(plain.Get(), implemented.Get());
    EXPECT_EQ(TYPE_E_ELEMENTNOTFOUND, klass->GetRefTypeOfImplType(2, &ref));

    // An interface has its parent as its one implemented type.
    ASSERT_EQ(S_OK, sample->GetRefTypeOfImplType(0, &ref));
    ASSERT_EQ(S_OK, sample->GetImplTypeFlags(0, &flags));
    EXPECT_EQ(0, flags);
    EXPECT_EQ(TYPE_E_ELEMENTNOTFOUND, sample->GetRefTypeOfImplType(1, &ref));
}

TEST(TypeInfoSlots, InheritedFunctionsComeFirstInTheVirtualTable)
{
    Library model = SampleLibrary();
    Interface derived;
    derived.name = "IDerived";
    derived.parent = "ISample";
    derived.typeFlags = TYPEFLAG_FDUAL;
    derived.iid.Data1 = 0xDE;
    derived.functions.push_back(Member("More", 100, INVOKE_FUNC, {}));
    model.interfaces.push_back(derived);
    ComPtr<ITypeLib> lib;
    ASSERT_EQ(S_OK, CreateTypeLib(model, lib.Put()));
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(S_OK, lib->GetTypeInfoOfGuid(derived.iid, info.Put()));
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(S_OK, info->GetTypeAttr(&attr));
    EXPECT_EQ((7 + 9 + 1) * 8, attr->cbSizeVft);  // ISample has nine functions
    EXPECT_EQ(1, attr->cFuncs);
    info->ReleaseTypeAttr(attr);
    FUNCDESC* more = nullptr;
    ASSERT_EQ(S_OK, info->GetFuncDesc(0, &more));
    EXPECT_EQ((7 + 9) * 8, more->oVft);
    info->ReleaseFuncDesc(more);
    // The parent is the interface of the library.
    HREFTYPE ref = 0;
    ComPtr<ITypeInfo> parent, sample;
    ASSERT_EQ(S_OK, info->GetRefTypeOfImplType(0, &ref));
    ASSERT_EQ(S_OK, info->GetRefTypeInfo(ref, parent.Put()));
    ASSERT_EQ(S_OK, lib->GetTypeInfoOfGuid(kSampleIid, sample.Put()));
    EXPECT_EQ(sample.Get(), parent.Get());
}

TEST_F(SampleTypeLib, FunctionDescriptionWithDefaultsOfEachKind)
{
    WithFuncDesc(1, [](const FUNCDESC& d) {
        EXPECT_EQ(5, d.memid);
        EXPECT_EQ(FUNC_DISPATCH, d.funckind);
        EXPECT_EQ(INVOKE_FUNC, d.invkind);
        EXPECT_EQ(CC_STDCALL, d.callconv);
        EXPECT_EQ(6, d.cParams);
        EXPECT_EQ(1, d.cParamsOpt);  // Extra: optional without a default
        EXPECT_EQ((7 + 1) * 8, d.oVft);
        EXPECT_EQ(VT_HRESULT, d.elemdescFunc.tdesc.vt);
        const ELEMDESC* p = d.lprgelemdescParam;
        EXPECT_EQ(VT_I4, p[0].tdesc.vt);
        EXPECT_EQ(PARAMFLAG_FIN, p[0].paramdesc.wParamFlags);
        EXPECT_EQ(nullptr, p[0].paramdesc.pparamdescex);

        EXPECT_EQ(PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT, p[1].paramdesc.wParamFlags);
        ASSERT_NE(nullptr, p[1].paramdesc.pparamdescex);
        EXPECT_EQ(sizeof(PARAMDESCEX), p[1].paramdesc.pparamdescex->cBytes);
        EXPECT_EQ(VT_I4, p[1].paramdesc.pparamdescex->varDefaultValue.vt);
        EXPECT_EQ(44100, p[1].paramdesc.pparamdescex->varDefaultValue.lVal);

        // A default is stored in the parameter's own type.
        EXPECT_EQ(VT_R4, p[2].tdesc.vt);
        ASSERT_NE(nullptr, p[2].paramdesc.pparamdescex);
        EXPECT_EQ(VT_R4, p[2].paramdesc.pparamdescex->varDefaultValue.vt);
        EXPECT_FLOAT_EQ(5.0f, p[2].paramdesc.pparamdescex->varDefaultValue.fltVal);

        ASSERT_NE(nullptr, p[3].paramdesc.pparamdescex);
        EXPECT_EQ(VT_BSTR, p[3].paramdesc.pparamdescex->varDefaultValue.vt);
        EXPECT_EQ(u"caf\u00e9 \U0001F3B5", Text(p[3].paramdesc.pparamdescex->varDefaultValue.bstrVal));

        EXPECT_EQ(VT_VARIANT, p[4].tdesc.vt);
        EXPECT_EQ(PARAMFLAG_FIN | PARAMFLAG_FOPT, p[4].paramdesc.wParamFlags);
        EXPECT_EQ(nullptr, p[4].paramdesc.pparamdescex);

        EXPECT_EQ(VT_PTR, p[5].tdesc.vt);
        EXPECT_EQ(VT_VARIANT, p[5].tdesc.lptdesc->vt);
        EXPECT_EQ(PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, p[5].paramdesc.wParamFlags);
    });
}

TEST_F(SampleTypeLib, TypeDescriptionChains)
{
    // [out] SAFEARRAY(unsigned char)*: VT_PTR -> VT_SAFEARRAY -> VT_UI1.
    WithFuncDesc(2, [](const FUNCDESC& d) {
        const TYPEDESC& t = d.lprgelemdescParam[1].tdesc;
        ASSERT_EQ(VT_PTR, t.vt);
        ASSERT_EQ(VT_SAFEARRAY, t.lptdesc->vt);
        EXPECT_EQ(VT_UI1, t.lptdesc->lptdesc->vt);
        EXPECT_EQ(0, d.cParamsOpt);
    });
    // [in] SAFEARRAY(unsigned char): VT_SAFEARRAY -> VT_UI1.
    WithFuncDesc(3, [](const FUNCDESC& d) {
        EXPECT_EQ(FUNCFLAG_FHIDDEN, d.wFuncFlags);
        const TYPEDESC& t = d.lprgelemdescParam[0].tdesc;
        ASSERT_EQ(VT_SAFEARRAY, t.vt);
        EXPECT_EQ(VT_UI1, t.lptdesc->vt);
    });
    // IPlain* is VT_PTR -> VT_USERDEFINED; IUnknown* is VT_UNKNOWN itself.
    WithFuncDesc(4, [this](const FUNCDESC& d) {
        const TYPEDESC& other = d.lprgelemdescParam[0].tdesc;
        ASSERT_EQ(VT_PTR, other.vt);
        ASSERT_EQ(VT_USERDEFINED, other.lptdesc->vt);
        ComPtr<ITypeInfo> referenced, plain;
        ASSERT_EQ(S_OK, sample->GetRefTypeInfo(other.lptdesc->hreftype, referenced.Put()));
        ASSERT_EQ(S_OK, lib->GetTypeInfoOfGuid(kPlainIid, plain.Put()));
        EXPECT_EQ(plain.Get(), referenced.Get());
        EXPECT_EQ(VT_UNKNOWN, d.lprgelemdescParam[1].tdesc.vt);
    });
    // ISample** is VT_PTR -> VT_PTR -> VT_USERDEFINED.
    WithFuncDesc(7, [this](const FUNCDESC& d) {
        EXPECT_EQ(INVOKE_PROPERTYGET, d.invkind);
        const TYPEDESC& t = d.lprgelemdescParam[0].tdesc;
        ASSERT_EQ(VT_PTR, t.vt);
        ASSERT_EQ(VT_PTR, t.lptdesc->vt);
        ASSERT_EQ(VT_USERDEFINED, t.lptdesc->lptdesc->vt);
        ComPtr<ITypeInfo> referenced;
        ASSERT_EQ(S_OK, sample->GetRefTypeInfo(t.lptdesc->lptdesc->hreftype, referenced.Put()));
        EXPECT_EQ(sample.Get(), referenced.Get());
    });
    FUNCDESC* desc = nullptr;
    EXPECT_EQ(TYPE_E_ELEMENTNOTFOUND, sample->GetFuncDesc(9, &desc));
    EXPECT_EQ(nullptr, desc);
    ComPtr<ITypeInfo> none;
    EXPECT_EQ(TYPE_E_ELEMENTNOTFOUND, sample->GetRefTypeInfo(1000, none.Put()));
}

TEST_F(SampleTypeLib, FunctionDescriptionsStayValidUntilReleased)
{
    // Several live at once, released in any order (checked by the sanitizer).
    FUNCDESC* first = nullptr;
    FUNCDESC* second = nullptr;
    ASSERT_EQ(S_OK, sample->GetFuncDesc(1, &first));
    ASSERT_EQ(S_OK, sample->GetFuncDesc(1, &second));
    EXPECT_NE(first, second);
    sample->ReleaseFuncDesc(first);
    EXPECT_EQ(44100, second->lprgelemdescParam[1].paramdesc.pparamdescex->varDefaultValue.lVal);
    sample->ReleaseFuncDesc(second);
    sample->ReleaseFuncDesc(nullptr);
    FUNCDESC* leftOver = nullptr;  // freed with the library
    ASSERT_EQ(S_OK, sample->GetFuncDesc(0, &leftOver));
}

TEST_F(SampleTypeLib, NamesOfMembersAndParameters)
{
    BSTR names[8] = {};
    UINT count = 0;
    ASSERT_EQ(S_OK, sample->GetNames(5, names, 8, &count));
    const char16_t* expected[] = {u"Tune", u"Mode", u"Rate", u"Quality", u"Label", u"Extra", u"Result"};
    ASSERT_EQ(7u, count);
    for (UINT i = 0; i < count; ++i) {
        EXPECT_EQ(std::u16string(expected[i]), Text(names[i]));
        SysFreeString(names[i]);
    }
    ASSERT_EQ(S_OK, sample->GetNames(5, names, 2, &count));
    ASSERT_EQ(2u, count);
    EXPECT_EQ(u"Mode", Text(names[1]));
    SysFreeString(names[0]);
    SysFreeString(names[1]);

    // The value of a property put is not named.
    ASSERT_EQ(S_OK, sample->GetNames(22, names, 8, &count));
    ASSERT_EQ(2u, count);
    EXPECT_EQ(u"Volume", Text(names[0]));
    EXPECT_EQ(u"Channel", Text(names[1]));
    SysFreeString(names[0]);
    SysFreeString(names[1]);

    EXPECT_EQ(TYPE_E_ELEMENTNOTFOUND, sample->GetNames(99, names, 8, &count));
    EXPECT_EQ(0u, count);
}

TEST_F(SampleTypeLib, IdsOfNamesGiveDispidAndParameterPositions)
{
    char16_t tune[] = u"tUNE", rate[] = u"RATE", extra[] = u"extra", bogus[] = u"Bogus";
    LPOLESTR names[] = {tune, rate, extra};
    MEMBERID ids[3] = {};
    ASSERT_EQ(S_OK, sample->GetIDsOfNames(names, 3, ids));
    EXPECT_EQ(5, ids[0]);
    EXPECT_EQ(1, ids[1]);
    EXPECT_EQ(4, ids[2]);

    LPOLESTR partly[] = {tune, bogus, rate};
    EXPECT_EQ(DISP_E_UNKNOWNNAME, DispGetIDsOfNames(sample.Get(), partly, 3, ids));
    EXPECT_EQ(5, ids[0]);
    EXPECT_EQ(DISPID_UNKNOWN, ids[1]);
    EXPECT_EQ(1, ids[2]);

    LPOLESTR unknown[] = {bogus, rate};
    EXPECT_EQ(DISP_E_UNKNOWNNAME, sample->GetIDsOfNames(unknown, 2, ids));
    EXPECT_EQ(DISPID_UNKNOWN, ids[0]);
    EXPECT_EQ(DISPID_UNKNOWN, ids[1]);
}

TEST_F(SampleTypeLib, DocumentationOfTypeAndMembers)
{
    Bstr name, doc, file;
    DWORD context = 7;
    ASSERT_EQ(S_OK, sample->GetDocumentation(MEMBERID_NIL, name.Put(), doc.Put(), &context, file.Put()));
    EXPECT_EQ(u"ISample", name.text());
    EXPECT_EQ(u"ISample Interface", doc.text());
    EXPECT_EQ(0u, context);
    EXPECT_EQ(nullptr, file.get());
    ASSERT_EQ(S_OK, sample->GetDocumentation(20, name.Put(), doc.Put(), nullptr, nullptr));
    EXPECT_EQ(u"Name", name.text());
    EXPECT_EQ(u"property Name", doc.text());
    EXPECT_EQ(TYPE_E_ELEMENTNOTFOUND, sample->GetDocumentation(77, name.Put(), nullptr, nullptr, nullptr));
}

TEST_F(SampleTypeLib, UnsupportedMembersSayNotImplemented)
{
    ComPtr<ITypeComp> comp;
    EXPECT_EQ(E_NOTIMPL, sample->GetTypeComp(comp.Put()));
    VARDESC* var = nullptr;
    EXPECT_EQ(E_NOTIMPL, sample->GetVarDesc(0, &var));
    void* p = nullptr;
    EXPECT_EQ(E_NOTIMPL, sample->AddressOfMember(1, INVOKE_FUNC, &p));
    EXPECT_EQ(E_NOTIMPL, sample->CreateInstance(nullptr, IID_IUnknown, &p));
    Bstr mops;
    EXPECT_EQ(E_NOTIMPL, sample->GetMops(1, mops.Put()));
    // Every member of the type info is reachable through QueryInterface.
    ComPtr<ITypeInfo> again;
    ASSERT_EQ(S_OK, sample->QueryInterface(IID_ITypeInfo, again.PutVoid()));
    EXPECT_EQ(sample.Get(), again.Get());
    ComPtr<IDispatch> none;
    EXPECT_EQ(E_NOINTERFACE, sample->QueryInterface(IID_IDispatch, none.PutVoid()));
}

}  // namespace

namespace {

// The test library as the interface compiler wrote it.
class TestLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string path = VEK_TESTLIB_TLB;
        const std::u16string wide(path.begin(), path.end());
        ASSERT_EQ(S_OK, LoadTypeLib(wide.c_str(), lib.Put()));
        ASSERT_EQ(S_OK, lib->GetTypeInfoOfGuid(IID_ITestCalls, calls.Put()));
    }

    ComPtr<ITypeLib> lib;
    ComPtr<ITypeInfo> calls;
};

TEST_F(TestLibrary, LibraryAndInterfaceAttributes)
{
    TLIBATTR* libAttr = nullptr;
    ASSERT_EQ(S_OK, lib->GetLibAttr(&libAttr));
    EXPECT_EQ(LIBID_VekTestLib, libAttr->guid);
    EXPECT_EQ(1, libAttr->wMajorVerNum);
    EXPECT_EQ(2, libAttr->wMinorVerNum);
    lib->ReleaseTLibAttr(libAttr);
    Bstr name, doc;
    ASSERT_EQ(S_OK, lib->GetDocumentation(-1, name.Put(), doc.Put(), nullptr, nullptr));
    EXPECT_EQ(u"VekTestLib", name.text());
    EXPECT_EQ(u"Vek Test Type Library", doc.text());
    EXPECT_EQ(3u, lib->GetTypeInfoCount());

    TYPEATTR* attr = nullptr;
    ASSERT_EQ(S_OK, calls->GetTypeAttr(&attr));
    EXPECT_EQ(IID_ITestCalls, attr->guid);
    EXPECT_EQ(TKIND_DISPATCH, attr->typekind);
    EXPECT_EQ(19, attr->cFuncs);
    EXPECT_EQ((7 + 19) * 8, attr->cbSizeVft);
    EXPECT_EQ(1, attr->cImplTypes);
    EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
    EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
    EXPECT_EQ(1, attr->wMajorVerNum);
    EXPECT_EQ(2, attr->wMinorVerNum);
    calls->ReleaseTypeAttr(attr);

    ComPtr<ITypeInfo> klass;
    ASSERT_EQ(S_OK, lib->GetTypeInfoOfGuid(CLSID_TestCalls, klass.Put()));
    ASSERT_EQ(S_OK, klass->GetTypeAttr(&attr));
    EXPECT_EQ(TKIND_COCLASS, attr->typekind);
    EXPECT_EQ(2, attr->cImplTypes);
    klass->ReleaseTypeAttr(attr);
    INT flags = 0;
    ASSERT_EQ(S_OK, klass->GetImplTypeFlags(0, &flags));
    EXPECT_EQ(IMPLTYPEFLAG_FDEFAULT, flags);
}

TEST_F(TestLibrary, FunctionDescriptionsFollowTheVirtualTable)
{
    // Defaults is the fifth member with dispid 9.
    FUNCDESC* d = nullptr;
    ASSERT_EQ(S_OK, calls->GetFuncDesc(4, &d));
    EXPECT_EQ(9, d->memid);
    EXPECT_EQ((7 + 4) * 8, d->oVft);
    EXPECT_EQ(5, d->cParams);
    EXPECT_EQ(0, d->cParamsOpt);
    const ELEMDESC* p = d->lprgelemdescParam;
    ASSERT_NE(nullptr, p[0].paramdesc.pparamdescex);
    EXPECT_EQ(7, p[0].paramdesc.pparamdescex->varDefaultValue.lVal);
    EXPECT_EQ(-2, p[1].paramdesc.pparamdescex->varDefaultValue.lVal);
    EXPECT_EQ(VT_R4, p[2].paramdesc.pparamdescex->varDefaultValue.vt);
    EXPECT_FLOAT_EQ(2.5f, p[2].paramdesc.pparamdescex->varDefaultValue.fltVal);
    EXPECT_EQ(u"none", Text(p[3].paramdesc.pparamdescex->varDefaultValue.bstrVal));
    EXPECT_EQ(PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, p[4].paramdesc.wParamFlags);
    calls->ReleaseFuncDesc(d);

    ASSERT_EQ(S_OK, calls->GetFuncDesc(5, &d));
    EXPECT_EQ(1, d->cParamsOpt);  // OptionalVariant's VARIANT without a default
    calls->ReleaseFuncDesc(d);

    // MakeItem's [out] ITestItem** resolves to ITestItem.
    ASSERT_EQ(S_OK, calls->GetFuncDesc(9, &d));
    const TYPEDESC& t = d->lprgelemdescParam[1].tdesc;
    ASSERT_EQ(VT_PTR, t.vt);
    ASSERT_EQ(VT_PTR, t.lptdesc->vt);
    ASSERT_EQ(VT_USERDEFINED, t.lptdesc->lptdesc->vt);
    ComPtr<ITypeInfo> item;
    ASSERT_EQ(S_OK, calls->GetRefTypeInfo(t.lptdesc->lptdesc->hreftype, item.Put()));
    calls->ReleaseFuncDesc(d);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(S_OK, item->GetTypeAttr(&attr));
    EXPECT_EQ(IID_ITestItem, attr->guid);
    item->ReleaseTypeAttr(attr);
}

TEST_F(TestLibrary, NamesAndDocumentation)
{
    BSTR names[4] = {};
    UINT count = 0;
    ASSERT_EQ(S_OK, calls->GetNames(9, names, 4, &count));
    ASSERT_EQ(4u, count);
    EXPECT_EQ(u"Defaults", Text(names[0]));
    EXPECT_EQ(u"Scale", Text(names[3]));
    for (UINT i = 0; i < count; ++i)
        SysFreeString(names[i]);
    Bstr name, doc;
    ASSERT_EQ(S_OK, calls->GetDocumentation(9, name.Put(), doc.Put(), nullptr, nullptr));
    EXPECT_EQ(u"Defaults", name.text());
    EXPECT_EQ(u"method Defaults", doc.text());
    ASSERT_EQ(S_OK, calls->GetDocumentation(MEMBERID_NIL, name.Put(), doc.Put(), nullptr, nullptr));
    EXPECT_EQ(u"ITestCalls", name.text());
    EXPECT_EQ(u"ITestCalls Interface", doc.text());
}

}  // namespace
