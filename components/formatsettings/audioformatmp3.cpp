#include "components/formatsettings/audioformatmp3.h"

#include "components/formatsettings/audioformat.h"
#include "components/formatsettings/properties.h"

namespace vekfmt {

namespace {

constexpr LONG kCodingAbr = 1;

}  // namespace

int32_t NominalMp3Bitrate(const Mp3Values& values)
{
    if (values.altPreset > 0) return values.altPreset;
    if (values.vbrCodingMethod == kCodingAbr && values.abrBitrate > 0) return values.abrBitrate;
    return values.bitrate;
}

RecordResult DescribeMp3(const Mp3Values& values)
{
    return BuildMp3Record(values.sampleRate, values.channels, NominalMp3Bitrate(values));
}

VEKFMT_LONG_PROPERTY(AudioFormatMP3, Preset, preset)
VEKFMT_LONG_PROPERTY(AudioFormatMP3, AltPreset, altPreset)
VEKFMT_LONG_PROPERTY(AudioFormatMP3, VbrBitrate, vbrBitrate)
VEKFMT_LONG_PROPERTY(AudioFormatMP3, VbrQuality, vbrQuality)
VEKFMT_LONG_PROPERTY(AudioFormatMP3, VbrCodingMethod, vbrCodingMethod)
VEKFMT_LONG_PROPERTY(AudioFormatMP3, AbrBitrate, abrBitrate)
VEKFMT_LONG_PROPERTY(AudioFormatMP3, TypeStereo, typeStereo)
VEKFMT_LONG_PROPERTY(AudioFormatMP3, EncoderQuality, encoderQuality)
VEKFMT_BOOL_PROPERTY(AudioFormatMP3, WritingVBRHeader, writingVbrHeader)
VEKFMT_BOOL_PROPERTY(AudioFormatMP3, BitReservoir, bitReservoir)
VEKFMT_BOOL_PROPERTY(AudioFormatMP3, BlockTypeControl, blockTypeControl)
VEKFMT_BOOL_PROPERTY(AudioFormatMP3, ShortBlocks, shortBlocks)
VEKFMT_LONG_PROPERTY(AudioFormatMP3, Emphasis, emphasis)
VEKFMT_BOOL_PROPERTY(AudioFormatMP3, StrictISOCompliance, strictIsoCompliance)
VEKFMT_BOOL_PROPERTY(AudioFormatMP3, StrictlyEnforceMinBitrate, strictlyEnforceMinBitrate)
VEKFMT_LONG_PROPERTY(AudioFormatMP3, ATHControlMode, athControlMode)
VEKFMT_LONG_PROPERTY(AudioFormatMP3, LowPassFrequency, lowPassFrequency)
VEKFMT_LONG_PROPERTY(AudioFormatMP3, HighPassFrequency, highPassFrequency)
VEKFMT_LONG_PROPERTY(AudioFormatMP3, LowPassWidth, lowPassWidth)
VEKFMT_LONG_PROPERTY(AudioFormatMP3, HighPassWidth, highPassWidth)
VEKFMT_BOOL_PROPERTY(AudioFormatMP3, ErrorProtection, errorProtection)
VEKFMT_LONG_PROPERTY(AudioFormatMP3, SampleRate, sampleRate)
VEKFMT_LONG_PROPERTY(AudioFormatMP3, Channels, channels)
VEKFMT_LONG_PROPERTY(AudioFormatMP3, Bitrate, bitrate)

HRESULT AudioFormatMP3::GetAudioFormat(IAudioFormat** Format)
{
    if (!Format) return E_POINTER;
    *Format = nullptr;
    return Guard(kAudioFormatMP3Class, [&] {
        const RecordResult described = DescribeMp3(values_);
        if (!described.record) return Raise(E_INVALIDARG, described.error, kAudioFormatMP3Class);
        HRESULT hr = CreateAudioFormat(*described.record, Format);
        if (FAILED(hr)) return Raise(hr, u"The format object cannot be created.", kAudioFormatMP3Class);
        return S_OK;
    });
}

}  // namespace vekfmt
