// WmaTags: the WMA tag component. LoadFile reads an ASF file's description,
// its twelve tag fields and its markers; the fields and markers are then
// edited in memory and SaveFile writes them into a file, whose audio packets
// are copied unchanged.
//
// Markers keep the order they were loaded or added in. One of them is
// current: SelectMarkerNumber makes marker n (1-based, limited to
// 1 .. count) current, AddMarkerAt makes the new marker current, and
// RemoveCurrentMarker removes it and makes the next (or the new last) one
// current. Year and Track read 0 when absent; putting 0 removes them.
#pragma once

#include "asf_tags.h"

#include <VekWma.h>
#include <vekcom/object.h>

namespace vekwma {

class WmaTags final : public vekcom::ComObject<WmaTags, IWmaTags, vekcom::SupportErrorInfo<IWmaTags>> {
public:
    HRESULT STDMETHODCALLTYPE LoadFile(BSTR Path) override;
    HRESULT STDMETHODCALLTYPE SaveFile(BSTR Path) override;
    HRESULT STDMETHODCALLTYPE GetDescription(IWmaStreamInfo** Info) override;
    HRESULT STDMETHODCALLTYPE get_Album(BSTR* pVal) override { return GetText(TagField::Album, pVal); }
    HRESULT STDMETHODCALLTYPE put_Album(BSTR newVal) override { return PutText(TagField::Album, newVal); }
    HRESULT STDMETHODCALLTYPE get_Artist(BSTR* pVal) override { return GetText(TagField::Artist, pVal); }
    HRESULT STDMETHODCALLTYPE put_Artist(BSTR newVal) override { return PutText(TagField::Artist, newVal); }
    HRESULT STDMETHODCALLTYPE get_Comments(BSTR* pVal) override { return GetText(TagField::Comments, pVal); }
    HRESULT STDMETHODCALLTYPE put_Comments(BSTR newVal) override { return PutText(TagField::Comments, newVal); }
    HRESULT STDMETHODCALLTYPE get_Copyright(BSTR* pVal) override { return GetText(TagField::Copyright, pVal); }
    HRESULT STDMETHODCALLTYPE put_Copyright(BSTR newVal) override { return PutText(TagField::Copyright, newVal); }
    HRESULT STDMETHODCALLTYPE get_Genre(BSTR* pVal) override { return GetText(TagField::Genre, pVal); }
    HRESULT STDMETHODCALLTYPE put_Genre(BSTR newVal) override { return PutText(TagField::Genre, newVal); }
    HRESULT STDMETHODCALLTYPE get_Title(BSTR* pVal) override { return GetText(TagField::Title, pVal); }
    HRESULT STDMETHODCALLTYPE put_Title(BSTR newVal) override { return PutText(TagField::Title, newVal); }
    HRESULT STDMETHODCALLTYPE get_Year(LONG* pVal) override { return GetNumber(TagField::Year, pVal); }
    HRESULT STDMETHODCALLTYPE put_Year(LONG newVal) override { return PutNumber(TagField::Year, newVal); }
    HRESULT STDMETHODCALLTYPE get_URL(BSTR* pVal) override { return GetText(TagField::Url, pVal); }
    HRESULT STDMETHODCALLTYPE put_URL(BSTR newVal) override { return PutText(TagField::Url, newVal); }
    HRESULT STDMETHODCALLTYPE get_Track(LONG* pVal) override { return GetNumber(TagField::Track, pVal); }
    HRESULT STDMETHODCALLTYPE put_Track(LONG newVal) override { return PutNumber(TagField::Track, newVal); }
    HRESULT STDMETHODCALLTYPE get_EncodedBy(BSTR* pVal) override { return GetText(TagField::EncodedBy, pVal); }
    HRESULT STDMETHODCALLTYPE put_EncodedBy(BSTR newVal) override { return PutText(TagField::EncodedBy, newVal); }
    HRESULT STDMETHODCALLTYPE get_Composer(BSTR* pVal) override { return GetText(TagField::Composer, pVal); }
    HRESULT STDMETHODCALLTYPE put_Composer(BSTR newVal) override { return PutText(TagField::Composer, newVal); }
    HRESULT STDMETHODCALLTYPE get_OriginalArtist(BSTR* pVal) override
    {
        return GetText(TagField::OriginalArtist, pVal);
    }
    HRESULT STDMETHODCALLTYPE put_OriginalArtist(BSTR newVal) override
    {
        return PutText(TagField::OriginalArtist, newVal);
    }
    HRESULT STDMETHODCALLTYPE AddMarkerAt(BSTR Label, LONG Time) override;
    HRESULT STDMETHODCALLTYPE RemoveCurrentMarker() override;
    HRESULT STDMETHODCALLTYPE GetMarkerCount(LONG* Count) override;
    HRESULT STDMETHODCALLTYPE SelectMarkerNumber(LONG Number) override;
    HRESULT STDMETHODCALLTYPE GetMarkerLabel(BSTR* Label) override;
    HRESULT STDMETHODCALLTYPE GetMarkerTime(LONG* Time) override;
    HRESULT STDMETHODCALLTYPE SetRangeMode(LONG Mode) override;

private:
    HRESULT GetText(TagField field, BSTR* out);
    HRESULT PutText(TagField field, BSTR value);
    HRESULT GetNumber(TagField field, LONG* out);
    HRESULT PutNumber(TagField field, LONG value);
    std::string& Field(TagField field) { return tags_.fields[size_t(field)]; }

    AsfTags tags_;
    size_t current_ = 0;  // 1-based; 0 when there is no marker
    int32_t rangeMode_ = 2;
};

}  // namespace vekwma
