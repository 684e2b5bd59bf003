// The interface compiler: the generated header's layout, the GUID constants,
// the type library it embeds, the invokers it generates, and its messages on
// malformed descriptions.
#include "TestLib.h"
#include "TestLib_dispatch.h"

#include "vekcom/typelib.h"

#include "support/files.h"
#include "support/run_tool.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vekcom::typelib;

// ---------------------------------------------------------------- an implementation
// Records which member ran and what it received.
class Recorder : public ITestCalls {
public:
    std::vector<std::string> calls;
    double sum = 0;
    std::u16string label;
    VARTYPE variantType = VT_EMPTY;
    ITestItem* item = nullptr;
    IUnknown* unknown = nullptr;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE Scalars(LONG L, SHORT S, DOUBLE D, FLOAT F, VARIANT_BOOL B, DOUBLE* Sum) override
    {
        calls.push_back("Scalars");
        sum = L + S + D + F + (B ? 1 : 0);
        *Sum = sum;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ScalarsOut(LONG* L, SHORT* S, DOUBLE* D, FLOAT* F, VARIANT_BOOL* B) override
    {
        calls.push_back("ScalarsOut");
        *L = 1;
        *S = 2;
        *D = 3.5;
        *F = 4.5f;
        *B = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Concat(BSTR, BSTR, BSTR* Result) override
    {
        calls.push_back("Concat");
        *Result = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EchoVariant(VARIANT Value, VARIANT* Copy) override
    {
        calls.push_back("EchoVariant");
        variantType = Value.vt;
        *Copy = Value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Defaults(LONG, LONG, FLOAT, BSTR Label, BSTR* Summary) override
    {
        calls.push_back("Defaults");
        label = Label ? std::u16string(Label) : std::u16string();
        *Summary = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OptionalVariant(VARIANT Extra, LONG* ExtraType) override
    {
        calls.push_back("OptionalVariant");
        *ExtraType = Extra.vt;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PutBytes(SAFEARRAY* Data, LONG* Count) override
    {
        calls.push_back("PutBytes");
        *Count = Data ? static_cast<LONG>(Data->rgsabound[0].cElements) : -1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBytes(LONG, SAFEARRAY** Data) override
    {
        calls.push_back("GetBytes");
        *Data = reinterpret_cast<SAFEARRAY*>(this);  // a marker, never dereferenced
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UseItem(ITestItem* Item, LONG* Value) override
    {
        calls.push_back("UseItem");
        item = Item;
        *Value = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MakeItem(LONG, ITestItem** Item) override
    {
        calls.push_back("MakeItem");
        *Item = item;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UseUnknown(IUnknown* Object, VARIANT_BOOL* IsItem) override
    {
        calls.push_back("UseUnknown");
        unknown = Object;
        *IsItem = VARIANT_FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* pVal) override { return Record("get_Name", pVal); }
    HRESULT STDMETHODCALLTYPE put_Name(BSTR) override { return Record("put_Name"); }
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* pVal) override { return Record("get_Enabled", pVal); }
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL) override { return Record("put_Enabled"); }
    HRESULT STDMETHODCALLTYPE get_Item(ITestItem** pVal) override { return Record("get_Item", pVal); }
    HRESULT STDMETHODCALLTYPE putref_Item(ITestItem* newVal) override
    {
        item = newVal;
        return Record("putref_Item");
    }
    HRESULT STDMETHODCALLTYPE get_Count(LONG* pVal) override { return Record("get_Count", pVal); }
    HRESULT STDMETHODCALLTYPE Fail(LONG Code) override
    {
        calls.push_back("Fail");
        return Code;
    }

private:
    template <class T>
    HRESULT Record(const char* name, T* out)
    {
        *out = T{};
        return Record(name);
    }
    HRESULT Record(const char* name)
    {
        calls.push_back(name);
        return S_OK;
    }
};

// Calls virtual-table slot `slot` the way a host compiled against another
// copy of the header would: by position, not by name.
template <class... A>
HRESULT CallSlot(ITestCalls* p, size_t slot, A... args)
{
    using Slot = HRESULT (*)(ITestCalls*, A...);
    void** table = *reinterpret_cast<void***>(p);
    return reinterpret_cast<Slot>(table[slot])(p, args...);
}

TEST(VekidlHeader, VirtualTableFollowsDeclarationOrder)
{
    Recorder r;
    ITestCalls* p = &r;
    LONG l = 0;
    SHORT s = 0;
    DOUBLE d = 0;
    FLOAT f = 0;
    VARIANT_BOOL b = 0;
    BSTR text = nullptr;
    VARIANT v{};
    SAFEARRAY* array = nullptr;
    ITestItem* item = nullptr;
    // In the order the description declares them; IUnknown and IDispatch
    // take slots 0 to 6.
    const std::vector<std::pair<std::string, std::function<HRESULT(size_t)>>> expected = {
        {"Scalars",
         [&](size_t k) { return CallSlot(p, k, LONG(1), SHORT(2), DOUBLE(0.5), FLOAT(0.25f), VARIANT_BOOL(-1), &d); }},
        {"ScalarsOut", [&](size_t k) { return CallSlot(p, k, &l, &s, &d, &f, &b); }},
        {"Concat", [&](size_t k) { return CallSlot(p, k, text, text, &text); }},
        {"EchoVariant", [&](size_t k) { return CallSlot(p, k, v, &v); }},
        {"Defaults", [&](size_t k) { return CallSlot(p, k, LONG(7), LONG(-2), FLOAT(2.5f), text, &text); }},
        {"OptionalVariant", [&](size_t k) { return CallSlot(p, k, v, &l); }},
        {"PutBytes", [&](size_t k) { return CallSlot(p, k, array, &l); }},
        {"GetBytes", [&](size_t k) { return CallSlot(p, k, LONG(3), &array); }},
        {"UseItem", [&](size_t k) { return CallSlot(p, k, item, &l); }},
        {"MakeItem", [&](size_t k) { return CallSlot(p, k, LONG(1), &item); }},
        {"UseUnknown", [&](size_t k) { return CallSlot(p, k, static_cast<IUnknown*>(nullptr), &b); }},
        {"get_Name", [&](size_t k) { return CallSlot(p, k, &text); }},
        {"put_Name", [&](size_t k) { return CallSlot(p, k, text); }},
        {"get_Enabled", [&](size_t k) { return CallSlot(p, k, &b); }},
        {"put_Enabled", [&](size_t k) { return CallSlot(p, k, b); }},
        {"get_Item", [&](size_t k) { return CallSlot(p, k, &item); }},
        {"putref_Item", [&](size_t k) { return CallSlot(p, k, item); }},
        {"get_Count", [&](size_t k) { return CallSlot(p, k, &l); }},
        {"Fail", [&](size_t k) { return CallSlot(p, k, LONG(E_FAIL)); }},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        r.calls.clear();
        const HRESULT hr = expected[i].second(7 + i);
        ASSERT_EQ(r.calls.size(), 1u) << "slot " << 7 + i;
        EXPECT_EQ(r.calls[0], expected[i].first) << "slot " << 7 + i;
        EXPECT_EQ(hr, expected[i].first == "Fail" ? E_FAIL : S_OK);
    }
    EXPECT_DOUBLE_EQ(r.sum, 1 + 2 + 0.5 + 0.25 + 1);
}

// ---------------------------------------------------------------- GUIDs
std::string GuidText(const GUID& g)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

std::string ReadText(const fs::path& path) { return vektest::ReadFileText(path); }

TEST(VekidlHeader, GuidConstantsAreThoseOfTheDescription)
{
    // The uuid attributes in file order: library, ITestCalls, ITestItem, TestCalls.
    const std::string idl = ReadText(VEK_TESTLIB_IDL);
    const std::regex uuid(R"(uuid\(([0-9A-Fa-f-]{36})\))");
    std::vector<std::string> written;
    for (auto it = std::sregex_iterator(idl.begin(), idl.end(), uuid); it != std::sregex_iterator(); ++it)
        written.push_back((*it)[1]);
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(GuidText(LIBID_VekTestLib), written[0]);
    EXPECT_EQ(GuidText(IID_ITestCalls), written[1]);
    EXPECT_EQ(GuidText(IID_ITestItem), written[2]);
    EXPECT_EQ(GuidText(CLSID_TestCalls), written[3]);
    EXPECT_TRUE(IsEqualIID(vekcom::IidOf<ITestCalls>(), IID_ITestCalls));
    EXPECT_TRUE(IsEqualIID(vekcom::IidOf<ITestItem>(), IID_ITestItem));
}

// ---------------------------------------------------------------- type library
const Function* FindFunction(const Interface& itf, const std::string& name, INVOKEKIND kind = INVOKE_FUNC)
{
    for (const Function& fn : itf.functions)
        if (fn.name == name && fn.invkind == kind) return &fn;
    return nullptr;
}

TEST(VekidlTypeLibrary, EmbeddedLibraryDescribesTheDescription)
{
    Library lib;
    std::string error;
    ASSERT_TRUE(Deserialize(VekTestLib_TypeLibData, VekTestLib_TypeLibSize, lib, &error)) << error;
    EXPECT_EQ(lib.name, "VekTestLib");
    EXPECT_EQ(lib.helpString, "Vek Test Type Library");
    EXPECT_EQ(lib.majorVersion, 1);
    EXPECT_EQ(lib.minorVersion, 2);
    EXPECT_EQ(lib.lcid, 0u);
    EXPECT_TRUE(IsEqualGUID(lib.libid, LIBID_VekTestLib));
    ASSERT_EQ(lib.interfaces.size(), 2u);

    const Interface& calls = lib.interfaces[0];
    EXPECT_EQ(calls.name, "ITestCalls");
    EXPECT_EQ(calls.parent, "IDispatch");
    EXPECT_EQ(calls.helpString, "ITestCalls Interface");
    EXPECT_EQ(calls.typeFlags,
              TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION);
    ASSERT_EQ(calls.functions.size(), 19u);
    // Vtable order with the dispids as written, not sorted.
    const std::vector<std::pair<std::string, DISPID>> order = {
        {"Scalars", 1}, {"ScalarsOut", 2}, {"Concat", 3}, {"EchoVariant", 4}, {"Defaults", 9}, {"OptionalVariant", 5}};
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(calls.functions[i].name, order[i].first);
        EXPECT_EQ(calls.functions[i].dispid, order[i].second);
        EXPECT_EQ(calls.functions[i].result.vt, VT_HRESULT);
    }
    EXPECT_EQ(calls.functions[0].helpString, "method Scalars");

    const Function* defaults = FindFunction(calls, "Defaults");
    ASSERT_TRUE(defaults);
    ASSERT_EQ(defaults->params.size(), 5u);
    const uint16_t withDefault = PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(defaults->params[i].flags, withDefault) << i;
    EXPECT_EQ(defaults->params[0].defaultValue.vt, VT_I4);
    EXPECT_EQ(defaults->params[0].defaultValue.integer, 7);
    EXPECT_EQ(defaults->params[1].defaultValue.integer, -2);
    EXPECT_EQ(defaults->params[2].type.vt, VT_R4);
    EXPECT_EQ(defaults->params[2].defaultValue.vt, VT_R8);
    EXPECT_DOUBLE_EQ(defaults->params[2].defaultValue.real, 2.5);
    EXPECT_EQ(defaults->params[3].defaultValue.vt, VT_BSTR);
    EXPECT_EQ(defaults->params[3].defaultValue.text, u"none");
    EXPECT_EQ(defaults->params[4].flags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
    EXPECT_EQ(defaults->params[4].type.vt, VT_BSTR);
    EXPECT_EQ(defaults->params[4].type.pointers, 1);

    const Function* optional = FindFunction(calls, "OptionalVariant");
    ASSERT_TRUE(optional);
    EXPECT_EQ(optional->params[0].flags, PARAMFLAG_FIN | PARAMFLAG_FOPT);
    EXPECT_EQ(optional->params[0].defaultValue.vt, VT_EMPTY);
    EXPECT_EQ(optional->params[0].type.vt, VT_VARIANT);
    EXPECT_EQ(optional->params[0].type.pointers, 0);

    const Function* put = FindFunction(calls, "PutBytes");
    const Function* get = FindFunction(calls, "GetBytes");
    const Function* make = FindFunction(calls, "MakeItem");
    const Function* unknown = FindFunction(calls, "UseUnknown");
    ASSERT_TRUE(put && get && make && unknown);
    EXPECT_EQ(put->params[0].type.vt, VT_SAFEARRAY);
    EXPECT_EQ(put->params[0].type.element, VT_UI1);
    EXPECT_EQ(put->params[0].type.pointers, 0);
    EXPECT_EQ(get->params[1].type.vt, VT_SAFEARRAY);
    EXPECT_EQ(get->params[1].type.pointers, 1);
    EXPECT_EQ(get->params[1].flags, PARAMFLAG_FOUT);
    EXPECT_EQ(make->params[1].type.vt, VT_USERDEFINED);
    EXPECT_EQ(make->params[1].type.interfaceName, "ITestItem");
    EXPECT_EQ(make->params[1].type.pointers, 2);
    EXPECT_EQ(unknown->params[0].type.vt, VT_UNKNOWN);
    EXPECT_EQ(unknown->params[0].type.pointers, 1);

    // A property's halves share the dispid; the put takes the value [in].
    const Function* getItem = FindFunction(calls, "Item", INVOKE_PROPERTYGET);
    const Function* putItem = FindFunction(calls, "Item", INVOKE_PROPERTYPUTREF);
    ASSERT_TRUE(getItem && putItem);
    EXPECT_EQ(getItem->dispid, 22);
    EXPECT_EQ(putItem->dispid, 22);
    EXPECT_EQ(putItem->params[0].flags, PARAMFLAG_FIN);

    ASSERT_EQ(lib.coclasses.size(), 1u);
    const CoClass& cls = lib.coclasses[0];
    EXPECT_EQ(cls.name, "TestCalls");
    EXPECT_EQ(cls.helpString, "TestCalls Class");
    EXPECT_TRUE(IsEqualGUID(cls.clsid, CLSID_TestCalls));
    ASSERT_EQ(cls.interfaces.size(), 2u);
    EXPECT_EQ(cls.interfaces[0].interfaceName, "ITestCalls");
    EXPECT_EQ(cls.interfaces[0].flags, IMPLTYPEFLAG_FDEFAULT);
    EXPECT_EQ(cls.interfaces[1].interfaceName, "ITestItem");
    EXPECT_EQ(cls.interfaces[1].flags, 0);

    // Nothing is lost between model and bytes, and the file beside the
    // modules carries the same bytes as the embedded copy.
    const std::vector<uint8_t> embedded(VekTestLib_TypeLibData, VekTestLib_TypeLibData + VekTestLib_TypeLibSize);
    EXPECT_EQ(Serialize(lib), embedded);
    const std::string file = ReadText(VEK_TESTLIB_TLB);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.end()), embedded);
}

// ---------------------------------------------------------------- invokers
TEST(VekidlInvoker, PassesEachArgumentKindToTheRightMember)
{
    const Invoker invoke = FindInvoker(IID_ITestCalls);
    ASSERT_TRUE(invoke) << "the generated invoker is not registered";
    ASSERT_TRUE(FindInvoker(IID_ITestItem));
    Recorder r;
    ITestCalls* p = &r;
    auto index = [](const char* name) {
        static const std::vector<std::string> order = {
            "Scalars",     "ScalarsOut", "Concat",      "EchoVariant", "Defaults", "OptionalVariant", "PutBytes",
            "GetBytes",    "UseItem",    "MakeItem",    "UseUnknown",  "get_Name", "put_Name",        "get_Enabled",
            "put_Enabled", "get_Item",   "putref_Item", "get_Count",   "Fail"};
        for (unsigned i = 0; i < order.size(); ++i)
            if (order[i] == name) return i;
        return ~0u;
    };

    VARIANTARG args[6] = {};
    double sum = 0;
    args[0].vt = VT_I4, args[0].lVal = 10;
    args[1].vt = VT_I2, args[1].iVal = 20;
    args[2].vt = VT_R8, args[2].dblVal = 0.5;
    args[3].vt = VT_R4, args[3].fltVal = 0.25f;
    args[4].vt = VT_BOOL, args[4].boolVal = VARIANT_TRUE;
    args[5].vt = VT_BYREF | VT_R8, args[5].pdblVal = &sum;
    EXPECT_EQ(invoke(p, index("Scalars"), args), S_OK);
    EXPECT_DOUBLE_EQ(sum, 31.75);

    // An [in] VARIANT arrives as the value itself, an [out] one by reference.
    VARIANT copy{};
    args[0] = {};
    args[0].vt = VT_I8, args[0].llVal = 5;
    args[1].vt = VT_BYREF | VT_VARIANT, args[1].pvarVal = &copy;
    EXPECT_EQ(invoke(p, index("EchoVariant"), args), S_OK);
    EXPECT_EQ(r.variantType, VT_I8);
    EXPECT_EQ(copy.llVal, 5);

    // Interface pointers in and out.
    ITestItem* fakeItem = reinterpret_cast<ITestItem*>(&copy);  // a marker, never called
    args[0] = {};
    args[0].vt = VT_UNKNOWN, args[0].punkVal = reinterpret_cast<IUnknown*>(fakeItem);
    LONG value = 0;
    args[1].vt = VT_BYREF | VT_I4, args[1].plVal = &value;
    EXPECT_EQ(invoke(p, index("UseItem"), args), S_OK);
    EXPECT_EQ(r.item, fakeItem);
    IUnknown* made = nullptr;
    args[0].vt = VT_I4, args[0].lVal = 1;
    args[1].vt = VT_BYREF | VT_UNKNOWN, args[1].ppunkVal = &made;
    EXPECT_EQ(invoke(p, index("MakeItem"), args), S_OK);
    EXPECT_EQ(reinterpret_cast<void*>(made), reinterpret_cast<void*>(fakeItem));

    // An [out] SAFEARRAY by reference.
    SAFEARRAY* array = nullptr;
    args[0].vt = VT_I4, args[0].lVal = 3;
    args[1].vt = VT_BYREF | VT_ARRAY | VT_UI1, args[1].pparray = &array;
    EXPECT_EQ(invoke(p, index("GetBytes"), args), S_OK);
    EXPECT_EQ(reinterpret_cast<void*>(array), reinterpret_cast<void*>(&r));

    // The member's own HRESULT comes back; unknown indexes are refused.
    args[0].vt = VT_I4, args[0].lVal = E_ACCESSDENIED;
    EXPECT_EQ(invoke(p, index("Fail"), args), E_ACCESSDENIED);
    r.calls.clear();
    EXPECT_EQ(invoke(p, 19, args), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(invoke(p, ~0u, args), DISP_E_MEMBERNOTFOUND);
    EXPECT_TRUE(r.calls.empty());
}

// ---------------------------------------------------------------- the tool itself
struct RunResult {
    int status = -1;
    std::string errors;
};

// Runs vekidl with `args`, capturing what it writes to stderr.
RunResult RunVekidl(const std::vector<std::string>& args)
{
    std::vector<std::string> command{VEKIDL_PATH};
    command.insert(command.end(), args.begin(), args.end());
    const vektest::ToolRun run = vektest::RunTool(command);
    return {run.status, run.err};
}

class VekidlTool : public ::testing::Test {
protected:
    fs::path Write(const std::string& text)
    {
        const fs::path idl = dir_ / "snippet.idl";
        vektest::WriteFileText(idl, text);
        return idl;
    }
    std::vector<std::string> Outputs() const
    {
        return {(dir_ / "out.h").string(), (dir_ / "out_dispatch.h").string(), (dir_ / "out_dispatch.cpp").string(),
                (dir_ / "out.tlb").string()};
    }
    RunResult Compile(const fs::path& idl)
    {
        const std::vector<std::string> out = Outputs();
        return RunVekidl({"--idl", idl.string(), "--header", out[0], "--dispatch-header", out[1], "--dispatch", out[2],
                          "--tlb", out[3]});
    }

    const vektest::ScratchDir scratch_{"vekidl-test"};
    const fs::path dir_ = scratch_.Folder();
};

// A library with one dual interface whose body is `members`.
std::string SnippetIdl(const std::string& members,
                       const std::string& interfaceUuid = "E37FDD0F-23A2-4A95-8022-96EF9F2AF87A")
{
    return "[uuid(5ECA7B98-5E02-4F59-A29C-9ADEEA64A487), version(1.0)]\n"
           "library SnippetLib\n"
           "{\n"
           "    [object, uuid(" +
           interfaceUuid +
           "), dual, oleautomation]\n"
           "    interface IBad : IDispatch\n"
           "    {\n" +
           members +
           "\n    };\n"
           "    [uuid(351DD3AC-C5BA-4219-9567-A999678031C1)]\n"
           "    coclass Bad { [default] interface IBad; };\n"
           "};\n";
}

// line:col of the n-th character of the first `marker` in `text`.
std::string Where(const std::string& text, const std::string& marker, size_t offset)
{
    const size_t at = text.find(marker);
    if (at == std::string::npos) return "marker not found";
    const size_t pos = at + offset;
    int line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < pos; ++i)
        if (text[i] == '\n') ++line, lineStart = i + 1;
    return std::to_string(line) + ":" + std::to_string(pos - lineStart + 1);
}

struct BadCase {
    const char* what;
    std::string text;
    std::string marker;  // where the message must point: the first occurrence
    size_t offset;       // of marker, plus offset
    const char* message;
};

// A member with `count` long parameters p0, p1, ...
std::string ManyParameters(int count)
{
    std::string member = "[id(1)] HRESULT F(";
    for (int i = 0; i < count; ++i)
        member += (i ? ", [in] long p" : "[in] long p") + std::to_string(i);
    return member + ");";
}

TEST_F(VekidlTool, MalformedDescriptionsFailWithPlaceAndReason)
{
    const std::vector<BadCase> cases = {
        {"retval not through a pointer", SnippetIdl("[propget, id(1)] HRESULT Value([out, retval] long pVal);"),
         "long pVal", 0, "must be [out] and a pointer"},
        {"retval not last", SnippetIdl("[id(1)] HRESULT F([out, retval] long* a, [in] long b);"), "[out, retval]", 0,
         "must be the last parameter"},
        {"out parameter by value", SnippetIdl("[id(1)] HRESULT F([out] BSTR a);"), "BSTR a", 0,
         "[out] parameter 'a' of 'F' must be a pointer"},
        {"duplicate dispid", SnippetIdl("[id(1)] HRESULT A();\n[id(2)] HRESULT B();\n[id(1)] HRESULT C();"),
         "id(1)] HRESULT C", 0, "duplicate dispid 1"},
        {"get and put with different dispids",
         SnippetIdl("[propget, id(1)] HRESULT V([out, retval] long* p);\n[propput, id(2)] HRESULT V([in] long p);"),
         "id(2)", 0, "must keep the dispid"},
        {"unknown type", SnippetIdl("[id(1)] HRESULT F([in] lon a);"), "lon a", 0, "unknown type 'lon'"},
        {"unknown interface type", SnippetIdl("[id(1)] HRESULT F([in] IMissing* a);"), "IMissing", 0,
         "unknown type 'IMissing'"},
        {"dual member not returning HRESULT", SnippetIdl("[id(1)] long F();"), "long F", 0, "must return HRESULT"},
        {"propput without argument", SnippetIdl("[propput, id(1)] HRESULT Value();"), "Value()", 0,
         "needs an [in] parameter for the value"},
        {"defaultvalue on an out parameter", SnippetIdl("[id(1)] HRESULT F([out, defaultvalue(1)] long* a);"),
         "defaultvalue", 0, "[defaultvalue] needs an [in] parameter"},
        {"string default on a long", SnippetIdl("[id(1)] HRESULT F([in, defaultvalue(\"x\")] long a);"), "defaultvalue",
         0, "default value does not fit"},
        {"bad uuid", SnippetIdl("[id(1)] HRESULT F();", "E37FDD0F-23A2-4A95-8022-96EF9F2AF87"), "E37FDD0F", 0,
         "malformed uuid"},
        {"unterminated interface body",
         "[uuid(5ECA7B98-5E02-4F59-A29C-9ADEEA64A487)]\nlibrary L\n{\n"
         "    [uuid(E37FDD0F-23A2-4A95-8022-96EF9F2AF87A), dual]\n    interface IBad : IDispatch\n    {\n"
         "        [id(1)] HRESULT F();\n",
         "    {\n        [id", 4, "unterminated interface 'IBad'"},
        {"more parameters than the runtime takes", SnippetIdl(ManyParameters(65)), "[in] long p64", 0,
         "too many parameters"},
        {"unterminated comment", SnippetIdl("/* no end"), "/* no end", 0, "unterminated comment"},
        {"unknown interface in a coclass",
         "[uuid(5ECA7B98-5E02-4F59-A29C-9ADEEA64A487)]\nlibrary L\n{\n"
         "    [uuid(351DD3AC-C5BA-4219-9567-A999678031C1)] coclass C { interface INone; };\n};\n",
         "INone", 0, "unknown interface 'INone'"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path idl = Write(c.text);
        const RunResult run = Compile(idl);
        EXPECT_NE(run.status, 0);
        const std::string place = idl.string() + ":" + Where(c.text, c.marker, c.offset) + ": ";
        EXPECT_NE(run.errors.find(place), std::string::npos) << "expected " << place << "\ngot: " << run.errors;
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
        for (const std::string& out : Outputs())
            EXPECT_FALSE(fs::exists(out)) << out;
    }
}

TEST_F(VekidlTool, UnchangedOutputsKeepTheirTimestamps)
{
    const fs::path idl = Write(SnippetIdl("[id(1), helpstring(\"first\")] HRESULT F([in] long a);"));
    ASSERT_EQ(Compile(idl).status, 0);
    // Date every output back, compile again: nothing may be rewritten.
    const struct timespec old[2] = {{1000000, 0}, {1000000, 0}};
    for (const std::string& out : Outputs())
        ASSERT_EQ(utimensat(AT_FDCWD, out.c_str(), old, 0), 0) << out;
    ASSERT_EQ(Compile(idl).status, 0);
    for (const std::string& out : Outputs()) {
        struct stat st {};
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000) << out << " was rewritten";
    }
    // A new help string changes the header and the type library.
    Write(SnippetIdl("[id(1), helpstring(\"second\")] HRESULT F([in] long a);"));
    ASSERT_EQ(Compile(idl).status, 0);
    struct stat st {};
    ASSERT_EQ(stat(Outputs()[0].c_str(), &st), 0);
    EXPECT_NE(st.st_mtim.tv_sec, 1000000);
    EXPECT_NE(ReadText(Outputs()[0]).find("second"), std::string::npos);
}

TEST_F(VekidlTool, HiddenMembersAndUnwrittenIdsReachTheTypeLibrary)
{
    // Members without an id take the next number of the interface's block;
    // a property's put takes the id of its get. The file starts with a byte
    // order mark, as some editors write it.
    const fs::path idl = Write("\xEF\xBB\xBF" + SnippetIdl("[propget] HRESULT V([out, retval] long* p);\n"
                                                           "[propput] HRESULT V([in] long p);\n"
                                                           "[hidden, id(5)] HRESULT Secret([in] int n);"));
    const RunResult run = Compile(idl);
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::string bytes = ReadText(Outputs()[3]);
    Library lib;
    std::string error;
    ASSERT_TRUE(Deserialize(bytes.data(), bytes.size(), lib, &error)) << error;
    ASSERT_EQ(lib.interfaces.size(), 1u);
    const Interface& itf = lib.interfaces[0];
    ASSERT_EQ(itf.functions.size(), 3u);
    EXPECT_EQ(itf.functions[0].dispid, 0x60020000);
    EXPECT_EQ(itf.functions[1].dispid, 0x60020000);
    EXPECT_EQ(itf.functions[2].funcFlags, FUNCFLAG_FHIDDEN);
    EXPECT_EQ(itf.functions[2].params[0].type.vt, VT_I4);
    // `int` keeps its spelling in the header.
    EXPECT_NE(ReadText(Outputs()[0]).find("Secret(INT n)"), std::string::npos);
}

}  // namespace
