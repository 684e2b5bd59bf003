// The movie text items into the tag object's record: the texts in their
// encodings (the ANSI code page, or UTF-8 where the item says so), the year
// and track numbers, and a numbered genre by the ID3v1 list.
#pragma once

#include "containers/movie_tags.h"
#include "metadata/tagrecord.h"

namespace vek {

// Fills the fields the movie has; the others keep their values. E_OUTOFMEMORY
// leaves the record part filled.
HRESULT CopyMovieTags(const MovieTags& tags, TagRecord& record);

}  // namespace vek
