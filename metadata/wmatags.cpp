#include "metadata/wmatags.h"

#include "external/wma_tag_calls.h"

#include <vekcom/stringapiset.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace vek {

namespace {

// The file name as the component takes it (the narrow names are UTF-8).
Bstr WideFileName(const std::string& path)
{
    Bstr wide;
    const int needed = MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), nullptr, 0);
    if (needed <= 0) return wide;
    std::u16string text(size_t(needed), u'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), text.data(), needed) != needed) return wide;
    wide.Assign(text);
    return wide;
}

// The fewest bytes an ASF file spends on one marker (its entry without a
// name): a component that reports more markers than the file can hold is
// not believed beyond that, so that a faulty count cannot keep the tag
// object calling it for ever.
constexpr uintmax_t kMinMarkerBytes = 30;

int32_t MarkersTheFileCanHold(const std::string& path, int32_t count)
{
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(std::filesystem::path(path), error);
    const uintmax_t most = error ? 0 : size / kMinMarkerBytes;
    return count <= 0 ? 0 : int32_t(std::min<uintmax_t>(uintmax_t(count), most));
}

// a x b / c rounded half away from zero; -1 when c is 0 or the result does
// not fit 32 bits (the platform's MulDiv rule, in 64 bits).
int64_t RoundedMulDiv(int64_t a, int64_t b, int64_t c)
{
    if (c == 0) return -1;
    const long double exact = (long double)a * (long double)b / (long double)c;
    const long double rounded = exact < 0 ? -std::floor(-exact + 0.5L) : std::floor(exact + 0.5L);
    if (rounded > 2147483647.0L || rounded < -2147483648.0L) return -1;
    return int64_t(rounded);
}

// The twelve fields, in the component's order: Year and Track are long,
// the others text.
struct Field {
    const char16_t* name;
    Bstr TagRecord::*text;
    int32_t TagRecord::*number;
};
constexpr Field kFields[] = {
    {u"Album", &TagRecord::Album, nullptr},       {u"Artist", &TagRecord::Artist, nullptr},
    {u"Comments", &TagRecord::Comments, nullptr}, {u"Copyright", &TagRecord::Copyright, nullptr},
    {u"Genre", &TagRecord::Genre, nullptr},       {u"Title", &TagRecord::Title, nullptr},
    {u"Year", nullptr, &TagRecord::Year},         {u"URL", &TagRecord::URL, nullptr},
    {u"Track", nullptr, &TagRecord::Track},       {u"EncodedBy", &TagRecord::EncodedBy, nullptr},
    {u"Composer", &TagRecord::Composer, nullptr}, {u"OriginalArtist", &TagRecord::OriginalArtist, nullptr},
};

void ReadDescription(IUnknown* component, StreamInfo& info)
{
    WmaInfo description;
    if (FAILED(WmaTagsDescription(component, description))) return;
    info.SampleRate = description.Long(u"SampleRate");
    info.Channels = description.Long(u"Channels");
    info.Bitrate = description.Long(u"Bitrate");
    info.SampleSize = description.Long(u"SampleSize");
    info.BlockAlign = description.Long(u"BlockAlign");
    info.CompressRate = description.Double(u"CompressRate");
    info.FormatTag = description.Long(u"FormatTag");
    info.Size = description.Changed(u"Size", VT_I8);
    info.Samples = description.Changed(u"Samples", VT_I8);
    description.Text(u"FormatString", info.FormatString);
}

void ReadFields(IUnknown* component, TagRecord& tags)
{
    for (const Field& f : kFields) {
        if (f.number) {
            WmaTagsGetLong(component, f.name, &(tags.*f.number));
            continue;
        }
        Bstr text;
        // A field the component does not give stays empty.
        if (SUCCEEDED(WmaTagsGetText(component, f.name, text)) && !text.IsNull()) tags.*f.text = std::move(text);
    }
}

