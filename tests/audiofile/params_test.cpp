// Additional parameters: the ones the audio file object keeps, the ones it
// hands to the write converter (and the WMA file component), and the
// channel mask it reports.
#include "media.h"
#include "wma_file_double.h"

#include <functional>

using namespace audiotest;

namespace {

using Audio = vekcom::ComPtr<vek::RorizIzud3>;

// The VARIANT is passed by value, which copies the structure but not what it points to; strings
// and by-reference targets stay with the caller and must outlive the call.
HRESULT SetParam(vek::RorizIzud3* audio, const char* name, const VARIANT& value)
{
    return audio->SetAdditionalParam(Name(name).Get(), value);
}

// VARIANT_TRUE is -1 and not 1, which is why switches set through this helper read back as -1 in
// the tests below.
VARIANT Bool(bool value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

// Fills just the 16-bit member, so the rest of the value is nothing a reader of the parameter may
// rely on.
VARIANT I2(SHORT value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I2;
    v.iVal = value;
    return v;
}

// The write converter's stored value of a parameter (VT_EMPTY when unset).
void ConverterParam(IFormatConverter* converter, const char* name, Var& out)
{
    // A failed ASSERT returns from this helper alone and requires a void function, hence the
    // output parameter. The caller carries on with whatever out held before.
    ASSERT_NE(converter, nullptr);
    ASSERT_EQ(converter->GetParam(Name(name).Get(), &out.v), S_OK);
}

// A null description comes back as the text "(null)", so that a comparison can tell it from an
// empty one.
std::u16string ShownFormat(vek::RorizIzud3* audio)
{
    vekcom::ComPtr<IAudioInfo> info;
    EXPECT_EQ(audio->get_AudioInfo(info.Put()), S_OK);
    BSTR text = nullptr;
    info->get_FormatString(&text);
    std::u16string out = text ? std::u16string(text, SysStringLen(text)) : u"(null)";
    SysFreeString(text);
    return out;
}

TEST(AdditionalParams, KeptParametersTakeTheLowBytesOfTheValue)
{
    using Read = std::function<int64_t(vek::RorizIzud3*)>;
    // The readers widen to a signed 64-bit number, so one table can hold switches, where true is
    // -1, next to rates and negative versions.
    const Read mode = [](auto a) { return a->MpegAnalysisMode(); };
    const Read broadcast = [](auto a) { return a->RiffBroadcastMpeg(); };
    const Read enabled = [](auto a) { return a->AudioArrayEnabled(); };
    const Read rate = [](auto a) { return a->AudioArraySampleRate(); };
    const Read version = [](auto a) { return a->ReadFileVersion(); };
    struct Case {
        const char* name;
        VARIANT value;
        Read read;
        int64_t before, after;
    };
    // 0x10000 has zero in its low two bytes and counts as false, so the mode stays 1. 0x20001
    // leaves 1, and that value is kept as it is, not turned into -1. For the analysis mode any
    // nonzero setting, such as 3, gives 2. Names with another case or a trailing space leave the
    // default.
    const Case cases[] = {
        {"MpegAnalyzingExact", Bool(true), mode, 1, 2},
        {"MpegAnalyzingExact", Bool(false), mode, 1, 1},
        {"MpegAnalyzingExact", I2(3), mode, 1, 2},
        // Only the low two bytes of a 16-bit setting count.
        {"MpegAnalyzingExact", I4(0x10000), mode, 1, 1},
        // Names are compared exactly.
        {"mpegAnalyzingExact", Bool(true), mode, 1, 1},
        {"MpegAnalyzingExact ", Bool(true), mode, 1, 1},
        {"RiffWriteBroadcastMpeg", Bool(true), broadcast, 0, -1},
        {"RiffWriteBroadcastMpeg", I4(0x20001), broadcast, 0, 1},
        {"AudioArrayEnabled", Bool(true), enabled, 0, -1},
        {"AudioArraySampleRate", I4(22050), rate, 0, 22050},
        // The low four bytes of a 64-bit value.
        {"AudioArraySampleRate", I8((int64_t(7) << 32) | 48000), rate, 0, 48000},
        {"ReadFileVersion", I4(-5), version, 3, -5},
        {"readfileversion", I4(9), version, 3, 3},
    };
    for (const Case& c : cases) {
        // The type goes into the trace because several cases share a name.
        SCOPED_TRACE(std::string(c.name) + " vt " + std::to_string(c.value.vt));
        // A new object for each case makes the "before" column a check of the defaults and keeps
        // one setting from leaking into the next case.
        Audio audio = NewAudioFile();
        EXPECT_EQ(c.read(audio.Get()), c.before);
        // Misspelt names return S_OK as well, so a failure to apply shows just in the value read
        // afterwards.
        EXPECT_EQ(SetParam(audio.Get(), c.name, c.value), S_OK);
        EXPECT_EQ(c.read(audio.Get()), c.after);
    }
}

// A narrow integer is widened, not padded with the bytes that follow it in
// the VARIANT; a by-reference value (as script hosts pass variables) is read
// where it points.
TEST(AdditionalParams, NarrowAndByReferenceValues)
{
    Audio audio = NewAudioFile();
    VARIANT narrow;
    VariantInit(&narrow);
    // The low 16 bits hold 2 and the bytes above are filled with 0x77. Reading four bytes without
    // regard to the type would give 0x77770002.
    narrow.llVal = 0x7777777777770000LL | 2;
    narrow.vt = VT_I2;
    ASSERT_EQ(SetParam(audio.Get(), "AudioArrayChannels", narrow), S_OK);
    EXPECT_EQ(audio->AudioArrayChannels(), 2);
    narrow.vt = VT_UI1;
    // The low byte is 200, so a four-byte read would give 0x777777C8. Getting 200 and not -56 also
    // shows that the byte is taken as unsigned.
    narrow.llVal = 0x7777777777777700LL | 200;
    ASSERT_EQ(SetParam(audio.Get(), "AudioArraySampleSize", narrow), S_OK);
    EXPECT_EQ(audio->AudioArraySampleSize(), 200);

    LONG rate = 11025;
    VARIANT byRef;
    VariantInit(&byRef);
    byRef.vt = VT_BYREF | VT_I4;
    // The VARIANT holds the address of a local, which has to live through the call. Without
    // following it, bits of the pointer would be stored as the rate.
    byRef.plVal = &rate;
    ASSERT_EQ(SetParam(audio.Get(), "AudioArraySampleRate", byRef), S_OK);
    EXPECT_EQ(audio->AudioArraySampleRate(), 11025);

    VARIANT inner = Bool(true);
    VARIANT byRefVariant;
    VariantInit(&byRefVariant);
    // This form needs two steps: the outer value points to another VARIANT, whose own type then
    // decides how the value is read.
    byRefVariant.vt = VT_BYREF | VT_VARIANT;
    byRefVariant.pvarVal = &inner;
    ASSERT_EQ(SetParam(audio.Get(), "MpegAnalyzingExact", byRefVariant), S_OK);
    EXPECT_EQ(audio->MpegAnalysisMode(), 2);
    VARIANT_BOOL flag = VARIANT_TRUE;
    VARIANT byRefBool;
    VariantInit(&byRefBool);
    byRefBool.vt = VT_BYREF | VT_BOOL;
    byRefBool.pboolVal = &flag;
    ASSERT_EQ(SetParam(audio.Get(), "AudioArrayEnabled", byRefBool), S_OK);
    EXPECT_EQ(audio->AudioArrayEnabled(), VARIANT_TRUE);
}

TEST(AdditionalParams, UnknownNamesAndTheReportedMask)
{
    Audio audio = NewAudioFile();
    EXPECT_EQ(SetParam(audio.Get(), "NoSuchParameter", I4(1)), S_OK);
    // A null name is treated like an unknown one and is not an error.
    EXPECT_EQ(audio->SetAdditionalParam(nullptr, I4(1)), S_OK);

    // Closed: the description's mask is 0.
    Var mask;
    // The marker 1234 makes a written 0 distinguishable from a value that was left alone.
    mask.v = I4(1234);
    ASSERT_EQ(audio->GetAdditionalParam(Name("ChannelsMask").Get(), &mask.v), S_OK);
    EXPECT_EQ(mask.v.vt, VT_I4);
    EXPECT_EQ(mask.v.lVal, 0);
    // Any other name leaves the value as passed.
    for (const char* name : {"NoSuchParameter", "channelsmask", "MpegAnalyzingExact"}) {
        // The list includes a parameter that can be set but is not handed back, and a spelling
        // that differs from ChannelsMask in case alone.
        Var value;
        value.v = I4(1234);
        ASSERT_EQ(audio->GetAdditionalParam(Name(name).Get(), &value.v), S_OK) << name;
        EXPECT_EQ(value.v.vt, VT_I4) << name;
        EXPECT_EQ(value.v.lVal, 1234) << name;
    }
    EXPECT_EQ(audio->GetAdditionalParam(Name("ChannelsMask").Get(), nullptr), E_POINTER);

    // Open: the stream's mask.
    ASSERT_EQ(audio->OpenFile(Name(Pcm16Stereo()).Get()), S_OK);
    ASSERT_EQ(audio->GetAdditionalParam(Name("ChannelsMask").Get(), &mask.v), S_OK);
    EXPECT_EQ(mask.v.vt, VT_I4);
    // Stereo gives 3, the two front speaker bits.
    EXPECT_EQ(mask.v.lVal, 3);
    ASSERT_EQ(audio->CloseFile(), S_OK);
}

// The AudioArray format is reset by every open; set after it, it governs
// the arrays ReadFileSample returns.
TEST(AdditionalParams, AudioArrayFormatAroundOpen)
{
    Audio audio = NewAudioFile();
    ASSERT_EQ(SetParam(audio.Get(), "AudioArraySampleRate", I4(22050)), S_OK);
    ASSERT_EQ(SetParam(audio.Get(), "AudioArrayEnabled", Bool(true)), S_OK);
    ASSERT_EQ(audio->OpenFile(Name(Pcm16Stereo()).Get()), S_OK);
    // The rate set before the open is replaced by that of the file, and the switch is off again,
    // so callers have to configure the array after opening.
    EXPECT_EQ(audio->AudioArraySampleRate(), 44100);
    EXPECT_EQ(audio->AudioArrayEnabled(), VARIANT_FALSE);

    ASSERT_EQ(SetParam(audio.Get(), "AudioArrayEnabled", Bool(true)), S_OK);
    ASSERT_EQ(SetParam(audio.Get(), "AudioArraySampleRate", I4(22050)), S_OK);
    ASSERT_EQ(SetParam(audio.Get(), "AudioArrayChannels", I2(1)), S_OK);
    SAFEARRAY* array = nullptr;
    // The count is in frames of the requested format, not of the file: 2205 frames at 22050 Hz are
    // 100 ms, and as 16-bit mono they take 4410 bytes.
    ASSERT_EQ(audio->ReadFileSample(2205, &array), S_OK);
    const std::vector<uint8_t> bytes = Take(array);
    // The next lines copy 18 bytes without a check of their own, so a shorter array has to end the
    // test here.
    ASSERT_GE(bytes.size(), 18u);
    vek::WaveFormat head;
    std::copy_n(bytes.begin(), 18, head.Bytes().begin());
    EXPECT_EQ(head.FormatTag(), 1);
    EXPECT_EQ(head.SampleRate(), 22050u);
    EXPECT_EQ(head.Channels(), 1);
    // The header length is computed from the array itself, so the data size stays right if the
    // header is longer than 18 bytes.
    EXPECT_EQ(bytes.size() - vek::HeadSizeOf(bytes), 2205u * 2u);

    // Closing clears the switch and keeps the rest.
    ASSERT_EQ(SetParam(audio.Get(), "ReadFileVersion", I4(4)), S_OK);
    ASSERT_EQ(audio->CloseFile(), S_OK);
    EXPECT_EQ(audio->AudioArrayEnabled(), VARIANT_FALSE);
    EXPECT_EQ(audio->AudioArraySampleRate(), 22050);
    EXPECT_EQ(audio->ReadFileVersion(), 4);
}

// Audio processing settings belong to the write converter; the read
// converter never sees them.
TEST(AdditionalParams, PassedOnToTheWriteConverter)
{
    Audio audio = NewAudioFile();
    ASSERT_EQ(audio->OpenFile(Name(MsAdpcm()).Get()), S_OK);
    SAFEARRAY* array = nullptr;
    // Samples are read from a compressed file first so that there is a read converter to query;
    // the checks below that it holds no setting depend on it.
    ASSERT_EQ(audio->ReadFileSample(100, &array), S_OK);
    // The returned array belongs to the caller, so it is destroyed although its contents are not
    // used.
    SafeArrayDestroy(array);
    ASSERT_NE(audio->ReadConverter(), nullptr);

    struct Case {
        const char* name;
        VARIANT value;
        VARTYPE stored;
    };
    const Case cases[] = {
        {"DitheringEnabled", Bool(true), VT_BOOL},
        {"DitheringType", I4(2), VT_I4},
        {"ChannelsConfigLFEFrequency", I4(120), VT_I4},
        {"HighQualityResampling", Bool(false), VT_BOOL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SetParam(audio.Get(), c.name, c.value), S_OK);
        Var written, read;
        ConverterParam(audio->WriteConverter(), c.name, written);
        EXPECT_EQ(written.v.vt, c.stored);
        // The union member must match the stored type. A boolean fills 16 bits, and reading it
        // through the 32-bit member could pick up unrelated bytes.
        EXPECT_EQ(c.stored == VT_BOOL ? LONG(written.v.boolVal) : written.v.lVal,
                  c.stored == VT_BOOL ? LONG(c.value.boolVal) : c.value.lVal);
        ConverterParam(audio->ReadConverter(), c.name, read);
        // VT_EMPTY means the read converter has no value for the name at all, which is stronger
        // than finding a default.
        EXPECT_EQ(read.v.vt, VT_EMPTY);
    }
    // Kept parameters are not handed on.
    ASSERT_EQ(SetParam(audio.Get(), "ReadFileVersion", I4(4)), S_OK);
    Var kept;
    ConverterParam(audio->WriteConverter(), "ReadFileVersion", kept);
    EXPECT_EQ(kept.v.vt, VT_EMPTY);

    // A value the converter refuses comes back as its failure.
    SetErrorInfo(0, nullptr);
    Var text;
    text.v.vt = VT_BSTR;
    text.v.bstrVal = SysAllocString(u"loud");
    EXPECT_EQ(SetParam(audio.Get(), "DitheringType", text.v), DISP_E_TYPEMISMATCH);
    EXPECT_FALSE(TakeErrorText().empty());
    ASSERT_EQ(audio->CloseFile(), S_OK);
}

TEST(AdditionalParams, AacMaskIsShownInTheDescription)
{
    Audio audio = NewAudioFile();
    // The prefixed description of a raw choice shows that the converter's
    // own text replaces it.
    ASSERT_EQ(audio->SetFormatCompressedRAW(1, 8000, 1), S_OK);
    ASSERT_EQ(ShownFormat(audio.Get()).rfind(u"RAW: ", 0), 0u);
    // 0x60F has six bits set, although the format chosen above is mono, so finding it in the
    // description shows that it came from this parameter.
    ASSERT_EQ(SetParam(audio.Get(), "AACChannelsMask", I4(0x60F)), S_OK);
    Var stored;
    ConverterParam(audio->WriteConverter(), "AACChannelsMask", stored);
    EXPECT_EQ(stored.v.vt, VT_I4);
    EXPECT_EQ(stored.v.lVal, 0x60F);
    Var mask;
    ASSERT_EQ(audio->GetAdditionalParam(Name("ChannelsMask").Get(), &mask.v), S_OK);
    // The mask reported by the audio object follows the AAC setting although no file is open.
    EXPECT_EQ(mask.v.lVal, 0x60F);
    BSTR text = nullptr;
    ASSERT_EQ(audio->WriteConverter()->GetFormatString(&text), S_OK);
    // Equality with the converter's text also proves that the "RAW: " prefix is gone. The
    // comparison comes before the string is freed.
    EXPECT_EQ(ShownFormat(audio.Get()), std::u16string(text, SysStringLen(text)));
    SysFreeString(text);
}

TEST(AdditionalParams, ThroughDispatchByName)
{
    Audio audio = NewAudioFile();
    vekcom::ComPtr<IDispatch> dispatch;
    ASSERT_EQ(static_cast<IRorizIzud3*>(audio.Get())->QueryInterface(IID_IDispatch, dispatch.PutVoid()), S_OK);
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"SetAdditionalParam")};
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    vek::Bstr name = Name("MpegAnalyzingExact");
    // Automation arguments are passed in reverse, so index 0 holds the value, the last parameter,
    // and index 1 holds the name.
    VARIANT args[2];
    args[0] = Bool(true);
    VariantInit(&args[1]);
    args[1].vt = VT_BSTR;
    // The string is borrowed from the local name object, which frees it; clearing the array's
    // entry too would free it twice.
    args[1].bstrVal = name.Get();
    DISPPARAMS params{args, nullptr, 2, 0};
    ASSERT_EQ(dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(audio->MpegAnalysisMode(), 2);

    LPOLESTR getName[] = {const_cast<LPOLESTR>(u"GetAdditionalParam")};
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, getName, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    vek::Bstr mask = Name("ChannelsMask");
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = mask.Get();
    // Just the name is passed in. The value is an output that Invoke delivers through the separate
    // result argument.
    DISPPARAMS getParams{&arg, nullptr, 1, 0};
    Var result;
    ASSERT_EQ(
        dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &getParams, &result.v, nullptr, nullptr),
        S_OK);
    EXPECT_EQ(result.v.vt, VT_I4);
    EXPECT_EQ(result.v.lVal, 0);
}

