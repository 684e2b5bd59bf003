// The COM runtime against the test module: registration through the built
// vekregsvr, creation by CLSID and ProgID, unloading, failure codes,
// initialisation rules, GUID strings and task memory.
#include "temp_registry.h"
#include "testmodule.h"

#include "support/files.h"
#include "support/run_tool.h"

#include "vekcom/vekcom.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using vekcom::ComPtr;

const std::string kModule = VEK_TEST_MODULE;

struct ToolResult {
    int status = -1;
    std::string output;  // stdout, then stderr
};

// Runs the built vekregsvr with the given arguments (in `folder` when one is given).
ToolResult RunRegsvr(const std::vector<std::string>& arguments, const std::string& folder = std::string())
{
    std::vector<std::string> args{VEK_REGSVR};
    args.insert(args.end(), arguments.begin(), arguments.end());
    const vektest::ToolRun run = vektest::RunTool(args, folder);
    return {run.status, run.out + run.err};
}

std::string Text(const GUID& guid)
{
    OLECHAR wide[39];
    EXPECT_EQ(StringFromGUID2(guid, wide, 39), 39);
    return std::string(wide, wide + 38);
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Whether the module is mapped in this process (without loading it).
bool IsLoaded(const std::string& path)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    dlclose(handle);
    return true;
}

class ComRuntime : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        CoUninitialize();
    }
    void Register()
    {
        ToolResult result = RunRegsvr({"/s", kModule});
        ASSERT_EQ(result.status, 0) << result.output;
        ASSERT_EQ(result.output, "");  // silent on success
    }
    // Writes a class key by hand, as a broken or foreign registration would.
    void RegisterClassAt(const GUID& clsid, const std::string& module)
    {
        vekcom::RegistryTransaction t;
        t.SetValue("CLSID\\" + Text(clsid) + "\\InprocServer32", "", module);
        ASSERT_EQ(t.Commit(), S_OK);
    }

    TempRegistry registry_;
};

TEST_F(ComRuntime, RegisteredClassIsCreatedByClsidAndByProgId)
{
    Register();
    EXPECT_EQ(vekcom::ReadRegistryValue("CLSID\\" + Text(CLSID_TestCounter) + "\\InprocServer32", ""), kModule);

    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(Wide(kTestCounterProgId).c_str(), &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestCounter);
    clsid = GUID_NULL;
    // The version-independent ProgID has no CLSID of its own: it goes through CurVer.
    ASSERT_EQ(CLSIDFromProgID(Wide(kTestCounterIndependentProgId).c_str(), &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestCounter);
    clsid = GUID_NULL;
    ASSERT_EQ(CLSIDFromString(u"vektest.counter.1", &clsid), S_OK);  // a ProgID where a CLSID string goes
    EXPECT_EQ(clsid, CLSID_TestCounter);
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_TestCounter, &progId), S_OK);
    EXPECT_EQ(std::u16string(progId), Wide(kTestCounterProgId));
    CoTaskMemFree(progId);

    ComPtr<ITestCounter> counter;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter, counter.PutVoid()), S_OK);
    ASSERT_TRUE(counter);
    LONG value = 0;
    EXPECT_EQ(counter->Increment(&value), S_OK);
    EXPECT_EQ(counter->Increment(&value), S_OK);
    EXPECT_EQ(value, 2);

    // Reference counts and identity.
    EXPECT_EQ(counter->AddRef(), 2u);
    EXPECT_EQ(counter->Release(), 1u);
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(counter->QueryInterface(IID_IUnknown, unknown.PutVoid()), S_OK);
    EXPECT_EQ(static_cast<void*>(unknown.Get()), static_cast<void*>(counter.Get()));
    EXPECT_EQ(counter->AddRef(), 3u);
    EXPECT_EQ(counter->Release(), 2u);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(counter->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    // A second object is independent of the first.
    ComPtr<ITestCounter> second;
    ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_ALL, IID_ITestCounter, second.PutVoid()), S_OK);
    EXPECT_EQ(second->Increment(&value), S_OK);
    EXPECT_EQ(value, 1);
}

