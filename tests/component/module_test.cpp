// The real module: registration into a registry file of the test's own,
// creation through COM, the vtable and IDispatch, error information, sites
// and unloading.
#include "description/filekind.h"

#include "com_helpers.h"
#include "support/files.h"
#include "support/scratch.h"

#include <vekcom/registry.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

using namespace vektest;

namespace {

namespace fs = std::filesystem;

// Identities as published, typed independently of the module's sources.
const char* const kLibId = "{6789409F-3B16-4063-BB3D-5C6919F6E103}";
const char* const kAppId = "{DA50763B-8F6A-4311-8B9F-F3AC91F196D7}";

struct ExpectedClass {
    const char* clsid;
    const char* description;
    const char* progId;
    const char* versionIndependentProgId;
    const IID* iid;
};

const ExpectedClass kClasses[] = {
    {"{EAD1E092-7129-455B-9BB5-5B55921FB34C}", "RorizIzud3 Class", "VekRorizIzud3.RorizIzud3.1",
     "VekRorizIzud3.RorizIzud3", &IID_IRorizIzud3},
    {"{0532F173-DC91-49F7-B1D6-BFA0999B2F95}", "AudioInfo Class", "VekRorizIzud3.AudioInfo.1",
     "VekRorizIzud3.AudioInfo", &IID_IAudioInfo},
    {"{7EDF3B2D-2B66-4ECF-AB23-82700844BA2E}", "AudioFileInformation3 Class", "VekRorizIzud3.AudioFileInformation3.1",
     "VekRorizIzud3.AudioFileInformation3", &IID_IAudioFileInformation3},
};

std::string ReadFile(const std::string& path) { return vektest::ReadFileText(path); }

std::set<std::string> Subkeys(const vekcom::RegistryTransaction& tx, const std::string& key)
{
    auto names = tx.SubkeyNames(key);
    return std::set<std::string>(names.begin(), names.end());
}

class ModuleTest : public ModuleRegistryTest {
protected:
    ModuleTest() : ModuleRegistryTest("component", "VekRorizIzud3.so") {}

