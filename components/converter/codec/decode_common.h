// Helpers shared by the decoders that need no codec library: the output
// sink that gathers PCM into chunks, the buffer of incomplete units and the
// limits on stream parameters. The PCM decoder lives on these alone. Fields
// of format records and their extra data are read with containers/byte_reader.h.
#pragma once

#include "codec/codec.h"
#include "containers/byte_reader.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vek::codec::detail {

// Hard limits on stream parameters; values beyond them come only from
// broken or hostile records and would make buffers explode.
constexpr uint32_t kMaxChannels = 8;
constexpr uint32_t kMinSampleRate = 1000;
constexpr uint32_t kMaxSampleRate = 768000;

// A 16-bit little-endian word of a block the caller has sized: the
// per-block headers inside a codec's stream (Microsoft ADPCM), read in the
// decoding loop without a bounds check per word.
inline uint16_t LoadLe16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

std::string TagText(uint16_t tag);  // "0x1234"
bool SameFormat(const PcmFormat& a, const PcmFormat& b);
// The speaker mask when it describes `channels` speakers, else 0 (default).
uint32_t UsableMask(uint32_t mask, uint16_t channels);

// Common checks of channel count and rate; false with a message when outside the limits.
bool CheckStreamShape(const WaveFormat& f, uint32_t maxChannels, std::string* error);
bool Fail(std::string* error, std::string message);

// The targets a PCM converter is made for (8000-192000 Hz, 1-8 channels, a
// mask naming one speaker per channel or none); false with the reason.
bool CheckPcmTarget(const PcmFormat& target, std::string* error);
// Whether PCM of `format` already is what a converter to `target` gives:
// rate, channels and sample format equal, and the same speakers where the
// target names them. A lone channel keeps its samples whatever speaker it
// is given to; without a mask, mono is the front centre and stereo the
// front pair (other counts are not known here and need the converter).
bool IsInTargetLayout(const PcmFormat& format, const PcmFormat& target);

// Appends decoded PCM to a caller's chunk list, extending the last chunk that
// this sink added when the format is unchanged (one chunk per format run).
class ChunkSink {
public:
    explicit ChunkSink(std::vector<AudioChunk>& out) : out_(out), first_(out.size()) {}
    // Room for `frames` frames of `format` at the end of the current chunk.
    uint8_t* Reserve(const PcmFormat& format, size_t frames);
    void Append(const PcmFormat& format, const uint8_t* data, size_t bytes);
    // Drops the last `frames` frames written (end-of-stream trimming).
    size_t TrimTail(size_t frames);
    size_t FramesWritten() const { return frames_; }

private:
    AudioChunk& Current(const PcmFormat& format);
    std::vector<AudioChunk>& out_;
    size_t first_;
    size_t frames_ = 0;
};

// Holds the bytes of an incomplete unit (frame, block, packet) between calls.
// Callers take whole units straight from the input whenever nothing is held.
class UnitBuffer {
public:
    // Feeds `input` in units of `unitSize` bytes to `use`; keeps the remainder.
    template <typename Use>
    void Feed(std::span<const uint8_t> input, size_t unitSize, size_t unitsPerCall, Use&& use)
    {
        if (!held_.empty()) {
            const size_t need = unitSize - held_.size();
            const size_t take = std::min(need, input.size());
            held_.insert(held_.end(), input.begin(), input.begin() + take);
            input = input.subspan(take);
            if (held_.size() < unitSize) return;
            use(std::span<const uint8_t>(held_));
            held_.clear();
        }
        const size_t step = unitSize * std::max<size_t>(1, unitsPerCall);
        while (input.size() >= unitSize) {
            const size_t n = std::min(step, input.size() / unitSize * unitSize);
            use(input.first(n));
            input = input.subspan(n);
        }
        held_.assign(input.begin(), input.end());
    }
    std::span<const uint8_t> Held() const { return held_; }
    void Clear() { held_.clear(); }

private:
    std::vector<uint8_t> held_;
};

}  // namespace vek::codec::detail
