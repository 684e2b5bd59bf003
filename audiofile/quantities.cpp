#include "audiofile/quantities.h"

#include <cmath>
#include <limits>

namespace vek {

namespace {

int32_t TruncateToInt32(double value)
{
    if (std::isnan(value)) return 0;
    if (value <= -2147483648.0) return INT32_MIN;
    if (value >= 2147483647.0) return INT32_MAX;
    return int32_t(value);
}

}  // namespace

int64_t PositionOf(const VARIANT& value)
{
    if (value.vt == VT_I8) return value.llVal;
    if (value.vt == VT_I4) return value.lVal;
    VARIANT converted;
    VariantInit(&converted);
    if (SUCCEEDED(VariantChangeType(&converted, &value, 0, VT_I8)) && converted.vt == VT_I8) return converted.llVal;
    VariantClear(&converted);
    return value.lVal;
}

VARTYPE ResultTypeForMode(int32_t rangeMode) { return rangeMode == 1 ? VARTYPE(VT_I4) : VARTYPE(VT_I8); }

VARTYPE ResultTypeFor(const VARIANT& given, int32_t rangeMode)
{
    if (given.vt == VT_I4 || given.vt == VT_I8) return given.vt;
    return ResultTypeForMode(rangeMode);
}

void PutPosition(VARIANT* out, VARTYPE vt, int64_t value)
{
    if (!out) return;
    VariantInit(out);
    out->vt = vt;
    if (vt == VT_I4)
        out->lVal = LONG(int32_t(uint32_t(uint64_t(value))));
    else
        out->llVal = value;
}

int32_t StoredBytesPerSecond(const StreamInfo& info)
{
    const int32_t average = TruncateToInt32(info.AverageBitrate * 125.0);
    return average >= 1 ? average : TruncateToInt32(info.Bitrate * 125.0);
}

}  // namespace vek