TEST_F(ComRuntime, VekregsvrListsRegistersByRelativePathAndUnregisters)
{
    std::filesystem::path module(kModule);
    ToolResult result = RunRegsvr({module.filename().string()}, module.parent_path().string());
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find(kModule), std::string::npos) << result.output;  // names the module
    EXPECT_NE(result.output.find("0x00000000"), std::string::npos) << result.output;
    // The registered path is absolute although the command named it relatively.
    EXPECT_EQ(vekcom::ReadRegistryValue("CLSID\\" + Text(CLSID_TestCounter) + "\\InprocServer32", ""), kModule);

    result = RunRegsvr({"--list"});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, Text(CLSID_TestCounter) + "\t" + kTestCounterProgId + "\t" + kModule + "\n");

    result = RunRegsvr({"/s", "/u", kModule});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "");
    result = RunRegsvr({"--list"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
    CLSID clsid;
    EXPECT_EQ(CLSIDFromProgID(Wide(kTestCounterProgId).c_str(), &clsid), CO_E_CLASSSTRING);
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
    LPOLESTR progId = nullptr;
    EXPECT_EQ(ProgIDFromCLSID(CLSID_TestCounter, &progId), REGDB_E_CLASSNOTREG);
}

TEST_F(ComRuntime, VekregsvrFailuresNameTheModuleAndExitNonZero)
{
    ToolResult result = RunRegsvr({"/s", registry_.folder() + "/missing.so"});
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.output.find("missing.so"), std::string::npos) << result.output;

    // A library without the entry point (the platform library itself).
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&CoInitializeEx), &info), 0);
    result = RunRegsvr({info.dli_fname});
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.output.find("DllRegisterServer"), std::string::npos) << result.output;

    // DllRegisterServer fails when the registry cannot be written: the HRESULT is shown in hex.
    registry_.Write("damaged");
    result = RunRegsvr({"/s", kModule});
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.output.find("0x80040201"), std::string::npos) << result.output;  // SELFREG_E_CLASS
    EXPECT_NE(result.output.find(kModule), std::string::npos) << result.output;
    result = RunRegsvr({"--list"});
    EXPECT_NE(result.status, 0);

    EXPECT_NE(RunRegsvr({}).status, 0);
    EXPECT_NE(RunRegsvr({"/x", kModule}).status, 0);
    EXPECT_NE(RunRegsvr({"--list", kModule}).status, 0);
}

// The module stays loaded while an object or a LockServer lock lives, and
// CoFreeUnusedLibraries unloads it only then.
TEST_F(ComRuntime, ModuleUnloadsOnlyWhenNothingHoldsIt)
{
    Register();
    ComPtr<ITestCounter> counter;
    ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter, counter.PutVoid()),
              S_OK);
    ASSERT_TRUE(IsLoaded(kModule));
    void* handle = dlopen(kModule.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(handle, "DllCanUnloadNow"));
    dlclose(handle);  // only the runtime's own reference keeps it loaded
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), S_FALSE);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsLoaded(kModule));

    // A lock alone holds the module too.
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.PutVoid()),
              S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Reset();
    counter.Reset();
    EXPECT_EQ(canUnload(), S_FALSE);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsLoaded(kModule));
    ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.PutVoid()),
              S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    EXPECT_EQ(canUnload(), S_OK);

    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsLoaded(kModule));

    // Creating again loads it again.
    ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter, counter.PutVoid()),
              S_OK);
    LONG value = 0;
    EXPECT_EQ(counter->Increment(&value), S_OK);
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(IsLoaded(kModule));
}

// Error information raised inside a module lives in the platform library and
// stays readable after the module is gone.
TEST_F(ComRuntime, ErrorInformationOutlivesTheModuleThatRaisedIt)
{
    Register();
    ComPtr<ITestCounter> counter;
    ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter, counter.PutVoid()),
              S_OK);
    const HRESULT failure = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x305);
    EXPECT_EQ(counter->Fail(failure, u"File format error."), failure);
    counter.Reset();
    CoFreeUnusedLibraries();
    ASSERT_FALSE(IsLoaded(kModule));

    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.Put()), S_OK);
    BSTR description = nullptr, source = nullptr;
    EXPECT_EQ(info->GetDescription(&description), S_OK);
    EXPECT_EQ(info->GetSource(&source), S_OK);
    EXPECT_EQ(std::u16string(description, SysStringLen(description)), u"File format error.");
    EXPECT_EQ(std::u16string(source, SysStringLen(source)), u"VekTest.Counter.1");
    SysFreeString(description);
    SysFreeString(source);
    GUID guid{};
    EXPECT_EQ(info->GetGUID(&guid), S_OK);
    EXPECT_EQ(guid, IID_ITestCounter);

    // A thread that ends holding such an object releases it without the module.
    std::thread worker([] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ComPtr<ITestCounter> c;
        ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter, c.PutVoid()),
                  S_OK);
        c->Fail(E_FAIL, u"left behind");
        c.Reset();
        CoFreeUnusedLibraries();
        EXPECT_FALSE(IsLoaded(kModule));
        CoUninitialize();
    });
    worker.join();
}

