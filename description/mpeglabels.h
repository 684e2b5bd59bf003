// Labels of MPEG audio in format strings, shared by the module's format
// string and the converter's description of what it encodes (header only,
// no dependencies: the codec layer includes it too).
#pragma once

#include <cstdint>

namespace vek {

// The name a layer-3 stream's format string starts with, by the MPEG
// version its rate belongs to: MPEG-1 runs at 32000, 44100 and 48000 Hz,
// MPEG-2 at half those rates and MPEG 2.5 at a quarter.
inline const char* MpegLayer3Name(int32_t sampleRate)
{
    if (sampleRate >= 32000) return "MPEG 1.0 layer-3: ";
    if (sampleRate >= 16000) return "MPEG 2.0 layer-3: ";
    return "MPEG 2.5 layer-3: ";
}

}  // namespace vek
