// The tag object on WMA files, through the WMA tag component: against a
// double that records every call, the steps of reading and writing, the
// values copied, the marker positions and times, and the failures passed on.
#include "metadata/tagobject.h"
#include "metadata/wmatags.h"
#include "wma_tags_double.h"

#include "support/files.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

namespace {

using metatest::WmaTagsDouble;
using Double = vekcom::ComPtr<WmaTagsDouble>;
using Names = std::vector<std::u16string>;
using Tags = vekcom::ComPtr<vek::AudioFileInformation3>;

constexpr HRESULT kRefused = HRESULT(0x80040B01L);

vek::Bstr Str(const std::u16string& text)
{
    vek::Bstr b;
    b.Assign(text);
    return b;
}

std::u16string Text(const vek::Bstr& b) { return std::u16string(b.View()); }

class WmaTagsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(vekcom::CreateObject(tags), S_OK);
        component = vektest::NewDouble<WmaTagsDouble>();
        path = scratch.Path("song.wma");
        // Room for the markers a file of this size can hold (4096 / 30).
        vektest::WriteFileBytes(path, std::vector<uint8_t>(4096, 0));
        name = Str(std::u16string(path.begin(), path.end()));
    }
    void Hold() { tags->HoldWmaTagComponent(vekcom::ComPtr<IUnknown>(component.Get())); }
    // The calls after the hand-over of the range mode.
    Names CallsAfterHold() const
    {
        Names names = component->Names();
        if (!names.empty() && names.front() == u"SetRangeMode") names.erase(names.begin());
        return names;
    }

    Tags tags;
    Double component;
    vektest::ScratchDir scratch;
    std::string path;
    vek::Bstr name;
};

TEST_F(WmaTagsTest, RangeModeHandedOverAndWmaNamesOnlyWhileHeld)
{
    // Without the component a ".wma" file is not WMA: nothing is asked.
    VARIANT_BOOL result = VARIANT_FALSE;
    EXPECT_EQ(tags->GetAudioInformation(name.Get(), &result), S_OK);
    EXPECT_EQ(result, VARIANT_TRUE);
    EXPECT_EQ(tags->Stream().SampleRate, 0);

    tags->put_VariantTypeRangeMode(1);
    Hold();
    EXPECT_EQ(component->Names(), Names{u"SetRangeMode"});
    EXPECT_EQ(component->rangeMode, 1);
    VARIANT_BOOL enabled = VARIANT_FALSE;
    tags->get_wmaFormatEnabled(&enabled);
    EXPECT_EQ(enabled, VARIANT_TRUE);
    EXPECT_EQ(tags->GetAudioInformation(name.Get(), &result), S_OK);
    EXPECT_EQ(component->Count(u"LoadFile"), 1);
    tags->put_wmaFormatEnabled(VARIANT_FALSE);
    tags->get_wmaFormatEnabled(&enabled);
    EXPECT_EQ(enabled, VARIANT_FALSE);
}