void ReadMarkers(IUnknown* component, const std::string& path, const StreamInfo& info, MarkerList& markers)
{
    int32_t count = 0;
    WmaTagsMarkerCount(component, &count);
    count = MarkersTheFileCanHold(path, count);
    for (int32_t i = 1; i <= count; ++i) {
        WmaTagsSelectMarker(component, i);
        Bstr label;
        int32_t time = 0;
        WmaTagsMarkerLabel(component, label);
        WmaTagsMarkerTime(component, &time);
        Marker marker;
        marker.position = WmaMarkerPosition(time, info.SampleRate, info.SampleSize, info.Channels);
        marker.label = std::u16string(label.View());
        markers.InsertAfterCurrent(std::move(marker));
    }
}

// A null field is written as an empty one.
void PutFields(IUnknown* component, const TagRecord& tags)
{
    Bstr empty;
    empty.Assign(std::u16string_view());
    for (const Field& f : kFields) {
        if (f.number) {
            WmaTagsPutLong(component, f.name, tags.*f.number);
            continue;
        }
        const Bstr& value = tags.*f.text;
        WmaTagsPutText(component, f.name, value.IsNull() ? empty.Get() : value.Get());
    }
}

// Step 3 relies on SelectMarkerNumber holding its argument to 1 .. count,
// so that all of them go.
HRESULT RemoveMarkers(IUnknown* component, const std::string& path)
{
    int32_t count = 0;
    WmaTagsMarkerCount(component, &count);
    count = MarkersTheFileCanHold(path, count);
    for (int32_t i = 1; i <= count; ++i) {
        WmaTagsSelectMarker(component, i);
        const HRESULT hr = WmaTagsRemoveCurrentMarker(component);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

void AddMarkers(IUnknown* component, const MarkerList& markers)
{
    WmaInfo description;
    int32_t duration = 0, sampleSize = 0, channels = 0, sampleRate = 0;
    if (SUCCEEDED(WmaTagsDescription(component, description))) {
        duration = int32_t(description.Changed(u"Duration", VT_I4));
        sampleSize = description.Long(u"SampleSize");
        channels = description.Long(u"Channels");
        sampleRate = description.Long(u"SampleRate");
    }
    for (const Marker& m : markers) {
        Bstr label;
        label.Assign(std::u16string_view(m.label));
        WmaTagsAddMarkerAt(component, label.Get(),
                           WmaMarkerTime(m.position, sampleRate, sampleSize, channels, duration));
    }
}

}  // namespace

uint32_t WmaMarkerPosition(int32_t milliseconds, int32_t sampleRate, int32_t sampleSize, int32_t channels)
{
    const int64_t frames = RoundedMulDiv(milliseconds, sampleRate, 1000);
    return uint32_t(uint64_t(frames) * uint64_t(int64_t(sampleSize / 8)) * uint64_t(int64_t(channels)));
}

int32_t WmaMarkerTime(uint32_t position, int32_t sampleRate, int32_t sampleSize, int32_t channels, int32_t duration)
{
    const uint32_t sampleBytes = uint32_t(sampleSize) / 8;
    if (sampleBytes == 0 || channels == 0 || sampleRate == 0) return 0;
    const uint32_t frames = position / sampleBytes / uint32_t(channels);
    const int64_t time = RoundedMulDiv(frames, 1000, sampleRate);
    // A time past 32 bits is past any duration too.
    if (time < 0 || time > duration) return duration;
    return int32_t(time);
}

HRESULT ReadWmaTags(IUnknown* component, const std::string& path, StreamInfo& info, TagRecord& tags,
                    MarkerList& markers)
{
    if (!component) return S_FALSE;
    const Bstr name = WideFileName(path);
    HRESULT hr = WmaTagsLoadFile(component, name.Get());
    if (FAILED(hr)) return hr;
    ReadDescription(component, info);
    ReadFields(component, tags);
    ReadMarkers(component, path, info, markers);
    return S_OK;
}

HRESULT WriteWmaTags(IUnknown* component, const std::string& path, const TagRecord& tags, const MarkerList& markers)
{
    if (!component) return S_FALSE;
    const Bstr name = WideFileName(path);
    HRESULT hr = WmaTagsLoadFile(component, name.Get());
    if (FAILED(hr)) return hr;
    PutFields(component, tags);
    hr = RemoveMarkers(component, path);
    if (FAILED(hr)) return hr;
    AddMarkers(component, markers);
    hr = WmaTagsSaveFile(component, name.Get());
    if (FAILED(hr)) return hr;
    return S_OK;
}

}  // namespace vek
