// The marker list, through the tag object's members and directly.
#include "com_helpers.h"
#include "metadata/markerlist.h"
#include "metadata/tagobject.h"

#include <gtest/gtest.h>

using namespace vektest;

namespace {

class MarkersTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(vekcom::CreateObject(tags), S_OK); }

    void Insert(LONG position, const char16_t* label = u"")
    {
        vek::Bstr text = Str(label);
        ASSERT_EQ(tags->InsertMarker(position, 0, text.Get(), nullptr), S_OK);
    }
    LONG Num()
    {
        LONG n = -1;
        EXPECT_EQ(tags->get_MarkerNum(&n), S_OK);
        return n;
    }
    LONG Count()
    {
        LONG n = -1;
        EXPECT_EQ(tags->get_MarkerCount(&n), S_OK);
        return n;
    }
    LONG Position()
    {
        LONG p = -99;
        EXPECT_EQ(tags->get_MarkerPosition(&p), S_OK);
        return p;
    }
    std::u16string Label()
    {
        BSTR text = nullptr;
        EXPECT_EQ(tags->get_MarkerLabel(&text), S_OK);
        std::u16string out = Text(text);
        SysFreeString(text);
        return out;
    }
    // Positions in list order, visiting every marker; restores the current one.
    std::vector<LONG> Positions()
    {
        LONG keep = Num();
        std::vector<LONG> out;
        for (LONG i = 1; i <= Count(); ++i) {
            tags->put_MarkerNum(i);
            out.push_back(Position());
        }
        tags->put_MarkerNum(keep);
        return out;
    }

    vekcom::ComPtr<vek::AudioFileInformation3> tags;
};

TEST_F(MarkersTest, OrderedInsertSetsTheCurrentIndex)
{
    Insert(30);
    EXPECT_EQ(Num(), 1);
    Insert(10);
    EXPECT_EQ(Num(), 1);
    Insert(20);
    EXPECT_EQ(Num(), 2);
    EXPECT_EQ(Positions(), (std::vector<LONG>{10, 20, 30}));

    // Among equal positions the new marker goes first.
    Insert(20, u"new");
    EXPECT_EQ(Num(), 2);
    EXPECT_EQ(Label(), u"new");
    tags->put_MarkerNum(3);
    EXPECT_EQ(Position(), 20);
    EXPECT_EQ(Label(), u"");
    EXPECT_EQ(Count(), 4);
}

TEST_F(MarkersTest, NeverBeforeTheFirstMarkerAtItsPosition)
{
    Insert(10, u"first");
    Insert(10, u"second");
    EXPECT_EQ(Num(), 2);
    tags->put_MarkerNum(1);
    EXPECT_EQ(Label(), u"first");
}

TEST_F(MarkersTest, PositionsCompareUnsigned)
{
    Insert(-1);
    EXPECT_EQ(Position(), -1);
    Insert(5);
    Insert(0x7FFFFFFF);
    Insert(-2);
    EXPECT_EQ(Positions(), (std::vector<LONG>{5, 0x7FFFFFFF, -2, -1}));
}

TEST_F(MarkersTest, PositionPutResortsAndKeepsTheIndex)
{
    Insert(10);
    Insert(20);
    Insert(30);
    tags->put_MarkerNum(1);
    ASSERT_EQ(tags->put_MarkerPosition(25), S_OK);
    EXPECT_EQ(Positions(), (std::vector<LONG>{20, 25, 30}));
    EXPECT_EQ(Num(), 1);
    EXPECT_EQ(Position(), 20);

    // A negative position becomes 0.
    tags->put_MarkerNum(3);
    ASSERT_EQ(tags->put_MarkerPosition(-7), S_OK);
    EXPECT_EQ(Positions(), (std::vector<LONG>{0, 20, 25}));
    EXPECT_EQ(Num(), 3);
}

TEST_F(MarkersTest, LengthPutClampsWithoutResorting)
{
    Insert(10);
    Insert(20);
    tags->put_MarkerNum(1);
    ASSERT_EQ(tags->put_MarkerLength(-3), S_OK);
    LONG length = -1;
    EXPECT_EQ(tags->get_MarkerLength(&length), S_OK);
    EXPECT_EQ(length, 0);
    ASSERT_EQ(tags->put_MarkerLength(500), S_OK);
    EXPECT_EQ(tags->get_MarkerLength(&length), S_OK);
    EXPECT_EQ(length, 500);
    EXPECT_EQ(Num(), 1);
    EXPECT_EQ(Position(), 10);
}

TEST_F(MarkersTest, DeleteMovesToTheNextOrThePrevious)
{
    Insert(10);
    Insert(20);
    Insert(30);
    tags->put_MarkerNum(2);
    ASSERT_EQ(tags->DeleteMarker(), S_OK);
    EXPECT_EQ(Num(), 2);
    EXPECT_EQ(Position(), 30);
    ASSERT_EQ(tags->DeleteMarker(), S_OK);  // the last: the previous becomes current
    EXPECT_EQ(Num(), 1);
    EXPECT_EQ(Position(), 10);
    EXPECT_EQ(Count(), 1);
    ASSERT_EQ(tags->DeleteMarker(), S_OK);
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(Num(), 0);
    ASSERT_EQ(tags->DeleteMarker(), S_OK);  // empty: nothing changes
    EXPECT_EQ(Count(), 0);
}