TEST_F(WmaTagsTest, ReadingCopiesDescriptionFieldsAndMarkersUnsorted)
{
    for (const VARTYPE sent : {VT_I8, VT_I4, VT_R8, VT_BSTR}) {
        component = vektest::NewDouble<WmaTagsDouble>();
        component->quantityType = sent;
        component->sampleRate = 22050;
        component->channels = 2;
        component->sampleSize = 16;
        component->samples = 220500;
        component->size = 81234;
        component->text = {{u"Album", u"An album"},        {u"Artist", u"Someone"},       {u"Comments", u"Notes"},
                           {u"Copyright", u"(c) 2027"},    {u"Genre", u"Ambient"},        {u"Title", u"A title"},
                           {u"URL", u"http://x.test"},     {u"EncodedBy", u"an encoder"}, {u"Composer", u"A composer"},
                           {u"OriginalArtist", u"Another"}};
        component->year = 2027;
        component->track = 7;
        // Out of order on purpose: the import keeps the component's order.
        component->markers = {{u"late", 1500}, {u"early", 100}, {u"middle", 999}};
        Hold();
        VARIANT_BOOL result = VARIANT_FALSE;
        ASSERT_EQ(tags->GetAudioInformation(name.Get(), &result), S_OK);
        EXPECT_EQ(result, VARIANT_TRUE);
        EXPECT_EQ(component->loaded, std::u16string(path.begin(), path.end()));

        const vek::StreamInfo& info = tags->Stream();
        EXPECT_EQ(info.SampleRate, 22050);
        EXPECT_EQ(info.Channels, 2);
        EXPECT_EQ(info.Bitrate, 128.0);
        EXPECT_EQ(info.SampleSize, 16);
        EXPECT_EQ(info.BlockAlign, 5945);
        EXPECT_DOUBLE_EQ(info.CompressRate, 11.025);
        EXPECT_EQ(info.FormatTag, 0x0161);
        EXPECT_EQ(info.Size, 81234) << sent;
        EXPECT_EQ(info.Samples, 220500) << sent;
        EXPECT_EQ(info.Duration, 10000);
        // The format string is the tag object's own description.
        EXPECT_NE(Text(info.FormatString), u"the component's own text");
        EXPECT_FALSE(info.FormatString.View().empty());

        const vek::TagRecord& t = tags->Tags();
        EXPECT_EQ(Text(t.Album), u"An album");
        EXPECT_EQ(Text(t.Artist), u"Someone");
        EXPECT_EQ(Text(t.Comments), u"Notes");
        EXPECT_EQ(Text(t.Copyright), u"(c) 2027");
        EXPECT_EQ(Text(t.Genre), u"Ambient");
        EXPECT_EQ(Text(t.Title), u"A title");
        EXPECT_EQ(Text(t.URL), u"http://x.test");
        EXPECT_EQ(Text(t.EncodedBy), u"an encoder");
        EXPECT_EQ(Text(t.Composer), u"A composer");
        EXPECT_EQ(Text(t.OriginalArtist), u"Another");
        EXPECT_EQ(t.Year, 2027);
        EXPECT_EQ(t.Track, 7);

        // MulDiv(T, 22050, 1000) frames of 2 x 2 bytes.
        std::vector<std::pair<uint32_t, std::u16string>> got;
        for (const vek::Marker& m : tags->Markers()) {
            got.emplace_back(m.position, m.label);
            EXPECT_EQ(m.length, 0);
            EXPECT_TRUE(m.note.empty());
        }
        const std::vector<std::pair<uint32_t, std::u16string>> expected = {
            {33075 * 4, u"late"}, {2205 * 4, u"early"}, {22028 * 4, u"middle"}};
        EXPECT_EQ(got, expected) << sent;
        Names calls = CallsAfterHold();
        EXPECT_EQ(calls.front(), u"LoadFile");
        EXPECT_EQ(calls.at(1), u"GetDescription");
        EXPECT_EQ(component->Count(u"SelectMarkerNumber"), 3);
        tags->put_wmaFormatEnabled(VARIANT_FALSE);
    }
}

TEST_F(WmaTagsTest, ReadingFailsWithTheLoadFailure)
{
    Hold();
    component->Answer(u"LoadFile", kRefused);
    VARIANT_BOOL result = VARIANT_TRUE;
    EXPECT_EQ(tags->GetAudioInformation(name.Get(), &result), kRefused);
    EXPECT_EQ(result, VARIANT_FALSE);
    EXPECT_EQ(CallsAfterHold(), Names{u"LoadFile"});
}

TEST_F(WmaTagsTest, WritingReplacesTheComponentsMarkersAndSaves)
{
    component->markers = {{u"old one", 10}, {u"old two", 20}, {u"old three", 30}};
    component->sampleRate = 8000;
    component->channels = 1;
    component->sampleSize = 16;
    component->duration = 2000;
    Hold();
    tags->put_Title(Str(u"New title").Get());
    tags->put_Artist(nullptr);  // a null field goes as an empty one
    tags->put_Year(1999);
    tags->put_Track(3);
    // 8000 frames of 2 bytes a second: 16 bytes a millisecond.
    ASSERT_EQ(tags->InsertMarker(16000, 0, Str(u"one second").Get(), nullptr), S_OK);
    ASSERT_EQ(tags->InsertMarker(8, 0, Str(u"rounded up").Get(), nullptr), S_OK);
    ASSERT_EQ(tags->InsertMarker(64000, 0, Str(u"past the end").Get(), nullptr), S_OK);
    VARIANT_BOOL result = VARIANT_FALSE;
    ASSERT_EQ(tags->SetAudioInformation(name.Get(), &result), S_OK);
    EXPECT_EQ(result, VARIANT_TRUE);
    EXPECT_EQ(component->saved, std::u16string(path.begin(), path.end()));

    const Names expectedCalls = {u"LoadFile",
                                 u"Album",
                                 u"Artist",
                                 u"Comments",
                                 u"Copyright",
                                 u"Genre",
                                 u"Title",
                                 u"Year",
                                 u"URL",
                                 u"Track",
                                 u"EncodedBy",
                                 u"Composer",
                                 u"OriginalArtist",
                                 u"GetMarkerCount",
                                 u"SelectMarkerNumber",
                                 u"RemoveCurrentMarker",
                                 u"SelectMarkerNumber",
                                 u"RemoveCurrentMarker",
                                 u"SelectMarkerNumber",
                                 u"RemoveCurrentMarker",
                                 u"GetDescription",
                                 u"AddMarkerAt",
                                 u"AddMarkerAt",
                                 u"AddMarkerAt",
                                 u"SaveFile"};
    EXPECT_EQ(CallsAfterHold(), expectedCalls);
    EXPECT_EQ(component->text[u"Title"], u"New title");
    EXPECT_EQ(component->text[u"Artist"], u"");
    EXPECT_EQ(component->year, 1999);
    EXPECT_EQ(component->track, 3);
    ASSERT_EQ(component->markers.size(), 3u);
    // In list order (sorted by position), each time at most the duration.
    EXPECT_EQ(component->markers[0].label, u"rounded up");
    EXPECT_EQ(component->markers[0].time, 1);
    EXPECT_EQ(component->markers[1].label, u"one second");
    EXPECT_EQ(component->markers[1].time, 1000);
    EXPECT_EQ(component->markers[2].label, u"past the end");
    EXPECT_EQ(component->markers[2].time, 2000);
}

