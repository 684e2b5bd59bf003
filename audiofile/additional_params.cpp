// Named settings without a property of their own. Some are kept by the
// audio file object (analysis mode, the PCM format of returned arrays, the
// RIFF writing flags); the audio processing ones are handed on to the write
// converter and the WMA file component, which own that processing.
#include "audiofile/rorizizud3.h"
#include "external/wma_calls.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

namespace vek {

namespace {

// Handed on under the same name to the write converter and, when held, the
// WMA file component.
constexpr std::array<std::u16string_view, 15> kPassedOn{
    u"ChannelsConfigDelayTime",      u"ChannelsConfigDelayEnabled", u"ChannelsConfigDbGain",
    u"ChannelsConfigDbGainEnabled",  u"ChannelsConfigDelayPreset",  u"ChannelsConfigDbGainPreset",
    u"ChannelsConfigReverbPreset",   u"ChannelsConfigLFEFrequency", u"ChannelsConfigLFEEnabled",
    u"ChannelsConfigAsIsEnabled",    u"DitheringEnabled",           u"DitheringType",
    u"DitheringNoiseShapingEnabled", u"DitheringNoiseShapingType",  u"HighQualityResampling",
};

// Handed to the write converter only; it also sets the description's mask.
constexpr std::u16string_view kAacChannelsMask = u"AACChannelsMask";

std::u16string_view NameOf(BSTR name) { return name ? std::u16string_view(name, SysStringLen(name)) : u""; }

// A setting of sizeof(T) bytes takes the low bytes of the value, whatever
// its type, so that VT_BOOL and VT_I2 values fit the 16-bit settings and
// VT_I4 values the 32-bit ones. Two refinements keep that rule from reading
// bytes that are not part of the value: a by-reference value (as script
// hosts pass their variables) is read where it points, and an integer type
// narrower than the setting is widened rather than padded with whatever
// follows it in the VARIANT.
template <class T>
T SettingValue(const VARIANT& given)
{
    static_assert(std::is_integral_v<T> && sizeof(T) <= 4);
    const VARIANT& value = given.vt == (VT_BYREF | VT_VARIANT) && given.pvarVal ? *given.pvarVal : given;
    const bool byRef = (value.vt & VT_BYREF) && value.byref;
    // Every by-reference type other than the narrow integers below points at
    // four bytes or more.
    const void* data = byRef ? value.byref : static_cast<const void*>(&value.llVal);
    auto read = [data]<class U>(U) {
        U out;
        std::memcpy(&out, data, sizeof out);
        return out;
    };
    switch (value.vt & VT_TYPEMASK) {
    case VT_I1: return T(read(int8_t{}));
    case VT_UI1: return T(read(uint8_t{}));
    case VT_I2:
    case VT_BOOL: return T(read(int16_t{}));
    case VT_UI2: return T(read(uint16_t{}));
    default: return read(T{});
    }
}

}  // namespace

// Kept parameters, tested in this order; a name matches at most one.
void RorizIzud3::KeepParam(std::u16string_view name, const VARIANT& value)
{
    if (name == u"MpegAnalyzingExact")
        mpegAnalysisMode_ = SettingValue<int16_t>(value) == 0 ? 1 : 2;
    else if (name == u"RiffWriteBroadcastMpeg")
        riffWaveFile_.SetBroadcastMpeg(SettingValue<int16_t>(value));
    else if (name == u"RiffLargeFileMode")
        riffWaveFile_.SetLargeFileMode(SettingValue<int16_t>(value));
    else if (name == u"AudioArrayEnabled")
        audioArrayEnabled_ = SettingValue<int16_t>(value);
    else if (name == u"AudioArrayChannels")
        audioArrayChannels_ = SettingValue<int32_t>(value);
    else if (name == u"AudioArraySampleRate")
        audioArraySampleRate_ = SettingValue<int32_t>(value);
    else if (name == u"AudioArraySampleSize")
        audioArraySampleSize_ = SettingValue<int32_t>(value);
    else if (name == u"AudioArrayChannelsMask")
        audioArrayChannelsMask_ = SettingValue<int32_t>(value);
    else if (name == u"ReadFileVersion")
        readFileVersion_ = SettingValue<int32_t>(value);
}

// Passed-on parameters: a copy of the value goes to the write converter's
// SetParam, then to the WMA file component's; the first failure is
// returned. The AAC mask goes to the converter only and is shown in the
// description.
HRESULT RorizIzud3::PassOnParam(BSTR name, const VARIANT& value)
{
    const std::u16string_view text = NameOf(name);
    const bool passedOn = std::find(kPassedOn.begin(), kPassedOn.end(), text) != kPassedOn.end();
    const bool aacMask = text == kAacChannelsMask;
    if (!passedOn && !aacMask) return S_OK;
    if (!writeConverter_) return E_POINTER;
    VARIANT copy;
    VariantInit(&copy);
    HRESULT hr = VariantCopy(&copy, &value);
    if (SUCCEEDED(hr)) hr = writeConverter_->SetParam(name, copy);
    VariantClear(&copy);
    // The converter may treat later blocks otherwise: none goes past it
    // until the running stream ends.
    if (writeStream_ == WriteStream::Straight) writeStream_ = WriteStream::Mixed;
    if (FAILED(hr)) return hr;
    if (aacMask) {
        stream_->ChannelsMask = SettingValue<int32_t>(value);
        return DescribeOutput(u"");
    }
    return wmaFile_ ? WmaSetParam(wmaFile_.Get(), name, value) : S_OK;
}

HRESULT RorizIzud3::SetAdditionalParam(BSTR ParamName, VARIANT ParamValue)
{
    KeepParam(NameOf(ParamName), ParamValue);
    return PassOnParam(ParamName, ParamValue);
}

// "ChannelsMask" reads the description's mask; "FileKind" the kind the last
// open chose (0 while closed), so that a host can tell the container from
// the stream without a table of its own. Other names leave the value as
// the caller passed it.
HRESULT RorizIzud3::GetAdditionalParam(BSTR ParamName, VARIANT* ParamValue)
{
    if (!ParamValue) return E_POINTER;
    const std::u16string_view name = NameOf(ParamName);
    if (name == u"ChannelsMask") {
        VariantInit(ParamValue);
        ParamValue->vt = VT_I4;
        ParamValue->lVal = stream_->ChannelsMask;
    } else if (name == u"FileKind") {
        VariantInit(ParamValue);
        ParamValue->vt = VT_I4;
        ParamValue->lVal = status_ == status::Closed ? 0 : fileKind_;
    }
    return S_OK;
}

}  // namespace vek