    // The audio file object creates its write converter when constructed.
    int RegisterConverter() { return RegSvr({"/s", (fs::path(module_).parent_path() / "VekConverter.so").string()}); }
};

TEST_F(ModuleTest, RegistrationWritesEveryEntry)
{
    ASSERT_EQ(Register(), 0);
    vekcom::RegistryTransaction tx;
    ASSERT_TRUE(tx.ok());
    for (const ExpectedClass& c : kClasses) {
        SCOPED_TRACE(c.progId);
        EXPECT_EQ(tx.GetValue(c.progId, ""), c.description);
        EXPECT_EQ(tx.GetValue(std::string(c.progId) + "\\CLSID", ""), c.clsid);
        EXPECT_EQ(Subkeys(tx, c.progId), (std::set<std::string>{"CLSID"}));

        const std::string vi = c.versionIndependentProgId;
        EXPECT_EQ(tx.GetValue(vi, ""), c.description);
        EXPECT_EQ(tx.GetValue(vi + "\\CLSID", ""), c.clsid);
        EXPECT_EQ(tx.GetValue(vi + "\\CurVer", ""), c.progId);
        EXPECT_EQ(Subkeys(tx, vi), (std::set<std::string>{"CLSID", "CurVer"}));

        const std::string key = std::string("CLSID\\") + c.clsid;
        EXPECT_EQ(tx.GetValue(key, ""), c.description);
        EXPECT_EQ(tx.GetValue(key, "AppID"), kAppId);
        EXPECT_EQ(Subkeys(tx, key), (std::set<std::string>{"InprocServer32", "ProgID", "Programmable", "TypeLib",
                                                           "VersionIndependentProgID"}));
        EXPECT_EQ(tx.GetValue(key + "\\InprocServer32", ""), module_);
        EXPECT_EQ(tx.GetValue(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
        EXPECT_EQ(tx.GetValue(key + "\\ProgID", ""), c.progId);
        EXPECT_EQ(tx.GetValue(key + "\\VersionIndependentProgID", ""), c.versionIndependentProgId);
        EXPECT_EQ(tx.GetValue(key + "\\TypeLib", ""), kLibId);
        EXPECT_TRUE(tx.KeyExists(key + "\\Programmable"));
        EXPECT_EQ(tx.GetValue(key + "\\Programmable", ""), std::nullopt);
        EXPECT_TRUE(Subkeys(tx, key + "\\Programmable").empty());
    }
    EXPECT_EQ(tx.GetValue(std::string("AppID\\") + kAppId, ""), "VekRorizIzud3");
    EXPECT_EQ(tx.GetValue("AppID\\VekRorizIzud3.so", "AppID"), kAppId);
    const std::string tlb = fs::path(module_).parent_path().string() + "/VekRorizIzud3.tlb";
    EXPECT_EQ(tx.GetValue(std::string("TypeLib\\") + kLibId + "\\1.0\\0\\win64", ""), tlb);
}

TEST_F(ModuleTest, RegisteringAgainReplacesTheClassKeysWhole)
{
    ASSERT_EQ(Register(), 0);
    const std::string first = ReadFile(registry_);
    ASSERT_FALSE(first.empty());
    {
        vekcom::RegistryTransaction tx;
        ASSERT_TRUE(tx.ok());
        const std::string key = std::string("CLSID\\") + kClasses[0].clsid;
        tx.SetValue(key + "\\InprocServer32", "", "/old/place/VekRorizIzud3.so");
        tx.SetValue(key + "\\Stale", "", "left over");
        ASSERT_EQ(tx.Commit(), S_OK);
    }
    ASSERT_EQ(Register(), 0);
    EXPECT_EQ(ReadFile(registry_), first);
    ASSERT_EQ(Register(), 0);
    EXPECT_EQ(ReadFile(registry_), first);
}

TEST_F(ModuleTest, UnregistrationKeepsTheAppIdTree)
{
    const std::string foreign = "AppID\\{11111111-2222-3333-4444-555555555555}";
    {
        vekcom::RegistryTransaction tx;
        ASSERT_TRUE(tx.ok());
        tx.SetValue(foreign, "", "another application");
        ASSERT_EQ(tx.Commit(), S_OK);
    }
    ASSERT_EQ(Register(), 0);
    ASSERT_EQ(Unregister(), 0);
    {
        vekcom::RegistryTransaction tx;
        ASSERT_TRUE(tx.ok());
        for (const ExpectedClass& c : kClasses) {
            EXPECT_FALSE(tx.KeyExists(c.progId)) << c.progId;
            EXPECT_FALSE(tx.KeyExists(c.versionIndependentProgId)) << c.progId;
            EXPECT_FALSE(tx.KeyExists(std::string("CLSID\\") + c.clsid)) << c.progId;
        }
        EXPECT_FALSE(tx.KeyExists(std::string("AppID\\") + kAppId));
        EXPECT_FALSE(tx.KeyExists("AppID\\VekRorizIzud3.so"));
        EXPECT_TRUE(tx.KeyExists("AppID"));
        EXPECT_EQ(tx.GetValue(foreign, ""), "another application");
        EXPECT_FALSE(tx.KeyExists(std::string("TypeLib\\") + kLibId));
    }
    CLSID clsid{};
    EXPECT_NE(CLSIDFromProgID(u"VekRorizIzud3.RorizIzud3", &clsid), S_OK);
    // Removing what is gone already succeeds.
    EXPECT_EQ(Unregister(), 0);
}

// The format-settings module's classes describe themselves with this type
// library too; unregistering this module must not take it from them.
TEST_F(ModuleTest, UnregistrationKeepsATypeLibraryAnotherClassStillNames)
{
    ASSERT_EQ(Register(), 0);
    const std::string other = "CLSID\\{11111111-2222-3333-4444-555555555555}";
    {
        vekcom::RegistryTransaction tx;
        ASSERT_TRUE(tx.ok());
        tx.SetValue(other + "\\TypeLib", "", kLibId);
        ASSERT_EQ(tx.Commit(), S_OK);
    }
    ASSERT_EQ(Unregister(), 0);
    {
        vekcom::RegistryTransaction tx;
        ASSERT_TRUE(tx.ok());
        EXPECT_TRUE(tx.KeyExists(std::string("TypeLib\\") + kLibId));
        EXPECT_FALSE(tx.KeyExists(std::string("CLSID\\") + kClasses[0].clsid));
        tx.DeleteTree(other);
        ASSERT_EQ(tx.Commit(), S_OK);
    }
    // Once nothing names it, the next unregistration releases it.
    ASSERT_EQ(Register(), 0);
    ASSERT_EQ(Unregister(), 0);
    vekcom::RegistryTransaction tx;
    ASSERT_TRUE(tx.ok());
    EXPECT_FALSE(tx.KeyExists(std::string("TypeLib\\") + kLibId));
}

// A module whose type library is missing or is not its own registers nothing.
TEST_F(ModuleTest, RegistrationNeedsTheModulesOwnTypeLibrary)
{
    const vektest::ScratchDir scratch("vek-component");
    const fs::path folder = scratch.Folder();
    const fs::path copy = folder / "VekRorizIzud3.so";
    fs::copy_file(module_, copy);
    void* handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);

    EXPECT_EQ(registerServer(), SELFREG_E_TYPELIB);
    vektest::WriteFileText(folder / "VekRorizIzud3.tlb", "not a type library");
    EXPECT_EQ(registerServer(), SELFREG_E_TYPELIB);
    {
        vekcom::RegistryTransaction tx;
        ASSERT_TRUE(tx.ok());
        for (const ExpectedClass& c : kClasses)
            EXPECT_FALSE(tx.KeyExists(std::string("CLSID\\") + c.clsid));
        EXPECT_FALSE(tx.KeyExists(kClasses[0].progId));
    }
    dlclose(handle);
}

TEST_F(ModuleTest, CreatesEachClassByProgIdWithItsInterfaces)
{
    ASSERT_EQ(Register(), 0);
    ASSERT_EQ(RegisterConverter(), 0);
    for (const ExpectedClass& c : kClasses) {
        for (const char* progId : {c.progId, c.versionIndependentProgId}) {
            SCOPED_TRACE(progId);
            CLSID clsid{};
            ASSERT_EQ(CLSIDFromProgID(Wide(progId).c_str(), &clsid), S_OK);
            vekcom::ComPtr<IUnknown> object;
            ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, *c.iid, object.PutVoid()), S_OK);
            vekcom::ComPtr<IUnknown> other;
            EXPECT_EQ(object->QueryInterface(IID_IDispatch, other.PutVoid()), S_OK);
            EXPECT_EQ(object->QueryInterface(IID_IObjectWithSite, other.PutVoid()), S_OK);
            vekcom::ComPtr<ISupportErrorInfo> support;
            HRESULT hr = object->QueryInterface(IID_ISupportErrorInfo, support.PutVoid());
            if (c.iid == &IID_IAudioInfo) {
                EXPECT_EQ(hr, E_NOINTERFACE);
                continue;
            }
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(support->InterfaceSupportsErrorInfo(*c.iid), S_OK);
            EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IAudioInfo), S_FALSE);
            EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
        }
    }
    vekcom::ComPtr<IClassFactory> factory;
    CLSID unknown = GUID_NULL;
    unknown.Data1 = 0x1234;
    EXPECT_NE(CoGetClassObject(unknown, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.PutVoid()), S_OK);
}

