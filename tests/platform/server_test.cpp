// Registration of a module from its class table, and its class objects: two
// fake classes, a type library written for the test beside a fake module
// path, and a registry file of the test's own.
#include "temp_registry.h"

#include "support/files.h"

#include "vekcom/registry.h"
#include "vekcom/server.h"
#include "vekcom/typelib.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <set>
#include <span>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vekcom::RegistryTransaction;
using vekcom::ServerClass;
using vekcom::ServerModule;
using vekcom::ThreadingModel;

DEFINE_GUID(kLibId, 0x5E3C1A70, 0x9B2D, 0x4F61, 0xA8, 0x4E, 0x12, 0x7B, 0x90, 0xC3, 0x5D, 0x01);
DEFINE_GUID(kThingIid, 0x5E3C1A70, 0x9B2D, 0x4F61, 0xA8, 0x4E, 0x12, 0x7B, 0x90, 0xC3, 0x5D, 0x02);
DEFINE_GUID(kAlphaClsid, 0x5E3C1A70, 0x9B2D, 0x4F61, 0xA8, 0x4E, 0x12, 0x7B, 0x90, 0xC3, 0x5D, 0x03);
DEFINE_GUID(kBetaClsid, 0x5E3C1A70, 0x9B2D, 0x4F61, 0xA8, 0x4E, 0x12, 0x7B, 0x90, 0xC3, 0x5D, 0x04);
DEFINE_GUID(kAppId, 0x5E3C1A70, 0x9B2D, 0x4F61, 0xA8, 0x4E, 0x12, 0x7B, 0x90, 0xC3, 0x5D, 0x05);

// The same identities as text, typed independently of the code under test.
const std::string kLibIdText = "{5E3C1A70-9B2D-4F61-A84E-127B90C35D01}";
const std::string kThingIidText = "{5E3C1A70-9B2D-4F61-A84E-127B90C35D02}";
const std::string kAlphaText = "{5E3C1A70-9B2D-4F61-A84E-127B90C35D03}";
const std::string kBetaText = "{5E3C1A70-9B2D-4F61-A84E-127B90C35D04}";
const std::string kAppIdText = "{5E3C1A70-9B2D-4F61-A84E-127B90C35D05}";
const std::string kOtherClsid = "{11111111-2222-3333-4444-555555555555}";

// Class objects: a token per class, so that a test sees which creator ran.
int alphaToken, betaToken;
IID lastRiid;

HRESULT CreateAlpha(REFIID riid, void** ppv)
{
    lastRiid = riid;
    *ppv = &alphaToken;
    return S_OK;
}
HRESULT CreateBeta(REFIID, void** ppv)
{
    *ppv = &betaToken;
    return S_OK;
}

const ServerClass kClasses[] = {
    {kAlphaClsid, "Alpha Class", "VekServerTest.Alpha.1", "VekServerTest.Alpha", ThreadingModel::Apartment,
     &CreateAlpha},
    {kBetaClsid, "Beta Class", "VekServerTest.Beta.2", "VekServerTest.Beta", ThreadingModel::Both, &CreateBeta},
};

struct ExpectedClass {
    std::string clsid, description, progId, independent, threadingModel;
};
const ExpectedClass kExpected[] = {
    {kAlphaText, "Alpha Class", "VekServerTest.Alpha.1", "VekServerTest.Alpha", "Apartment"},
    {kBetaText, "Beta Class", "VekServerTest.Beta.2", "VekServerTest.Beta", "Both"},
};

ServerModule Module(std::span<const ServerClass> classes = kClasses, const char* typeLibFileName = "Fake.tlb")
{
    return {.classes = classes,
            .typeLib = {kLibId, 1, 0, typeLibFileName},
            .appId = kAppId,
            .appIdName = "VekServerTest",
            .moduleFileName = "FakeServer.so"};
}

