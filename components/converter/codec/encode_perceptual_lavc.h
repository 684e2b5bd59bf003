// A libavcodec encoder of float frames for the perceptual formats (AC-3,
// AAC): buffers interleaved 32-bit float PCM into whole codec frames, pads
// the last frame with silence, and hands every coded packet to a sink that
// frames it for storage.
#pragma once

#include "codec/codec.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

extern "C" {
struct AVCodecContext;
struct AVPacket;
}

namespace vek::codec::perceptual {

// Sets *error when the caller asked for the reason.
void SetError(std::string* error, std::string message);

// The libavcodec error text of a negative result.
std::string AvError(int code);

// The number of speaker bits set in a channel mask.
int SpeakerCount(uint64_t mask);

// A float sample as the codecs may take it: NaN and infinities (which the
// host's bytes may hold) become silence instead of corrupting the analysis.
float FiniteSample(float v);

struct LavcSetup {
    const char* codecName = nullptr;    // libavcodec encoder name
    const char* displayName = nullptr;  // the format's name in messages
    int sampleRate = 0;
    uint64_t layoutMask = 0;  // speaker bits; the PCM comes in their WAVE order
    int64_t bitRate = 0;      // bit/s; 0 when coding by quality
    double quality = 0;       // VBR quality on the codec's scale, used when bitRate is 0
    int cutoff = 0;           // Hz; 0 = the codec's choice
    std::vector<std::pair<const char*, const char*>> options;  // private codec options
};

// Receives the packets of one stream. Begin is called for every new stream
// with the opened codec (before any packet), End after the last packet.
class PacketSink {
public:
    virtual ~PacketSink() = default;
    virtual Status Begin(const AVCodecContext& codec) = 0;
    virtual Status Write(AVPacket& packet, std::vector<uint8_t>& out) = 0;
    virtual Status End(std::vector<uint8_t>& out) = 0;
};

// Opens the codec with the setup (which must then accept the frames it is
// given) and returns the encoder, or null with the reason.
std::unique_ptr<Encoder> CreateFloatEncoder(WaveFormat output, const LavcSetup& setup, std::unique_ptr<PacketSink> sink,
                                            std::string* error);

}  // namespace vek::codec::perceptual
