// What the audio file object asks of the converter component: creating an
// instance, the codec-manager byte counts, and handing it a source's format
// record through a format-settings object.
#pragma once

#include "description/waveformat.h"

#include <VekConverter.h>

#include <cstdint>
#include <optional>

namespace vek {

using ConverterPtr = vekcom::ComPtr<IFormatConverter>;

// A new FormatConverter instance (any failure: not registered, not loadable,
// COM not initialised on the thread) as its HRESULT.
HRESULT CreateFormatConverter(ConverterPtr& out);

struct StoredSpan {
    int64_t bytes;   // stored bytes to read
    int64_t frames;  // sample frames those bytes decode to
};

// The stored bytes of source that decode to `frames` sample frames, as the
// codec manager behind the converter reports them (the converter's
// GetByteCount: PCM bytes to stored bytes, then back to the PCM bytes, and so
// the frames, that those stored bytes really give). Nothing when it cannot
// tell: no such codec, a count beyond 32 bits, a format without channels.
std::optional<StoredSpan> StoredBytesForFrames(IFormatConverter* converter, const WaveFormat& source, int64_t frames);

// The sample frames that `bytes` stored bytes of source decode to, as the
// codec manager reports them; nothing when it cannot tell.
std::optional<int64_t> FramesForStoredBytes(IFormatConverter* converter, const WaveFormat& source, int64_t bytes);

// Selects source as the converter's target format through an IAudioFormat
// object of the format-settings module. When that object cannot be made (or
// refuses the values), or the converter has no encoder for the format (a
// float or other read-only format), nothing is selected and S_OK comes back;
// any other failure of the converter's SetTargetFormat is returned.
HRESULT SelectTargetFormat(IFormatConverter* converter, const WaveFormat& source);

}  // namespace vek
