// Movie text items into the tag record: UTF-8 and ANSI texts, the numbers,
// and a numbered genre named by the ID3v1 list; fields the movie lacks keep
// their values.
#include "metadata/movie_tag_record.h"

#include <gtest/gtest.h>

namespace {

using vek::MovieTags;
using vek::MovieTagText;

TEST(MovieTagRecord, FieldsAreCopiedInTheirEncodings)
{
    MovieTags tags;
    tags.title = {"T\xC3\xAFtle", MovieTagText::Encoding::Utf8};
    tags.artist = {"Caf\xE9", MovieTagText::Encoding::Ansi};
    tags.album = {"Caf\xE9", MovieTagText::Encoding::Utf8};  // not UTF-8: read as ANSI
    tags.genreIndex = 17;
    tags.year = 2021;
    tags.track = 7;
    vek::TagRecord record;
    ASSERT_EQ(record.Reset(), S_OK);
    ASSERT_EQ(record.Composer.Assign(std::u16string_view(u"Kept")), S_OK);
    ASSERT_EQ(vek::CopyMovieTags(tags, record), S_OK);
    EXPECT_EQ(record.Title.View(), u"T\u00EFtle");
    EXPECT_EQ(record.Artist.View(), u"Caf\u00E9");
    EXPECT_EQ(record.Album.View(), u"Caf\u00E9");
    EXPECT_EQ(record.Genre.View(), u"Rock");
    EXPECT_EQ(record.Composer.View(), u"Kept");
    EXPECT_EQ(record.Year, 2021);
    EXPECT_EQ(record.Track, 7);

    // A genre text wins over the number; a number outside the list names nothing.
    MovieTags named;
    named.genre = {"Chiptune", MovieTagText::Encoding::Utf8};
    named.genreIndex = 17;
    ASSERT_EQ(vek::CopyMovieTags(named, record), S_OK);
    EXPECT_EQ(record.Genre.View(), u"Chiptune");
    MovieTags outside;
    outside.genreIndex = 400;
    ASSERT_EQ(vek::CopyMovieTags(outside, record), S_OK);
    EXPECT_EQ(record.Genre.View(), u"Chiptune");
}

}  // namespace