TEST_F(WmaTagsTest, WritingFailsWithTheComponentsFailure)
{
    for (const char16_t* member : {u"LoadFile", u"RemoveCurrentMarker", u"SaveFile"}) {
        component = vektest::NewDouble<WmaTagsDouble>();
        component->markers = {{u"m", 5}};
        component->Answer(member, kRefused);
        Hold();
        VARIANT_BOOL result = VARIANT_TRUE;
        EXPECT_EQ(tags->SetAudioInformation(name.Get(), &result), kRefused);
        EXPECT_EQ(result, VARIANT_FALSE);
        EXPECT_EQ(component->Count(u"SaveFile"), std::u16string(member) == u"SaveFile" ? 1 : 0);
        EXPECT_EQ(CallsAfterHold().back(), member);
    }
}

// A component claiming more markers than the file can hold is believed
// only as far as the file's size allows.
TEST_F(WmaTagsTest, MarkerCountsAreBoundByTheFile)
{
    component->OnMethod(u"GetMarkerCount", 0, VT_I4, [](const std::vector<VARIANT>&, VARIANT* out) {
        *out = vektest::LongVariant(INT32_MAX);
        return S_OK;
    });
    Hold();
    VARIANT_BOOL result = VARIANT_FALSE;
    ASSERT_EQ(tags->GetAudioInformation(name.Get(), &result), S_OK);
    EXPECT_EQ(result, VARIANT_TRUE);
    EXPECT_EQ(tags->Markers().Count(), 4096 / 30);
    ASSERT_EQ(tags->SetAudioInformation(name.Get(), &result), S_OK);
    EXPECT_EQ(component->Count(u"RemoveCurrentMarker"), 4096 / 30);
}

TEST(WmaMarkerTimes, PositionsAndTimesByTheStreamsFrames)
{
    struct Case {
        uint32_t position;
        int32_t rate, size, channels, duration;
        int32_t time;
    };
    const Case cases[] = {
        {176400, 44100, 16, 2, 100000, 1000},
        {6, 44100, 16, 2, 100000, 0},        // less than a frame
        {88, 44100, 16, 2, 100000, 0},       // 22 frames: 0.4988 ms rounds to 0
        {92, 44100, 16, 2, 100000, 1},       // 23 frames: 0.5215 ms rounds to 1
        {176400, 44100, 16, 2, 500, 500},    // held to the duration
        {4000000000u, 1, 8, 1, 2000, 2000},  // past 32-bit milliseconds
        // No frames to count: time 0 instead of a division by zero.
        {176400, 44100, 16, 0, 100000, 0},
        {176400, 44100, 0, 2, 100000, 0},
        {176400, 44100, 4, 2, 100000, 0},
        {176400, 0, 16, 2, 100000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vek::WmaMarkerTime(c.position, c.rate, c.size, c.channels, c.duration), c.time)
            << c.position << " " << c.rate << " " << c.size << " " << c.channels;
    EXPECT_EQ(vek::WmaMarkerPosition(1000, 44100, 16, 2), 176400u);
    EXPECT_EQ(vek::WmaMarkerPosition(1, 22050, 16, 2), 22u * 4);  // 22.05 frames round to 22
    EXPECT_EQ(vek::WmaMarkerPosition(1000, 44100, 16, 0), 0u);
}

// A description with 0 channels writes its markers at time 0.
TEST_F(WmaTagsTest, MarkersOfAStreamWithoutChannelsGoAtTimeZero)
{
    component->channels = 0;
    Hold();
    ASSERT_EQ(tags->InsertMarker(4000, 0, Str(u"m").Get(), nullptr), S_OK);
    VARIANT_BOOL result = VARIANT_FALSE;
    ASSERT_EQ(tags->SetAudioInformation(name.Get(), &result), S_OK);
    EXPECT_EQ(result, VARIANT_TRUE);
    ASSERT_EQ(component->markers.size(), 1u);
    EXPECT_EQ(component->markers[0].time, 0);
}

}  // namespace
