// The one-line human-readable description of a stream, and the default
// speaker mask for a channel count.
#pragma once

#include "description/mpeglabels.h"
#include "description/streaminfo.h"

#include <string>

namespace vek {

// The description of FormatTag, SampleRate, Channels, ChannelsMask, Bitrate,
// MaxBitrate, AverageBitrate and SampleSize (ASCII; may throw bad_alloc).
std::string FormatDescription(const StreamInfo& info);

// The same as a new BSTR (possibly of length 0); E_OUTOFMEMORY when memory
// runs out, E_POINTER for a null out.
HRESULT BuildFormatString(const StreamInfo& info, BSTR* out);

// The mask to keep for a stream of `channels` channels: mask itself when it
// names exactly that many of the eighteen speakers, else the default layout
// of the count (1 to 8 channels), else mask unchanged.
int32_t DefaultChannelMask(int32_t channels, int32_t mask);

}  // namespace vek
