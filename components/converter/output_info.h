// The output information object GetOutputInfo hands out: a snapshot of the
// selected output's description and of the counts written so far. Not
// creatable from outside (it has no class object).
#pragma once

#include "output_selection.h"

#include <VekConverter.h>

#include <string>

namespace vekconv {

class ConverterOutputInfo final : public vekcom::ComObject<ConverterOutputInfo, IConverterOutputInfo,
                                                           vekcom::SupportErrorInfo<IConverterOutputInfo>> {
public:
    ConverterOutputInfo(OutputFacts facts, int64_t samples, int64_t durationMs)
        : facts_(std::move(facts)), samples_(samples), duration_(durationMs)
    {}

    HRESULT STDMETHODCALLTYPE get_ChannelsMask(LONG* pVal) override { return Put(pVal, facts_.channelMask); }
    HRESULT STDMETHODCALLTYPE get_SampleRate(LONG* pVal) override { return Put(pVal, facts_.sampleRate); }
    HRESULT STDMETHODCALLTYPE get_Bitrate(LONG* pVal) override { return Put(pVal, facts_.bitrate); }
    HRESULT STDMETHODCALLTYPE get_Duration(VARIANT* pVal) override { return PutI8(pVal, duration_); }
    HRESULT STDMETHODCALLTYPE get_Samples(VARIANT* pVal) override { return PutI8(pVal, samples_); }
    HRESULT STDMETHODCALLTYPE get_Channels(LONG* pVal) override { return Put(pVal, facts_.channels); }
    HRESULT STDMETHODCALLTYPE get_SampleSize(LONG* pVal) override { return Put(pVal, facts_.sampleSize); }
    HRESULT STDMETHODCALLTYPE get_FormatTag(LONG* pVal) override { return Put(pVal, facts_.formatTag); }
    HRESULT STDMETHODCALLTYPE get_FormatString(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE get_BlockAlign(LONG* pVal) override { return Put(pVal, facts_.blockAlign); }
    HRESULT STDMETHODCALLTYPE get_CompressRate(DOUBLE* pVal) override;

private:
    static HRESULT Put(LONG* out, int32_t value);
    static HRESULT PutI8(VARIANT* out, int64_t value);

    OutputFacts facts_;
    int64_t samples_;
    int64_t duration_;
};

}  // namespace vekconv
