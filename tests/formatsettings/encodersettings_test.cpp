// The MP3 and AAC settings objects: defaults and stored values through the
// vtable and by name, and the format records their GetAudioFormat hands out,
// byte for byte.
#include "fs_support.h"

using namespace fstest;

namespace {

using Bytes = std::vector<uint8_t>;

// The whole record of a format object: its header fields as stored, then
// its extra data.
Bytes RecordOf(IAudioFormat* format)
{
    LONG tag = 0, channels = 0, rate = 0, avg = 0, align = 0, bits = 0, size = 0;
    EXPECT_EQ(format->get_FormatTag(&tag), S_OK);
    EXPECT_EQ(format->get_Channels(&channels), S_OK);
    EXPECT_EQ(format->get_SampleRate(&rate), S_OK);
    EXPECT_EQ(format->get_AvgBytesPerSec(&avg), S_OK);
    EXPECT_EQ(format->get_BlockAlign(&align), S_OK);
    EXPECT_EQ(format->get_SampleSize(&bits), S_OK);
    EXPECT_EQ(format->get_ExtraDataSize(&size), S_OK);
    Bytes out;
    auto put = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(uint8_t(value >> (8 * i)));
    };
    put(uint32_t(tag), 2);
    put(uint32_t(channels), 2);
    put(uint32_t(rate), 4);
    put(uint32_t(avg), 4);
    put(uint32_t(align), 2);
    put(uint32_t(bits), 2);
    put(uint32_t(size), 2);
    Array extra;
    EXPECT_EQ(format->get_ExtraData(extra.Put()), S_OK);
    const Bytes bytes = BytesOf(extra.a);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

struct Expected {
    const char16_t* name;
    VARIANT value;  // VT_I4 or VT_BOOL
};

std::string Name(const char16_t* name) { return std::string(name, name + std::char_traits<char16_t>::length(name)); }

// Every property has its default by name; each put of another value reads
// back through the vtable's object (checked by name again).
void ExpectDefaultsAndRoundTrips(IDispatch* object, const std::vector<Expected>& defaults)
{
    for (const Expected& e : defaults) {
        SCOPED_TRACE(Name(e.name));
        Var got;
        ASSERT_EQ(Get(object, e.name, &got.v), S_OK);
        ASSERT_EQ(got.v.vt, e.value.vt);
        if (e.value.vt == VT_BOOL)
            EXPECT_EQ(got.v.boolVal, e.value.boolVal);
        else
            EXPECT_EQ(got.v.lVal, e.value.lVal);

        const VARIANT other = e.value.vt == VT_BOOL ? Bool(e.value.boolVal == VARIANT_FALSE) : I4(e.value.lVal + 7);
        ASSERT_EQ(Put(object, e.name, other), S_OK);
        Var back;
        ASSERT_EQ(Get(object, e.name, &back.v), S_OK);
        if (other.vt == VT_BOOL)
            EXPECT_EQ(back.v.boolVal, other.boolVal);
        else
            EXPECT_EQ(back.v.lVal, other.lVal);
    }
}

using EncoderSettings = RegisteredModuleTest;

TEST_F(EncoderSettings, Mp3DefaultsAreCbr128kAt44100HzStereo)
{
    auto mp3 = Create<IAudioFormatMP3>("VekFormatSettings.AudioFormatMP3.1");
    ASSERT_TRUE(mp3);
    LONG rate = 0, channels = 0, bitrate = 0, method = -1;
    VARIANT_BOOL header = VARIANT_FALSE, reservoir = VARIANT_FALSE;
    EXPECT_EQ(mp3->get_SampleRate(&rate), S_OK);
    EXPECT_EQ(mp3->get_Channels(&channels), S_OK);
    EXPECT_EQ(mp3->get_Bitrate(&bitrate), S_OK);
    EXPECT_EQ(mp3->get_VbrCodingMethod(&method), S_OK);
    EXPECT_EQ(mp3->get_WritingVBRHeader(&header), S_OK);
    EXPECT_EQ(mp3->get_BitReservoir(&reservoir), S_OK);
    EXPECT_EQ(std::make_tuple(rate, channels, bitrate, method), std::make_tuple(44100, 2, 128, 0));
    EXPECT_EQ(header, VARIANT_TRUE);
    EXPECT_EQ(reservoir, VARIANT_TRUE);

    ExpectDefaultsAndRoundTrips(DispatchOf(mp3).Get(), {{u"Preset", I4(0)},
                                                        {u"AltPreset", I4(0)},
                                                        {u"VbrBitrate", I4(0)},
                                                        {u"VbrQuality", I4(4)},
                                                        {u"VbrCodingMethod", I4(0)},
                                                        {u"AbrBitrate", I4(0)},
                                                        {u"TypeStereo", I4(-1)},
                                                        {u"EncoderQuality", I4(-1)},
                                                        {u"WritingVBRHeader", Bool(true)},
                                                        {u"BitReservoir", Bool(true)},
                                                        {u"BlockTypeControl", Bool(false)},
                                                        {u"ShortBlocks", Bool(true)},
                                                        {u"Emphasis", I4(0)},
                                                        {u"StrictISOCompliance", Bool(false)},
                                                        {u"StrictlyEnforceMinBitrate", Bool(false)},
                                                        {u"ATHControlMode", I4(0)},
                                                        {u"LowPassFrequency", I4(0)},
                                                        {u"HighPassFrequency", I4(0)},
                                                        {u"LowPassWidth", I4(0)},
                                                        {u"HighPassWidth", I4(0)},
                                                        {u"ErrorProtection", Bool(false)},
                                                        {u"SampleRate", I4(44100)},
                                                        {u"Channels", I4(2)},
                                                        {u"Bitrate", I4(128)}});
    // Any non-zero VARIANT_BOOL is true.
    ASSERT_EQ(mp3->put_ShortBlocks(VARIANT_BOOL(1)), S_OK);
    EXPECT_EQ(mp3->get_ShortBlocks(&header), S_OK);
    EXPECT_EQ(header, VARIANT_TRUE);
}

TEST_F(EncoderSettings, Mp3GetAudioFormatHandsOutTheLayer3Record)
{
    auto mp3 = Create<IAudioFormatMP3>("VekFormatSettings.AudioFormatMP3.1");
    ASSERT_TRUE(mp3);
    vekcom::ComPtr<IAudioFormat> format;
    ASSERT_EQ(mp3->GetAudioFormat(format.Put()), S_OK);
    ASSERT_TRUE(format);
    EXPECT_EQ(RecordOf(format.Get()),
              (Bytes{0x55, 0x00, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x01, 0x00, 0x00,
                     0x00, 0x0C, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0xA1, 0x01, 0x01, 0x00, 0x71, 0x05}));

    // In ABR coding the record names the target: 96 kbit/s at 32000 Hz,
    // block 96 x 144000 / 32000 = 432.
    ASSERT_EQ(mp3->put_VbrCodingMethod(1), S_OK);
    ASSERT_EQ(mp3->put_AbrBitrate(96), S_OK);
    ASSERT_EQ(mp3->put_SampleRate(32000), S_OK);
    ASSERT_EQ(mp3->put_Channels(1), S_OK);
    // Through IDispatch, as a script would call it.
    Var out;
    VARIANT target;
    VariantInit(&target);
    target.vt = VT_BYREF | VT_VARIANT;
    target.pvarVal = &out.v;
    ASSERT_EQ(Call(DispatchOf(mp3).Get(), u"GetAudioFormat", DISPATCH_METHOD, {target}, nullptr), S_OK);
    ASSERT_TRUE(out.v.vt == VT_DISPATCH || out.v.vt == VT_UNKNOWN);
    ASSERT_TRUE(out.v.punkVal);
    ASSERT_EQ(out.v.punkVal->QueryInterface(IID_IAudioFormat, format.PutVoid()), S_OK);
    EXPECT_EQ(RecordOf(format.Get()),
              (Bytes{0x55, 0x00, 0x01, 0x00, 0x00, 0x7D, 0x00, 0x00, 0xE0, 0x2E, 0x00, 0x00, 0x01, 0x00, 0x00,
                     0x00, 0x0C, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0xB0, 0x01, 0x01, 0x00, 0x71, 0x05}));

    // An ABR preset names its own rate.
    ASSERT_EQ(mp3->put_AltPreset(160), S_OK);
    ASSERT_EQ(mp3->GetAudioFormat(format.Put()), S_OK);
    LONG avg = 0;
    EXPECT_EQ(format->get_AvgBytesPerSec(&avg), S_OK);
    EXPECT_EQ(avg, 20000);
}

TEST_F(EncoderSettings, Mp3SettingsWithoutAValidRecordFailClearly)
{
    auto mp3 = Create<IAudioFormatMP3>("VekFormatSettings.AudioFormatMP3.1");
    ASSERT_TRUE(mp3);
    ASSERT_EQ(mp3->put_Bitrate(0), S_OK);  // stored as given; the converter judges settings
    IAudioFormat* format = reinterpret_cast<IAudioFormat*>(0x1);
    ClearError();
    EXPECT_EQ(mp3->GetAudioFormat(&format), E_INVALIDARG);
    EXPECT_EQ(format, nullptr);
    const ErrorReport error = TakeError();
    ASSERT_TRUE(error.present);
    EXPECT_EQ(error.source, u"VekFormatSettings.AudioFormatMP3.1");
    EXPECT_TRUE(IsEqualGUID(error.guid, IID_IAudioFormatMP3));
    EXPECT_NE(std::string(error.description.begin(), error.description.end()).find("bitrate"), std::string::npos);
    EXPECT_EQ(mp3->GetAudioFormat(nullptr), E_POINTER);
}

TEST_F(EncoderSettings, AacDefaultsAreLc128kAt44100HzStereo)
{
    auto aac = Create<IAudioFormatAAC>("VekFormatSettings.AudioFormatAAC.1");
    ASSERT_TRUE(aac);
    LONG type = 0;
    EXPECT_EQ(aac->get_Type(&type), S_OK);
    EXPECT_EQ(type, 2);
    ExpectDefaultsAndRoundTrips(DispatchOf(aac).Get(), {{u"SampleRate", I4(44100)},
                                                        {u"Channels", I4(2)},
                                                        {u"Bitrate", I4(128)},
                                                        {u"Quality", I4(0)},
                                                        {u"BandWidth", I4(0)},
                                                        {u"TNS", Bool(false)},
                                                        {u"LFE", Bool(false)},
                                                        {u"Type", I4(2)}});
}

TEST_F(EncoderSettings, AacGetAudioFormatHandsOutTheRecordWithItsAdtsTemplate)
{
    auto aac = Create<IAudioFormatAAC>("VekFormatSettings.AudioFormatAAC.1");
    ASSERT_TRUE(aac);
    vekcom::ComPtr<IAudioFormat> format;
    ASSERT_EQ(aac->GetAudioFormat(format.Put()), S_OK);
    EXPECT_EQ(RecordOf(format.Get()), (Bytes{0x06, 0xA1, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x80, 0x3E, 0x00,
                                             0x00, 0x01, 0x00, 0x10, 0x00, 0x0F, 0x00, 0x03, 0x00, 0x00, 0x00,
                                             0x00, 0x00, 0x01, 0x00, 0xFF, 0xF1, 0x50, 0x80, 0x00, 0xFF, 0xFC}));

    // 5.1 Main profile at 48000 Hz, 256 kbit/s.
    ASSERT_EQ(aac->put_Channels(6), S_OK);
    ASSERT_EQ(aac->put_SampleRate(48000), S_OK);
    ASSERT_EQ(aac->put_Bitrate(256), S_OK);
    ASSERT_EQ(aac->put_Type(1), S_OK);
    ASSERT_EQ(aac->GetAudioFormat(format.Put()), S_OK);
    EXPECT_EQ(RecordOf(format.Get()), (Bytes{0x06, 0xA1, 0x06, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x00, 0x7D, 0x00,
                                             0x00, 0x01, 0x00, 0x10, 0x00, 0x0F, 0x00, 0x3F, 0x00, 0x00, 0x00,
                                             0x00, 0x00, 0x00, 0x00, 0xFF, 0xF1, 0x0D, 0x80, 0x00, 0xFF, 0xFC}));

    // A rate outside the AAC sampling frequencies has no record.
    ASSERT_EQ(aac->put_SampleRate(44000), S_OK);
    ClearError();
    EXPECT_EQ(aac->GetAudioFormat(format.Put()), E_INVALIDARG);
    EXPECT_FALSE(format);
    const ErrorReport error = TakeError();
    ASSERT_TRUE(error.present);
    EXPECT_EQ(error.source, u"VekFormatSettings.AudioFormatAAC.1");
}

}  // namespace