TEST_F(ModuleTest, AudioFileObjectThroughVtableAndDispatch)
{
    ASSERT_EQ(Register(), 0);
    ASSERT_EQ(RegisterConverter(), 0);
    auto audio = Create<IRorizIzud3>("VekRorizIzud3.RorizIzud3");
    ASSERT_TRUE(audio);
    LONG value = -1;
    EXPECT_EQ(audio->get_Status(&value), S_OK);
    EXPECT_EQ(value, 0);

    Var result;
    EXPECT_EQ(Call(audio.Get(), u"status", DISPATCH_PROPERTYGET, {}, &result.v), S_OK);
    EXPECT_EQ(result.v.vt, VT_I4);
    EXPECT_EQ(result.v.lVal, 0);

    vek::Bstr two = Str(u"2");  // coerced to long by the dispatcher
    EXPECT_EQ(Call(audio.Get(), u"FileReadMode", DISPATCH_PROPERTYPUT, {BorrowedString(two.Get())}, nullptr), S_OK);
    EXPECT_EQ(audio->get_FileReadMode(&value), S_OK);
    EXPECT_EQ(value, 2);

    EXPECT_EQ(Call(audio.Get(), u"VariantTypeRangeMode", DISPATCH_PROPERTYPUT, {I4(0)}, nullptr), S_OK);
    EXPECT_EQ(audio->get_VariantTypeRangeMode(&value), S_OK);
    EXPECT_EQ(value, 1);

    Var info;
    ASSERT_EQ(Call(audio.Get(), u"AudioInfo", DISPATCH_PROPERTYGET, {}, &info.v), S_OK);
    ASSERT_EQ(info.v.vt, VT_DISPATCH);
    ASSERT_NE(info.v.pdispVal, nullptr);
    Var samples;
    EXPECT_EQ(Call(info.v.pdispVal, u"Samples", DISPATCH_PROPERTYGET, {}, &samples.v), S_OK);
    EXPECT_EQ(samples.v.vt, VT_I4);  // range mode 1, put above
    Var align;
    EXPECT_EQ(Call(info.v.pdispVal, u"BlockAlign", DISPATCH_PROPERTYGET, {}, &align.v), S_OK);
    EXPECT_EQ(align.v.lVal, 1);

    // A failing member arrives as an exception with the object's error information.
    EXCEPINFO excep{};
    vek::Bstr name = Str(u"/tmp/x.wav");
    EXPECT_EQ(Call(audio.Get(), u"OpenFile", DISPATCH_METHOD, {BorrowedString(name.Get())}, nullptr, &excep),
              DISP_E_EXCEPTION);
    EXPECT_EQ(uint32_t(excep.scode), 0x80040304u);
    EXPECT_EQ(Text(excep.bstrDescription), u"File format error.");
    EXPECT_EQ(Text(excep.bstrSource), u"VekRorizIzud3.RorizIzud3.1");
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
}

