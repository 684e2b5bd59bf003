#include "description/audioinfo.h"

#include <cmath>

namespace vek {

namespace {

// A long result for a double, truncated toward zero; out-of-range values
// (and NaN) saturate instead of overflowing.
LONG TruncateToLong(double value)
{
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483648.0) return -2147483647 - 1;
    return LONG(value);
}

template <class T>
HRESULT Put(T value, T* out)
{
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
}

}  // namespace

const StreamInfo& AudioInfo::Record() const
{
    static const StreamInfo kDetached;
    return record_ ? *record_ : kDetached;
}

// All eight value bytes carry the 64-bit field in either mode, so a VT_I4
// reads its low 32 bits. The owners keep the mode at 1 or 2; any other mode
// is typed VT_I8 so that a caller never sees an unwritten type tag.
HRESULT AudioInfo::PutQuantity(int64_t value, VARIANT* out) const
{
    if (!out) return E_POINTER;
    out->vt = rangeMode_ == kRangeModeI4 ? VARTYPE(VT_I4) : VARTYPE(VT_I8);
    out->wReserved1 = out->wReserved2 = out->wReserved3 = 0;
    out->llVal = value;
    return S_OK;
}

HRESULT AudioInfo::get_SampleRate(LONG* pVal) { return Put<LONG>(Record().SampleRate, pVal); }
HRESULT AudioInfo::get_Bitrate(LONG* pVal) { return Put<LONG>(TruncateToLong(Record().Bitrate), pVal); }
HRESULT AudioInfo::get_Duration(VARIANT* pVal) { return PutQuantity(Record().Duration, pVal); }
HRESULT AudioInfo::get_Samples(VARIANT* pVal) { return PutQuantity(Record().Samples, pVal); }
HRESULT AudioInfo::get_Channels(LONG* pVal) { return Put<LONG>(Record().Channels, pVal); }
HRESULT AudioInfo::get_SampleSize(LONG* pVal) { return Put<LONG>(Record().SampleSize, pVal); }
HRESULT AudioInfo::get_FormatTag(LONG* pVal) { return Put<LONG>(Record().FormatTag, pVal); }
HRESULT AudioInfo::get_FormatString(BSTR* pVal) { return Record().FormatString.CopyTo(pVal); }

HRESULT AudioInfo::get_BlockAlign(LONG* pVal)
{
    int32_t align = Record().BlockAlign;
    return Put<LONG>(align < 1 ? 1 : align, pVal);
}

HRESULT AudioInfo::get_CompressRate(double* pVal)
{
    double rate = Record().CompressRate;
    return Put<double>(rate < 1.0 ? 1.0 : rate, pVal);
}

HRESULT AudioInfo::get_Size(VARIANT* pVal) { return PutQuantity(Record().Size, pVal); }
HRESULT AudioInfo::get_Position(VARIANT* pVal) { return PutQuantity(Record().Position, pVal); }
HRESULT AudioInfo::get_ChannelsMask(LONG* pVal) { return Put<LONG>(Record().ChannelsMask, pVal); }

}  // namespace vek
