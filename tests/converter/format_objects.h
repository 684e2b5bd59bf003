// Format-settings objects of the tests' own (the format-settings module is a
// separate component): plain holders of the properties the converter reads
// through the vtable. Their IDispatch is not used.
#pragma once

#include "converter_support.h"

#include <VekRorizIzud3.h>

#include <vector>

namespace convtest {

#define CONVTEST_LONG_PROPERTY(Name, initial)                                                                          \
    LONG Name##_ = initial;                                                                                            \
    HRESULT STDMETHODCALLTYPE get_##Name(LONG* v) override                                                             \
    {                                                                                                                  \
        if (!v) return E_POINTER;                                                                                      \
        *v = Name##_;                                                                                                  \
        return S_OK;                                                                                                   \
    }                                                                                                                  \
    HRESULT STDMETHODCALLTYPE put_##Name(LONG v) override                                                              \
    {                                                                                                                  \
        Name##_ = v;                                                                                                   \
        return S_OK;                                                                                                   \
    }

#define CONVTEST_BOOL_PROPERTY(Name, initial)                                                                          \
    VARIANT_BOOL Name##_ = initial;                                                                                    \
    HRESULT STDMETHODCALLTYPE get_##Name(VARIANT_BOOL* v) override                                                     \
    {                                                                                                                  \
        if (!v) return E_POINTER;                                                                                      \
        *v = Name##_;                                                                                                  \
        return S_OK;                                                                                                   \
    }                                                                                                                  \
    HRESULT STDMETHODCALLTYPE put_##Name(VARIANT_BOOL v) override                                                      \
    {                                                                                                                  \
        Name##_ = v;                                                                                                   \
        return S_OK;                                                                                                   \
    }

class TestAudioFormat final : public vekcom::ComObject<TestAudioFormat, IAudioFormat> {
public:
    CONVTEST_LONG_PROPERTY(FormatTag, 1)
    CONVTEST_LONG_PROPERTY(Channels, 2)
    CONVTEST_LONG_PROPERTY(SampleRate, 44100)
    CONVTEST_LONG_PROPERTY(BlockAlign, 4)
    CONVTEST_LONG_PROPERTY(AvgBytesPerSec, 176400)
    CONVTEST_LONG_PROPERTY(SampleSize, 16)
    CONVTEST_LONG_PROPERTY(ExtraDataSize, 0)
    std::vector<uint8_t> extra;

    void SetRecord(const Record& r)
    {
        FormatTag_ = r.tag;
        Channels_ = r.channels;
        SampleRate_ = LONG(r.rate);
        BlockAlign_ = r.blockAlign;
        AvgBytesPerSec_ = LONG(r.avgBytes);
        SampleSize_ = r.bits;
        ExtraDataSize_ = LONG(r.extra.size());
        extra = r.extra;
    }

    HRESULT STDMETHODCALLTYPE get_ExtraData(SAFEARRAY** v) override
    {
        if (!v) return E_POINTER;
        *v = MakeArray(extra).release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ExtraData(SAFEARRAY* v) override
    {
        extra = BytesOf(v);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFromQuickTimeMenu(VARIANT_BOOL* r) override { return Answer(r); }
    HRESULT STDMETHODCALLTYPE SetFromACMMenu(VARIANT_BOOL* r) override { return Answer(r); }
    HRESULT STDMETHODCALLTYPE SetFromFile(BSTR, VARIANT_BOOL* r) override { return Answer(r); }

private:
    static HRESULT Answer(VARIANT_BOOL* r)
    {
        if (r) *r = VARIANT_FALSE;
        return S_OK;
    }
};

class TestAudioFormatMP3 final : public vekcom::ComObject<TestAudioFormatMP3, IAudioFormatMP3> {
public:
    CONVTEST_LONG_PROPERTY(Preset, 0)
    CONVTEST_LONG_PROPERTY(AltPreset, 0)
    CONVTEST_LONG_PROPERTY(VbrBitrate, 0)
    CONVTEST_LONG_PROPERTY(VbrQuality, 4)
    CONVTEST_LONG_PROPERTY(VbrCodingMethod, 0)
    CONVTEST_LONG_PROPERTY(AbrBitrate, 0)
    CONVTEST_LONG_PROPERTY(TypeStereo, -1)
    CONVTEST_LONG_PROPERTY(EncoderQuality, -1)
    CONVTEST_BOOL_PROPERTY(WritingVBRHeader, VARIANT_TRUE)
    CONVTEST_BOOL_PROPERTY(BitReservoir, VARIANT_TRUE)
    CONVTEST_BOOL_PROPERTY(BlockTypeControl, VARIANT_FALSE)
    CONVTEST_BOOL_PROPERTY(ShortBlocks, VARIANT_TRUE)
    CONVTEST_LONG_PROPERTY(Emphasis, 0)
    CONVTEST_BOOL_PROPERTY(StrictISOCompliance, VARIANT_FALSE)
    CONVTEST_BOOL_PROPERTY(StrictlyEnforceMinBitrate, VARIANT_FALSE)
    CONVTEST_LONG_PROPERTY(ATHControlMode, 0)
    CONVTEST_LONG_PROPERTY(LowPassFrequency, 0)
    CONVTEST_LONG_PROPERTY(HighPassFrequency, 0)
    CONVTEST_LONG_PROPERTY(LowPassWidth, 0)
    CONVTEST_LONG_PROPERTY(HighPassWidth, 0)
    CONVTEST_BOOL_PROPERTY(ErrorProtection, VARIANT_FALSE)
    CONVTEST_LONG_PROPERTY(SampleRate, 44100)
    CONVTEST_LONG_PROPERTY(Channels, 2)
    CONVTEST_LONG_PROPERTY(Bitrate, 128)
    HRESULT STDMETHODCALLTYPE GetAudioFormat(IAudioFormat** f) override
    {
        if (f) *f = nullptr;
        return E_NOTIMPL;
    }
};

class TestAudioFormatAAC final : public vekcom::ComObject<TestAudioFormatAAC, IAudioFormatAAC> {
public:
    CONVTEST_LONG_PROPERTY(SampleRate, 44100)
    CONVTEST_LONG_PROPERTY(Channels, 2)
    CONVTEST_LONG_PROPERTY(Bitrate, 128)
    CONVTEST_LONG_PROPERTY(Quality, 100)
    CONVTEST_LONG_PROPERTY(BandWidth, 0)
    CONVTEST_BOOL_PROPERTY(TNS, VARIANT_TRUE)
    CONVTEST_BOOL_PROPERTY(LFE, VARIANT_TRUE)
    CONVTEST_LONG_PROPERTY(Type, 2)
    HRESULT STDMETHODCALLTYPE GetAudioFormat(IAudioFormat** f) override
    {
        if (f) *f = nullptr;
        return E_NOTIMPL;
    }
};

#undef CONVTEST_LONG_PROPERTY
#undef CONVTEST_BOOL_PROPERTY

}  // namespace convtest
