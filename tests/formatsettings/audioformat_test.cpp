// The AudioFormat class through the vtable and through IDispatch by name:
// defaults, range rules, ExtraData copies and sizes, the menus and
// SetFromFile.
#include "fs_support.h"

#include <fstream>

using namespace fstest;

namespace {

constexpr const char* kProgId = "VekFormatSettings.AudioFormat.1";

class AudioFormatTest : public RegisteredModuleTest {
protected:
    void SetUp() override
    {
        RegisteredModuleTest::SetUp();
        if (HasFatalFailure()) return;
        format_ = Create<IAudioFormat>(kProgId);
        ASSERT_TRUE(format_);
        dispatch_ = DispatchOf(format_);
        ASSERT_TRUE(dispatch_);
    }
    void TearDown() override
    {
        dispatch_.Reset();
        format_.Reset();
        RegisteredModuleTest::TearDown();
    }

    std::vector<uint8_t> Extra()
    {
        Array array;
        EXPECT_EQ(format_->get_ExtraData(array.Put()), S_OK);
        return BytesOf(array.a);
    }
    LONG ExtraSize()
    {
        LONG size = -1;
        EXPECT_EQ(format_->get_ExtraDataSize(&size), S_OK);
        return size;
    }
    void ExpectError(const char* words)
    {
        const ErrorReport error = TakeError();
        ASSERT_TRUE(error.present);
        EXPECT_EQ(error.source, u"VekFormatSettings.AudioFormat.1");
        EXPECT_TRUE(IsEqualGUID(error.guid, IID_IAudioFormat));
        const std::string text(error.description.begin(), error.description.end());
        EXPECT_NE(text.find(words), std::string::npos) << text;
    }