// A small type library with one dual interface.
void WriteTypeLib(const fs::path& file, const GUID& libId, WORD major, WORD minor)
{
    vekcom::typelib::Library lib;
    lib.libid = libId;
    lib.name = "VekServerTestLib";
    lib.majorVersion = major;
    lib.minorVersion = minor;
    lib.helpString = "server test library";
    vekcom::typelib::Interface thing;
    thing.iid = kThingIid;
    thing.name = "IThing";
    thing.parent = "IDispatch";
    thing.typeFlags = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
    lib.interfaces.push_back(thing);
    const std::vector<uint8_t> bytes = vekcom::typelib::Serialize(lib);
    ASSERT_TRUE(vektest::WriteFileBytes(file, bytes)) << file;
}

std::set<std::string> Subkeys(const RegistryTransaction& tx, const std::string& key)
{
    auto names = tx.SubkeyNames(key);
    return std::set<std::string>(names.begin(), names.end());
}

const std::string kTypeLibFile = "TypeLib\\" + kLibIdText + "\\1.0\\0\\win64";

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::path(registry_.folder()) / "modules";
        fs::create_directories(folder_);
        module_ = (folder_ / "FakeServer.so").string();
        WriteTypeLib(folder_ / "Fake.tlb", kLibId, 1, 0);
    }

    // Writes values in one transaction.
    void Set(std::initializer_list<std::pair<std::string, std::string>> values)
    {
        RegistryTransaction tx;
        ASSERT_TRUE(tx.ok());
        for (const auto& [key, value] : values)
            tx.SetValue(key, "", value);
        ASSERT_EQ(tx.Commit(), S_OK);
    }
    void Delete(const std::string& key)
    {
        RegistryTransaction tx;
        ASSERT_TRUE(tx.ok());
        tx.DeleteTree(key);
        ASSERT_EQ(tx.Commit(), S_OK);
    }

    TempRegistry registry_;
    fs::path folder_;
    std::string module_;
};

TEST_F(ServerTest, RegistrationWritesEveryEntryOnceHoweverOftenItRuns)
{
    ASSERT_EQ(vekcom::RegisterServer(Module(), module_), S_OK);
    const std::string first = registry_.Read();
    {
        RegistryTransaction tx;
        ASSERT_TRUE(tx.ok());
        for (const ExpectedClass& c : kExpected) {
            SCOPED_TRACE(c.progId);
            EXPECT_EQ(tx.GetValue(c.progId, ""), c.description);
            EXPECT_EQ(tx.GetValue(c.progId + "\\CLSID", ""), c.clsid);
            EXPECT_EQ(Subkeys(tx, c.progId), (std::set<std::string>{"CLSID"}));
            EXPECT_EQ(tx.GetValue(c.independent, ""), c.description);
            EXPECT_EQ(tx.GetValue(c.independent + "\\CLSID", ""), c.clsid);
            EXPECT_EQ(tx.GetValue(c.independent + "\\CurVer", ""), c.progId);
            EXPECT_EQ(Subkeys(tx, c.independent), (std::set<std::string>{"CLSID", "CurVer"}));

            const std::string key = "CLSID\\" + c.clsid;
            EXPECT_EQ(tx.GetValue(key, ""), c.description);
            EXPECT_EQ(tx.GetValue(key, "AppID"), kAppIdText);
            EXPECT_EQ(Subkeys(tx, key), (std::set<std::string>{"InprocServer32", "ProgID", "Programmable", "TypeLib",
                                                               "VersionIndependentProgID"}));
            EXPECT_EQ(tx.GetValue(key + "\\ProgID", ""), c.progId);
            EXPECT_EQ(tx.GetValue(key + "\\VersionIndependentProgID", ""), c.independent);
            EXPECT_EQ(tx.GetValue(key + "\\Programmable", ""), std::nullopt);
            EXPECT_TRUE(Subkeys(tx, key + "\\Programmable").empty());
            EXPECT_EQ(tx.GetValue(key + "\\InprocServer32", ""), module_);
            EXPECT_EQ(tx.GetValue(key + "\\InprocServer32", "ThreadingModel"), c.threadingModel);
            EXPECT_EQ(tx.GetValue(key + "\\TypeLib", ""), kLibIdText);
        }
        EXPECT_EQ(tx.GetValue("AppID\\" + kAppIdText, ""), "VekServerTest");
        EXPECT_EQ(tx.GetValue("AppID\\FakeServer.so", "AppID"), kAppIdText);
        EXPECT_EQ(tx.GetValue(kTypeLibFile, ""), (folder_ / "Fake.tlb").string());
        EXPECT_EQ(tx.GetValue("Interface\\" + kThingIidText + "\\TypeLib", ""), kLibIdText);
    }
    ASSERT_EQ(vekcom::RegisterServer(Module(), module_), S_OK);
    EXPECT_EQ(registry_.Read(), first);
}

