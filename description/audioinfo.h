// The AudioInfo class: a read-only view of its owner's StreamInfo.
#pragma once

#include "description/streaminfo.h"

#include <VekRorizIzud3.h>

#include <memory>

namespace vek {

// VARIANT quantities leave the module as VT_I4 in range mode 1 and as VT_I8
// in range mode 2.
inline constexpr int32_t kRangeModeI4 = 1;
inline constexpr int32_t kRangeModeI8 = 2;

// The owner (audio file object or tag object) creates one AudioInfo with
// itself, attaches its record and keeps the range mode in step with its own
// VariantTypeRangeMode. The record is shared: a host that keeps the
// AudioInfo after releasing the owner keeps the record alive with it, and
// goes on seeing its last values. An AudioInfo that a host creates on its
// own has no record and reports a zero record in range mode 2.
class AudioInfo : public vekcom::ComObject<AudioInfo, IAudioInfo, vekcom::ObjectWithSite> {
public:
    void AttachRecord(std::shared_ptr<const StreamInfo> record) { record_ = std::move(record); }
    void SetRangeMode(int32_t mode) { rangeMode_ = mode; }
    int32_t RangeMode() const { return rangeMode_; }

    // IAudioInfo
    HRESULT STDMETHODCALLTYPE get_SampleRate(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_Bitrate(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_Duration(VARIANT* pVal) override;
    HRESULT STDMETHODCALLTYPE get_Samples(VARIANT* pVal) override;
    HRESULT STDMETHODCALLTYPE get_Channels(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_SampleSize(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_FormatTag(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_FormatString(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE get_BlockAlign(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_CompressRate(double* pVal) override;
    HRESULT STDMETHODCALLTYPE get_Size(VARIANT* pVal) override;
    HRESULT STDMETHODCALLTYPE get_Position(VARIANT* pVal) override;
    HRESULT STDMETHODCALLTYPE get_ChannelsMask(LONG* pVal) override;

private:
    const StreamInfo& Record() const;
    HRESULT PutQuantity(int64_t value, VARIANT* out) const;

    std::shared_ptr<const StreamInfo> record_;
    int32_t rangeMode_ = kRangeModeI8;
};

}  // namespace vek
