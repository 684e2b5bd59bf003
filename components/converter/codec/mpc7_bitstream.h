// Writing a Musepack stream-version-7 stream: a bit writer over 32-bit
// little-endian words filled from their most significant bit, the stream
// header ("MP+", version 7) and the frames, each a 20-bit length in bits
// followed by its resolutions, SCFI, scale factors and samples.
#pragma once

#include "codec/mpc7_quantise.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vek::codec::mpc7 {

class BitWriter {
public:
    void Put(uint32_t value, int bits);  // bits 1..32; the low `bits` of value
    void Append(const BitWriter& other);
    size_t Bits() const { return words_.size() * 32 + size_t(used_); }
    // Moves every completed word to `out` as 4 little-endian bytes.
    void TakeWords(std::vector<uint8_t>& out);
    // Pads the partial word with zero bits and moves it too.
    void TakeAll(std::vector<uint8_t>& out);
    void Clear();

private:
    std::vector<uint32_t> words_;
    uint64_t pending_ = 0;  // the partial word, in its low `used_` bits
    int used_ = 0;
};

inline constexpr int kFrameLengthBits = 20;
inline constexpr int kLastFrameBits = 11;
inline constexpr uint8_t kEncoderVersion = 110;

struct StreamSettings {
    uint32_t sampleRate = 44100;
    int maxBand = 31;  // highest band a frame codes, 1..31
    int profile = 10;  // 5..15: quality 0..10
};

// The header before the first frame: 24 bytes and the top byte of the next
// word, whose other bits the first frame fills. The frame count and the
// last frame's length stay 0 (with the gapless flag set) until the file
// is closed and its header completed.
void WriteStreamHeader(const StreamSettings& settings, BitWriter& out);

// One frame of both channels (slot 0 left or mid, slot 1 right or side).
struct FrameCoding {
    std::array<std::array<BandCoding, 32>, 2> band;
    std::array<bool, 32> midSide{};
};

// The scale indexes the decoder keeps between frames: the delta of a band's
// first scale factor is taken from its last one of the frame before.
struct ScaleState {
    std::array<std::array<int, 32>, 2> last{};
};

// The frame body (without its length) into `out`.
void WriteFrame(const FrameCoding& frame, int maxBand, ScaleState& state, BitWriter& out);

}  // namespace vek::codec::mpc7
