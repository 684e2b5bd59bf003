// The stream parameters of an Ogg Speex file, from its pages alone: the
// Speex header of the file's Speex stream, where its audio pages begin and
// how many samples its last page declares.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vek {

class ByteSource;

// The 80-byte header packet that starts a Speex stream, as the decoder
// takes it.
struct SpeexHeader {
    int32_t sampleRate = 0;       // Hz, 1000 to 48000
    int32_t mode = 0;             // 0 narrow band, 1 wide band, 2 ultra-wide band
    int32_t channels = 0;         // 1 or 2
    int32_t bitrate = -1;         // bit/s; -1 when the encoder states none
    bool vbr = false;             // variable bitrate
    int32_t framesPerPacket = 1;  // 1 to 64 (the decoder's bounds)
    int32_t extraHeaders = 0;     // header packets after the comments, 0 to 16

    // Sample frames of one coded frame: 160, 320 or 640 by mode.
    int32_t FrameSize() const { return 160 << mode; }
};

// The header in `packet` ("Speex   ", the version text, then little-endian
// 32-bit fields), or nothing when it is not a Speex header the decoder
// accepts (an unknown mode, more than two channels, a rate it refuses).
std::optional<SpeexHeader> ParseSpeexHeader(std::span<const uint8_t> packet);

struct SpeexInfo {
    SpeexHeader header;
    // Sample frames from the stream's first sample to the granule position
    // of its last page (a stream whose first page starts later than sample
    // 0 counts from there).
    int64_t totalSamples = 0;
    // Bytes from the file's start to the end of the page that completes the
    // header packets: what a decoder needs before any later page.
    int64_t headerBytes = 0;
    // bit/s: the header's, or when it states none, the audio pages' bytes
    // over the duration.
    int32_t bitrate = 0;
};

// The first Ogg Speex stream of the file in `source` (its first pages are
// the streams' beginnings; the Speex one among them is taken), or nothing
// when there is none, the source's size is unknown, or its header pages are
// cut short. Only pages whose checksum matches are read.
std::optional<SpeexInfo> ReadSpeexInfo(ByteSource& source);

}  // namespace vek
