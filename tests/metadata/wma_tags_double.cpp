#include "wma_tags_double.h"

#include <algorithm>

namespace metatest {

using vektest::DoubleVariant;
using vektest::LongVariant;
using vektest::NewDouble;
using vektest::PropertyBag;
using vektest::TextVariant;

namespace {

std::u16string TextOf(const VARIANT& v)
{
    return v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : u"(not text)";
}

const char16_t* const kTextFields[] = {u"Album", u"Artist", u"Comments",  u"Copyright", u"Genre",
                                       u"Title", u"URL",    u"EncodedBy", u"Composer",  u"OriginalArtist"};

}  // namespace

WmaTagsDouble::WmaTagsDouble()
{
    OnMethod(u"SetRangeMode", 1, VT_EMPTY, [this](const std::vector<VARIANT>& in, VARIANT*) {
        rangeMode = in[0].lVal;
        return S_OK;
    });
    OnMethod(u"LoadFile", 1, VT_EMPTY, [this](const std::vector<VARIANT>& in, VARIANT*) {
        loaded = TextOf(in[0]);
        return S_OK;
    });
    OnMethod(u"SaveFile", 1, VT_EMPTY, [this](const std::vector<VARIANT>& in, VARIANT*) {
        saved = TextOf(in[0]);
        return S_OK;
    });
    OnMethod(u"GetDescription", 0, VT_DISPATCH, [this](const std::vector<VARIANT>&, VARIANT* out) {
        auto info = NewDouble<PropertyBag>(
            std::vector<std::pair<std::u16string, VARIANT>>{{u"SampleRate", LongVariant(sampleRate)},
                                                            {u"Channels", LongVariant(channels)},
                                                            {u"Bitrate", LongVariant(bitrate)},
                                                            {u"SampleSize", LongVariant(sampleSize)},
                                                            {u"BlockAlign", LongVariant(blockAlign)},
                                                            {u"CompressRate", DoubleVariant(compressRate)},
                                                            {u"FormatTag", LongVariant(formatTag)},
                                                            {u"Size", Quantity(size)},
                                                            {u"Samples", Quantity(samples)},
                                                            {u"Duration", Quantity(duration)},
                                                            {u"FormatString", TextVariant(formatString)}});
        out->vt = VT_DISPATCH;
        out->pdispVal = info.Detach();
        return S_OK;
    });
    for (const char16_t* name : kTextFields) {
        const std::u16string field = name;
        OnGet(field, [this, field](const std::vector<VARIANT>&, VARIANT* out) {
            *out = TextVariant(text[field]);
            return S_OK;
        });
        OnPut(field, [this, field](const std::vector<VARIANT>& in, VARIANT*) {
            text[field] = TextOf(in[0]);
            return S_OK;
        });
    }
    for (LONG* value : {&year, &track}) {
        const std::u16string field = value == &year ? u"Year" : u"Track";
        OnGet(field, [value](const std::vector<VARIANT>&, VARIANT* out) {
            *out = LongVariant(*value);
            return S_OK;
        });
        OnPut(field, [value](const std::vector<VARIANT>& in, VARIANT*) {
            *value = in[0].lVal;
            return S_OK;
        });
    }
    OnMethod(u"AddMarkerAt", 2, VT_EMPTY, [this](const std::vector<VARIANT>& in, VARIANT*) {
        markers.push_back(Marker{TextOf(in[0]), in[1].lVal});
        current = markers.size() - 1;
        return S_OK;
    });
    OnMethod(u"RemoveCurrentMarker", 0, VT_EMPTY, [this](const std::vector<VARIANT>&, VARIANT*) {
        if (markers.empty()) return S_OK;
        markers.erase(markers.begin() + ptrdiff_t(current));
        if (current >= markers.size() && current > 0) --current;
        return S_OK;
    });
    OnMethod(u"GetMarkerCount", 0, VT_I4, [this](const std::vector<VARIANT>&, VARIANT* out) {
        *out = LongVariant(LONG(markers.size()));
        return S_OK;
    });
    // The argument is held to 1 .. count, as the owner relies on.
    OnMethod(u"SelectMarkerNumber", 1, VT_EMPTY, [this](const std::vector<VARIANT>& in, VARIANT*) {
        if (!markers.empty()) current = size_t(std::clamp<LONG>(in[0].lVal, 1, LONG(markers.size())) - 1);
        return S_OK;
    });
    OnMethod(u"GetMarkerLabel", 0, VT_BSTR, [this](const std::vector<VARIANT>&, VARIANT* out) {
        *out = TextVariant(markers.empty() ? u"" : markers[current].label);
        return S_OK;
    });
    OnMethod(u"GetMarkerTime", 0, VT_I4, [this](const std::vector<VARIANT>&, VARIANT* out) {
        *out = LongVariant(markers.empty() ? 0 : markers[current].time);
        return S_OK;
    });
}

VARIANT WmaTagsDouble::Quantity(int64_t value) const
{
    switch (quantityType) {
    case VT_I4: return LongVariant(LONG(value));
    case VT_R8: return DoubleVariant(double(value));
    case VT_BSTR: {
        const std::string digits = std::to_string(value);
        return TextVariant(std::u16string(digits.begin(), digits.end()));
    }
    default: return vektest::Int64Variant(value);
    }
}

}  // namespace metatest