    vekcom::ComPtr<IAudioFormat> format_;
    vekcom::ComPtr<IDispatch> dispatch_;
};

struct LongProperty {
    const char16_t* name;
    HRESULT (STDMETHODCALLTYPE IAudioFormat::*get)(LONG*);
    HRESULT (STDMETHODCALLTYPE IAudioFormat::*put)(LONG);
    LONG initial;
    LONG highest;
};

const LongProperty kLongs[] = {
    {u"FormatTag", &IAudioFormat::get_FormatTag, &IAudioFormat::put_FormatTag, 1, 0xFFFF},
    {u"Channels", &IAudioFormat::get_Channels, &IAudioFormat::put_Channels, 2, 0xFFFF},
    {u"SampleRate", &IAudioFormat::get_SampleRate, &IAudioFormat::put_SampleRate, 44100, 0x7FFFFFFF},
    {u"BlockAlign", &IAudioFormat::get_BlockAlign, &IAudioFormat::put_BlockAlign, 4, 0xFFFF},
    {u"AvgBytesPerSec", &IAudioFormat::get_AvgBytesPerSec, &IAudioFormat::put_AvgBytesPerSec, 176400, 0x7FFFFFFF},
    {u"SampleSize", &IAudioFormat::get_SampleSize, &IAudioFormat::put_SampleSize, 16, 0xFFFF},
    {u"ExtraDataSize", &IAudioFormat::get_ExtraDataSize, &IAudioFormat::put_ExtraDataSize, 0, 162},
};

TEST_F(AudioFormatTest, StartsAs44100HzStereo16BitPcm)
{
    for (const LongProperty& p : kLongs) {
        SCOPED_TRACE(std::string(p.name, p.name + std::char_traits<char16_t>::length(p.name)));
        LONG value = -1;
        EXPECT_EQ((format_.Get()->*p.get)(&value), S_OK);
        EXPECT_EQ(value, p.initial);
        Var byName;
        ASSERT_EQ(Get(dispatch_.Get(), p.name, &byName.v), S_OK);
        EXPECT_EQ(byName.v.vt, VT_I4);
        EXPECT_EQ(byName.v.lVal, p.initial);
    }
    EXPECT_TRUE(Extra().empty());
}

TEST_F(AudioFormatTest, PropertiesKeepWhatFitsTheRecordAndRefuseTheRest)
{
    for (const LongProperty& p : kLongs) {
        SCOPED_TRACE(std::string(p.name, p.name + std::char_traits<char16_t>::length(p.name)));
        LONG value = -1;
        EXPECT_EQ((format_.Get()->*p.put)(p.highest), S_OK);
        EXPECT_EQ((format_.Get()->*p.get)(&value), S_OK);
        EXPECT_EQ(value, p.highest);
        ASSERT_EQ(Put(dispatch_.Get(), p.name, I4(3)), S_OK);
        EXPECT_EQ((format_.Get()->*p.get)(&value), S_OK);
        EXPECT_EQ(value, 3);

        ClearError();
        EXPECT_EQ((format_.Get()->*p.put)(-1), E_INVALIDARG);
        ExpectError("must");
        if (p.highest < 0x7FFFFFFF) {
            EXPECT_EQ((format_.Get()->*p.put)(p.highest + 1), E_INVALIDARG);
            TakeError();
        }
        EXPECT_EQ((format_.Get()->*p.get)(&value), S_OK);
        EXPECT_EQ(value, 3);

        // Scripting hosts get the same refusal as an exception.
        EXCEPINFO excep{};
        EXPECT_EQ(Put(dispatch_.Get(), p.name, I4(-5), &excep), DISP_E_EXCEPTION);
        EXPECT_EQ(excep.scode, E_INVALIDARG);
        EXPECT_EQ(Text(excep.bstrSource), u"VekFormatSettings.AudioFormat.1");
        EXPECT_FALSE(Text(excep.bstrDescription).empty());
        SysFreeString(excep.bstrSource);
        SysFreeString(excep.bstrDescription);
        SysFreeString(excep.bstrHelpFile);
    }
}

TEST_F(AudioFormatTest, ExtraDataIsCopiedInAndOutAndSetsTheSize)
{
    Array given;
    given.a = MakeBytes({1, 2, 3, 4, 5}, 7);  // any lower bound
    ASSERT_EQ(format_->put_ExtraData(given.a), S_OK);
    // Changing the host's array afterwards changes nothing stored.
    LONG index = 7;
    uint8_t changed = 0xEE;
    ASSERT_EQ(SafeArrayPutElement(given.a, &index, &changed), S_OK);
    EXPECT_EQ(Extra(), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(ExtraSize(), 5);

    // Each get is a new array of the caller's, lower bound 0.
    Array first, second;
    ASSERT_EQ(format_->get_ExtraData(first.Put()), S_OK);
    ASSERT_EQ(format_->get_ExtraData(second.Put()), S_OK);
    EXPECT_NE(first.a, second.a);
    LONG lower = -1;
    ASSERT_EQ(SafeArrayGetLBound(first.a, 1, &lower), S_OK);
    EXPECT_EQ(lower, 0);

    // A larger size pads with zeros, a smaller one cuts.
    ASSERT_EQ(format_->put_ExtraDataSize(8), S_OK);
    EXPECT_EQ(Extra(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 0}));
    ASSERT_EQ(format_->put_ExtraDataSize(2), S_OK);
    EXPECT_EQ(Extra(), (std::vector<uint8_t>{1, 2}));
    ASSERT_EQ(format_->put_ExtraDataSize(4), S_OK);
    EXPECT_EQ(Extra(), (std::vector<uint8_t>{1, 2, 0, 0}));

    // Through IDispatch as a byte array, and an empty one.
    Array byName;
    byName.a = MakeBytes(std::vector<uint8_t>(162, 0x5A));
    ASSERT_EQ(Put(dispatch_.Get(), u"ExtraData", Borrowed(byName.a)), S_OK);
    EXPECT_EQ(ExtraSize(), 162);
    Var got;
    ASSERT_EQ(Get(dispatch_.Get(), u"ExtraData", &got.v), S_OK);
    ASSERT_EQ(got.v.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(BytesOf(got.v.parray), std::vector<uint8_t>(162, 0x5A));
    Array empty;
    empty.a = MakeBytes({});
    ASSERT_EQ(format_->put_ExtraData(empty.a), S_OK);
    EXPECT_EQ(ExtraSize(), 0);
    EXPECT_TRUE(Extra().empty());
}

TEST_F(AudioFormatTest, ExtraDataBeyond162BytesOrNotBytesIsRefusedAndNothingChanges)
{
    Array kept;
    kept.a = MakeBytes({9, 8, 7});
    ASSERT_EQ(format_->put_ExtraData(kept.a), S_OK);

    Array tooLong;
    tooLong.a = MakeBytes(std::vector<uint8_t>(163, 1));
    ClearError();
    EXPECT_EQ(format_->put_ExtraData(tooLong.a), E_INVALIDARG);
    ExpectError("162");
    EXPECT_EQ(format_->put_ExtraDataSize(163), E_INVALIDARG);
    ExpectError("162");

    Array longs;
    longs.a = SafeArrayCreateVector(VT_I4, 0, 3);
    EXPECT_EQ(format_->put_ExtraData(longs.a), E_INVALIDARG);
    ExpectError("array of bytes");
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    Array square;
    square.a = SafeArrayCreate(VT_UI1, 2, bounds);
    EXPECT_EQ(format_->put_ExtraData(square.a), E_INVALIDARG);
    TakeError();
    EXPECT_EQ(Extra(), (std::vector<uint8_t>{9, 8, 7}));

    // A null array clears the data.
    ASSERT_EQ(format_->put_ExtraData(nullptr), S_OK);
    EXPECT_EQ(ExtraSize(), 0);
}

TEST_F(AudioFormatTest, FormatMenusDoNotExistHereAndSayNo)
{
    VARIANT_BOOL result = VARIANT_TRUE;
    EXPECT_EQ(format_->SetFromQuickTimeMenu(&result), S_OK);
    EXPECT_EQ(result, VARIANT_FALSE);
    result = VARIANT_TRUE;
    EXPECT_EQ(format_->SetFromACMMenu(&result), S_OK);
    EXPECT_EQ(result, VARIANT_FALSE);
    EXPECT_EQ(format_->SetFromACMMenu(nullptr), E_POINTER);
    for (const char16_t* name : {u"SetFromQuickTimeMenu", u"SetFromACMMenu"}) {
        Var answer;
        ASSERT_EQ(Call(dispatch_.Get(), name, DISPATCH_METHOD, {}, &answer.v), S_OK);
        EXPECT_EQ(answer.v.vt, VT_BOOL);
        EXPECT_EQ(answer.v.boolVal, VARIANT_FALSE);
    }
    LONG tag = 0;
    EXPECT_EQ(format_->get_FormatTag(&tag), S_OK);
    EXPECT_EQ(tag, 1);
}

// A 1-second 16-bit stereo 44100 Hz RIFF WAVE file.
void WriteWave(const fs::path& path)
{
    const uint32_t dataSize = 176400;
    std::vector<uint8_t> bytes = {'R',  'I',  'F', 'F', 0, 0, 0,  0, 'W', 'A', 'V',  'E',  'f', 'm',
                                  't',  ' ',  16,  0,   0, 0, 1,  0, 2,   0,   0x44, 0xAC, 0,   0,
                                  0x10, 0xB1, 2,   0,   4, 0, 16, 0, 'd', 'a', 't',  'a'};
    for (int i = 0; i < 4; ++i)
        bytes.push_back(uint8_t(dataSize >> (8 * i)));
    bytes.resize(bytes.size() + dataSize, 0);
    const uint32_t riffSize = uint32_t(bytes.size() - 8);
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = uint8_t(riffSize >> (8 * i));
    vektest::WriteFileBytes(path, bytes);
}

void ExpectUnchangedPcm(IAudioFormat* format)
{
    LONG tag = 0, rate = 0;
    EXPECT_EQ(format->get_FormatTag(&tag), S_OK);
    EXPECT_EQ(format->get_SampleRate(&rate), S_OK);
    EXPECT_EQ(tag, 0x0011);
    EXPECT_EQ(rate, 8000);
}

// Without the library's audio file class in the registry there is nothing
// to open a file with: the answer is no, without an error.
TEST_F(AudioFormatTest, SetFromFileSaysNoWhenTheLibraryIsNotRegistered)
{
    TempFolder folder;
    const fs::path wave = folder.Folder() / "tone.wav";
    WriteWave(wave);
    ASSERT_EQ(format_->put_FormatTag(0x0011), S_OK);
    ASSERT_EQ(format_->put_SampleRate(8000), S_OK);
    Str name(Wide(wave.string()));
    for (BSTR file : {name.b, static_cast<BSTR>(nullptr)}) {
        ClearError();
        VARIANT_BOOL result = VARIANT_TRUE;
        EXPECT_EQ(format_->SetFromFile(file, &result), S_OK);
        EXPECT_EQ(result, VARIANT_FALSE);
        EXPECT_FALSE(TakeError().present);
        ExpectUnchangedPcm(format_.Get());
    }
    Var answer;
    ASSERT_EQ(Call(dispatch_.Get(), u"SetFromFile", DISPATCH_METHOD, {Borrowed(name.b)}, &answer.v), S_OK);
    EXPECT_EQ(answer.v.vt, VT_BOOL);
    EXPECT_EQ(answer.v.boolVal, VARIANT_FALSE);
    EXPECT_EQ(format_->SetFromFile(name.b, nullptr), E_POINTER);
}

// With the library registered, a file it cannot open is a no as well, and
// the library's failure does not reach the caller as error information.
TEST_F(AudioFormatTest, SetFromFileSaysNoForAFileTheLibraryCannotOpen)
{
    const std::string library = moduleDir_ + "/VekRorizIzud3.so";
    if (!fs::exists(library)) GTEST_SKIP() << "the library's module is not built in this tree";
    ASSERT_EQ(RunProgram(regsvr_, {"/s", library}), 0);
    TempFolder folder;
    ASSERT_EQ(format_->put_FormatTag(0x0011), S_OK);
    ASSERT_EQ(format_->put_SampleRate(8000), S_OK);
    Str missing(Wide((folder.Folder() / "no such file.wav").string()));
    ClearError();
    VARIANT_BOOL result = VARIANT_TRUE;
    EXPECT_EQ(format_->SetFromFile(missing.b, &result), S_OK);
    EXPECT_EQ(result, VARIANT_FALSE);
    EXPECT_FALSE(TakeError().present);
    ExpectUnchangedPcm(format_.Get());
}

// With the library and its converter registered, the format comes from the
// file itself, extra data included (an MS ADPCM file made by ffmpeg).
TEST_F(AudioFormatTest, SetFromFileTakesTheFormatOfAnExistingFile)
{
    for (const char* module : {"VekRorizIzud3.so", "VekConverter.so"}) {
        const std::string path = moduleDir_ + "/" + module;
        if (!fs::exists(path)) GTEST_SKIP() << module << " is not built in this tree";
        ASSERT_EQ(RunProgram(regsvr_, {"/s", path}), 0) << module;
    }
    TempFolder folder;
    const fs::path adpcm = folder.Folder() / "tone.wav";
    ASSERT_EQ(RunProgram("/usr/bin/ffmpeg",
                         {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=22050", "-ac",
                          "1", "-c:a", "adpcm_ms", "-y", adpcm.string()}),
              0);
    Str name(Wide(adpcm.string()));
    VARIANT_BOOL result = VARIANT_FALSE;
    ASSERT_EQ(format_->SetFromFile(name.b, &result), S_OK);
    EXPECT_EQ(result, VARIANT_TRUE);
    LONG value = 0;
    EXPECT_EQ(format_->get_FormatTag(&value), S_OK);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(format_->get_SampleRate(&value), S_OK);
    EXPECT_EQ(value, 22050);
    EXPECT_EQ(format_->get_Channels(&value), S_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(format_->get_BlockAlign(&value), S_OK);
    EXPECT_EQ(value, 1024);
    const std::vector<uint8_t> extra = Extra();
    ASSERT_EQ(ExtraSize(), 32);
    ASSERT_EQ(extra.size(), 32u);
    EXPECT_EQ(extra[2] | (extra[3] << 8), 7) << "seven coefficient pairs";
    EXPECT_EQ(extra[4] | (extra[5] << 8), 256) << "the first pair is (256, 0)";
}

}  // namespace
