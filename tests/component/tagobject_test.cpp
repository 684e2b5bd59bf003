// The tag object's properties, settings and additional parameters.
#include "com_helpers.h"
#include "metadata/tagobject.h"

#include <gtest/gtest.h>

#include <climits>

using namespace vektest;

namespace {

using Tags = vek::AudioFileInformation3;

struct TextProperty {
    const char* name;
    HRESULT (STDMETHODCALLTYPE Tags::*get)(BSTR*);
    HRESULT (STDMETHODCALLTYPE Tags::*put)(BSTR);
};

const TextProperty kTextProperties[] = {
    {"Album", &Tags::get_Album, &Tags::put_Album},
    {"Artist", &Tags::get_Artist, &Tags::put_Artist},
    {"Comments", &Tags::get_Comments, &Tags::put_Comments},
    {"Copyright", &Tags::get_Copyright, &Tags::put_Copyright},
    {"Title", &Tags::get_Title, &Tags::put_Title},
    {"URL", &Tags::get_URL, &Tags::put_URL},
    {"EncodedBy", &Tags::get_EncodedBy, &Tags::put_EncodedBy},
    {"Composer", &Tags::get_Composer, &Tags::put_Composer},
    {"Genre", &Tags::get_Genre, &Tags::put_Genre},
    {"OriginalArtist", &Tags::get_OriginalArtist, &Tags::put_OriginalArtist},
};

class TagObjectTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(vekcom::CreateObject(tags), S_OK); }
    void TearDown() override { ClearError(); }

    BSTR Get(const TextProperty& p)
    {
        BSTR text = reinterpret_cast<BSTR>(1);
        EXPECT_EQ((tags.Get()->*p.get)(&text), S_OK);
        return text;
    }

    vekcom::ComPtr<Tags> tags;
};