TEST_F(ComRuntime, CreationFailuresReportTheWindowsCodes)
{
    const GUID unknown = {0x0BADC0DE, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}};
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);

    Register();
    // Only in-process servers exist.
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, 0, IID_IUnknown, &object), E_INVALIDARG);
    // The class object's own answers pass through.
    ComPtr<IUnknown> outer;
    ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, outer.PutVoid()), S_OK);
    object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, outer.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &object),
              E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // A module that does not serve the class it is registered for.
    RegisterClassAt(unknown, kModule);
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              CLASS_E_CLASSNOTAVAILABLE);

    // Broken module paths.
    std::string notLibrary = registry_.folder() + "/not-a-library.so";
    vektest::WriteFileText(notLibrary, "just text\n");
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&CoInitializeEx), &info), 0);
    struct Case {
        const char* what;
        std::string module;
        HRESULT expected;
    };
    const std::vector<Case> cases = {
        {"missing file", registry_.folder() + "/missing.so", CO_E_DLLNOTFOUND},
        {"relative path", "tests/testmodule/vektestmodule.so", CO_E_DLLNOTFOUND},
        {"a folder", registry_.folder(), CO_E_DLLNOTFOUND},
        {"not a library", notLibrary, CO_E_ERRORINDLL},
        {"no DllGetClassObject", info.dli_fname, CO_E_ERRORINDLL},
        {"empty path", "", REGDB_E_CLASSNOTREG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegisterClassAt(unknown, c.module);
        object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), c.expected);
        EXPECT_EQ(object, nullptr);
    }

    // A damaged registry is a read failure, not an unregistered class.
    registry_.Write("VEKCOM REGISTRY 1\n[CLSID\n");
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              REGDB_E_READREGDB);
    CLSID clsid;
    EXPECT_EQ(CLSIDFromProgID(Wide(kTestCounterProgId).c_str(), &clsid), REGDB_E_READREGDB);
}

TEST_F(ComRuntime, ProgIdsNameOneKeyOnly)
{
    // A "ProgID" with separators must not reach other keys of the registry.
    vekcom::RegistryTransaction t;
    t.SetValue("CLSID\\" + Text(CLSID_TestCounter) + "\\CLSID", "", Text(CLSID_TestCounter));
    t.SetValue("Loop", "", "x");
    t.SetValue("Loop\\CurVer", "", "Loop");  // names itself
    t.SetValue("Bad\\CLSID", "", "not a guid");
    ASSERT_EQ(t.Commit(), S_OK);
    CLSID clsid;
    std::u16string sneaky = u"CLSID\\" + Wide(Text(CLSID_TestCounter));
    EXPECT_EQ(CLSIDFromProgID(sneaky.c_str(), &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(u"Loop", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(u"Bad", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(u"", &clsid), CO_E_CLASSSTRING);
    const char16_t unpaired[] = {u'A', char16_t(0xD800), 0};
    EXPECT_EQ(CLSIDFromProgID(unpaired, &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), E_INVALIDARG);
    EXPECT_EQ(CLSIDFromProgID(u"Loop", nullptr), E_INVALIDARG);
}

TEST_F(ComRuntime, InitialisationIsCountedPerThreadWithOneModel)
{
    // SetUp initialised this thread apartment-threaded.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);  // not counted
    EXPECT_EQ(CoInitializeEx(reinterpret_cast<void*>(1), COINIT_APARTMENTTHREADED), E_INVALIDARG);
    CoUninitialize();
    CoUninitialize();
    // Still initialised once (by SetUp).
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
    CoUninitialize();
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              CO_E_NOTINITIALIZED);
    CoUninitialize();  // one too many does nothing
    // Fully uninitialised: another model is fine now.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);  // for TearDown

    // Another thread has its own state.
    Register();
    std::thread worker([] {
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
                  CO_E_NOTINITIALIZED);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &p),
                  CO_E_NOTINITIALIZED);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ComPtr<ITestCounter> counter;
        EXPECT_EQ(
            CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter, counter.PutVoid()),
            S_OK);
        counter.Reset();
        CoUninitialize();
    });
    worker.join();
}