TEST_F(ServerTest, RegisteringAgainReplacesTheClassKeysWholeAndLeavesOtherKeys)
{
    const std::string key = "CLSID\\" + kBetaText;
    Set({{key + "\\InprocServer32", "/old/place/FakeServer.so"},
         {key + "\\Stale", "left over"},
         {"CLSID\\" + kOtherClsid + "\\InprocServer32", "/elsewhere/Other.so"}});
    ASSERT_EQ(vekcom::RegisterServer(Module(), module_), S_OK);
    RegistryTransaction tx;
    ASSERT_TRUE(tx.ok());
    EXPECT_EQ(tx.GetValue(key + "\\InprocServer32", ""), module_);
    EXPECT_FALSE(tx.KeyExists(key + "\\Stale"));
    EXPECT_EQ(tx.GetValue("CLSID\\" + kOtherClsid + "\\InprocServer32", ""), "/elsewhere/Other.so");
}

// Whatever stops registration leaves the registry as it was, an earlier
// registration included.
TEST_F(ServerTest, FailedRegistrationChangesNothing)
{
    ASSERT_EQ(vekcom::RegisterServer(Module(), module_), S_OK);
    const std::string before = registry_.Read();

    const ServerClass emptyProgId[] = {
        {kAlphaClsid, "Alpha Class", "", "VekServerTest.Alpha", ThreadingModel::Apartment, &CreateAlpha}};
    const ServerClass nestedProgId[] = {{kAlphaClsid, "Alpha Class", "CLSID\\VekServerTest.Alpha.1",
                                         "VekServerTest.Alpha", ThreadingModel::Apartment, &CreateAlpha}};
    const std::string longName(300, 'x');
    const ServerClass overlongProgId[] = {
        {kAlphaClsid, "Alpha Class", longName.c_str(), "VekServerTest.Alpha", ThreadingModel::Apartment, &CreateAlpha}};
    const std::string other = (folder_ / "Other").string();
    fs::create_directories(other);
    struct Case {
        const char* what;
        std::function<void()> prepare;
        ServerModule module;
        std::string path;
        HRESULT expected;
    };
    const Case cases[] = {
        {"no type library file", [&] { fs::remove(fs::path(other) / "Fake.tlb"); }, Module(), other + "/M.so",
         SELFREG_E_TYPELIB},
        {"not a type library", [&] { vektest::WriteFileText(fs::path(other) / "Fake.tlb", "not a type library"); },
         Module(), other + "/M.so", SELFREG_E_TYPELIB},
        {"another library", [&] { WriteTypeLib(fs::path(other) / "Fake.tlb", kAppId, 1, 0); }, Module(),
         other + "/M.so", SELFREG_E_TYPELIB},
        {"another major version", [&] { WriteTypeLib(fs::path(other) / "Fake.tlb", kLibId, 2, 0); }, Module(),
         other + "/M.so", SELFREG_E_TYPELIB},
        {"another minor version", [&] { WriteTypeLib(fs::path(other) / "Fake.tlb", kLibId, 1, 1); }, Module(),
         other + "/M.so", SELFREG_E_TYPELIB},
        {"relative module path", [] {}, Module(), "modules/FakeServer.so", E_INVALIDARG},
        {"empty ProgID", [] {}, Module(emptyProgId), module_, E_INVALIDARG},
        {"ProgID naming a nested key", [] {}, Module(nestedProgId), module_, E_INVALIDARG},
        {"ProgID longer than a key name", [] {}, Module(overlongProgId), module_, REGDB_E_WRITEREGDB},
        {"type library file name with a folder", [] {}, Module(kClasses, "../modules/Fake.tlb"), module_, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        EXPECT_EQ(vekcom::RegisterServer(c.module, c.path), c.expected);
        EXPECT_EQ(registry_.Read(), before);
    }
}

TEST_F(ServerTest, UnregistrationRemovesTheModulesEntriesOnly)
{
    ASSERT_EQ(vekcom::RegisterServer(Module(), module_), S_OK);
    const std::string foreignAppId = "AppID\\" + kOtherClsid;
    Set({{foreignAppId, "Other"}, {"AppID\\Other.so", "x"}});
    ASSERT_EQ(vekcom::UnregisterServer(Module()), S_OK);
    {
        RegistryTransaction tx;
        ASSERT_TRUE(tx.ok());
        for (const ExpectedClass& c : kExpected) {
            SCOPED_TRACE(c.progId);
            EXPECT_FALSE(tx.KeyExists(c.progId));
            EXPECT_FALSE(tx.KeyExists(c.independent));
            EXPECT_FALSE(tx.KeyExists("CLSID\\" + c.clsid));
        }
        EXPECT_FALSE(tx.KeyExists("AppID\\" + kAppIdText));
        EXPECT_FALSE(tx.KeyExists("AppID\\FakeServer.so"));
        EXPECT_EQ(tx.GetValue(foreignAppId, ""), "Other");
        EXPECT_TRUE(tx.KeyExists("AppID\\Other.so"));
        EXPECT_FALSE(tx.KeyExists("TypeLib\\" + kLibIdText));
        EXPECT_FALSE(tx.KeyExists("Interface\\" + kThingIidText));
    }
    // With only the AppID tree left, unregistering again removes nothing.
    Delete(foreignAppId);
    Delete("AppID\\Other.so");
    ASSERT_EQ(vekcom::UnregisterServer(Module()), S_OK);
    RegistryTransaction tx;
    ASSERT_TRUE(tx.ok());
    EXPECT_TRUE(tx.KeyExists("AppID"));
}

// Modules share type libraries: the registration stays while any registered
// class names the library, in whatever case its GUID is written.
TEST_F(ServerTest, UnregistrationKeepsATypeLibraryAnotherClassNames)
{
    ASSERT_EQ(vekcom::RegisterServer(Module(), module_), S_OK);
    std::string lower = kLibIdText;
    for (char& ch : lower)
        ch = char(std::tolower((unsigned char)ch));
    Set({{"CLSID\\" + kOtherClsid + "\\TypeLib", lower}});
    ASSERT_EQ(vekcom::UnregisterServer(Module()), S_OK);
    {
        RegistryTransaction tx;
        ASSERT_TRUE(tx.ok());
        EXPECT_FALSE(tx.KeyExists("CLSID\\" + kAlphaText));
        EXPECT_TRUE(tx.KeyExists(kTypeLibFile));
        EXPECT_TRUE(tx.KeyExists("Interface\\" + kThingIidText));
    }
    Delete("CLSID\\" + kOtherClsid);
    ASSERT_EQ(vekcom::UnregisterServer(Module()), S_OK);
    RegistryTransaction tx;
    ASSERT_TRUE(tx.ok());
    EXPECT_FALSE(tx.KeyExists("TypeLib\\" + kLibIdText));
}

// Another version of the library is someone else's registration; removing
// the described one, or finding it gone, succeeds and leaves that one.
TEST_F(ServerTest, UnregistrationLeavesOtherVersionsOfTheTypeLibrary)
{
    const fs::path v2 = folder_ / "Fake2.tlb";
    WriteTypeLib(v2, kLibId, 2, 0);
    vekcom::ComPtr<ITypeLib> lib;
    ASSERT_EQ(LoadTypeLibEx(v2.u16string().c_str(), REGKIND_REGISTER, lib.Put()), S_OK);
    ASSERT_EQ(vekcom::RegisterServer(Module(), module_), S_OK);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(vekcom::UnregisterServer(Module()), S_OK);
        RegistryTransaction tx;
        ASSERT_TRUE(tx.ok());
        EXPECT_FALSE(tx.KeyExists("CLSID\\" + kAlphaText));
        EXPECT_FALSE(tx.KeyExists("TypeLib\\" + kLibIdText + "\\1.0"));
        EXPECT_EQ(tx.GetValue("TypeLib\\" + kLibIdText + "\\2.0\\0\\win64", ""), v2.string());
    }
}

