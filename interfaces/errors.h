// The module's error numbers, the HRESULT and message each one reaches a
// host as, and the operation that raises them with COM error information.
#pragma once

#include "interfaces/classinfo.h"

#include <cstdint>

namespace vek {

// Internal objects report failures as these numbers; the COM objects turn
// them into HRESULTs with Raise.
using ErrorCode = int32_t;

namespace errors {
inline constexpr ErrorCode None = 0;
inline constexpr ErrorCode Busy = 1;
inline constexpr ErrorCode Memory = 2;
inline constexpr ErrorCode FileAccess = 3;
inline constexpr ErrorCode FileFormat = 4;
inline constexpr ErrorCode VideoFormatUnsupported = 5;
inline constexpr ErrorCode AudioFormatUnsupported = 6;
inline constexpr ErrorCode InvalidOperation = 7;
inline constexpr ErrorCode InvalidArgument = 8;
inline constexpr ErrorCode ControlNotInstalled = 9;
inline constexpr ErrorCode IndexOutOfRange = 10;
inline constexpr ErrorCode QuickTimeContainer = 11;
inline constexpr ErrorCode QuickTimeVideoDescription = 12;
inline constexpr ErrorCode QuickTimeAudioDescription = 13;
inline constexpr ErrorCode QuickTimeAudioCodec = 14;
inline constexpr ErrorCode QuickTimeVideoCodec = 15;
inline constexpr ErrorCode AviContainer = 16;
inline constexpr ErrorCode AcmAudioCodec = 17;
inline constexpr ErrorCode AcmVideoCodec = 18;
inline constexpr ErrorCode ProtectedContent = 19;
inline constexpr ErrorCode OutputDriver = 20;
inline constexpr ErrorCode InputDriver = 21;
inline constexpr ErrorCode MixerDriver = 22;
inline constexpr ErrorCode AspiDriver = 23;
inline constexpr ErrorCode StreamClosed = 24;
}  // namespace errors

struct ErrorRow {
    ErrorCode code;
    HRESULT result;
    const char16_t* message;  // null only for code 0
};

// The row of code: 0 gives the success row, every code outside 1..24 the
// "Unexpected error." row.
const ErrorRow& FindErrorRow(ErrorCode code);

// Raise(code) of the class described by raiser: 0 returns S_OK and touches
// nothing; any other code installs error information (the row's message,
// the raiser's versioned ProgID as source, its interface as GUID) for the
// calling thread and returns the row's HRESULT.
HRESULT RaiseErrorCode(ErrorCode code, const ClassInfo& raiser);

// Raises a failure that is not a row of the table (out of memory, members
// not built yet) with the same source and GUID as RaiseErrorCode.
HRESULT RaiseFailure(HRESULT result, const char16_t* message, const ClassInfo& raiser);

}  // namespace vek
