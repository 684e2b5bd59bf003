// Error information: the error object, the per-thread slot and RaiseError.
#include "vekcom/object.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using vekcom::ComPtr;

std::u16string Take(BSTR text)
{
    std::u16string out = text ? std::u16string(text, SysStringLen(text)) : std::u16string();
    SysFreeString(text);
    return out;
}

const GUID kSomeIid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

// The slot is per thread; every test leaves it empty.
class ErrorInfo : public ::testing::Test {
protected:
    void TearDown() override { SetErrorInfo(0, nullptr); }
};

TEST_F(ErrorInfo, ObjectCopiesItsTextAndAnswersBothInterfaces)
{
    ComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(create.Put()), S_OK);
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(create.As(info), S_OK);
    ComPtr<ICreateErrorInfo> back;
    ASSERT_EQ(info.As(back), S_OK);
    EXPECT_EQ(back.Get(), create.Get());
    ComPtr<IUnknown> a, b;
    ASSERT_EQ(create.As(a), S_OK);
    ASSERT_EQ(info.As(b), S_OK);
    EXPECT_EQ(a.Get(), b.Get());  // one identity

    // Nothing set: null strings, null GUID, context 0.
    BSTR text = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(info->GetDescription(&text), S_OK);
    EXPECT_EQ(text, nullptr);
    GUID guid = kSomeIid;
    EXPECT_EQ(info->GetGUID(&guid), S_OK);
    EXPECT_EQ(guid, GUID_NULL);

    char16_t description[] = u"Invalid argument.";
    char16_t source[] = u"Vek.Source.1";
    char16_t helpFile[] = u"help.txt";
    EXPECT_EQ(create->SetDescription(description), S_OK);
    EXPECT_EQ(create->SetSource(source), S_OK);
    EXPECT_EQ(create->SetHelpFile(helpFile), S_OK);
    EXPECT_EQ(create->SetHelpContext(42), S_OK);
    EXPECT_EQ(create->SetGUID(kSomeIid), S_OK);
    description[0] = u'X';  // the object holds its own copy
    source[0] = u'X';

    EXPECT_EQ(info->GetDescription(&text), S_OK);
    EXPECT_EQ(Take(text), u"Invalid argument.");
    EXPECT_EQ(info->GetSource(&text), S_OK);
    EXPECT_EQ(Take(text), u"Vek.Source.1");
    EXPECT_EQ(info->GetHelpFile(&text), S_OK);
    EXPECT_EQ(Take(text), u"help.txt");
    DWORD context = 0;
    EXPECT_EQ(info->GetHelpContext(&context), S_OK);
    EXPECT_EQ(context, 42u);
    EXPECT_EQ(info->GetGUID(&guid), S_OK);
    EXPECT_EQ(guid, kSomeIid);
    // A null string clears the text again.
    EXPECT_EQ(create->SetHelpFile(nullptr), S_OK);
    EXPECT_EQ(info->GetHelpFile(&text), S_OK);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(info->GetDescription(nullptr), E_INVALIDARG);
    EXPECT_EQ(CreateErrorInfo(nullptr), E_INVALIDARG);
}