TEST_F(ServerTest, UnregistrationLeavesProgIdsAnotherClassTookOver)
{
    ASSERT_EQ(vekcom::RegisterServer(Module(), module_), S_OK);
    Set({{"VekServerTest.Alpha.1\\CLSID", kOtherClsid}, {"VekServerTest.Beta\\CLSID", kOtherClsid}});
    ASSERT_EQ(vekcom::UnregisterServer(Module()), S_OK);
    RegistryTransaction tx;
    ASSERT_TRUE(tx.ok());
    EXPECT_EQ(tx.GetValue("VekServerTest.Alpha.1\\CLSID", ""), kOtherClsid);
    EXPECT_EQ(tx.GetValue("VekServerTest.Beta\\CLSID", ""), kOtherClsid);
    EXPECT_EQ(tx.GetValue("VekServerTest.Beta\\CurVer", ""), "VekServerTest.Beta.2");
    EXPECT_FALSE(tx.KeyExists("VekServerTest.Alpha"));
    EXPECT_FALSE(tx.KeyExists("VekServerTest.Beta.2"));
}

HRESULT ThrowBadAlloc(REFIID, void**) { throw std::bad_alloc(); }
HRESULT ThrowOther(REFIID, void**) { throw std::runtime_error("creator failed"); }

DEFINE_GUID(kNoObjectClsid, 0x5E3C1A70, 0x9B2D, 0x4F61, 0xA8, 0x4E, 0x12, 0x7B, 0x90, 0xC3, 0x5D, 0x06);
DEFINE_GUID(kOutOfMemoryClsid, 0x5E3C1A70, 0x9B2D, 0x4F61, 0xA8, 0x4E, 0x12, 0x7B, 0x90, 0xC3, 0x5D, 0x07);
DEFINE_GUID(kThrowingClsid, 0x5E3C1A70, 0x9B2D, 0x4F61, 0xA8, 0x4E, 0x12, 0x7B, 0x90, 0xC3, 0x5D, 0x08);