// With a WMA file component held, the passed-on groups reach it after the
// write converter; the AAC mask does not.
TEST(AdditionalParams, PassedOnToTheWmaFileComponent)
{
    Audio audio = NewAudioFile();
    // The test keeps its own hold on the double, so the call log can still be read after the audio
    // object lets go of it at the end.
    auto fake = vektest::NewDouble<WmaFileDouble>();
    audio->HoldWmaFileComponent(vekcom::ComPtr<IUnknown>(fake.Get()));
    ASSERT_EQ(SetParam(audio.Get(), "DitheringEnabled", Bool(true)), S_OK);
    ASSERT_EQ(SetParam(audio.Get(), "AACChannelsMask", I4(3)), S_OK);
    ASSERT_EQ(SetParam(audio.Get(), "MpegAnalyzingExact", Bool(true)), S_OK);
    // Three settings went in and one arrived: the AAC mask stops at the converter and
    // MpegAnalyzingExact stays in the audio object.
    ASSERT_EQ(fake->Count(u"SetParam"), 1);
    const auto* call = fake->Last(u"SetParam");
    // The argument count is asserted before indexing; the log lists the name first and the value
    // second.
    ASSERT_EQ(call->args.size(), 2u);
    ASSERT_EQ(call->args[0].vt, VT_BSTR);
    EXPECT_EQ(std::u16string(call->args[0].bstrVal, SysStringLen(call->args[0].bstrVal)), u"DitheringEnabled");
    EXPECT_EQ(call->args[1].vt, VT_BOOL);
    EXPECT_EQ(call->args[1].boolVal, VARIANT_TRUE);

    // The component's failure is returned; the converter has taken the value.
    fake->Answer(u"SetParam", HRESULT(0x80040778L));
    // The converter is asked before the component and is not rolled back, so the caller sees a
    // failure while the converter already holds 3.
    EXPECT_EQ(SetParam(audio.Get(), "DitheringType", I4(3)), HRESULT(0x80040778L));
    EXPECT_EQ(TakeErrorText(), vektest::DispatchDouble::kFailureText);
    Var written;
    ConverterParam(audio->WriteConverter(), "DitheringType", written);
    EXPECT_EQ(written.v.lVal, 3);
    // Without the component only the converter is asked.
    audio->HoldWmaFileComponent(nullptr);
    EXPECT_EQ(SetParam(audio.Get(), "DitheringType", I4(4)), S_OK);
    // The two calls are the first DitheringEnabled and the refused DitheringType; the last setting
    // did not reach the released component.
    EXPECT_EQ(fake->Count(u"SetParam"), 2);
}

}  // namespace
