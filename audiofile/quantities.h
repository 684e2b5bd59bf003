// Positions, durations and sample counts carried in VARIANTs, and the
// conversions between bytes, sample frames and milliseconds of the audio
// file object.
#pragma once

#include "description/scaling.h"
#include "description/streaminfo.h"

#include <vekcom/oleauto.h>

#include <cstdint>

namespace vek {

// The 64-bit value a host passes: VT_I8 as 64-bit, VT_I4 as 32-bit; any
// other numeric type (a scripting host's 16-bit integer or double) is
// converted to a 64-bit integer, and what cannot be converted reads as the
// 32-bit value in its low four bytes.
int64_t PositionOf(const VARIANT& value);

// The type a result goes back as when the host passed `given`: VT_I4 or
// VT_I8 as given, any other type as the range mode says (1: VT_I4, 2: VT_I8).
VARTYPE ResultTypeFor(const VARIANT& given, int32_t rangeMode);
VARTYPE ResultTypeForMode(int32_t rangeMode);

// Writes value into out with type vt (VT_I4 keeps the low 32 bits).
void PutPosition(VARIANT* out, VARTYPE vt, int64_t value);

// Bytes per second of the stored stream: AverageBitrate * 125, or Bitrate *
// 125 when that is below 1 (truncated).
int32_t StoredBytesPerSecond(const StreamInfo& info);

}  // namespace vek
