// The AudioFormatAAC class: the settings of the AAC encoder that
// SetFormatAAC hands to the converter, which checks them (these objects store
// any value). Defaults:
//   SampleRate 44100, Channels 2, Bitrate 128 (kbit/s),
//   Quality 0 (no quality target: the bitrate decides),
//   BandWidth 0 (Hz; the encoder chooses), TNS false (no temporal noise
//   shaping), LFE false (no low-frequency channel coded),
//   Type 2 (the AAC object type: 1 Main, 2 LC, 3 SSR, 4 LTP).
#pragma once

#include "components/formatsettings/classes.h"
#include "components/formatsettings/formatrecord.h"

#include <vekcom/object.h>

namespace vekfmt {

struct AacValues {
    LONG sampleRate = 44100;
    LONG channels = 2;
    LONG bitrate = 128;
    LONG quality = 0;
    LONG bandWidth = 0;
    bool tns = false;
    bool lfe = false;
    LONG type = 2;
};

// The AAC record of the settings (see BuildAacRecord).
RecordResult DescribeAac(const AacValues& values);

class AudioFormatAAC
    : public vekcom::ComObject<AudioFormatAAC, IAudioFormatAAC, vekcom::SupportErrorInfo<IAudioFormatAAC>> {
public:
    const AacValues& Values() const { return values_; }

    // IAudioFormatAAC
    HRESULT STDMETHODCALLTYPE get_SampleRate(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_SampleRate(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_Channels(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Channels(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_Bitrate(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Bitrate(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_Quality(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Quality(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_BandWidth(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_BandWidth(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_TNS(VARIANT_BOOL* pVal) override;
    HRESULT STDMETHODCALLTYPE put_TNS(VARIANT_BOOL newVal) override;
    HRESULT STDMETHODCALLTYPE get_LFE(VARIANT_BOOL* pVal) override;
    HRESULT STDMETHODCALLTYPE put_LFE(VARIANT_BOOL newVal) override;
    HRESULT STDMETHODCALLTYPE get_Type(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Type(LONG newVal) override;
    // A new AudioFormat object holding the AAC record of the settings;
    // E_INVALIDARG for a rate outside the AAC sampling frequencies, a channel
    // count without an ADTS channel configuration, another Type or no
    // bitrate.
    HRESULT STDMETHODCALLTYPE GetAudioFormat(IAudioFormat** Format) override;

private:
    AacValues values_;
};

}  // namespace vekfmt