TEST(GuidText, StringsRoundTripInTheBracedUpperCaseForm)
{
    const GUID guid = {0xEAD1E092, 0x0A1B, 0xC2D3, {0xE4, 0xF5, 0x06, 0x17, 0x28, 0x39, 0x4A, 0x5B}};
    OLECHAR buffer[40];
    EXPECT_EQ(StringFromGUID2(guid, buffer, 38), 0);
    ASSERT_EQ(StringFromGUID2(guid, buffer, 39), 39);
    EXPECT_EQ(std::u16string(buffer), u"{EAD1E092-0A1B-C2D3-E4F5-061728394A5B}");
    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(guid, &text), S_OK);
    EXPECT_EQ(std::u16string(text), u"{EAD1E092-0A1B-C2D3-E4F5-061728394A5B}");
    CoTaskMemFree(text);

    GUID parsed{};
    ASSERT_EQ(CLSIDFromString(u"{ead1e092-0a1b-c2d3-e4f5-061728394a5b}", &parsed), S_OK);
    EXPECT_EQ(parsed, guid);
    parsed = GUID_NULL;
    ASSERT_EQ(IIDFromString(buffer, &parsed), S_OK);
    EXPECT_EQ(parsed, guid);
    // A null string is the null identifier.
    EXPECT_EQ(CLSIDFromString(nullptr, &parsed), S_OK);
    EXPECT_EQ(parsed, GUID_NULL);

    const char16_t* bad[] = {
        u"",
        u"EAD1E092-0A1B-C2D3-E4F5-061728394A5B",     // no braces
        u"{EAD1E092-0A1B-C2D3-E4F5-061728394A5B",    // no closing brace
        u"{EAD1E092-0A1B-C2D3-E4F5-061728394A5B}x",  // text after it
        u"{EAD1E092-0A1B-C2D3-E4F5-061728394A5G}",   // not hex
        u"{EAD1E0920-A1B-C2D3-E4F5-061728394A5B}",   // dash misplaced
        u"{EAD1E092-0A1B-C2D3-E4F50617-28394A5B}",
        u"{EAD1E092+0A1B-C2D3-E4F5-061728394A5B}",
        u"{ EAD1E092-0A1B-C2D3-E4F5-061728394A5B}",
    };
    for (const char16_t* text16 : bad) {
        SCOPED_TRACE(std::string(text16, text16 + std::char_traits<char16_t>::length(text16)));
        EXPECT_EQ(IIDFromString(text16, &parsed), CO_E_CLASSSTRING);
        EXPECT_EQ(CLSIDFromString(text16, &parsed), CO_E_CLASSSTRING);
    }
}

TEST(GuidText, CreatedGuidsAreRandomVersionFour)
{
    GUID a{}, b{};
    ASSERT_EQ(CoCreateGuid(&a), S_OK);
    ASSERT_EQ(CoCreateGuid(&b), S_OK);
    EXPECT_NE(a, b);
    for (const GUID& g : {a, b}) {
        EXPECT_EQ(g.Data3 >> 12, 4);
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
    }
    EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

TEST(TaskMemory, AllocReallocFree)
{
    auto* p = static_cast<unsigned char*>(CoTaskMemAlloc(16));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; ++i)
        p[i] = static_cast<unsigned char>(i);
    p = static_cast<unsigned char*>(CoTaskMemRealloc(p, 4096));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(p[i], i);
    EXPECT_EQ(CoTaskMemRealloc(p, 0), nullptr);  // frees
    void* fresh = CoTaskMemRealloc(nullptr, 8);
    EXPECT_NE(fresh, nullptr);
    CoTaskMemFree(fresh);
    CoTaskMemFree(nullptr);
    void* empty = CoTaskMemAlloc(0);
    EXPECT_NE(empty, nullptr);
    CoTaskMemFree(empty);
}

}  // namespace