TEST_F(ErrorInfo, GetHandsOverTheThreadsObjectAndClearsIt)
{
    IErrorInfo* got = reinterpret_cast<IErrorInfo*>(1);
    EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
    EXPECT_EQ(got, nullptr);

    ComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(create.Put()), S_OK);
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(create.As(info), S_OK);
    create.Reset();
    // Held by `info` alone; the slot adds one reference and hands it over.
    ASSERT_EQ(SetErrorInfo(0, info.Get()), S_OK);
    EXPECT_EQ(info->AddRef(), 3u);
    EXPECT_EQ(info->Release(), 2u);
    ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
    EXPECT_EQ(got, info.Get());
    EXPECT_EQ(got->Release(), 1u);
    EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);  // cleared by the first Get
    EXPECT_EQ(got, nullptr);

    // Replacing releases the previous object; null clears.
    ComPtr<ICreateErrorInfo> other;
    ASSERT_EQ(CreateErrorInfo(other.Put()), S_OK);
    ComPtr<IErrorInfo> otherInfo;
    ASSERT_EQ(other.As(otherInfo), S_OK);
    ASSERT_EQ(SetErrorInfo(0, info.Get()), S_OK);
    ASSERT_EQ(SetErrorInfo(0, otherInfo.Get()), S_OK);
    EXPECT_EQ(info->AddRef(), 2u);
    EXPECT_EQ(info->Release(), 1u);
    ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);
    EXPECT_EQ(otherInfo->AddRef(), 3u);  // otherInfo and other
    EXPECT_EQ(otherInfo->Release(), 2u);
    EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);

    EXPECT_EQ(SetErrorInfo(1, info.Get()), E_INVALIDARG);
    EXPECT_EQ(GetErrorInfo(1, &got), E_INVALIDARG);
    EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
}

TEST_F(ErrorInfo, EachThreadHasItsOwnSlotReleasedAtThreadExit)
{
    ASSERT_EQ(vekcom::RaiseError(E_FAIL, u"main thread", u"Main", kSomeIid), E_FAIL);
    ComPtr<IErrorInfo> fromWorker;
    std::thread worker([&] {
        IErrorInfo* got = nullptr;
        EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);  // the main thread's is not visible here
        ComPtr<ICreateErrorInfo> create;
        ASSERT_EQ(CreateErrorInfo(create.Put()), S_OK);
        ASSERT_EQ(create.As(fromWorker), S_OK);
        ASSERT_EQ(SetErrorInfo(0, fromWorker.Get()), S_OK);
        // Left in the slot when the thread ends.
    });
    worker.join();
    ASSERT_TRUE(fromWorker);
    // The ended thread's slot let go of its reference: ours and `create`'s gone.
    EXPECT_EQ(fromWorker->AddRef(), 2u);
    EXPECT_EQ(fromWorker->Release(), 1u);

    ComPtr<IErrorInfo> mine;
    ASSERT_EQ(GetErrorInfo(0, mine.Put()), S_OK);
    BSTR text = nullptr;
    EXPECT_EQ(mine->GetDescription(&text), S_OK);
    EXPECT_EQ(Take(text), u"main thread");
}

TEST_F(ErrorInfo, RaiseErrorInstallsItsInformationAndReturnsTheCode)
{
    const HRESULT hr = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x301);
    EXPECT_EQ(vekcom::RaiseError(hr, u"Busy error.", u"Vek.Source.1", kSomeIid), hr);
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.Put()), S_OK);
    BSTR text = nullptr;
    EXPECT_EQ(info->GetDescription(&text), S_OK);
    EXPECT_EQ(Take(text), u"Busy error.");
    EXPECT_EQ(info->GetSource(&text), S_OK);
    EXPECT_EQ(Take(text), u"Vek.Source.1");
    EXPECT_EQ(info->GetHelpFile(&text), S_OK);
    EXPECT_EQ(text, nullptr);
    DWORD context = 7;
    EXPECT_EQ(info->GetHelpContext(&context), S_OK);
    EXPECT_EQ(context, 0u);
    GUID guid{};
    EXPECT_EQ(info->GetGUID(&guid), S_OK);
    EXPECT_EQ(guid, kSomeIid);

    // Without text the code still comes back, with empty information.
    EXPECT_EQ(vekcom::RaiseError(E_OUTOFMEMORY, nullptr, nullptr, GUID_NULL), E_OUTOFMEMORY);
    ASSERT_EQ(GetErrorInfo(0, info.Put()), S_OK);
    EXPECT_EQ(info->GetDescription(&text), S_OK);
    EXPECT_EQ(text, nullptr);
}

}  // namespace
