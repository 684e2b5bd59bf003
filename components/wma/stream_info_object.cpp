/*
 * Implements the description object: a copy of the stream's facts whose getters check the out
 * pointer and then hand out one stored or derived value. Values that may exceed 32 bits pass
 * through PutRangeValue, which picks the VARIANT type by range mode.
 */
#include "stream_info_object.h"

#include "wma_errors.h"

#include <new>

namespace vekwma {

void PutRangeValue(VARIANT* out, int64_t value, int32_t rangeMode)
{
    VariantInit(out);
    if (rangeMode == 1) {
        out->vt = VT_I4;
        // Mode 1 keeps the low 32 bits only: 4294967301 comes out as 5, and 2147483648 as a
        // negative number.
        out->lVal = LONG(uint32_t(uint64_t(value)));
    } else {
        out->vt = VT_I8;
        out->llVal = value;
    }
}

HRESULT WmaStreamInfo::Make(const StreamFacts& facts, int32_t rangeMode, IWmaStreamInfo** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    // The smart pointer owns the object until Detach passes its reference to the caller.
    vekcom::ComPtr<WmaStreamInfo> info;
    const HRESULT hr = vekcom::CreateObject(info, facts, rangeMode);
    if (FAILED(hr)) return hr;
    *out = info.Detach();
    return S_OK;
}

HRESULT WmaStreamInfo::PutLong(LONG* out, int32_t value)
{
    if (!out) return Fail(Raiser::Info, E_POINTER, "The out argument is null.");
    *out = value;
    return S_OK;
}

HRESULT WmaStreamInfo::PutRange(VARIANT* out, int64_t value) const
{
    if (!out) return Fail(Raiser::Info, E_POINTER, "The out argument is null.");
    PutRangeValue(out, value, rangeMode_);
    return S_OK;
}

HRESULT WmaStreamInfo::get_FormatString(BSTR* pVal)
{
    if (!pVal) return Fail(Raiser::Info, E_POINTER, "The out argument is null.");
    *pVal = nullptr;
    return Guard(Raiser::Info, [&] {
        // Without a sample rate there is nothing to describe: the call succeeds and leaves a null
        // string.
        if (facts_.sampleRate <= 0) return S_OK;
        // The description is ASCII.
        const std::string text = DescribeStream(facts_);
        const std::u16string wide(text.begin(), text.end());
        *pVal = SysAllocStringLen(wide.c_str(), UINT(wide.size()));
        return *pVal ? S_OK : Fail(Raiser::Info, E_OUTOFMEMORY, "Out of memory.");
    });
}

HRESULT WmaStreamInfo::get_BlockAlign(LONG* pVal)
{
    // Reported as at least 1, also when the stream has no block size.
    return PutLong(pVal, facts_.blockAlign < 1 ? 1 : facts_.blockAlign);
}

HRESULT WmaStreamInfo::get_CompressRate(DOUBLE* pVal)
{
    if (!pVal) return Fail(Raiser::Info, E_POINTER, "The out argument is null.");
    const int32_t kbit = KbitPerSecond(facts_);
    // The rate of 16-bit PCM over the stream's: 44100 Hz stereo is 44100 * 2 * 2 / 125 = 1411.2
    // kbit/s, which against 128 gives 11.025. Ratios below 1 are reported as 1, as is an unknown
    // bitrate.
    double rate = kbit > 0 ? (double(facts_.sampleRate) * 2 * facts_.channels / 125) / kbit : 1.0;
    *pVal = rate < 1.0 ? 1.0 : rate;
    return S_OK;
}

}  // namespace vekwma