TEST_F(TagObjectTest, FreshObjectDefaults)
{
    for (const TextProperty& p : kTextProperties) {
        BSTR text = Get(p);
        EXPECT_NE(text, nullptr) << p.name;  // empty strings, not null
        EXPECT_EQ(SysStringLen(text), 0u) << p.name;
        SysFreeString(text);
    }
    LONG value = -1;
    EXPECT_EQ(tags->get_Year(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(tags->get_Track(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(tags->get_MarkerCount(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(tags->get_VariantTypeRangeMode(&value), S_OK);
    EXPECT_EQ(value, 2);
    VARIANT_BOOL flag = 0;
    EXPECT_EQ(tags->get_mp3FastAnalysis(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    EXPECT_EQ(tags->get_wmaFormatEnabled(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    SHORT version = 0;
    EXPECT_EQ(tags->get_mp3TagInfoVersion(&version), S_OK);
    EXPECT_EQ(version, 2);
}

TEST_F(TagObjectTest, TextPropertiesStoreCopiesAndKeepNull)
{
    const std::u16string withNul(u"Side\0B", 6);
    for (const TextProperty& p : kTextProperties) {
        SCOPED_TRACE(p.name);
        vek::Bstr value = Str(withNul);
        ASSERT_EQ((tags.Get()->*p.put)(value.Get()), S_OK);
        BSTR text = Get(p);
        EXPECT_NE(text, value.Get());
        EXPECT_EQ(Text(text), withNul);
        SysFreeString(text);

        ASSERT_EQ((tags.Get()->*p.put)(nullptr), S_OK);
        text = Get(p);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ((tags.Get()->*p.get)(nullptr), E_POINTER);
    }
    // Each property has its own field.
    vek::Bstr title = Str(u"Sonata");
    tags->put_Title(title.Get());
    EXPECT_EQ(tags->Tags().Title.View(), u"Sonata");
    EXPECT_TRUE(tags->Tags().Album.IsNull());
}

TEST_F(TagObjectTest, NumbersAndSettings)
{
    for (LONG v : {LONG(-5), LONG(1999), LONG(INT_MAX)}) {
        LONG year = 0, track = 0;
        tags->put_Year(v);
        tags->put_Track(LONG(uint32_t(v) + 1));
        tags->get_Year(&year);
        tags->get_Track(&track);
        EXPECT_EQ(year, v);
        EXPECT_EQ(track, LONG(uint32_t(v) + 1));
    }
    for (auto [put, expected] : {std::pair<SHORT, SHORT>{0, 1}, {7, 2}, {1, 1}, {2, 2}, {SHRT_MIN, 1}, {SHRT_MAX, 2}}) {
        SHORT version = 0;
        ASSERT_EQ(tags->put_mp3TagInfoVersion(put), S_OK);
        tags->get_mp3TagInfoVersion(&version);
        EXPECT_EQ(version, expected) << put;
    }
    for (VARIANT_BOOL put : {VARIANT_BOOL(VARIANT_FALSE), VARIANT_BOOL(5), VARIANT_BOOL(VARIANT_TRUE)}) {
        VARIANT_BOOL fast = 0;
        tags->put_mp3FastAnalysis(put);
        tags->get_mp3FastAnalysis(&fast);
        EXPECT_EQ(fast, put);
    }
}

TEST_F(TagObjectTest, RangeModeIsClampedAndReachesTheAudioInfo)
{
    vekcom::ComPtr<IAudioInfo> info;
    ASSERT_EQ(tags->get_AudioInfo(info.Put()), S_OK);
    vekcom::ComPtr<IAudioInfo> again;
    ASSERT_EQ(tags->get_AudioInfo(again.Put()), S_OK);
    EXPECT_EQ(info.Get(), again.Get());  // the same object each time
    tags->Stream().Samples = 9;

    struct Case {
        LONG put;
        LONG stored;
        VARTYPE vt;
    };
    for (const Case& c : {Case{-3, 1, VT_I4}, Case{7, 2, VT_I8}, Case{1, 1, VT_I4}, Case{2, 2, VT_I8}}) {
        ASSERT_EQ(tags->put_VariantTypeRangeMode(c.put), S_OK);
        LONG mode = 0;
        tags->get_VariantTypeRangeMode(&mode);
        EXPECT_EQ(mode, c.stored);
        VARIANT samples;
        VariantInit(&samples);
        ASSERT_EQ(info->get_Samples(&samples), S_OK);
        EXPECT_EQ(samples.vt, c.vt);
        EXPECT_EQ(samples.llVal, 9);
    }
}

TEST_F(TagObjectTest, WmaComponentAbsentStaysDisabledWithoutError)
{
    ClearError();
    EXPECT_EQ(tags->put_wmaFormatEnabled(VARIANT_TRUE), S_OK);
    VARIANT_BOOL enabled = VARIANT_TRUE;
    EXPECT_EQ(tags->get_wmaFormatEnabled(&enabled), S_OK);
    EXPECT_EQ(enabled, VARIANT_FALSE);
    EXPECT_FALSE(TakeError().present);
    EXPECT_EQ(tags->put_wmaFormatEnabled(VARIANT_FALSE), S_OK);
    EXPECT_EQ(tags->get_wmaFormatEnabled(&enabled), S_OK);
    EXPECT_EQ(enabled, VARIANT_FALSE);
}

TEST_F(TagObjectTest, MarkerTextParameter)
{
    vek::Bstr name = Str(u"Marker_Text");
    vek::Bstr otherCase = Str(u"marker_text");
    vek::Bstr text = Str(u"chorus");

    // Empty list: a set is ignored, a get gives the empty string.
    EXPECT_EQ(tags->SetAdditionalParam(name.Get(), BorrowedString(text.Get())), S_OK);
    Var value;
    ASSERT_EQ(tags->GetAdditionalParam(name.Get(), &value.v), S_OK);
    EXPECT_EQ(value.v.vt, VT_BSTR);
    EXPECT_EQ(Text(value.v.bstrVal), u"");
    VariantClear(&value.v);

    ASSERT_EQ(tags->InsertMarker(100, 0, nullptr, nullptr), S_OK);
    ASSERT_EQ(tags->SetAdditionalParam(name.Get(), BorrowedString(text.Get())), S_OK);
    EXPECT_EQ(tags->Markers().Current()->text, u"chorus");
    ASSERT_EQ(tags->GetAdditionalParam(name.Get(), &value.v), S_OK);
    EXPECT_EQ(value.v.vt, VT_BSTR);
    EXPECT_NE(value.v.bstrVal, text.Get());
    EXPECT_EQ(Text(value.v.bstrVal), u"chorus");
    VariantClear(&value.v);

    // Other names, including another case, are ignored and leave the result as passed.
    vek::Bstr other = Str(u"other");
    EXPECT_EQ(tags->SetAdditionalParam(otherCase.Get(), BorrowedString(other.Get())), S_OK);
    EXPECT_EQ(tags->Markers().Current()->text, u"chorus");
    value.v = I4(77);
    EXPECT_EQ(tags->GetAdditionalParam(otherCase.Get(), &value.v), S_OK);
    EXPECT_EQ(value.v.vt, VT_I4);
    EXPECT_EQ(value.v.lVal, 77);
    EXPECT_EQ(tags->GetAdditionalParam(nullptr, &value.v), S_OK);
    EXPECT_EQ(value.v.lVal, 77);

    // A number is stored as its text; a value without a text form is refused.
    EXPECT_EQ(tags->SetAdditionalParam(name.Get(), I4(42)), S_OK);
    EXPECT_EQ(tags->Markers().Current()->text, u"42");
    VARIANT null;
    VariantInit(&null);
    null.vt = VT_NULL;
    ClearError();
    EXPECT_EQ(uint32_t(tags->SetAdditionalParam(name.Get(), null)), 0x80040308u);
    EXPECT_EQ(TakeError().description, u"Invalid argument.");
    EXPECT_EQ(tags->Markers().Current()->text, u"42");
}

TEST_F(TagObjectTest, ResetClearsValuesAndKeepsSettings)
{
    vek::Bstr title = Str(u"Sonata");
    tags->put_Title(title.Get());
    tags->put_Album(nullptr);
    tags->put_Year(1990);
    tags->InsertMarker(5, 0, nullptr, nullptr);
    tags->put_VariantTypeRangeMode(1);
    tags->put_mp3TagInfoVersion(1);
    tags->put_mp3FastAnalysis(VARIANT_FALSE);
    tags->Stream().SampleRate = 44100;
    ASSERT_EQ(tags->Stream().FormatString.Assign(std::u16string_view(u"x")), S_OK);

    ASSERT_EQ(tags->Reset(), S_OK);
    EXPECT_EQ(tags->Tags().Title.View(), u"");
    EXPECT_FALSE(tags->Tags().Album.IsNull());
    EXPECT_EQ(tags->Tags().Year, 0);
    EXPECT_EQ(tags->Markers().Count(), 0);
    EXPECT_EQ(tags->Stream().SampleRate, 0);
    EXPECT_TRUE(tags->Stream().FormatString.IsNull());
    LONG mode = 0;
    tags->get_VariantTypeRangeMode(&mode);
    EXPECT_EQ(mode, 1);
    SHORT version = 0;
    tags->get_mp3TagInfoVersion(&version);
    EXPECT_EQ(version, 1);
    VARIANT_BOOL fast = VARIANT_TRUE;
    tags->get_mp3FastAnalysis(&fast);
    EXPECT_EQ(fast, VARIANT_FALSE);
}

}  // namespace