TEST_F(ModuleTest, TagObjectThroughVtableAndDispatch)
{
    ASSERT_EQ(Register(), 0);
    auto tags = Create<IAudioFileInformation3>("VekRorizIzud3.AudioFileInformation3.1");
    ASSERT_TRUE(tags);

    vek::Bstr title = Str(u"Sonata");
    EXPECT_EQ(Call(tags.Get(), u"Title", DISPATCH_PROPERTYPUT, {BorrowedString(title.Get())}, nullptr), S_OK);
    BSTR text = nullptr;
    EXPECT_EQ(tags->get_Title(&text), S_OK);
    EXPECT_EQ(Text(text), u"Sonata");
    SysFreeString(text);

    // InsertMarker with the optional Note left out takes its default, "".
    vek::Bstr intro = Str(u"Intro");
    EXPECT_EQ(Call(tags.Get(), u"InsertMarker", DISPATCH_METHOD, {I4(30), I4(0), BorrowedString(intro.Get())}, nullptr),
              S_OK);
    text = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(tags->get_MarkerNote(&text), S_OK);
    EXPECT_NE(text, nullptr);
    EXPECT_EQ(Text(text), u"");
    SysFreeString(text);
    vek::Bstr note = Str(u"second");
    EXPECT_EQ(Call(tags.Get(), u"InsertMarker", DISPATCH_METHOD,
                   {I4(10), I4(0), BorrowedString(intro.Get()), BorrowedString(note.Get())}, nullptr),
              S_OK);
    EXPECT_EQ(tags->get_MarkerNote(&text), S_OK);
    EXPECT_EQ(Text(text), u"second");
    SysFreeString(text);

    Var count;
    EXPECT_EQ(Call(tags.Get(), u"MarkerCount", DISPATCH_PROPERTYGET, {}, &count.v), S_OK);
    EXPECT_EQ(count.v.vt, VT_I4);
    EXPECT_EQ(count.v.lVal, 2);
    Var num;
    EXPECT_EQ(Call(tags.Get(), u"MarkerNum", DISPATCH_PROPERTYGET, {}, &num.v), S_OK);
    EXPECT_EQ(num.v.lVal, 1);

    Var version;
    EXPECT_EQ(Call(tags.Get(), u"mp3TagInfoVersion", DISPATCH_PROPERTYPUT, {I4(9)}, nullptr), S_OK);
    EXPECT_EQ(Call(tags.Get(), u"mp3TagInfoVersion", DISPATCH_PROPERTYGET, {}, &version.v), S_OK);
    EXPECT_EQ(version.v.vt, VT_I2);
    EXPECT_EQ(version.v.iVal, 2);

    // The tag object's errors name the tag object.
    vek::Bstr param = Str(u"Marker_Text");
    VARIANT null;
    VariantInit(&null);
    null.vt = VT_NULL;
    EXCEPINFO excep{};
    EXPECT_EQ(
        Call(tags.Get(), u"SetAdditionalParam", DISPATCH_METHOD, {BorrowedString(param.Get()), null}, nullptr, &excep),
        DISP_E_EXCEPTION);
    EXPECT_EQ(uint32_t(excep.scode), 0x80040308u);
    EXPECT_EQ(Text(excep.bstrDescription), u"Invalid argument.");
    EXPECT_EQ(Text(excep.bstrSource), u"VekRorizIzud3.AudioFileInformation3.1");
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
}

