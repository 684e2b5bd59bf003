#include "metadata/id3v1.h"

#include "metadata/tag_text.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vek::id3v1 {

namespace {

// The names as the list has always spelt them (typing slips and the blank
// after "Acoustic" included: files carry these texts).
constexpr std::u16string_view kGenres[kNamedGenres] = {
    u"Blues",
    u"Classic Rock",
    u"Country",
    u"Dance",
    u"Disco",
    u"Funk",
    u"Grunge",
    u"Hip-Hop",
    u"Jazz",
    u"Metal",
    u"New Age",
    u"Oldies",
    u"Other",
    u"Pop",
    u"R&B",
    u"Rap",
    u"Reggae",
    u"Rock",
    u"Techno",
    u"Industrial",
    u"Alternative",
    u"Ska",
    u"Death Metal",
    u"Pranks",
    u"Soundtrack",
    u"Euro-Techno",
    u"Ambient",
    u"Trip-Hop",
    u"Vocal",
    u"Jazz+Funk",
    u"Fusion",
    u"Trance",
    u"Classical",
    u"Instrumental",
    u"Acid",
    u"House",
    u"Game",
    u"Sound Clip",
    u"Gospel",
    u"Noise",
    u"Alternative Rock",
    u"Bass",
    u"Soul",
    u"Punk",
    u"Space",
    u"Meditative",
    u"Instrumental Pop",
    u"Instrumental Rock",
    u"Ethnic",
    u"Gothic",
    u"Darkwave",
    u"Techno-Industrial",
    u"Electronic",
    u"Pop-Folk",
    u"Eurodance",
    u"Dream",
    u"Southern Rock",
    u"Comedy",
    u"Cult",
    u"Gangsta",
    u"Top 40",
    u"Christian Rap",
    u"Pop/Funk",
    u"Jungle",
    u"Native US",
    u"Cabaret",
    u"New Wave",
    u"Psychadelic",
    u"Rave",
    u"Showtunes",
    u"Trailer",
    u"Lo-Fi",
    u"Tribal",
    u"Acid Punk",
    u"Acid Jazz",
    u"Polka",
    u"Retro",
    u"Musical",
    u"Rock & Roll",
    u"Hard Rock",
    u"Folk",
    u"Folk-Rock",
    u"National Folk",
    u"Swing",
    u"Fast Fusion",
    u"Bebob",
    u"Latin",
    u"Revival",
    u"Celtic",
    u"Bluegrass",
    u"Avantgarde",
    u"Gothic Rock",
    u"Progressive Rock",
    u"Psychedelic Rock",
    u"Symphonic Rock",
    u"Slow Rock",
    u"Big Band",
    u"Chorus",
    u"Easy Listening",
    u"Acoustic ",
    u"Humour",
    u"Speech",
    u"Chanson",
    u"Opera",
    u"Chamber Music",
    u"Sonata",
    u"Symphony",
    u"Booty Bass",
    u"Primus",
    u"Porn Groove",
    u"Satire",
    u"Slow Jam",
    u"Club",
    u"Tango",
    u"Samba",
    u"Folklore",
    u"Ballad",
    u"Power Ballad",
    u"Rhytmic Soul",
    u"Freestyle",
    u"Duet",
    u"Punk Rock",
    u"Drum Solo",
    u"Acapella",
    u"Euro-House",
    u"Dance Hall",
    u"Goa",
    u"Drum & Bass",
    u"Club-House",
    u"Hardcore",
    u"Terror",
    u"Indie",
    u"BritPop",
    u"Negerpunk",
    u"Polsk Punk",
    u"Beat",
    u"Christian Gangsta",
    u"Heavy Metal",
    u"Black Metal",
    u"Crossover",
    u"Contemporary C",
    u"Christian Rock",
    u"Merengue",
    u"Salsa",
    u"Thrash Metal",
    u"Anime",
    u"JPop",
    u"SynthPop",
};

constexpr size_t kTitleAt = 3;
constexpr size_t kArtistAt = 33;
constexpr size_t kAlbumAt = 63;
constexpr size_t kYearAt = 93;
constexpr size_t kCommentAt = 97;
constexpr size_t kTextSize = 30;
constexpr size_t kYearSize = 4;
constexpr size_t kZeroAt = 125;   // 0 in the 1.1 layout
constexpr size_t kTrackAt = 126;  // the track number in the 1.1 layout
constexpr size_t kGenreAt = 127;

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// A fixed field: zero bytes and blanks cut from its end, then the text up to
// its first zero byte.
std::u16string FieldText(std::span<const uint8_t> field)
{
    size_t end = field.size();
    while (end > 0 && (field[end - 1] == 0 || field[end - 1] == ' '))
        --end;
    const auto* chars = reinterpret_cast<const char*>(field.data());
    const std::string_view text(chars, end);
    return FromAnsi(text.substr(0, text.find('\0')));
}

// Up to 30 bytes of text at `at`, the rest of the field zero, trailing
// blanks zeroed.
void PutField(std::array<uint8_t, kRecordSize>& record, size_t at, size_t size, std::string_view text)
{
    const size_t n = std::min(text.size(), size);
    std::memcpy(record.data() + at, text.data(), n);
    for (size_t i = n; i > 0 && record[at + i - 1] == ' '; --i)
        record[at + i - 1] = 0;
}

bool HasTrack(std::span<const uint8_t> bytes) { return bytes[kZeroAt] == 0 && bytes[kTrackAt] != 0; }

}  // namespace

