// The WMA settings object: the built-in list, profile files through
// ProfilesFile (good, malformed, missing), selection clamping and the record
// of the selected profile.
#include "fs_support.h"

#include <fstream>

using namespace fstest;

namespace {

constexpr HRESULT kBadFormat = HRESULT(0x8007000B);

class WmaSettings : public RegisteredModuleTest {
protected:
    void SetUp() override
    {
        RegisteredModuleTest::SetUp();
        if (HasFatalFailure()) return;
        wma_ = Create<IAudioFormatWMA>("VekFormatSettings.AudioFormatWMA.1");
        ASSERT_TRUE(wma_);
        ASSERT_FALSE(folder_.Folder().empty());
    }
    void TearDown() override
    {
        wma_.Reset();
        RegisteredModuleTest::TearDown();
    }

    std::string WriteList(const std::string& name, std::string_view text)
    {
        const fs::path path = folder_.Folder() / name;
        vektest::WriteFileText(path, text);
        return path.string();
    }
    LONG Count()
    {
        LONG count = -1;
        EXPECT_EQ(wma_->get_ProfileCount(&count), S_OK);
        return count;
    }
    LONG Selected()
    {
        LONG num = -1;
        EXPECT_EQ(wma_->get_ProfileNum(&num), S_OK);
        return num;
    }
    std::u16string Name()
    {
        Str name;
        EXPECT_EQ(wma_->get_ProfileName(name.Put()), S_OK);
        return name.Value();
    }
    std::u16string Data()
    {
        Str data;
        EXPECT_EQ(wma_->get_ProfileData(data.Put()), S_OK);
        return data.Value();
    }
    std::u16string File()
    {
        Str file;
        EXPECT_EQ(wma_->get_ProfilesFile(file.Put()), S_OK);
        return file.Value();
    }
    HRESULT PutFile(const std::string& path)
    {
        Str name(Wide(path));
        return wma_->put_ProfilesFile(name.b);
    }

