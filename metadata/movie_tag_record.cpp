#include "metadata/movie_tag_record.h"

#include "metadata/id3v1.h"
#include "metadata/tag_text.h"

namespace vek {

namespace {

std::u16string TextOf(const MovieTagText& text)
{
    return text.encoding == MovieTagText::Encoding::Utf8 ? FromUtf8OrAnsi(text.bytes) : FromAnsi(text.bytes);
}

HRESULT CopyText(const MovieTagText& text, Bstr& field)
{
    if (text.Empty()) return S_OK;
    return field.Assign(TextOf(text));
}

}  // namespace

HRESULT CopyMovieTags(const MovieTags& tags, TagRecord& record)
{
    const std::pair<const MovieTagText*, Bstr*> texts[] = {
        {&tags.title, &record.Title},         {&tags.artist, &record.Artist},
        {&tags.album, &record.Album},         {&tags.comments, &record.Comments},
        {&tags.composer, &record.Composer},   {&tags.url, &record.URL},
        {&tags.encodedBy, &record.EncodedBy}, {&tags.copyright, &record.Copyright},
        {&tags.genre, &record.Genre},         {&tags.originalArtist, &record.OriginalArtist},
    };
    for (const auto& [text, field] : texts) {
        const HRESULT hr = CopyText(*text, *field);
        if (FAILED(hr)) return hr;
    }
    if (tags.genre.Empty() && tags.genreIndex) {
        const std::u16string_view name = id3v1::GenreName(*tags.genreIndex);
        if (!name.empty()) {
            const HRESULT hr = record.Genre.Assign(name);
            if (FAILED(hr)) return hr;
        }
    }
    if (tags.year) record.Year = *tags.year;
    if (tags.track) record.Track = *tags.track;
    return S_OK;
}

}  // namespace vek
