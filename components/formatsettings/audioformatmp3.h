// The AudioFormatMP3 class: the settings of the MPEG layer-3 encoder that
// SetFormatMP3Ex hands to the converter, which checks them (these objects
// store any value). Defaults, each meaning what the converter's layer-3
// encoder reads it as:
//   SampleRate 44100, Channels 2, Bitrate 128 (kbit/s, the CBR rate),
//   VbrCodingMethod 0 (CBR; 1 ABR, 2 VBR older search, 3 VBR newer search),
//   VbrBitrate 0 (VBR/ABR maximum: the encoder's), VbrQuality 4 (0 best .. 9),
//   AbrBitrate 0 (the ABR target), Preset 0 and AltPreset 0 (no preset),
//   TypeStereo -1 (the encoder chooses; 0 stereo, 1 joint, 2 dual, 3 mono),
//   EncoderQuality -1 (the encoder's; 0 best .. 9), Emphasis 0 (none),
//   ATHControlMode 0 (normal), LowPass/HighPassFrequency 0 and
//   LowPass/HighPassWidth 0 (the encoder's filters),
//   WritingVBRHeader true, BitReservoir true, ShortBlocks true,
//   BlockTypeControl false, StrictISOCompliance false,
//   StrictlyEnforceMinBitrate false, ErrorProtection false.
#pragma once

#include "components/formatsettings/classes.h"
#include "components/formatsettings/formatrecord.h"

#include <vekcom/object.h>

namespace vekfmt {

struct Mp3Values {
    LONG preset = 0;
    LONG altPreset = 0;
    LONG vbrBitrate = 0;
    LONG vbrQuality = 4;
    LONG vbrCodingMethod = 0;
    LONG abrBitrate = 0;
    LONG typeStereo = -1;
    LONG encoderQuality = -1;
    bool writingVbrHeader = true;
    bool bitReservoir = true;
    bool blockTypeControl = false;
    bool shortBlocks = true;
    LONG emphasis = 0;
    bool strictIsoCompliance = false;
    bool strictlyEnforceMinBitrate = false;
    LONG athControlMode = 0;
    LONG lowPassFrequency = 0;
    LONG highPassFrequency = 0;
    LONG lowPassWidth = 0;
    LONG highPassWidth = 0;
    bool errorProtection = false;
    LONG sampleRate = 44100;
    LONG channels = 2;
    LONG bitrate = 128;
};

// The bitrate (kbit/s) a layer-3 record of these settings names: the ABR
// preset's rate, else the ABR target in ABR coding, else Bitrate (the CBR
// rate, and the nominal rate of VBR).
int32_t NominalMp3Bitrate(const Mp3Values& values);

// The MPEG layer-3 record of the settings (see BuildMp3Record).
RecordResult DescribeMp3(const Mp3Values& values);

class AudioFormatMP3
    : public vekcom::ComObject<AudioFormatMP3, IAudioFormatMP3, vekcom::SupportErrorInfo<IAudioFormatMP3>> {
public:
    const Mp3Values& Values() const { return values_; }

    // IAudioFormatMP3
    HRESULT STDMETHODCALLTYPE get_Preset(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Preset(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_AltPreset(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_AltPreset(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_VbrBitrate(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_VbrBitrate(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_VbrQuality(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_VbrQuality(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_VbrCodingMethod(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_VbrCodingMethod(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_AbrBitrate(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_AbrBitrate(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_TypeStereo(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_TypeStereo(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_EncoderQuality(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_EncoderQuality(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_WritingVBRHeader(VARIANT_BOOL* pVal) override;
    HRESULT STDMETHODCALLTYPE put_WritingVBRHeader(VARIANT_BOOL newVal) override;
    HRESULT STDMETHODCALLTYPE get_BitReservoir(VARIANT_BOOL* pVal) override;
    HRESULT STDMETHODCALLTYPE put_BitReservoir(VARIANT_BOOL newVal) override;
    HRESULT STDMETHODCALLTYPE get_BlockTypeControl(VARIANT_BOOL* pVal) override;
    HRESULT STDMETHODCALLTYPE put_BlockTypeControl(VARIANT_BOOL newVal) override;
    HRESULT STDMETHODCALLTYPE get_ShortBlocks(VARIANT_BOOL* pVal) override;
    HRESULT STDMETHODCALLTYPE put_ShortBlocks(VARIANT_BOOL newVal) override;
    HRESULT STDMETHODCALLTYPE get_Emphasis(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Emphasis(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_StrictISOCompliance(VARIANT_BOOL* pVal) override;
    HRESULT STDMETHODCALLTYPE put_StrictISOCompliance(VARIANT_BOOL newVal) override;
    HRESULT STDMETHODCALLTYPE get_StrictlyEnforceMinBitrate(VARIANT_BOOL* pVal) override;
    HRESULT STDMETHODCALLTYPE put_StrictlyEnforceMinBitrate(VARIANT_BOOL newVal) override;
    HRESULT STDMETHODCALLTYPE get_ATHControlMode(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_ATHControlMode(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_LowPassFrequency(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_LowPassFrequency(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_HighPassFrequency(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_HighPassFrequency(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_LowPassWidth(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_LowPassWidth(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_HighPassWidth(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_HighPassWidth(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_ErrorProtection(VARIANT_BOOL* pVal) override;
    HRESULT STDMETHODCALLTYPE put_ErrorProtection(VARIANT_BOOL newVal) override;
    HRESULT STDMETHODCALLTYPE get_SampleRate(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_SampleRate(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_Channels(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Channels(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_Bitrate(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Bitrate(LONG newVal) override;
    // A new AudioFormat object holding the MPEG layer-3 record of the
    // settings; E_INVALIDARG when they cannot be described (no rate,
    // channels or bitrate, or a block that does not fit the record).
    HRESULT STDMETHODCALLTYPE GetAudioFormat(IAudioFormat** Format) override;

private:
    Mp3Values values_;
};

}  // namespace vekfmt
