// Shared machinery of the block encoders: input buffering by whole blocks,
// silence padding at the end of a stream, and the checks of their settings.
// Extra data of the records is written with containers/byte_reader.h.
#pragma once

#include "codec/codec.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vek::codec::encode {

// Sets *error when the caller asked for the reason.
void SetError(std::string* error, std::string message);

// The rate range every encoder here accepts unless it says otherwise.
inline constexpr uint32_t kMinRate = 1000;
inline constexpr uint32_t kMaxRate = 384000;

// Checks rate and channel count against inclusive limits; false with a
// message naming the format.
bool CheckRateAndChannels(const char* name, uint32_t rate, uint32_t minRate, uint32_t maxRate, uint16_t channels,
                          uint16_t maxChannels, std::string* error);

// An encoder of 16-bit interleaved PCM that codes fixed runs of frames.
// Encode collects input and hands the codec whole chunks (a multiple of
// chunkFrames); Drain hands over what is left, padded with silence to a
// multiple of padFrames, then flushes the codec and starts a new stream.
// chunkFrames is a multiple of padFrames, so the whole stream is a whole
// number of the format's blocks.
//
// tailFrames is the codec's delay (its look-ahead): a decoder gives the
// input back that many frames late, so a stream that coded any audio gets
// that much silence before its end is padded, and its last blocks carry
// the end of the input.
class BlockEncoder : public Encoder {
public:
    BlockEncoder(WaveFormat output, size_t chunkFrames, size_t padFrames, size_t tailFrames = 0);

    const WaveFormat& OutputFormat() const override { return output_; }
    const PcmFormat& InputFormat() const override { return input_; }
    Status Encode(std::span<const uint8_t> pcm, std::vector<uint8_t>& out) override;
    Status Drain(std::vector<uint8_t>& out) override;

protected:
    // Codes `frames` interleaved frames (a multiple of PadFrames; of
    // ChunkFrames except for the last call of a stream).
    virtual Status EncodeFrames(std::span<const int16_t> samples, size_t frames, std::vector<uint8_t>& out) = 0;
    // End of stream: emit what the codec still holds and return it to the
    // state of a new stream.
    virtual Status Finish(std::vector<uint8_t>& out) = 0;

    uint16_t Channels() const { return input_.channels; }

private:
    Status EncodeHeld(size_t frames, std::vector<uint8_t>& out);

    WaveFormat output_;
    PcmFormat input_;
    size_t chunkFrames_;
    size_t padFrames_;
    size_t tailFrames_;
    bool coded_ = false;            // the running stream has coded a chunk
    std::vector<uint8_t> held_;     // input bytes not yet coded
    std::vector<int16_t> samples_;  // scratch: held bytes as samples
};

}  // namespace vek::codec::encode