TEST(ServerClassObjects, ComeFromTheTableWithoutLettingExceptionsOut)
{
    const ServerClass classes[] = {
        kClasses[0],
        kClasses[1],
        {kNoObjectClsid, "No Object", "T.NoObject.1", "T.NoObject", ThreadingModel::Apartment, nullptr},
        {kOutOfMemoryClsid, "Out Of Memory", "T.Oom.1", "T.Oom", ThreadingModel::Apartment, &ThrowBadAlloc},
        {kThrowingClsid, "Throwing", "T.Throw.1", "T.Throw", ThreadingModel::Apartment, &ThrowOther},
    };
    const ServerModule module = Module(classes);
    struct Case {
        const GUID& clsid;
        HRESULT expected;
        void* object;
    };
    const Case cases[] = {
        {kAlphaClsid, S_OK, &alphaToken},
        {kBetaClsid, S_OK, &betaToken},
        {kLibId, CLASS_E_CLASSNOTAVAILABLE, nullptr},
        {kNoObjectClsid, CLASS_E_CLASSNOTAVAILABLE, nullptr},
        {kOutOfMemoryClsid, E_OUTOFMEMORY, nullptr},
        {kThrowingClsid, E_UNEXPECTED, nullptr},
    };
    for (const Case& c : cases) {
        void* object = &betaToken + 1;  // not null: the helper must clear it
        EXPECT_EQ(vekcom::GetServerClassObject(module, c.clsid, IID_IClassFactory, &object), c.expected);
        EXPECT_EQ(object, c.object);
    }
    void* object = nullptr;
    ASSERT_EQ(vekcom::GetServerClassObject(module, kAlphaClsid, IID_IUnknown, &object), S_OK);
    EXPECT_TRUE(IsEqualIID(lastRiid, IID_IUnknown));
    EXPECT_EQ(vekcom::GetServerClassObject(module, kAlphaClsid, IID_IClassFactory, nullptr), E_POINTER);
}

