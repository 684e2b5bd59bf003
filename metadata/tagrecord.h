// The tag values of the tag object, read and written directly by the tag
// format readers and writers. A null string field (after a put of a null
// string) is written like an empty one.
#pragma once

#include "interfaces/bstr.h"

#include <array>
#include <cstdint>

namespace vek {

struct TagRecord {
    Bstr Copyright;
    Bstr Title;
    Bstr Artist;
    Bstr Album;
    Bstr Comments;
    Bstr Composer;
    Bstr URL;
    Bstr EncodedBy;
    Bstr Genre;
    Bstr OriginalArtist;
    int32_t Year = 0;
    int32_t Track = 0;

    // Every string empty (not null), Year and Track 0. On E_OUTOFMEMORY the
    // record is unchanged.
    HRESULT Reset()
    {
        std::array<Bstr, 10> empty;
        for (Bstr& text : empty) {
            HRESULT hr = text.Assign(std::u16string_view());
            if (FAILED(hr)) return hr;
        }
        Bstr* fields[] = {&Copyright, &Title, &Artist,    &Album, &Comments,
                          &Composer,  &URL,   &EncodedBy, &Genre, &OriginalArtist};
        for (size_t i = 0; i < empty.size(); ++i)
            *fields[i] = std::move(empty[i]);
        Year = 0;
        Track = 0;
        return S_OK;
    }
};

}  // namespace vek