TEST_F(ModuleTest, ObjectWithSiteKeepsAndReturnsTheSite)
{
    ASSERT_EQ(Register(), 0);
    ASSERT_EQ(RegisterConverter(), 0);
    auto audio = Create<IRorizIzud3>("VekRorizIzud3.RorizIzud3.1");
    auto site = Create<IAudioInfo>("VekRorizIzud3.AudioInfo.1");
    ASSERT_TRUE(audio && site);
    vekcom::ComPtr<IObjectWithSite> withSite;
    ASSERT_EQ(audio.As(withSite), S_OK);

    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(withSite->GetSite(IID_IUnknown, &out), E_FAIL);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(withSite->SetSite(site.Get()), S_OK);
    vekcom::ComPtr<IAudioInfo> back;
    ASSERT_EQ(withSite->GetSite(IID_IAudioInfo, back.PutVoid()), S_OK);
    EXPECT_EQ(back.Get(), site.Get());
    vekcom::ComPtr<IUnknown> wrong;
    EXPECT_EQ(withSite->GetSite(IID_IRorizIzud3, wrong.PutVoid()), E_NOINTERFACE);
    ASSERT_EQ(withSite->SetSite(nullptr), S_OK);
    EXPECT_EQ(withSite->GetSite(IID_IUnknown, &out), E_FAIL);
}

TEST_F(ModuleTest, CanUnloadOnlyWithoutObjectsAndLocks)
{
    ASSERT_EQ(Register(), 0);
    auto tags = Create<IAudioFileInformation3>("VekRorizIzud3.AudioFileInformation3");
    ASSERT_TRUE(tags);
    void* handle = dlopen(module_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    auto canUnload = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllCanUnloadNow"));
    ASSERT_NE(canUnload, nullptr);

    EXPECT_EQ(canUnload(), S_FALSE);
    vekcom::ComPtr<IAudioInfo> info;
    ASSERT_EQ(tags->get_AudioInfo(info.Put()), S_OK);
    tags = nullptr;
    EXPECT_EQ(canUnload(), S_FALSE);  // the AudioInfo is still alive
    info = nullptr;
    EXPECT_EQ(canUnload(), S_OK);

    vekcom::ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_RorizIzud3, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.PutVoid()),
              S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory = nullptr;
    EXPECT_EQ(canUnload(), S_FALSE);
    ASSERT_EQ(CoGetClassObject(CLSID_RorizIzud3, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.PutVoid()),
              S_OK);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory = nullptr;
    EXPECT_EQ(canUnload(), S_OK);

    auto getClassObject = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(dlsym(handle, "DllGetClassObject"));
    ASSERT_NE(getClassObject, nullptr);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(IID_IRorizIzud3, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    dlclose(handle);
}

TEST_F(ModuleTest, DescribesItsFormatsFromTheTables)
{
    void* handle = dlopen(module_.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto describe = reinterpret_cast<HRESULT (*)(BSTR*)>(dlsym(handle, "VekDescribeFormats"));
    ASSERT_NE(describe, nullptr);
    BSTR text = nullptr;
    ASSERT_EQ(describe(&text), S_OK);
    EXPECT_EQ(Text(text), Wide(vek::DescribeFormats()));
    SysFreeString(text);
    EXPECT_EQ(describe(nullptr), E_POINTER);
    dlclose(handle);
}

}  // namespace