std::string ThisProgram()
{
    char resolved[PATH_MAX];
    return realpath("/proc/self/exe", resolved) ? resolved : "";
}

TEST(ServerModulePath, IsTheResolvedFileThatHoldsTheAddress)
{
    const std::string program = ThisProgram();
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(vekcom::ModulePathOf(vekcom::AddressInThisModule()), program);
    // The helpers live in libvekcom: an address of theirs names that file.
    const std::string library = vekcom::ModulePathOf(reinterpret_cast<const void*>(&vekcom::RegisterServer));
    EXPECT_EQ(fs::path(library).filename().string().rfind("libvekcom.so", 0), 0u) << library;
    int onTheStack = 0;
    EXPECT_EQ(vekcom::ModulePathOf(&onTheStack), "");
    EXPECT_EQ(vekcom::ModulePathOf(nullptr), "");

    // The loader knows a program only by the argv[0] it was started with,
    // which need not name a file: the same check in a copy of this program
    // started under a bare name must still find the program's file.
    if (std::getenv("VEK_SERVER_TEST_CHILD")) return;
    std::string name = "server-test-child";
    std::string filter = "--gtest_filter=ServerModulePath.IsTheResolvedFileThatHoldsTheAddress";
    char* argv[] = {name.data(), filter.data(), nullptr};
    std::vector<std::string> env{"VEK_SERVER_TEST_CHILD=1"};
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// What DllRegisterServer does: this test program stands in for the module,
// with a type library of a name of its own beside it.
TEST_F(ServerTest, RegistersTheFileThatHoldsTheAddressGiven)
{
    const std::string program = ThisProgram();
    ASSERT_FALSE(program.empty());
    const std::string tlbName = "server_test-" + std::to_string(getpid()) + ".tlb";
    const fs::path tlb = fs::path(program).parent_path() / tlbName;
    WriteTypeLib(tlb, kLibId, 1, 0);
    const ServerModule module = Module(kClasses, tlbName.c_str());
    const HRESULT registered = vekcom::RegisterServerContaining(module, vekcom::AddressInThisModule());
    const HRESULT unknown = vekcom::RegisterServerContaining(module, nullptr);
    std::error_code ignored;
    fs::remove(tlb, ignored);
    ASSERT_EQ(registered, S_OK);
    EXPECT_EQ(unknown, SELFREG_E_CLASS);
    RegistryTransaction tx;
    ASSERT_TRUE(tx.ok());
    EXPECT_EQ(tx.GetValue("CLSID\\" + kAlphaText + "\\InprocServer32", ""), program);
    EXPECT_EQ(tx.GetValue(kTypeLibFile, ""), tlb.string());
}

}  // namespace
