// Frames of a headerless G.723.1 stream. Each frame's first byte gives its
// length in its low two bits: 0 a 6.3 kbit/s frame (24 bytes), 1 a
// 5.3 kbit/s frame (20 bytes), 2 a silence descriptor (4 bytes), 3 an
// untransmitted frame (1 byte). Every frame stands for 240 samples at 8 kHz.
#pragma once

#include <cstdint>

namespace vek {

class ByteSource;

inline constexpr int64_t kG7231SamplesPerFrame = 240;

// The byte length of the frame whose first byte is `first`: 24, 20, 4 or 1.
int G7231FrameLength(uint8_t first);

// The frames of the stream in `source`, walked from its first byte to where
// a read returns nothing (the end, or a read failure, which ends the count
// like the end would). A last frame cut short by that end is not counted.
// Returns frames, not samples: multiply by kG7231SamplesPerFrame. Reads the
// source once, in blocks; allocates one block whatever the source's size.
int64_t CountG7231Frames(ByteSource& source);

}  // namespace vek
