#include "components/formatsettings/audioformataac.h"

#include "components/formatsettings/audioformat.h"
#include "components/formatsettings/properties.h"

namespace vekfmt {

RecordResult DescribeAac(const AacValues& values)
{
    return BuildAacRecord(values.sampleRate, values.channels, values.bitrate, values.type);
}

VEKFMT_LONG_PROPERTY(AudioFormatAAC, SampleRate, sampleRate)
VEKFMT_LONG_PROPERTY(AudioFormatAAC, Channels, channels)
VEKFMT_LONG_PROPERTY(AudioFormatAAC, Bitrate, bitrate)
VEKFMT_LONG_PROPERTY(AudioFormatAAC, Quality, quality)
VEKFMT_LONG_PROPERTY(AudioFormatAAC, BandWidth, bandWidth)
VEKFMT_BOOL_PROPERTY(AudioFormatAAC, TNS, tns)
VEKFMT_BOOL_PROPERTY(AudioFormatAAC, LFE, lfe)
VEKFMT_LONG_PROPERTY(AudioFormatAAC, Type, type)

HRESULT AudioFormatAAC::GetAudioFormat(IAudioFormat** Format)
{
    if (!Format) return E_POINTER;
    *Format = nullptr;
    return Guard(kAudioFormatAACClass, [&] {
        const RecordResult described = DescribeAac(values_);
        if (!described.record) return Raise(E_INVALIDARG, described.error, kAudioFormatAACClass);
        HRESULT hr = CreateAudioFormat(*described.record, Format);
        if (FAILED(hr)) return Raise(hr, u"The format object cannot be created.", kAudioFormatAACClass);
        return S_OK;
    });
}

}  // namespace vekfmt
