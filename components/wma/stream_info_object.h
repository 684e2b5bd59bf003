// The stream description the components hand out (GetOutputInfo,
// GetDescription): a snapshot of the stream's facts with IAudioInfo's
// properties. Lengths, sizes and positions come as VT_I4 in range mode 1
// and VT_I8 in range mode 2. Not creatable from outside.
#pragma once

#include "stream_facts.h"

#include <VekWma.h>
#include <vekcom/object.h>

#include <string>

namespace vekwma {

class WmaStreamInfo final
    : public vekcom::ComObject<WmaStreamInfo, IWmaStreamInfo, vekcom::SupportErrorInfo<IWmaStreamInfo>> {
public:
    WmaStreamInfo(const StreamFacts& facts, int32_t rangeMode) : facts_(facts), rangeMode_(rangeMode) {}

    // A new object for facts, as an out argument.
    static HRESULT Make(const StreamFacts& facts, int32_t rangeMode, IWmaStreamInfo** out);

    HRESULT STDMETHODCALLTYPE get_SampleRate(LONG* pVal) override { return PutLong(pVal, facts_.sampleRate); }
    HRESULT STDMETHODCALLTYPE get_Bitrate(LONG* pVal) override { return PutLong(pVal, KbitPerSecond(facts_)); }
    HRESULT STDMETHODCALLTYPE get_Duration(VARIANT* pVal) override { return PutRange(pVal, DurationMs(facts_)); }
    HRESULT STDMETHODCALLTYPE get_Samples(VARIANT* pVal) override { return PutRange(pVal, facts_.samples); }
    HRESULT STDMETHODCALLTYPE get_Channels(LONG* pVal) override { return PutLong(pVal, facts_.channels); }
    HRESULT STDMETHODCALLTYPE get_SampleSize(LONG* pVal) override { return PutLong(pVal, facts_.sampleSize); }
    HRESULT STDMETHODCALLTYPE get_FormatTag(LONG* pVal) override { return PutLong(pVal, facts_.formatTag); }
    HRESULT STDMETHODCALLTYPE get_FormatString(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE get_BlockAlign(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_CompressRate(DOUBLE* pVal) override;
    HRESULT STDMETHODCALLTYPE get_Size(VARIANT* pVal) override { return PutRange(pVal, facts_.size); }
    HRESULT STDMETHODCALLTYPE get_Position(VARIANT* pVal) override { return PutRange(pVal, facts_.position); }
    HRESULT STDMETHODCALLTYPE get_ChannelsMask(LONG* pVal) override { return PutLong(pVal, facts_.channelMask); }

private:
    static HRESULT PutLong(LONG* out, int32_t value);
    HRESULT PutRange(VARIANT* out, int64_t value) const;

    StreamFacts facts_;
    int32_t rangeMode_;
};

// A VARIANT holding value as the range mode types it.
void PutRangeValue(VARIANT* out, int64_t value, int32_t rangeMode);

}  // namespace vekwma
