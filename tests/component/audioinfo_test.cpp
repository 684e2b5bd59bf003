// The AudioInfo object: what it reports of its owner's record.
#include "audiofile/rorizizud3.h"
#include "com_helpers.h"
#include "description/audioinfo.h"
#include "metadata/tagobject.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

using namespace vektest;

namespace {

using Quantity = HRESULT (STDMETHODCALLTYPE IAudioInfo::*)(VARIANT*);

struct QuantityField {
    const char* name;
    Quantity get;
    int64_t vek::StreamInfo::*field;
};

const QuantityField kQuantities[] = {
    {"Duration", &IAudioInfo::get_Duration, &vek::StreamInfo::Duration},
    {"Samples", &IAudioInfo::get_Samples, &vek::StreamInfo::Samples},
    {"Size", &IAudioInfo::get_Size, &vek::StreamInfo::Size},
    {"Position", &IAudioInfo::get_Position, &vek::StreamInfo::Position},
};

class AudioInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(vekcom::CreateObject(info), S_OK);
        info->AttachRecord(record);
    }

    std::shared_ptr<vek::StreamInfo> record = std::make_shared<vek::StreamInfo>();
    vekcom::ComPtr<vek::AudioInfo> info;
};

TEST_F(AudioInfoTest, QuantitiesAreTypedByRangeModeWithAllEightBytesWritten)
{
    const int64_t value = (int64_t(1) << 32) + 5;
    for (const QuantityField& q : kQuantities) {
        SCOPED_TRACE(q.name);
        (*record).*q.field = value;

        info->SetRangeMode(1);
        VARIANT v;
        std::memset(&v, 0xAB, sizeof v);
        ASSERT_EQ((info.Get()->*q.get)(&v), S_OK);
        EXPECT_EQ(v.vt, VT_I4);
        EXPECT_EQ(v.lVal, 5);
        EXPECT_EQ(v.llVal, value);

        info->SetRangeMode(2);
        std::memset(&v, 0xAB, sizeof v);
        ASSERT_EQ((info.Get()->*q.get)(&v), S_OK);
        EXPECT_EQ(v.vt, VT_I8);
        EXPECT_EQ(v.llVal, 4294967301LL);

        EXPECT_EQ((info.Get()->*q.get)(nullptr), E_POINTER);
    }
}

TEST_F(AudioInfoTest, ModesOutsideOneAndTwoStillTypeTheResult)
{
    record->Samples = -7;
    for (int32_t mode : {0, 3, -1}) {
        info->SetRangeMode(mode);
        VARIANT v;
        std::memset(&v, 0xAB, sizeof v);
        ASSERT_EQ(info->get_Samples(&v), S_OK);
        EXPECT_EQ(v.vt, VT_I8) << mode;
        EXPECT_EQ(v.llVal, -7) << mode;
    }
}

TEST_F(AudioInfoTest, BlockAlignCompressRateAndBitrateRules)
{
    struct Case {
        int32_t blockAlign;
        LONG expectedAlign;
        double compressRate;
        double expectedRate;
        double bitrate;
        LONG expectedBitrate;
    };
    const Case cases[] = {
        {0, 1, 0.5, 1.0, 127.99, 127},
        {-5, 1, 0.0, 1.0, 128.9, 128},
        {4, 4, 3.5, 3.5, -1.5, -1},
        {1, 1, 1.0, 1.0, 0.0, 0},
        {INT_MAX, INT_MAX, -2, 1.0, 1e12, LONG(INT_MAX)},
        {2, 2, 11.025, 11.025, -1e12, LONG(INT_MIN)},
    };
    for (const Case& c : cases) {
        record->BlockAlign = c.blockAlign;
        record->CompressRate = c.compressRate;
        record->Bitrate = c.bitrate;
        LONG align = 0, bitrate = 0;
        double rate = 0;
        EXPECT_EQ(info->get_BlockAlign(&align), S_OK);
        EXPECT_EQ(info->get_CompressRate(&rate), S_OK);
        EXPECT_EQ(info->get_Bitrate(&bitrate), S_OK);
        EXPECT_EQ(align, c.expectedAlign);
        EXPECT_EQ(rate, c.expectedRate);
        EXPECT_EQ(bitrate, c.expectedBitrate) << c.bitrate;
    }
}

