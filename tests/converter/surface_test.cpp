// The component surface: registration, creation by ProgID, the vtable and
// IDispatch, the setters' validation and the format records they select.
#include "components/converter/converter_errors.h"
#include "converter_support.h"
#include "format_objects.h"

#include <vekcom/registry.h>

#include <gtest/gtest.h>

#include <array>

using namespace convtest;

namespace {

constexpr HRESULT kUnsupported = HRESULT(0x80040A01);

std::string FormatString(IFormatConverter* c)
{
    BSTR text = nullptr;
    EXPECT_EQ(c->GetFormatString(&text), S_OK);
    const std::string out = Narrow(text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view());
    SysFreeString(text);
    return out;
}

Record OutputHeader(IFormatConverter* c)
{
    SAFEARRAY* header = nullptr;
    EXPECT_EQ(c->GetOutputHeader(&header), S_OK);
    Array holder(header);
    const std::vector<uint8_t> bytes = BytesOf(header);
    size_t size = 0;
    Record r = ParseHeader(bytes, &size);
    EXPECT_EQ(size, bytes.size()) << "the output header is a header alone";
    return r;
}

uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b.at(at) | (b.at(at + 1) << 8)); }
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) { return Le16(b, at) | (uint32_t(Le16(b, at + 2)) << 16); }

using SurfaceTest = ConverterTest;

TEST_F(SurfaceTest, RegistrationWritesTheClassAndItsTypeLibrary)
{
    vekcom::RegistryTransaction tx;
    ASSERT_TRUE(tx.ok());
    const std::string clsid = "{33B9684B-FB0C-4A47-8251-F6665B25F5A3}";
    EXPECT_EQ(tx.GetValue("VekConverter.FormatConverter.1\\CLSID", ""), clsid);
    EXPECT_EQ(tx.GetValue("VekConverter.FormatConverter\\CLSID", ""), clsid);
    EXPECT_EQ(tx.GetValue("VekConverter.FormatConverter\\CurVer", ""), "VekConverter.FormatConverter.1");
    const std::string key = "CLSID\\" + clsid;
    EXPECT_EQ(tx.GetValue(key, ""), "FormatConverter Class");
    EXPECT_EQ(tx.GetValue(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
    const auto module = tx.GetValue(key + "\\InprocServer32", "");
    ASSERT_TRUE(module.has_value());
    EXPECT_TRUE(module->ends_with("/VekConverter.so")) << *module;
    EXPECT_EQ(tx.GetValue(key + "\\ProgID", ""), "VekConverter.FormatConverter.1");
    EXPECT_EQ(tx.GetValue(key + "\\VersionIndependentProgID", ""), "VekConverter.FormatConverter");
    EXPECT_EQ(tx.GetValue(key + "\\TypeLib", ""), "{F7E3A4E6-A6CC-49EB-90B4-EA6F2F767CF3}");
    EXPECT_TRUE(tx.GetValue("TypeLib\\{F7E3A4E6-A6CC-49EB-90B4-EA6F2F767CF3}\\1.0\\0\\win64", "").has_value());
}

TEST_F(SurfaceTest, CreatedByBothProgIdsAndDescribesItself)
{
    for (const char16_t* progId : {u"VekConverter.FormatConverter.1", u"VekConverter.FormatConverter"}) {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
        EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_FormatConverter));
    }
    auto c = Create();
    ASSERT_TRUE(c);
    LONG version = 0, caps = 0;
    EXPECT_EQ(c->GetCapabilities(&version, &caps), S_OK);
    EXPECT_EQ(version, 0x10000);
    EXPECT_EQ(caps, 7);
    vekcom::ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(c.As(support), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IFormatConverter), S_OK);
    // A fresh converter selects 44100 Hz stereo 16-bit PCM.
    EXPECT_EQ(FormatString(c.Get()), "PCM: 44100 Hz,  Stereo, 1411.20 kbps; 16 bits, ");
    const Record header = OutputHeader(c.Get());
    EXPECT_EQ(header.tag, 1);
    EXPECT_EQ(header.rate, 44100u);
    EXPECT_EQ(header.channels, 2);
}

