/*
 * Keeps one set of ASF tags in memory: loading replaces the whole set, the property getters and
 * setters work on its text fields, and saving passes it to the ASF tag writer. Numbers are stored
 * as text too, and are parsed on reading and formatted on writing. The marker methods share a
 * 1-based current position that is 0 exactly when the marker list is empty, and each change to the
 * list updates it. Failures are reported through Fail with the tag component as their source.
 */
#include "wma_tags.h"

#include "com_values.h"
#include "stream_info_object.h"
#include "wma_errors.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace vekwma {

namespace {

// The leading decimal number of a text ("2001", "7/12", "2001-05-01"), 0
// when there is none or it does not fit.
LONG LeadingNumber(const std::string& text)
{
    int64_t value = 0;
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    const size_t start = i;
    // The cast matters because isdigit is undefined for negative char values, which UTF-8 bytes
    // above 127 can be.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // Checked after each digit, so value cannot overflow its 64 bits however long the text:
        // "2147483648" returns 0 at its tenth digit.
        if (value > INT32_MAX) return 0;
    }
    return i > start ? LONG(value) : 0;
}

}  // namespace

HRESULT WmaTags::LoadFile(BSTR Path)
{
    return Guard(Raiser::Tags, [&]() -> HRESULT {
        // Cleared before the path is checked, so a failed load leaves an empty set and not the
        // previous file's tags.
        tags_ = AsfTags();
        current_ = 0;
        const std::optional<std::string> path = NarrowPath(Path);
        if (!path) return Fail(Raiser::Tags, E_INVALIDARG, "LoadFile: the file name is empty or not valid.");
        const Failure failure = ReadAsfTags(InputBytes::OpenFile(*path), tags_);
        if (failure) {
            // The reader fills tags_ in place and may have stopped halfway; drop what it stored.
            tags_ = AsfTags();
            return Fail(Raiser::Tags, failure.code, "LoadFile: " + failure.message);
        }
        current_ = tags_.markers.empty() ? 0 : 1;
        return S_OK;
    });
}

HRESULT WmaTags::SaveFile(BSTR Path)
{
    return Guard(Raiser::Tags, [&]() -> HRESULT {
        const std::optional<std::string> path = NarrowPath(Path);
        if (!path) return Fail(Raiser::Tags, E_INVALIDARG, "SaveFile: the file name is empty or not valid.");
        const Failure failure = WriteAsfTags(*path, tags_);
        return failure ? Fail(Raiser::Tags, failure.code, "SaveFile: " + failure.message) : S_OK;
    });
}

HRESULT WmaTags::GetDescription(IWmaStreamInfo** Info)
{
    if (!Info) return Fail(Raiser::Tags, E_POINTER, "GetDescription: the out argument is null.");
    *Info = nullptr;
    return Guard(Raiser::Tags, [&]() -> HRESULT {
        // Uses the range mode in force at this call, so SetRangeMode has to come first.
        const HRESULT hr = WmaStreamInfo::Make(tags_.facts, rangeMode_, Info);
        return FAILED(hr) ? Fail(Raiser::Tags, hr, "GetDescription: the information object cannot be made.") : S_OK;
    });
}

HRESULT WmaTags::GetText(TagField field, BSTR* out)
{
    if (!out) return Fail(Raiser::Tags, E_POINTER, "The out argument is null.");
    *out = NewBstrOfUtf8(Field(field));
    return *out ? S_OK : Fail(Raiser::Tags, E_OUTOFMEMORY, "Out of memory.");
}

HRESULT WmaTags::PutText(TagField field, BSTR value)
{
    return Guard(Raiser::Tags, [&] {
        Field(field) = Utf8Of(value);
        return S_OK;
    });
}

HRESULT WmaTags::GetNumber(TagField field, LONG* out)
{
    if (!out) return Fail(Raiser::Tags, E_POINTER, "The out argument is null.");
    *out = LeadingNumber(Field(field));
    return S_OK;
}

HRESULT WmaTags::PutNumber(TagField field, LONG value)
{
    return Guard(Raiser::Tags, [&] {
        // Replaces the whole text: a Track of "7/12" reads as 7, and putting 7 back leaves "7".
        Field(field) = value > 0 ? std::to_string(value) : std::string();
        return S_OK;
    });
}

HRESULT WmaTags::AddMarkerAt(BSTR Label, LONG Time)
{
    return Guard(Raiser::Tags, [&] {
        // Appended without sorting by time; a negative time becomes 0.
        tags_.markers.push_back(Marker{Utf8Of(Label), std::max<int64_t>(0, Time)});
        current_ = tags_.markers.size();
        return S_OK;
    });
}

HRESULT WmaTags::RemoveCurrentMarker()
{
    if (current_ == 0 || current_ > tags_.markers.size()) return S_OK;
    tags_.markers.erase(tags_.markers.begin() + ptrdiff_t(current_ - 1));
    // The following marker has moved into the freed slot, so the number stays: removing 2 of 3
    // leaves 2, the former third. Removing 3 of 3 gives 2, and removing the only one gives 0.
    current_ = std::min(current_, tags_.markers.size());
    return S_OK;
}

HRESULT WmaTags::GetMarkerCount(LONG* Count)
{
    if (!Count) return Fail(Raiser::Tags, E_POINTER, "The out argument is null.");
    *Count = LONG(std::min<size_t>(tags_.markers.size(), INT32_MAX));
    return S_OK;
}

HRESULT WmaTags::SelectMarkerNumber(LONG Number)
{
    const size_t count = tags_.markers.size();
    // Numbers below 1 are caught before the cast, as -1 would turn into a huge size_t and select
    // the last marker. The empty list is handled apart because clamp needs its lower bound not
    // above its upper one.
    current_ = count == 0 ? 0 : std::clamp<size_t>(Number < 1 ? 1 : size_t(Number), 1, count);
    return S_OK;
}

HRESULT WmaTags::GetMarkerLabel(BSTR* Label)
{
    if (!Label) return Fail(Raiser::Tags, E_POINTER, "The out argument is null.");
    *Label = NewBstrOfUtf8(current_ ? tags_.markers[current_ - 1].label : std::string());
    return *Label ? S_OK : Fail(Raiser::Tags, E_OUTOFMEMORY, "Out of memory.");
}

HRESULT WmaTags::GetMarkerTime(LONG* Time)
{
    // Times are kept in 64-bit milliseconds; those above INT32_MAX, about 24.8 days, read as
    // INT32_MAX.
    if (!Time) return Fail(Raiser::Tags, E_POINTER, "The out argument is null.");
    *Time = current_ ? LONG(std::min<int64_t>(tags_.markers[current_ - 1].timeMs, INT32_MAX)) : 0;
    return S_OK;
}

HRESULT WmaTags::SetRangeMode(LONG Mode)
{
    rangeMode_ = Mode < 2 ? 1 : 2;
    return S_OK;
}

}  // namespace vekwma