TEST_F(AudioInfoTest, PlainFieldsAndFormatStringCopy)
{
    record->SampleRate = 48000;
    record->Channels = 6;
    record->SampleSize = 24;
    record->FormatTag = 0xFFFE;
    record->ChannelsMask = 0x3F;
    LONG v = 0;
    EXPECT_EQ(info->get_SampleRate(&v), S_OK);
    EXPECT_EQ(v, 48000);
    EXPECT_EQ(info->get_Channels(&v), S_OK);
    EXPECT_EQ(v, 6);
    EXPECT_EQ(info->get_SampleSize(&v), S_OK);
    EXPECT_EQ(v, 24);
    EXPECT_EQ(info->get_FormatTag(&v), S_OK);
    EXPECT_EQ(v, 0xFFFE);
    EXPECT_EQ(info->get_ChannelsMask(&v), S_OK);
    EXPECT_EQ(v, 0x3F);

    BSTR text = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(info->get_FormatString(&text), S_OK);
    EXPECT_EQ(text, nullptr);  // a null field gives a null string

    ASSERT_EQ(record->FormatString.Assign(std::u16string_view(u"MOV: PCM: ")), S_OK);
    ASSERT_EQ(info->get_FormatString(&text), S_OK);
    EXPECT_NE(text, record->FormatString.Get());  // a copy, not the stored string
    EXPECT_EQ(Text(text), u"MOV: PCM: ");
    SysFreeString(text);

    // Later changes of the record show at once.
    record->SampleRate = 8000;
    EXPECT_EQ(info->get_SampleRate(&v), S_OK);
    EXPECT_EQ(v, 8000);
}

TEST(AudioInfoDetached, ReportsAZeroRecordInRangeModeTwo)
{
    vekcom::ComPtr<vek::AudioInfo> info;
    ASSERT_EQ(vekcom::CreateObject(info), S_OK);
    LONG v = -1;
    EXPECT_EQ(info->get_SampleRate(&v), S_OK);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(info->get_BlockAlign(&v), S_OK);
    EXPECT_EQ(v, 1);
    double rate = 0;
    EXPECT_EQ(info->get_CompressRate(&rate), S_OK);
    EXPECT_EQ(rate, 1.0);
    VARIANT samples;
    VariantInit(&samples);
    EXPECT_EQ(info->get_Samples(&samples), S_OK);
    EXPECT_EQ(samples.vt, VT_I8);
    EXPECT_EQ(samples.llVal, 0);
    BSTR text = nullptr;
    EXPECT_EQ(info->get_FormatString(&text), S_OK);
    EXPECT_EQ(text, nullptr);
}

// The owners share the record with their AudioInfo, so a host may keep the
// AudioInfo after releasing the owner.
TEST(AudioInfoOwners, RecordOutlivesTheOwner)
{
    vekcom::ComPtr<IAudioInfo> fromAudioFile, fromTags;
    {
        vekcom::ComPtr<vek::RorizIzud3> audio;
        ASSERT_EQ(vekcom::CreateObject(audio), S_OK);
        audio->Stream().SampleRate = 22050;
        ASSERT_EQ(audio->get_AudioInfo(fromAudioFile.Put()), S_OK);

        vekcom::ComPtr<vek::AudioFileInformation3> tags;
        ASSERT_EQ(vekcom::CreateObject(tags), S_OK);
        tags->Stream().Channels = 2;
        ASSERT_EQ(tags->Stream().FormatString.Assign(std::u16string_view(u" Stereo, ")), S_OK);
        ASSERT_EQ(tags->get_AudioInfo(fromTags.Put()), S_OK);
    }
    // Destroying the audio file object closes it, which clears its record:
    // the AudioInfo stays usable and shows the closed state.
    LONG v = -1;
    EXPECT_EQ(fromAudioFile->get_SampleRate(&v), S_OK);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(fromTags->get_Channels(&v), S_OK);
    EXPECT_EQ(v, 2);
    BSTR text = nullptr;
    EXPECT_EQ(fromTags->get_FormatString(&text), S_OK);
    EXPECT_EQ(Text(text), u" Stereo, ");
    SysFreeString(text);
}

}  // namespace
