// SetParam/GetParam: the known names and their types, unknown names, the
// channel masks that rebuild a selection, and the MP3 info frame at close.
#include "converter_support.h"
#include "support/files.h"

#include <gtest/gtest.h>

using namespace convtest;

namespace {

struct OwnedString {
    BSTR text;
    explicit OwnedString(const char16_t* value) : text(SysAllocString(value)) {}
    ~OwnedString() { SysFreeString(text); }
};

VARIANT Text(const char16_t* value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(value);
    return v;
}

VARIANT Bool(bool value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

HRESULT Set(IFormatConverter* c, const char16_t* name, VARIANT value)
{
    OwnedString n(name);
    const HRESULT hr = c->SetParam(n.text, value);
    VariantClear(&value);
    return hr;
}

VARIANT Get(IFormatConverter* c, const char16_t* name)
{
    OwnedString n(name);
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(c->GetParam(n.text, &v), S_OK);
    return v;
}

using ParametersTest = ConverterTest;

TEST_F(ParametersTest, KnownNamesKeepTheirTypes)
{
    auto c = Create();
    ASSERT_TRUE(c);
    ASSERT_EQ(Set(c.Get(), u"DitheringEnabled", Bool(true)), S_OK);
    ASSERT_EQ(Set(c.Get(), u"DitheringType", Text(u"3")), S_OK);
    ASSERT_EQ(Set(c.Get(), u"ChannelsConfigDbGain", I4(-6)), S_OK);
    ASSERT_EQ(Set(c.Get(), u"HighQualityResampling", I4(1)), S_OK);

    VARIANT v = Get(c.Get(), u"DitheringEnabled");
    EXPECT_EQ(v.vt, VT_BOOL);
    EXPECT_EQ(v.boolVal, VARIANT_TRUE);
    v = Get(c.Get(), u"DitheringType");
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 3);
    v = Get(c.Get(), u"ChannelsConfigDbGain");
    EXPECT_EQ(v.vt, VT_R8);
    EXPECT_EQ(v.dblVal, -6.0);
    v = Get(c.Get(), u"HighQualityResampling");
    EXPECT_EQ(v.vt, VT_BOOL);
    EXPECT_EQ(v.boolVal, VARIANT_TRUE);
    // Never set: empty.
    v = Get(c.Get(), u"ChannelsConfigDelayTime");
    EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST_F(ParametersTest, ValuesThatCannotBeCoercedAreRefused)
{
    auto c = Create();
    ASSERT_TRUE(c);
    ASSERT_EQ(Set(c.Get(), u"DitheringType", I4(2)), S_OK);
    EXPECT_EQ(Set(c.Get(), u"DitheringType", Text(u"triangular")), DISP_E_TYPEMISMATCH);
    EXPECT_NE(Narrow(TakeErrorText()).find("DitheringType"), std::string::npos);
    VARIANT object;
    VariantInit(&object);
    object.vt = VT_UNKNOWN;
    object.punkVal = nullptr;
    EXPECT_EQ(Set(c.Get(), u"DitheringEnabled", object), DISP_E_TYPEMISMATCH);
    VARIANT huge;
    VariantInit(&huge);
    huge.vt = VT_R8;
    huge.dblVal = 1e20;
    EXPECT_TRUE(FAILED(Set(c.Get(), u"ChannelsConfigLFEFrequency", huge)));
    // The refused values left the stored one alone.
    VARIANT v = Get(c.Get(), u"DitheringType");
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 2);
}

TEST_F(ParametersTest, UnknownNamesAreAcceptedAndIgnored)
{
    auto c = Create();
    ASSERT_TRUE(c);
    EXPECT_EQ(Set(c.Get(), u"ditheringenabled", Bool(true)), S_OK);  // names are case-sensitive
    EXPECT_EQ(Set(c.Get(), u"SomethingElse", Text(u"x")), S_OK);
    EXPECT_EQ(c->SetParam(nullptr, I4(1)), S_OK);
    VARIANT v = Get(c.Get(), u"ditheringenabled");
    EXPECT_EQ(v.vt, VT_EMPTY);
    v = Get(c.Get(), u"DitheringEnabled");
    EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST_F(ParametersTest, Ac3ChannelsMaskMustFitTheSelection)
{
    auto c = Create();
    ASSERT_TRUE(c);
    ASSERT_EQ(c->SetFormatAC3(48000, 384, 6, 0x3F), S_OK);
    EXPECT_EQ(Set(c.Get(), u"Ac3ChannelsMask", I4(0x3F)), S_OK);
    EXPECT_EQ(Set(c.Get(), u"Ac3ChannelsMask", I4(0x37)), E_INVALIDARG);  // five speakers for six channels
    EXPECT_FALSE(TakeErrorText().empty());
    VARIANT v = Get(c.Get(), u"Ac3ChannelsMask");
    EXPECT_EQ(v.lVal, 0x3F);
    // With another selection the mask is only kept.
    ASSERT_EQ(c->SetFormatALAW(8000, 1), S_OK);
    EXPECT_EQ(Set(c.Get(), u"Ac3ChannelsMask", I4(0x37)), S_OK);
}

TEST_F(ParametersTest, VbrHeaderIsWrittenIntoTheClosedMp3File)
{
    auto c = Create();
    ASSERT_TRUE(c);
    TempDir dir;
    const auto path = dir.File("out.mp3");
    // Not MP3: nothing to write, and that is fine.
    EXPECT_EQ(Set(c.Get(), u"WriteMpeg3VbrHeader", Text(Wide(path.string()).c_str())), S_OK);

    ASSERT_EQ(c->SetFormatMP3(44100, 128, 2), S_OK);
    ASSERT_EQ(c->SetOutputFamily(2), S_OK);
    std::vector<uint8_t> stream;
    const std::vector<uint8_t> pcm = MakeSignal(44100, 2, 44100);
    std::vector<uint8_t> out = Convert(c.Get(), Join(Pcm(44100, 2, 16), pcm));
    size_t headerSize = 0;
    ParseHeader(out, &headerSize);
    stream.insert(stream.end(), out.begin() + ptrdiff_t(headerSize), out.end());
    EXPECT_EQ(Set(c.Get(), u"WriteMpeg3VbrHeader", Text(Wide(path.string()).c_str())), E_FAIL)
        << "the stream is still running";
    TakeErrorText();
    out = Convert(c.Get(), {});
    stream.insert(stream.end(), out.begin() + ptrdiff_t(headerSize), out.end());
    vektest::WriteFileBytes(path, stream);
    ASSERT_EQ(Set(c.Get(), u"WriteMpeg3VbrHeader", Text(Wide(path.string()).c_str())), S_OK) << Narrow(TakeErrorText());
    const std::vector<uint8_t> patched = vektest::ReadFileBytes(path);
    ASSERT_EQ(patched.size(), stream.size());
    ASSERT_GT(stream.size(), 418u);
    ASSERT_EQ(stream[0], 0xFF);
    // 128 kbit/s at 44100 Hz: 417 bytes, one more with the padding bit.
    const ptrdiff_t frame = 417 + ((stream[2] >> 1) & 1);
    const std::string first(patched.begin(), patched.begin() + frame);
    EXPECT_NE(first.find("Info"), std::string::npos) << "a CBR stream gets an Info frame";
    EXPECT_FALSE(std::equal(patched.begin(), patched.begin() + frame, stream.begin()));
    EXPECT_TRUE(std::equal(patched.begin() + frame, patched.end(), stream.begin() + frame))
        << "only the reserved first frame changes";

    // A file that holds no such frame is refused and left alone.
    const auto other = dir.File("other.mp3");
    vektest::WriteFileText(other, "not an mpeg stream at all, just text");
    EXPECT_EQ(Set(c.Get(), u"WriteMpeg3VbrHeader", Text(Wide(other.string()).c_str())), E_FAIL);
    EXPECT_FALSE(TakeErrorText().empty());
    EXPECT_EQ(vektest::ReadFileBytes(other).size(), 36u);
}

}  // namespace
