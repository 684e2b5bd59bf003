// The description of one stream, kept by each audio file object and tag
// object and read (never copied) by its AudioInfo object.
#pragma once

#include "interfaces/bstr.h"

#include <cstdint>

namespace vek {

struct StreamInfo {
    int32_t SampleRate = 0;     // sample frames per second
    double Bitrate = 0;         // kbit/s (1000 bits); the minimum where a stream reports a range
    double MaxBitrate = 0;      // kbit/s; the maximum of a range, else Bitrate or 0
    double AverageBitrate = 0;  // kbit/s; also sizes the raw reads of the audio file object
    int32_t Channels = 0;
    int32_t ChannelsMask = 0;  // speaker bits, 0 when not known
    int32_t SampleSize = 0;    // bits per sample of the PCM the stream stands for
    int32_t FormatTag = 0;     // wave format tag of the stored stream
    int32_t BlockAlign = 0;    // bytes per block of the stored stream
    double CompressRate = 0;   // 16-bit PCM bitrate of the same rate and channels / Bitrate
    Bstr FormatString;         // one-line description; may be null
    int64_t Duration = 0;      // milliseconds
    int64_t Samples = 0;       // sample frames
    int64_t Size = 0;          // bytes of stored stream data
    int64_t Position = 0;      // bytes from the start of the stream data

    // Every field zero, FormatString null.
    void Clear() { *this = StreamInfo(); }
};

}  // namespace vek