    TempFolder folder_;
    vekcom::ComPtr<IAudioFormatWMA> wma_;
};

TEST_F(WmaSettings, StartsWithTheBuiltInListAndItsFirstProfile)
{
    EXPECT_EQ(Count(), 8);
    EXPECT_EQ(Selected(), 1);
    EXPECT_EQ(Name(), u"WMA 128 kbit/s, 44.1 kHz, stereo");
    EXPECT_EQ(Data(), u"codec=wmav2");
    EXPECT_EQ(File(), u"");
    auto dispatch = DispatchOf(wma_);
    Var count;
    ASSERT_EQ(Get(dispatch.Get(), u"ProfileCount", &count.v), S_OK);
    EXPECT_EQ(count.v.lVal, 8);
}

TEST_F(WmaSettings, ProfileNumIsClampedIntoTheList)
{
    const std::pair<LONG, LONG> cases[] = {{3, 3}, {8, 8}, {9, 8}, {0x7FFFFFFF, 8}, {0, 1}, {-5, 1}};
    for (const auto& [put, stored] : cases) {
        EXPECT_EQ(wma_->put_ProfileNum(put), S_OK);
        EXPECT_EQ(Selected(), stored) << put;
    }
    ASSERT_EQ(wma_->put_ProfileNum(7), S_OK);
    EXPECT_EQ(Name(), u"WMA 16 kbit/s, 16 kHz, mono");
}

TEST_F(WmaSettings, AProfileFileReplacesTheListAndSelectsItsFirstProfile)
{
    const std::string path = WriteList("studio.prx", "# studio profiles\n"
                                                     "Studio 192\t48000\t2\t192000\tmode=studio\tvbr=0\n"
                                                     "Speech\t16000\t1\t20000\n");
    ASSERT_EQ(wma_->put_ProfileNum(5), S_OK);
    ASSERT_EQ(PutFile(path), S_OK);
    EXPECT_EQ(File(), Wide(path));
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(Selected(), 1);
    EXPECT_EQ(Name(), u"Studio 192");
    EXPECT_EQ(Data(), u"mode=studio\tvbr=0");
    ASSERT_EQ(wma_->put_ProfileNum(5), S_OK);
    EXPECT_EQ(Selected(), 2);
    EXPECT_EQ(Name(), u"Speech");
    EXPECT_EQ(Data(), u"");

    // By name, as a script would.
    auto dispatch = DispatchOf(wma_);
    const std::string other = WriteList("other.txt", "Only\t32000\t2\t48000\n");
    Str name(Wide(other));
    ASSERT_EQ(Put(dispatch.Get(), u"ProfilesFile", Borrowed(name.b)), S_OK);
    Var got;
    ASSERT_EQ(Get(dispatch.Get(), u"ProfileName", &got.v), S_OK);
    ASSERT_EQ(got.v.vt, VT_BSTR);
    EXPECT_EQ(Text(got.v.bstrVal), u"Only");

    // An empty name returns to the built-in list.
    Str empty(u"");
    ASSERT_EQ(wma_->put_ProfilesFile(empty.b), S_OK);
    EXPECT_EQ(Count(), 8);
    EXPECT_EQ(File(), u"");
    ASSERT_EQ(PutFile(path), S_OK);
    ASSERT_EQ(wma_->put_ProfilesFile(nullptr), S_OK);
    EXPECT_EQ(Count(), 8);
}

TEST_F(WmaSettings, AFileThatCannotBeUsedFailsThePutAndKeepsThePreviousList)
{
    const std::string good = WriteList("good.txt", "A\t44100\t2\t128000\nB\t22050\t2\t32000\n");
    ASSERT_EQ(PutFile(good), S_OK);
    ASSERT_EQ(wma_->put_ProfileNum(2), S_OK);

    struct Case {
        std::string path;
        HRESULT result;
        const char* words;
    };
    const Case cases[] = {
        {WriteList("bad.txt", "Fine\t44100\t2\t128000\nBroken\t44100\tstereo\t128000\n"), kBadFormat, "line 2"},
        {WriteList("empty.txt", "# nothing here\n"), kBadFormat, "no profile"},
        {(folder_.Folder() / "missing.txt").string(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "does not exist"},
        {folder_.Folder().string(), HRESULT_FROM_WIN32(ERROR_READ_FAULT), "regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ClearError();
        EXPECT_EQ(PutFile(c.path), c.result);
        const ErrorReport error = TakeError();
        ASSERT_TRUE(error.present);
        EXPECT_EQ(error.source, u"VekFormatSettings.AudioFormatWMA.1");
        EXPECT_TRUE(IsEqualGUID(error.guid, IID_IAudioFormatWMA));
        const std::string text(error.description.begin(), error.description.end());
        EXPECT_NE(text.find(c.words), std::string::npos) << text;
        EXPECT_EQ(File(), Wide(good));
        EXPECT_EQ(Count(), 2);
        EXPECT_EQ(Selected(), 2);
        EXPECT_EQ(Name(), u"B");
    }

    // A name that cannot be a file name (an unpaired surrogate).
    const char16_t broken[] = {u'/', u't', 0xD800, u'x'};
    Str name(std::u16string_view(broken, 4));
    EXPECT_EQ(wma_->put_ProfilesFile(name.b), E_INVALIDARG);
    TakeError();
    EXPECT_EQ(Count(), 2);

    EXCEPINFO excep{};
    Str missing(Wide((folder_.Folder() / "missing.txt").string()));
    EXPECT_EQ(Put(DispatchOf(wma_).Get(), u"ProfilesFile", Borrowed(missing.b), &excep), DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
}

TEST_F(WmaSettings, GetAudioFormatDescribesTheSelectedProfile)
{
    vekcom::ComPtr<IAudioFormat> format;
    ASSERT_EQ(wma_->GetAudioFormat(format.Put()), S_OK);
    LONG tag = 0, rate = 0, channels = 0, avg = 0, align = 0, bits = 0;
    EXPECT_EQ(format->get_FormatTag(&tag), S_OK);
    EXPECT_EQ(format->get_SampleRate(&rate), S_OK);
    EXPECT_EQ(format->get_Channels(&channels), S_OK);
    EXPECT_EQ(format->get_AvgBytesPerSec(&avg), S_OK);
    EXPECT_EQ(format->get_BlockAlign(&align), S_OK);
    EXPECT_EQ(format->get_SampleSize(&bits), S_OK);
    EXPECT_EQ(std::make_tuple(tag, rate, channels, avg, align, bits),
              std::make_tuple(0x0161, 44100, 2, 16000, 743, 16));
    Array extra;
    ASSERT_EQ(format->get_ExtraData(extra.Put()), S_OK);
    EXPECT_EQ(BytesOf(extra.a), (std::vector<uint8_t>{0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}));

    ASSERT_EQ(PutFile(WriteList("one.txt", "Voice\t8000\t1\t8000\n")), S_OK);
    ASSERT_EQ(wma_->GetAudioFormat(format.Put()), S_OK);
    EXPECT_EQ(format->get_SampleRate(&rate), S_OK);
    EXPECT_EQ(format->get_BlockAlign(&align), S_OK);
    EXPECT_EQ(format->get_AvgBytesPerSec(&avg), S_OK);
    EXPECT_EQ(std::make_tuple(rate, align, avg), std::make_tuple(8000, 64, 1000));
}

}  // namespace
