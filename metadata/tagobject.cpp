#include "metadata/tagobject.h"

#include "external/wma_tag_calls.h"
#include "external/wmacomponents.h"

#include <algorithm>
#include <new>

namespace vek {

namespace {

constexpr std::u16string_view kMarkerTextParam = u"Marker_Text";

std::u16string_view TextOf(BSTR text)
{
    return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

template <class T>
HRESULT Put(T value, T* out)
{
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
}

}  // namespace

HRESULT AudioFileInformation3::FinalConstruct()
{
    if (FAILED(vekcom::CreateObject(audioInfo_))) return Raise(errors::ControlNotInstalled);
    try {
        stream_ = std::make_shared<StreamInfo>();
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    audioInfo_->AttachRecord(stream_);
    audioInfo_->SetRangeMode(rangeMode_);
    return Reset();
}

HRESULT AudioFileInformation3::Reset()
{
    if (FAILED(tags_.Reset())) return OutOfMemory();
    stream_->Clear();
    markers_.Clear();
    return S_OK;
}

HRESULT AudioFileInformation3::OutOfMemory() const
{
    return RaiseFailure(E_OUTOFMEMORY, u"Out of memory.", kAudioFileInformation3Class);
}

// ---------------------------------------------------------------- settings

HRESULT AudioFileInformation3::get_AudioInfo(IAudioInfo** pVal)
{
    if (!pVal) return E_POINTER;
    *pVal = audioInfo_.Get();
    if (*pVal) (*pVal)->AddRef();
    return S_OK;
}

HRESULT AudioFileInformation3::get_mp3TagInfoVersion(SHORT* pVal) { return Put<SHORT>(mp3TagInfoVersion_, pVal); }

HRESULT AudioFileInformation3::put_mp3TagInfoVersion(SHORT newVal)
{
    mp3TagInfoVersion_ = std::clamp<SHORT>(newVal, 1, 2);
    return S_OK;
}

HRESULT AudioFileInformation3::get_mp3FastAnalysis(VARIANT_BOOL* pVal) { return Put(mp3FastAnalysis_, pVal); }

HRESULT AudioFileInformation3::put_mp3FastAnalysis(VARIANT_BOOL newVal)
{
    mp3FastAnalysis_ = newVal;
    return S_OK;
}

HRESULT AudioFileInformation3::get_wmaFormatEnabled(VARIANT_BOOL* pVal)
{
    return Put<VARIANT_BOOL>(wmaTags_ ? VARIANT_TRUE : VARIANT_FALSE, pVal);
}

// Without the WMA tag component ".wma" files are not taken as WMA; failing
// to create it is not an error.
HRESULT AudioFileInformation3::put_wmaFormatEnabled(VARIANT_BOOL newVal)
{
    if (newVal && !wmaTags_)
        HoldWmaTagComponent(TryCreateComponent(CLSID_VekWmaTags));
    else if (!newVal && wmaTags_)
        wmaTags_ = nullptr;
    return S_OK;
}

// The component learns the range mode the moment it is held.
void AudioFileInformation3::HoldWmaTagComponent(vekcom::ComPtr<IUnknown> component)
{
    wmaTags_ = std::move(component);
    if (wmaTags_) WmaTagsSetRangeMode(wmaTags_.Get(), rangeMode_);
}

HRESULT AudioFileInformation3::get_VariantTypeRangeMode(LONG* pVal) { return Put<LONG>(rangeMode_, pVal); }

HRESULT AudioFileInformation3::put_VariantTypeRangeMode(LONG newVal)
{
    rangeMode_ = std::clamp<LONG>(newVal, kRangeModeI4, kRangeModeI8);
    audioInfo_->SetRangeMode(rangeMode_);
    return S_OK;
}

// ---------------------------------------------------------------- tags

HRESULT AudioFileInformation3::GetText(const Bstr& field, BSTR* out) const
{
    HRESULT hr = field.CopyTo(out);
    return hr == E_OUTOFMEMORY ? OutOfMemory() : hr;
}

HRESULT AudioFileInformation3::PutText(Bstr& field, BSTR value) const
{
    return FAILED(field.Assign(value)) ? OutOfMemory() : S_OK;
}

HRESULT AudioFileInformation3::get_Album(BSTR* pVal) { return GetText(tags_.Album, pVal); }
HRESULT AudioFileInformation3::put_Album(BSTR newVal) { return PutText(tags_.Album, newVal); }
HRESULT AudioFileInformation3::get_Artist(BSTR* pVal) { return GetText(tags_.Artist, pVal); }
HRESULT AudioFileInformation3::put_Artist(BSTR newVal) { return PutText(tags_.Artist, newVal); }
HRESULT AudioFileInformation3::get_Comments(BSTR* pVal) { return GetText(tags_.Comments, pVal); }
HRESULT AudioFileInformation3::put_Comments(BSTR newVal) { return PutText(tags_.Comments, newVal); }
HRESULT AudioFileInformation3::get_Copyright(BSTR* pVal) { return GetText(tags_.Copyright, pVal); }
HRESULT AudioFileInformation3::put_Copyright(BSTR newVal) { return PutText(tags_.Copyright, newVal); }
HRESULT AudioFileInformation3::get_Title(BSTR* pVal) { return GetText(tags_.Title, pVal); }
HRESULT AudioFileInformation3::put_Title(BSTR newVal) { return PutText(tags_.Title, newVal); }
HRESULT AudioFileInformation3::get_URL(BSTR* pVal) { return GetText(tags_.URL, pVal); }
HRESULT AudioFileInformation3::put_URL(BSTR newVal) { return PutText(tags_.URL, newVal); }
HRESULT AudioFileInformation3::get_EncodedBy(BSTR* pVal) { return GetText(tags_.EncodedBy, pVal); }
HRESULT AudioFileInformation3::put_EncodedBy(BSTR newVal) { return PutText(tags_.EncodedBy, newVal); }
HRESULT AudioFileInformation3::get_Composer(BSTR* pVal) { return GetText(tags_.Composer, pVal); }
HRESULT AudioFileInformation3::put_Composer(BSTR newVal) { return PutText(tags_.Composer, newVal); }
HRESULT AudioFileInformation3::get_Genre(BSTR* pVal) { return GetText(tags_.Genre, pVal); }
HRESULT AudioFileInformation3::put_Genre(BSTR newVal) { return PutText(tags_.Genre, newVal); }
HRESULT AudioFileInformation3::get_OriginalArtist(BSTR* pVal) { return GetText(tags_.OriginalArtist, pVal); }
HRESULT AudioFileInformation3::put_OriginalArtist(BSTR newVal) { return PutText(tags_.OriginalArtist, newVal); }

HRESULT AudioFileInformation3::get_Year(LONG* pVal) { return Put<LONG>(tags_.Year, pVal); }

HRESULT AudioFileInformation3::put_Year(LONG newVal)
{
    tags_.Year = newVal;
    return S_OK;
}

HRESULT AudioFileInformation3::get_Track(LONG* pVal) { return Put<LONG>(tags_.Track, pVal); }

HRESULT AudioFileInformation3::put_Track(LONG newVal)
{
    tags_.Track = newVal;
    return S_OK;
}

// ---------------------------------------------------------------- markers
// Puts without a current marker are ignored; gets return 0 or "".

HRESULT AudioFileInformation3::InsertMarker(LONG Position, LONG Length, BSTR Label, BSTR Note)
{
    try {
        Marker marker;
        marker.position = uint32_t(Position);
        marker.length = Length;
        marker.label = TextOf(Label);
        marker.note = TextOf(Note);
        markers_.Insert(std::move(marker));
        return S_OK;
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
}

HRESULT AudioFileInformation3::DeleteMarker()
{
    markers_.DeleteCurrent();
    return S_OK;
}

HRESULT AudioFileInformation3::get_MarkerCount(LONG* pVal) { return Put<LONG>(markers_.Count(), pVal); }
HRESULT AudioFileInformation3::get_MarkerNum(LONG* pVal) { return Put<LONG>(markers_.CurrentIndex(), pVal); }

HRESULT AudioFileInformation3::put_MarkerNum(LONG newVal)
{
    markers_.Select(newVal);
    return S_OK;
}

HRESULT AudioFileInformation3::get_MarkerPosition(LONG* pVal)
{
    const Marker* current = markers_.Current();
    return Put<LONG>(current ? LONG(current->position) : 0, pVal);
}

HRESULT AudioFileInformation3::put_MarkerPosition(LONG newVal)
{
    Marker* current = markers_.Current();
    if (!current) return S_OK;
    current->position = uint32_t(std::max<LONG>(newVal, 0));
    markers_.Sort();
    return S_OK;
}

HRESULT AudioFileInformation3::get_MarkerLength(LONG* pVal)
{
    const Marker* current = markers_.Current();
    return Put<LONG>(current ? current->length : 0, pVal);
}

HRESULT AudioFileInformation3::put_MarkerLength(LONG newVal)
{
    if (Marker* current = markers_.Current()) current->length = std::max<LONG>(newVal, 0);
    return S_OK;
}

HRESULT AudioFileInformation3::GetMarkerText(std::u16string Marker::*field, BSTR* out) const
{
    const Marker* current = markers_.Current();
    HRESULT hr = Bstr::Allocate(current ? std::u16string_view(current->*field) : std::u16string_view(), out);
    return hr == E_OUTOFMEMORY ? OutOfMemory() : hr;
}

HRESULT AudioFileInformation3::PutMarkerText(std::u16string Marker::*field, BSTR value)
{
    Marker* current = markers_.Current();
    if (!current) return S_OK;
    try {
        current->*field = TextOf(value);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
}

HRESULT AudioFileInformation3::get_MarkerLabel(BSTR* pVal) { return GetMarkerText(&Marker::label, pVal); }
HRESULT AudioFileInformation3::put_MarkerLabel(BSTR newVal) { return PutMarkerText(&Marker::label, newVal); }
HRESULT AudioFileInformation3::get_MarkerNote(BSTR* pVal) { return GetMarkerText(&Marker::note, pVal); }
HRESULT AudioFileInformation3::put_MarkerNote(BSTR newVal) { return PutMarkerText(&Marker::note, newVal); }

// ---------------------------------------------------------------- additional parameters
// Only "Marker_Text" (exact case) is known: the current marker's text.

HRESULT AudioFileInformation3::SetAdditionalParam(BSTR ParamName, VARIANT ParamValue)
{
    if (TextOf(ParamName) != kMarkerTextParam || !markers_.Current()) return S_OK;
    VARIANT text;
    VariantInit(&text);
    HRESULT hr = VariantChangeType(&text, &ParamValue, 0, VT_BSTR);
    if (hr == E_OUTOFMEMORY) return OutOfMemory();
    // A value that has no text form leaves the marker as it was.
    if (FAILED(hr)) return Raise(errors::InvalidArgument);
    Bstr owned(text.bstrVal);
    return PutMarkerText(&Marker::text, owned.Get());
}

HRESULT AudioFileInformation3::GetAdditionalParam(BSTR ParamName, VARIANT* ParamValue)
{
    if (!ParamValue) return E_POINTER;
    if (TextOf(ParamName) != kMarkerTextParam) return S_OK;
    BSTR text = nullptr;
    HRESULT hr = GetMarkerText(&Marker::text, &text);
    if (FAILED(hr)) return hr;
    ParamValue->vt = VT_BSTR;
    ParamValue->wReserved1 = ParamValue->wReserved2 = ParamValue->wReserved3 = 0;
    ParamValue->bstrVal = text;
    return S_OK;
}

}  // namespace vek