TEST_F(MarkersTest, NumPutIsLimitedToTheList)
{
    tags->put_MarkerNum(3);  // empty: nothing
    EXPECT_EQ(Num(), 0);
    Insert(10);
    Insert(20);
    Insert(30);
    for (auto [put, expected] : {std::pair<LONG, LONG>{0, 1}, {-5, 1}, {2, 2}, {99, 3}}) {
        ASSERT_EQ(tags->put_MarkerNum(put), S_OK);
        EXPECT_EQ(Num(), expected) << put;
    }
}

TEST_F(MarkersTest, WithoutCurrentMarkerPutsAreIgnoredAndGetsAreEmpty)
{
    vek::Bstr text = Str(u"x");
    EXPECT_EQ(tags->put_MarkerPosition(5), S_OK);
    EXPECT_EQ(tags->put_MarkerLength(5), S_OK);
    EXPECT_EQ(tags->put_MarkerLabel(text.Get()), S_OK);
    EXPECT_EQ(tags->put_MarkerNote(text.Get()), S_OK);
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(Position(), 0);
    LONG length = -1;
    EXPECT_EQ(tags->get_MarkerLength(&length), S_OK);
    EXPECT_EQ(length, 0);
    BSTR note = nullptr;
    EXPECT_EQ(tags->get_MarkerNote(&note), S_OK);
    EXPECT_NE(note, nullptr);  // the empty string, not null
    EXPECT_EQ(Text(note), u"");
    SysFreeString(note);
    EXPECT_EQ(Label(), u"");
}

TEST_F(MarkersTest, InsertCopiesLabelAndNote)
{
    vek::Bstr label = Str(u"Intro");
    vek::Bstr note = Str(u"from the top");
    ASSERT_EQ(tags->InsertMarker(44100, 12, label.Get(), note.Get()), S_OK);
    label.Get()[0] = u'X';  // the marker keeps its own copy
    EXPECT_EQ(Label(), u"Intro");
    BSTR text = nullptr;
    ASSERT_EQ(tags->get_MarkerNote(&text), S_OK);
    EXPECT_EQ(Text(text), u"from the top");
    SysFreeString(text);
    LONG length = 0;
    EXPECT_EQ(tags->get_MarkerLength(&length), S_OK);
    EXPECT_EQ(length, 12);

    vek::Bstr renamed = Str(u"Verse");
    ASSERT_EQ(tags->put_MarkerLabel(renamed.Get()), S_OK);
    EXPECT_EQ(Label(), u"Verse");
    ASSERT_EQ(tags->put_MarkerLabel(nullptr), S_OK);
    EXPECT_EQ(Label(), u"");
    const vek::Marker* marker = tags->Markers().Current();
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->text, u"");
    EXPECT_EQ(marker->language | marker->country | marker->dialect | marker->codePage, 0);
}

vek::Marker At(uint32_t position, std::u16string label = {})
{
    vek::Marker marker;
    marker.position = position;
    marker.label = std::move(label);
    return marker;
}

std::vector<std::u16string> Labels(const vek::MarkerList& list)
{
    std::vector<std::u16string> out;
    for (const vek::Marker& m : list)
        out.push_back(m.label);
    return out;
}

TEST(MarkerList, InsertAfterCurrentIgnoresPositions)
{
    vek::MarkerList list;
    list.InsertAfterCurrent(At(50, u"a"));
    EXPECT_EQ(list.CurrentIndex(), 1);
    list.InsertAfterCurrent(At(10, u"b"));
    list.Select(1);
    list.InsertAfterCurrent(At(30, u"c"));
    EXPECT_EQ(list.CurrentIndex(), 2);
    EXPECT_EQ(list.Current()->label, u"c");
    EXPECT_EQ(Labels(list), (std::vector<std::u16string>{u"a", u"c", u"b"}));
    EXPECT_EQ(list.Count(), 3);
}

TEST(MarkerList, SortIsStableAndKeepsTheCurrentPlace)
{
    vek::MarkerList list;
    for (auto [p, l] : {std::pair<uint32_t, const char16_t*>{30, u"a"},
                        {10, u"b"},
                        {30, u"c"},
                        {0xFFFFFFFF, u"d"},
                        {10, u"e"},
                        {20, u"f"}})
        list.InsertAfterCurrent(At(p, l));
    list.Select(2);
    list.Sort();
    EXPECT_EQ(Labels(list), (std::vector<std::u16string>{u"b", u"e", u"f", u"a", u"c", u"d"}));
    EXPECT_EQ(list.CurrentIndex(), 2);
    EXPECT_EQ(list.Current()->label, u"e");
}

TEST(MarkerList, SortsALongImportedListQuickly)
{
    vek::MarkerList list;
    const uint32_t n = 50000;
    for (uint32_t i = 0; i < n; ++i)
        list.InsertAfterCurrent(At(n - i));
    list.Sort();
    uint32_t expected = 1;
    for (const vek::Marker& m : list)
        ASSERT_EQ(m.position, expected++);
    EXPECT_EQ(list.CurrentIndex(), int32_t(n));
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.CurrentIndex(), 0);
    EXPECT_EQ(list.Current(), nullptr);
}

}  // namespace
