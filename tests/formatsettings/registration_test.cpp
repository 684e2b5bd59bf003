// Registration of the module: the registry entries of its four classes,
// creation by ProgID, the type library it shares with the library's main
// module, and unloading.
#include "fs_support.h"

#include <dlfcn.h>

#include <fstream>

#include <set>

using namespace fstest;

namespace {

// Identities as published, typed independently of the module's sources.
const char* const kLibId = "{6789409F-3B16-4063-BB3D-5C6919F6E103}";
const char* const kAppId = "{912A8A13-604C-479D-A45E-BA8625EDFEE2}";

struct ExpectedClass {
    const char* clsid;
    const char* name;
    const IID* iid;
};

const ExpectedClass kClasses[] = {
    {"{129BE7A0-5A9A-4CFF-92E4-577400C738CE}", "AudioFormat", &IID_IAudioFormat},
    {"{F3CC0D31-7453-472E-BD47-788465AE0A6B}", "AudioFormatMP3", &IID_IAudioFormatMP3},
    {"{8E5C59C4-BE0E-433F-A996-2C5E632D2341}", "AudioFormatAAC", &IID_IAudioFormatAAC},
    {"{48070269-3442-4B2D-822A-BB6ACDBCC01E}", "AudioFormatWMA", &IID_IAudioFormatWMA},
};

std::string ProgId(const ExpectedClass& c) { return std::string("VekFormatSettings.") + c.name + ".1"; }
std::string IndependentProgId(const ExpectedClass& c) { return std::string("VekFormatSettings.") + c.name; }
std::string Description(const ExpectedClass& c) { return std::string(c.name) + " Class"; }

std::set<std::string> Subkeys(const vekcom::RegistryTransaction& tx, const std::string& key)
{
    auto names = tx.SubkeyNames(key);
    return std::set<std::string>(names.begin(), names.end());
}

bool TypeLibRegistered()
{
    vekcom::RegistryTransaction tx;
    return tx.ok() && tx.KeyExists(std::string("TypeLib\\") + kLibId + "\\1.0\\0\\win64");
}

using Registration = RegisteredModuleTest;

TEST_F(Registration, WritesEveryEntryOfTheFourClasses)
{
    vekcom::RegistryTransaction tx;
    ASSERT_TRUE(tx.ok());
    for (const ExpectedClass& c : kClasses) {
        SCOPED_TRACE(c.name);
        const std::string progId = ProgId(c), vi = IndependentProgId(c);
        EXPECT_EQ(tx.GetValue(progId, ""), Description(c));
        EXPECT_EQ(tx.GetValue(progId + "\\CLSID", ""), c.clsid);
        EXPECT_EQ(tx.GetValue(vi, ""), Description(c));
        EXPECT_EQ(tx.GetValue(vi + "\\CLSID", ""), c.clsid);
        EXPECT_EQ(tx.GetValue(vi + "\\CurVer", ""), progId);

        const std::string key = std::string("CLSID\\") + c.clsid;
        EXPECT_EQ(tx.GetValue(key, ""), Description(c));
        EXPECT_EQ(tx.GetValue(key, "AppID"), kAppId);
        EXPECT_EQ(Subkeys(tx, key), (std::set<std::string>{"InprocServer32", "ProgID", "Programmable", "TypeLib",
                                                           "VersionIndependentProgID"}));
        EXPECT_EQ(tx.GetValue(key + "\\InprocServer32", ""), module_);
        EXPECT_EQ(tx.GetValue(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
        EXPECT_EQ(tx.GetValue(key + "\\ProgID", ""), progId);
        EXPECT_EQ(tx.GetValue(key + "\\VersionIndependentProgID", ""), vi);
        EXPECT_EQ(tx.GetValue(key + "\\TypeLib", ""), kLibId);
    }
    EXPECT_EQ(tx.GetValue(std::string("AppID\\") + kAppId, ""), "VekFormatSettings");
    EXPECT_EQ(tx.GetValue("AppID\\VekFormatSettings.so", "AppID"), kAppId);
    EXPECT_EQ(tx.GetValue(std::string("TypeLib\\") + kLibId + "\\1.0\\0\\win64", ""),
              fs::path(module_).parent_path().string() + "/VekRorizIzud3.tlb");
    EXPECT_EQ(tx.GetValue("Interface\\{776CDDCD-5796-41CF-BDFA-A887E5979DF4}", ""), "IAudioFormat");
}

TEST_F(Registration, EveryClassIsCreatedByBothProgIdsAndAnswersItsInterfaces)
{
    for (const ExpectedClass& c : kClasses) {
        SCOPED_TRACE(c.name);
        CLSID versioned{}, independent{}, expected{};
        ASSERT_EQ(CLSIDFromString(Wide(c.clsid).c_str(), &expected), S_OK);
        ASSERT_EQ(CLSIDFromProgID(Wide(ProgId(c)).c_str(), &versioned), S_OK);
        ASSERT_EQ(CLSIDFromProgID(Wide(IndependentProgId(c)).c_str(), &independent), S_OK);
        EXPECT_TRUE(IsEqualCLSID(versioned, expected));
        EXPECT_TRUE(IsEqualCLSID(independent, expected));

        vekcom::ComPtr<IUnknown> object;
        ASSERT_EQ(CoCreateInstance(expected, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.PutVoid()), S_OK);
        vekcom::ComPtr<IUnknown> own;
        EXPECT_EQ(object->QueryInterface(*c.iid, own.PutVoid()), S_OK);
        vekcom::ComPtr<IDispatch> dispatch;
        ASSERT_EQ(object->QueryInterface(IID_IDispatch, dispatch.PutVoid()), S_OK);
        vekcom::ComPtr<ITypeInfo> info;
        ASSERT_EQ(dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.Put()), S_OK);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
        EXPECT_TRUE(IsEqualIID(attr->guid, *c.iid));
        info->ReleaseTypeAttr(attr);

        vekcom::ComPtr<ISupportErrorInfo> support;
        ASSERT_EQ(object->QueryInterface(IID_ISupportErrorInfo, support.PutVoid()), S_OK);
        EXPECT_EQ(support->InterfaceSupportsErrorInfo(*c.iid), S_OK);
        EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
        // The other format interfaces are not this class's.
        for (const ExpectedClass& other : kClasses) {
            if (&other == &c) continue;
            vekcom::ComPtr<IUnknown> none;
            EXPECT_EQ(object->QueryInterface(*other.iid, none.PutVoid()), E_NOINTERFACE) << other.name;
        }
    }
}

// The type library is the library's, not this module's alone: unregistering
// keeps it while any registered class names it.
TEST_F(Registration, UnregistrationKeepsTheTypeLibraryWhileAnotherClassNamesIt)
{
    // The library's audio file class, as its own module registers it.
    const std::string other = "CLSID\\{EAD1E092-7129-455B-9BB5-5B55921FB34C}";
    {
        vekcom::RegistryTransaction tx;
        ASSERT_TRUE(tx.ok());
        tx.SetValue(other, "", "RorizIzud3 Class");
        tx.SetValue(other + "\\TypeLib", "", kLibId);
        // Another module has taken one ProgID over since.
        tx.SetValue("VekFormatSettings.AudioFormatWMA\\CLSID", "", "{11111111-2222-3333-4444-555555555555}");
        ASSERT_EQ(tx.Commit(), S_OK);
    }
    ASSERT_EQ(Unregister(), 0);
    {
        vekcom::RegistryTransaction tx;
        ASSERT_TRUE(tx.ok());
        for (const ExpectedClass& c : kClasses) {
            SCOPED_TRACE(c.name);
            EXPECT_FALSE(tx.KeyExists(ProgId(c)));
            EXPECT_FALSE(tx.KeyExists(std::string("CLSID\\") + c.clsid));
        }
        EXPECT_FALSE(tx.KeyExists("VekFormatSettings.AudioFormat"));
        EXPECT_EQ(tx.GetValue("VekFormatSettings.AudioFormatWMA\\CLSID", ""), "{11111111-2222-3333-4444-555555555555}");
        EXPECT_FALSE(tx.KeyExists(std::string("AppID\\") + kAppId));
        EXPECT_FALSE(tx.KeyExists("AppID\\VekFormatSettings.so"));
        EXPECT_TRUE(tx.KeyExists(other));
    }
    EXPECT_TRUE(TypeLibRegistered());

    // With the last class that names it gone, the next unregistration
    // removes it; removing what is gone succeeds.
    {
        vekcom::RegistryTransaction tx;
        ASSERT_TRUE(tx.ok());
        tx.DeleteTree(other);
        ASSERT_EQ(tx.Commit(), S_OK);
    }
    ASSERT_EQ(Register(), 0);
    ASSERT_EQ(Unregister(), 0);
    EXPECT_FALSE(TypeLibRegistered());
    {
        vekcom::RegistryTransaction tx;
        ASSERT_TRUE(tx.ok());
        EXPECT_FALSE(tx.KeyExists("Interface\\{776CDDCD-5796-41CF-BDFA-A887E5979DF4}"));
        EXPECT_TRUE(tx.KeyExists("AppID"));
    }
    EXPECT_EQ(Unregister(), 0);
}

TEST_F(Registration, RegisteringAgainReplacesTheClassKeysWhole)
{
    const std::string key = std::string("CLSID\\") + kClasses[1].clsid;
    {
        vekcom::RegistryTransaction tx;
        ASSERT_TRUE(tx.ok());
        tx.SetValue(key + "\\InprocServer32", "", "/old/place/VekFormatSettings.so");
        tx.SetValue(key + "\\Stale", "", "left over");
        ASSERT_EQ(tx.Commit(), S_OK);
    }
    ASSERT_EQ(Register(), 0);
    vekcom::RegistryTransaction tx;
    ASSERT_TRUE(tx.ok());
    EXPECT_EQ(tx.GetValue(key + "\\InprocServer32", ""), module_);
    EXPECT_FALSE(tx.KeyExists(key + "\\Stale"));
}

// A copy of the module without the type library beside it registers nothing.
TEST_F(Registration, NeedsTheLibrarysTypeLibraryBesideTheModule)
{
    ASSERT_EQ(Unregister(), 0);
    TempFolder folder;
    ASSERT_FALSE(folder.Folder().empty());
    const fs::path copy = folder.Folder() / "VekFormatSettings.so";
    fs::copy_file(module_, copy);
    vektest::WriteFileText(folder.Folder() / "VekRorizIzud3.tlb", "not a type library");
    EXPECT_NE(RunProgram(regsvr_, {"/s", copy.string()}), 0);
    vekcom::RegistryTransaction tx;
    ASSERT_TRUE(tx.ok());
    for (const ExpectedClass& c : kClasses)
        EXPECT_FALSE(tx.KeyExists(std::string("CLSID\\") + c.clsid)) << c.name;
}

TEST_F(Registration, TheModuleCanUnloadOnlyWithoutLiveObjectsOrLocks)
{
    void* handle = dlopen(module_.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto getClassObject = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(dlsym(handle, "DllGetClassObject"));
    auto canUnload = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllCanUnloadNow"));
    ASSERT_TRUE(getClassObject && canUnload);
    {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromString(Wide(kClasses[1].clsid).c_str(), &clsid), S_OK);
        vekcom::ComPtr<IClassFactory> factory;
        ASSERT_EQ(getClassObject(clsid, IID_IClassFactory, factory.PutVoid()), S_OK);
        vekcom::ComPtr<IAudioFormatMP3> settings;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IAudioFormatMP3, settings.PutVoid()), S_OK);
        factory.Reset();
        vekcom::ComPtr<IAudioFormat> format;
        ASSERT_EQ(settings->GetAudioFormat(format.Put()), S_OK);
        settings.Reset();
        EXPECT_EQ(canUnload(), S_FALSE);  // the format object lives on
        format.Reset();
        EXPECT_EQ(canUnload(), S_OK);

        ASSERT_EQ(getClassObject(clsid, IID_IClassFactory, factory.PutVoid()), S_OK);
        factory->LockServer(TRUE);
        factory.Reset();
        EXPECT_EQ(canUnload(), S_FALSE);
        ASSERT_EQ(getClassObject(clsid, IID_IClassFactory, factory.PutVoid()), S_OK);
        factory->LockServer(FALSE);
        factory.Reset();
        EXPECT_EQ(canUnload(), S_OK);
    }
    CLSID unknown{};
    vekcom::ComPtr<IClassFactory> none;
    EXPECT_EQ(getClassObject(unknown, IID_IClassFactory, none.PutVoid()), CLASS_E_CLASSNOTAVAILABLE);
    dlclose(handle);
}

}  // namespace