std::u16string_view GenreName(int number)
{
    if (number < 0 || number >= kNamedGenres) return {};
    return kGenres[number];
}

uint8_t GenreNumber(std::u16string_view genre)
{
    const bool numbered =
        genre.size() >= 3 && genre[0] == u'(' &&
        (genre[2] == u')' || (genre.size() > 3 && genre[3] == u')') || (genre.size() > 4 && genre[4] == u')'));
    if (numbered) {
        const size_t close = genre.find(u')');
        const int32_t number = std::min(LeadingNumber(genre.substr(1, close - 1)), int32_t(kNamedGenres));
        return uint8_t(number);
    }
    const auto* named = std::find(std::begin(kGenres), std::end(kGenres), genre);
    return named == std::end(kGenres) ? kOtherGenre : uint8_t(named - std::begin(kGenres));
}

int32_t LeadingNumber(std::u16string_view text)
{
    size_t at = 0;
    while (at < text.size() && IsBlank(text[at]))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
    int64_t value = 0;
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at)
        value = std::min<int64_t>(value * 10 + (text[at] - u'0'), int64_t(INT32_MAX) + 1);
    if (negative) return int32_t(-value);
    return int32_t(std::min<int64_t>(value, INT32_MAX));
}

std::optional<Record> ParseRecord(std::span<const uint8_t> bytes)
{
    if (bytes.size() != kRecordSize || std::memcmp(bytes.data(), "TAG", 3) != 0) return std::nullopt;
    Record record;
    record.title = FieldText(bytes.subspan(kTitleAt, kTextSize));
    record.artist = FieldText(bytes.subspan(kArtistAt, kTextSize));
    record.album = FieldText(bytes.subspan(kAlbumAt, kTextSize));
    record.comment = FieldText(bytes.subspan(kCommentAt, HasTrack(bytes) ? kTextSize - 2 : kTextSize));
    const auto* year = reinterpret_cast<const char*>(bytes.data() + kYearAt);
    record.year = LeadingNumber(FromAnsi(std::string_view(year, kYearSize)));
    if (HasTrack(bytes)) record.track = std::max(0, int(int8_t(bytes[kTrackAt])));
    const int genre = bytes[kGenreAt];
    record.genre = std::u16string(genre < kNamedGenres ? GenreName(genre) : GenreName(kOtherGenre));
    return record;
}

bool StoreRecord(const Record& record, TagRecord& tags)
{
    const std::pair<Bstr*, const std::u16string*> texts[] = {
        {&tags.Title, &record.title},      {&tags.Artist, &record.artist}, {&tags.Album, &record.album},
        {&tags.Comments, &record.comment}, {&tags.Genre, &record.genre},
    };
    for (const auto& [field, text] : texts)
        if (FAILED(field->Assign(*text))) return false;
    tags.Year = record.year;
    tags.Track = record.track;
    return true;
}

bool IsRemoval(const TagRecord& tags)
{
    for (const Bstr* text : {&tags.Title, &tags.Artist, &tags.Album, &tags.Comments, &tags.Genre})
        if (text->Length() != 0) return false;
    return tags.Year == 0 && tags.Track == 0;
}

std::array<uint8_t, kRecordSize> BuildRecord(const TagRecord& tags)
{
    std::array<uint8_t, kRecordSize> record{};
    std::memcpy(record.data(), "TAG", 3);
    PutField(record, kTitleAt, kTextSize, ToAnsi(tags.Title.View()));
    PutField(record, kArtistAt, kTextSize, ToAnsi(tags.Artist.View()));
    PutField(record, kAlbumAt, kTextSize, ToAnsi(tags.Album.View()));
    PutField(record, kCommentAt, kTextSize, ToAnsi(tags.Comments.View()));
    PutField(record, kYearAt, kYearSize, std::to_string(tags.Year));
    record[kZeroAt] = 0;
    record[kTrackAt] = uint8_t(tags.Track);
    record[kGenreAt] = GenreNumber(tags.Genre.View());
    return record;
}

}  // namespace vek::id3v1