TEST_F(SurfaceTest, DispatchReachesMembersByName)
{
    auto c = Create();
    ASSERT_TRUE(c);
    IDispatch* d = c.Get();
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(Call(d, u"SetFormatALAW", DISPATCH_METHOD, {I4(8000), I4(1)}, &result), S_OK);
    VariantClear(&result);
    ASSERT_EQ(Call(d, u"GetFormatString", DISPATCH_METHOD, {}, &result), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(Narrow(std::u16string_view(result.bstrVal, SysStringLen(result.bstrVal))),
              "CCITT A-law 2:1 8000 Hz,  Mono, 64.00 kbps; ");
    VariantClear(&result);

    VARIANT on;
    VariantInit(&on);
    on.vt = VT_BOOL;
    on.boolVal = VARIANT_TRUE;
    ASSERT_EQ(Call(d, u"qtFormatEnabled", DISPATCH_PROPERTYPUT, {on}, nullptr), S_OK);
    ASSERT_EQ(Call(d, u"qtFormatEnabled", DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);
    VARIANT_BOOL flag = VARIANT_FALSE;
    EXPECT_EQ(c->get_qtFormatEnabled(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);

    // A refused setter fails through IDispatch too, and leaves the selection.
    EXPECT_TRUE(FAILED(Call(d, u"SetFormatGSM", DISPATCH_METHOD, {I4(-5)}, nullptr)));
    EXPECT_EQ(FormatString(c.Get()), "CCITT A-law 2:1 8000 Hz,  Mono, 64.00 kbps; ");
}

// Each setter builds the record a WAVE file of that format carries.
TEST_F(SurfaceTest, SettersSelectTheStandardRecords)
{
    auto c = Create();
    ASSERT_TRUE(c);

    ASSERT_EQ(c->SetFormatMSADPCM(44100, 2), S_OK);
    Record r = OutputHeader(c.Get());
    EXPECT_EQ(r.tag, 2);
    EXPECT_EQ(r.blockAlign, 2048);
    EXPECT_EQ(r.avgBytes, 44359u);
    EXPECT_EQ(r.bits, 4);
    ASSERT_EQ(r.extra.size(), 32u);
    EXPECT_EQ(Le16(r.extra, 0), 2036);
    EXPECT_EQ(Le16(r.extra, 2), 7);
    const std::array<int16_t, 14> coefficients{256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232};
    for (size_t i = 0; i < coefficients.size(); ++i)
        EXPECT_EQ(int16_t(Le16(r.extra, 4 + 2 * i)), coefficients[i]);
    EXPECT_EQ(FormatString(c.Get()), "Microsoft ADPCM 4:1 44100 Hz,  Stereo, 354.87 kbps; ");

    ASSERT_EQ(c->SetFormatMSADPCM(8000, 1), S_OK);
    r = OutputHeader(c.Get());
    EXPECT_EQ(r.blockAlign, 256);
    EXPECT_EQ(r.avgBytes, 4096u);
    EXPECT_EQ(Le16(r.extra, 0), 500);

    ASSERT_EQ(c->SetFormatIMAADPCM(22050, 1, 2), S_OK);
    r = OutputHeader(c.Get());
    EXPECT_EQ(r.tag, 0x11);
    EXPECT_EQ(r.blockAlign, 512);
    EXPECT_EQ(r.avgBytes, 11100u);
    ASSERT_EQ(r.extra.size(), 2u);
    EXPECT_EQ(Le16(r.extra, 0), 1017);

    ASSERT_EQ(c->SetFormatIMAADPCM(44100, 2, 1), S_OK);
    r = OutputHeader(c.Get());
    EXPECT_EQ(r.tag, 0x0BC9);
    EXPECT_EQ(r.blockAlign, 68);
    EXPECT_EQ(FormatString(c.Get()).rfind("IMA ADPCM 4:1 (QT) 44100 Hz,  Stereo, ", 0), 0u);

    ASSERT_EQ(c->SetFormatGSM(8000), S_OK);
    r = OutputHeader(c.Get());
    EXPECT_EQ(r.tag, 0x31);
    EXPECT_EQ(r.channels, 1);
    EXPECT_EQ(r.blockAlign, 65);
    EXPECT_EQ(r.avgBytes, 1625u);
    ASSERT_EQ(r.extra.size(), 2u);
    EXPECT_EQ(Le16(r.extra, 0), 320);
    EXPECT_EQ(FormatString(c.Get()), "MS GSM 6.10 8000 Hz,  Mono, 13.00 kbps; ");

    ASSERT_EQ(c->SetFormatG726(8000, 3), S_OK);
    r = OutputHeader(c.Get());
    EXPECT_EQ(r.tag, 0x64);
    EXPECT_EQ(r.bits, 3);
    EXPECT_EQ(r.blockAlign, 12);
    ASSERT_EQ(r.extra.size(), 4u);
    EXPECT_EQ(Le16(r.extra, 0), 0);
    EXPECT_EQ(Le16(r.extra, 2), 3);

    ASSERT_EQ(c->SetFormatMP3(44100, 128, 2), S_OK);
    r = OutputHeader(c.Get());
    EXPECT_EQ(r.tag, 0x55);
    EXPECT_EQ(r.avgBytes, 16000u);
    EXPECT_EQ(r.blockAlign, 1);
    ASSERT_EQ(r.extra.size(), 12u);
    EXPECT_EQ(Le16(r.extra, 0), 1);      // id
    EXPECT_EQ(Le32(r.extra, 2), 2u);     // flags
    EXPECT_EQ(Le16(r.extra, 6), 417);    // 128 x 144000 / 44100
    EXPECT_EQ(Le16(r.extra, 8), 1);      // frames per block
    EXPECT_EQ(Le16(r.extra, 10), 1393);  // codec delay
    EXPECT_EQ(FormatString(c.Get()), "MPEG 1.0 layer-3: 44100 Hz,  Stereo, 128.00 kbps; ");

    ASSERT_EQ(c->SetFormatMP2(44100, 192, 2), S_OK);
    r = OutputHeader(c.Get());
    EXPECT_EQ(r.tag, 0x50);
    ASSERT_EQ(r.extra.size(), 22u);
    EXPECT_EQ(Le16(r.extra, 0), 2);
    EXPECT_EQ(Le32(r.extra, 2), 192000u);

    ASSERT_EQ(c->SetFormatOggVorbis(44100, 2, 128, 0, 0, -1), S_OK);
    r = OutputHeader(c.Get());
    EXPECT_EQ(r.tag, 0x674F);
    EXPECT_EQ(r.extra, (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x02, 0x02, 0x20, 0x17, 0x07}));

    ASSERT_EQ(c->SetFormatAMR(16000, 8), S_OK);
    r = OutputHeader(c.Get());
    EXPECT_EQ(r.tag, 0x136);
    EXPECT_EQ(r.blockAlign, 64);
    ASSERT_EQ(r.extra.size(), 2u);
    EXPECT_EQ(Le16(r.extra, 0), 8);

    // The interface's defaults (8000 Hz, mode 8) give the best narrow-band mode.
    ASSERT_EQ(c->SetFormatAMR(8000, 8), S_OK);
    r = OutputHeader(c.Get());
    EXPECT_EQ(r.rate, 8000u);
    ASSERT_EQ(r.extra.size(), 2u);
    EXPECT_EQ(Le16(r.extra, 0), 7);

    ASSERT_EQ(c->SetFormatAC3(48000, 384, 6, 0x3F), S_OK);
    r = OutputHeader(c.Get());
    EXPECT_EQ(r.tag, 0x92);
    EXPECT_EQ(r.channels, 6);
    EXPECT_EQ(FormatString(c.Get()), "DOLBY AC3: 48000 Hz,  Dolby 5.1, 384.00 kbps; ");

    // More than two channels or 16 bits take the extensible record.
    ASSERT_EQ(c->SetPcmTarget(48000, 6, 24, 0), S_OK);
    r = OutputHeader(c.Get());
    EXPECT_EQ(r.tag, 0xFFFE);
    EXPECT_EQ(r.blockAlign, 18);
    ASSERT_EQ(r.extra.size(), 22u);
    EXPECT_EQ(Le16(r.extra, 0), 24);
    EXPECT_EQ(Le32(r.extra, 2), 0x3Fu);
    EXPECT_EQ(FormatString(c.Get()), "PCM: 48000 Hz,  Dolby 5.1, 6912.00 kbps; 24 bits, ");
}

TEST_F(SurfaceTest, AacSettingsObjectSelectsAdtsRecord)
{
    auto c = Create();
    ASSERT_TRUE(c);
    vekcom::ComPtr<TestAudioFormatAAC> aac;
    ASSERT_EQ(vekcom::CreateObject(aac), S_OK);
    ASSERT_EQ(c->SetFormatAAC(aac.Get()), S_OK);
    Record r = OutputHeader(c.Get());
    EXPECT_EQ(r.tag, 0xA106);
    ASSERT_EQ(r.extra.size(), 15u);
    EXPECT_EQ(Le16(r.extra, 0), 3);  // stereo speakers
    EXPECT_EQ(Le16(r.extra, 6), 1);  // ADTS profile: Low Complexity
    EXPECT_EQ(r.extra[8], 0xFF);     // the ADTS sync word of the template
    EXPECT_EQ(r.extra[9] & 0xF0, 0xF0);
    EXPECT_EQ(FormatString(c.Get()), "MPEG2/4 Audio: 44100 Hz,  Stereo, 128.00 kbps; ");

    // The channel-mask parameter rebuilds the selection with that layout.
    aac->Channels_ = 6;
    aac->Bitrate_ = 320;
    ASSERT_EQ(c->SetFormatAAC(aac.Get()), S_OK);
    BSTR name = SysAllocString(u"AACChannelsMask");
    ASSERT_EQ(c->SetParam(name, I4(0x3F)), S_OK);
    EXPECT_EQ(Le16(OutputHeader(c.Get()).extra, 0), 0x3F);
    // A layout that does not fit the channels is refused, selection kept.
    EXPECT_EQ(c->SetParam(name, I4(0x3)), E_INVALIDARG);
    EXPECT_FALSE(TakeErrorText().empty());
    EXPECT_EQ(Le16(OutputHeader(c.Get()).extra, 0), 0x3F);
    SysFreeString(name);

    aac->Type_ = 4;  // LTP is not coded here
    EXPECT_EQ(c->SetFormatAAC(aac.Get()), E_INVALIDARG);
    EXPECT_FALSE(TakeErrorText().empty());
}

TEST_F(SurfaceTest, Mp3SettingsObjectIsRead)
{
    auto c = Create();
    ASSERT_TRUE(c);
    vekcom::ComPtr<TestAudioFormatMP3> mp3;
    ASSERT_EQ(vekcom::CreateObject(mp3), S_OK);
    mp3->SampleRate_ = 22050;
    mp3->Channels_ = 1;
    mp3->Bitrate_ = 64;
    ASSERT_EQ(c->SetFormatMP3Ex(mp3.Get()), S_OK);
    Record r = OutputHeader(c.Get());
    EXPECT_EQ(r.tag, 0x55);
    EXPECT_EQ(r.rate, 22050u);
    EXPECT_EQ(r.channels, 1);
    EXPECT_EQ(FormatString(c.Get()), "MPEG 2.0 layer-3: 22050 Hz,  Mono, 64.00 kbps; ");

    const struct {
        LONG TypeStereo, VbrCodingMethod, ATHControlMode, Bitrate;
    } refused[] = {{7, 0, 0, 64}, {-1, 9, 0, 64}, {-1, 0, 4, 64}, {-1, 0, 0, 65}};
    for (const auto& bad : refused) {
        mp3->TypeStereo_ = bad.TypeStereo;
        mp3->VbrCodingMethod_ = bad.VbrCodingMethod;
        mp3->ATHControlMode_ = bad.ATHControlMode;
        mp3->Bitrate_ = bad.Bitrate;
        EXPECT_EQ(c->SetFormatMP3Ex(mp3.Get()), E_INVALIDARG);
        EXPECT_FALSE(TakeErrorText().empty());
    }
    EXPECT_EQ(OutputHeader(c.Get()).rate, 22050u);
}

// Wrong arguments fail at the setter with error information, and the
// previous selection stays.
TEST_F(SurfaceTest, InvalidArgumentsFailAtTheSetter)
{
    auto c = Create();
    ASSERT_TRUE(c);
    ASSERT_EQ(c->SetFormatALAW(8000, 1), S_OK);
    const std::string before = FormatString(c.Get());
    IFormatConverter* f = c.Get();
    const struct {
        const char* what;
        HRESULT hr;
    } cases[] = {
        {"PCM rate below 8000", f->SetPcmTarget(7999, 2, 16, 0)},
        {"PCM rate above 192000", f->SetPcmTarget(192001, 2, 16, 0)},
        {"PCM without channels", f->SetPcmTarget(44100, 0, 16, 0)},
        {"PCM with 9 channels", f->SetPcmTarget(44100, 9, 16, 0)},
        {"PCM 12-bit", f->SetPcmTarget(44100, 2, 12, 0)},
        {"GSM negative rate", f->SetFormatGSM(-8000)},
        {"MS ADPCM 3 channels", f->SetFormatMSADPCM(44100, 3)},
        {"IMA ADPCM platform 3", f->SetFormatIMAADPCM(44100, 2, 3)},
        {"A-law rate 0", f->SetFormatALAW(0, 1)},
        {"mu-law 3 channels", f->SetFormatULAW(8000, 3)},
        {"G.723 code size 4", f->SetFormatG723(8000, 4)},
        {"G.726 code size 6", f->SetFormatG726(8000, 6)},
        {"G.729 rate 16000", f->SetFormatG729(16000)},
        {"MP3 127 kbit/s", f->SetFormatMP3(44100, 127, 2)},
        {"MP3 3 channels", f->SetFormatMP3(44100, 128, 3)},
        {"MP2 1000 kbit/s", f->SetFormatMP2(44100, 1000, 2)},
        {"Vorbis quality 11", f->SetFormatOggVorbis(44100, 2, 128, 0, 0, 11)},
        {"AC-3 100 kbit/s", f->SetFormatAC3(44100, 100, 2, 0)},
        {"AMR narrow band mode 9", f->SetFormatAMR(8000, 9)},
        {"AMR at 11025 Hz", f->SetFormatAMR(11025, 1)},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        EXPECT_EQ(each.hr, E_INVALIDARG);
    }
    // Every failure above installed its own text; the last one is there.
    std::u16string source;
    EXPECT_FALSE(TakeErrorText(&source).empty());
    EXPECT_EQ(source, u"VekConverter.FormatConverter.1");
    EXPECT_EQ(FormatString(c.Get()), before);

    EXPECT_EQ(c->SetFormatMSADPCM(44100, 5), E_INVALIDARG);
    EXPECT_NE(Narrow(TakeErrorText()).find("SetFormatMSADPCM"), std::string::npos);
}

TEST_F(SurfaceTest, FormatsWithoutEncoderFailWithTheUnsupportedCode)
{
    auto c = Create();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->SetFormatDSP(), kUnsupported);
    EXPECT_NE(Narrow(TakeErrorText()).find("no encoder"), std::string::npos);
    for (LONG family : {9, 21, 25, 40}) {
        SCOPED_TRACE(family);
        EXPECT_EQ(c->SetOutputFamily(family), kUnsupported);
        EXPECT_FALSE(TakeErrorText().empty());
    }
    EXPECT_EQ(FormatString(c.Get()), "PCM: 44100 Hz,  Stereo, 1411.20 kbps; 16 bits, ");
}

TEST_F(SurfaceTest, OutputFamilyMustMatchTheSelection)
{
    auto c = Create();
    ASSERT_TRUE(c);
    ASSERT_EQ(c->SetFormatMP3(44100, 128, 2), S_OK);
    EXPECT_EQ(c->SetOutputFamily(17), E_INVALIDARG);
    EXPECT_NE(Narrow(TakeErrorText()).find("A-law"), std::string::npos);
    EXPECT_EQ(c->SetOutputFamily(99), E_INVALIDARG);
    EXPECT_EQ(c->SetOutputFamily(2), S_OK);
    EXPECT_EQ(c->SetOutputFamily(1), S_OK);
    EXPECT_EQ(OutputHeader(c.Get()).tag, 0x55);
    // Family 20 produces the PCM target whatever the selection is.
    EXPECT_EQ(c->SetOutputFamily(20), S_OK);
    EXPECT_EQ(OutputHeader(c.Get()).tag, 1);
}

TEST_F(SurfaceTest, TargetFormatSelectsByTag)
{
    auto c = Create();
    ASSERT_TRUE(c);
    vekcom::ComPtr<TestAudioFormat> format;
    ASSERT_EQ(vekcom::CreateObject(format), S_OK);

    Record alaw{6, 1, 8000, 8000, 1, 8, {}};
    format->SetRecord(alaw);
    ASSERT_EQ(c->SetTargetFormat(format.Get()), S_OK);
    EXPECT_EQ(OutputHeader(c.Get()).tag, 6);
    EXPECT_EQ(c->SetOutputFamily(17), S_OK);

    Record adpcm{2, 1, 22050, 11155, 512, 4, {0xF4, 0x03}};
    format->SetRecord(adpcm);
    ASSERT_EQ(c->SetTargetFormat(format.Get()), S_OK);
    Record r = OutputHeader(c.Get());
    EXPECT_EQ(r.tag, 2);
    EXPECT_EQ(r.blockAlign, 512);
    EXPECT_EQ(Le16(r.extra, 0), 1012);

    // An extensible PCM record is the PCM target as well.
    Record wide{0xFFFE, 6, 48000, 48000 * 18, 18, 24, {}};
    wide.extra = {24,   0,    0x3F, 0,    0,    0,    0x01, 0x00, 0x00, 0x00, 0x00,
                  0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    format->SetRecord(wide);
    ASSERT_EQ(c->SetTargetFormat(format.Get()), S_OK);
    ASSERT_EQ(c->SetOutputFamily(20), S_OK);
    r = OutputHeader(c.Get());
    EXPECT_EQ(r.tag, 0xFFFE);
    EXPECT_EQ(r.channels, 6);
    EXPECT_EQ(r.bits, 24);

    Record unknown{0x1234, 1, 8000, 1000, 1, 0, {}};
    format->SetRecord(unknown);
    EXPECT_EQ(c->SetTargetFormat(format.Get()), kUnsupported);
    EXPECT_NE(Narrow(TakeErrorText()).find("0x1234"), std::string::npos);
    Record layer1{0x50, 2, 44100, 48000, 1, 0, std::vector<uint8_t>(22, 0)};
    layer1.extra[0] = 1;
    format->SetRecord(layer1);
    EXPECT_EQ(c->SetTargetFormat(format.Get()), kUnsupported);
    EXPECT_EQ(c->SetTargetFormat(nullptr), E_POINTER);

    // An object without IAudioFormat is refused.
    vekcom::ComPtr<TestAudioFormatAAC> other;
    ASSERT_EQ(vekcom::CreateObject(other), S_OK);
    EXPECT_EQ(c->SetTargetFormat(other.Get()), E_NOINTERFACE);
    EXPECT_FALSE(TakeErrorText().empty());
}

TEST_F(SurfaceTest, OutputInfoDescribesTheSelection)
{
    auto c = Create();
    ASSERT_TRUE(c);
    ASSERT_EQ(c->SetFormatGSM(8000), S_OK);
    ASSERT_EQ(c->SetOutputFamily(19), S_OK);
    vekcom::ComPtr<IConverterOutputInfo> info;
    ASSERT_EQ(c->GetOutputInfo(info.Put()), S_OK);
    LONG v = 0;
    EXPECT_EQ(info->get_FormatTag(&v), S_OK);
    EXPECT_EQ(v, 0x31);
    EXPECT_EQ(info->get_SampleRate(&v), S_OK);
    EXPECT_EQ(v, 8000);
    EXPECT_EQ(info->get_Channels(&v), S_OK);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(info->get_Bitrate(&v), S_OK);
    EXPECT_EQ(v, 13);
    EXPECT_EQ(info->get_BlockAlign(&v), S_OK);
    EXPECT_EQ(v, 65);
    EXPECT_EQ(info->get_SampleSize(&v), S_OK);
    EXPECT_EQ(v, 16);
    EXPECT_EQ(info->get_ChannelsMask(&v), S_OK);
    EXPECT_EQ(v, 1);
    double rate = 0;
    EXPECT_EQ(info->get_CompressRate(&rate), S_OK);
    EXPECT_NEAR(rate, 128.0 / 13.0, 1e-9);
    VARIANT samples;
    EXPECT_EQ(info->get_Samples(&samples), S_OK);
    EXPECT_EQ(samples.vt, VT_I8);
    EXPECT_EQ(samples.llVal, 0);
    BSTR text = nullptr;
    EXPECT_EQ(info->get_FormatString(&text), S_OK);
    EXPECT_EQ(Narrow(std::u16string_view(text, SysStringLen(text))), "MS GSM 6.10 8000 Hz,  Mono, 13.00 kbps; ");
    SysFreeString(text);

    // Its IDispatch names the properties in order.
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(Call(info.Get(), u"BlockAlign", DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 65);
    // The class cannot be created from outside.
    vekcom::ComPtr<IUnknown> none;
    EXPECT_TRUE(FAILED(
        CoCreateInstance(IID_IConverterOutputInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, none.PutVoid())));
}

}  // namespace
