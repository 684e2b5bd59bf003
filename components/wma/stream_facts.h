// What the components report of a WMA stream, and the model that turns
// sample frames into the stored-byte positions hosts seek and read by: a
// constant bitrate, so that byte b of the stream stands for frame
// b * rate / bytesPerSecond, where bytesPerSecond is the reported bitrate in
// kbit/s times 125, the same figure hosts size their reads with.
#pragma once

#include <cstdint>
#include <string>

namespace vekwma {

struct StreamFacts {
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t channelMask = 0;
    int32_t bitrate = 0;  // bit/s
    int32_t blockAlign = 0;
    int32_t formatTag = 0;
    int32_t sampleSize = 0;  // bits of the PCM handed out or taken
    int64_t samples = 0;     // frames
    int64_t size = 0;        // stored bytes
    int64_t position = 0;    // stored bytes from the start of the stream
};

// The speaker mask of a stream: the layout's own when it names as many
// speakers as there are channels, else the library's default layout.
int32_t ChannelMaskOf(int32_t channels, uint64_t layoutMask);

// The bitrate in whole kbit/s, rounded to nearest.
int32_t KbitPerSecond(const StreamFacts& facts);
// Bytes per second of the position model (at least 1).
int64_t BytesPerSecond(const StreamFacts& facts);
int64_t ByteOfFrame(const StreamFacts& facts, int64_t frame);
int64_t FrameOfByte(const StreamFacts& facts, int64_t byte);
// Milliseconds of the stream's frames.
int64_t DurationMs(const StreamFacts& facts);

// The one-line description: the codec's name by format tag, then the
// library's description of rate, channels and bitrate.
std::string DescribeStream(const StreamFacts& facts);

}  // namespace vekwma
