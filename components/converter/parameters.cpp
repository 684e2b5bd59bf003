#include "parameters.h"

#include <array>

namespace vekconv {

namespace {

// The names the audio file object hands on: the channel mask that follows
// SetFormatAC3, the MP3 info frame at close, and the additional parameters
// it passes to the write converter.
constexpr std::array<ParameterSpec, 18> kParameters{{
    {u"Ac3ChannelsMask", VT_I4, "speakers of the AC-3 output (applies to the AC-3 selection)"},
    {u"AACChannelsMask", VT_I4, "speakers of the AAC output (applies to AAC selections)"},
    {u"WriteMpeg3VbrHeader", VT_BSTR, "file name: write the MP3 info frame of the last stream into it"},
    {u"ChannelsConfigDelayTime", VT_I4, "channel configuration: delay time in milliseconds"},
    {u"ChannelsConfigDelayEnabled", VT_BOOL, "channel configuration: delay on or off"},
    {u"ChannelsConfigDbGain", VT_R8, "channel configuration: gain in dB"},
    {u"ChannelsConfigDbGainEnabled", VT_BOOL, "channel configuration: gain on or off"},
    {u"ChannelsConfigDelayPreset", VT_I4, "channel configuration: delay preset"},
    {u"ChannelsConfigDbGainPreset", VT_I4, "channel configuration: gain preset"},
    {u"ChannelsConfigReverbPreset", VT_I4, "channel configuration: reverb preset"},
    {u"ChannelsConfigLFEFrequency", VT_I4, "channel configuration: LFE cut-off in Hz"},
    {u"ChannelsConfigLFEEnabled", VT_BOOL, "channel configuration: LFE on or off"},
    {u"ChannelsConfigAsIsEnabled", VT_BOOL, "channel configuration: channels kept as they are"},
    {u"DitheringEnabled", VT_BOOL, "dithering on or off"},
    {u"DitheringType", VT_I4, "dithering kind"},
    {u"DitheringNoiseShapingEnabled", VT_BOOL, "noise shaping on or off"},
    {u"DitheringNoiseShapingType", VT_I4, "noise shaping kind"},
    {u"HighQualityResampling", VT_BOOL, "resampling quality"},
}};

}  // namespace

std::span<const ParameterSpec> KnownParameters() { return kParameters; }

const ParameterSpec* FindParameter(std::u16string_view name)
{
    for (const ParameterSpec& spec : kParameters)
        if (name == spec.name) return &spec;
    return nullptr;
}

ParameterStore::~ParameterStore()
{
    for (auto& [name, value] : values_)
        VariantClear(&value);
}

HRESULT ParameterStore::Coerce(const ParameterSpec& spec, const VARIANT& value, VARIANT* coerced)
{
    VariantInit(coerced);
    // By-reference values arrive from script hosts; take what they point at.
    VARIANT direct;
    VariantInit(&direct);
    HRESULT hr = VariantCopyInd(&direct, &value);
    if (SUCCEEDED(hr)) hr = VariantChangeType(coerced, &direct, 0, spec.type);
    VariantClear(&direct);
    return hr;
}

HRESULT ParameterStore::Store(const ParameterSpec& spec, const VARIANT& coerced)
{
    VARIANT copy;
    VariantInit(&copy);
    HRESULT hr = VariantCopy(&copy, &coerced);
    if (FAILED(hr)) return hr;
    try {
        auto [it, inserted] = values_.try_emplace(std::u16string(spec.name), copy);
        if (!inserted) {
            VariantClear(&it->second);
            it->second = copy;
        }
    } catch (...) {
        VariantClear(&copy);
        throw;
    }
    return S_OK;
}

HRESULT ParameterStore::Load(std::u16string_view name, VARIANT* out) const
{
    VariantInit(out);
    auto it = values_.find(name);
    if (it == values_.end()) return S_OK;
    return VariantCopy(out, &it->second);
}

std::optional<int32_t> ParameterStore::Int(std::u16string_view name) const
{
    auto it = values_.find(name);
    if (it == values_.end() || it->second.vt != VT_I4) return std::nullopt;
    return it->second.lVal;
}

std::optional<bool> ParameterStore::Bool(std::u16string_view name) const
{
    auto it = values_.find(name);
    if (it == values_.end() || it->second.vt != VT_BOOL) return std::nullopt;
    return it->second.boolVal != VARIANT_FALSE;
}

}  // namespace vekconv
