// The converter's codec layer: plain C++ over byte spans, no COM. The
// component surface (FormatConverter) drives it; tests and benchmarks can use
// it directly.
//
//   stored bytes --Decoder--> AudioChunk (source PCM) --PcmConverter--> target PCM bytes
//   host PCM bytes --PcmConverter--> encoder input PCM --Encoder--> stored bytes
#pragma once

#include "description/formattags.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vek::codec {

// ---------------------------------------------------------------- format record
// The wave format record: 18 bytes in the WAVEFORMATEX layout (little-endian)
// followed by up to 162 extra bytes. Its tag is one of vek::formattag.
struct WaveFormat {
    static constexpr size_t kHeaderSize = 18;
    static constexpr size_t kMaxExtra = 162;

    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    std::vector<uint8_t> extra;  // the extra-data size is extra.size()

    size_t SerializedSize() const { return kHeaderSize + extra.size(); }
    void AppendTo(std::vector<uint8_t>& out) const;
};

// Reads the record at the start of a self-describing array; `consumed` is the
// header size (18 + extra). False when the bytes are too short for the header
// or its declared extra data, or the extra size exceeds kMaxExtra.
bool ParseWaveFormat(std::span<const uint8_t> bytes, WaveFormat& out, size_t& consumed);

// ---------------------------------------------------------------- PCM
enum class SampleFormat : uint8_t { U8, S16, S24, S32, F32, F64 };

size_t BytesPerSample(SampleFormat f);

struct PcmFormat {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    SampleFormat sample = SampleFormat::S16;
    uint32_t channelMask = 0;  // speaker bits; 0 = the default for the channel count

    size_t FrameBytes() const { return BytesPerSample(sample) * channels; }
};

// Interleaved PCM in one format.
struct AudioChunk {
    PcmFormat format;
    std::vector<uint8_t> data;  // frames * format.FrameBytes() bytes
    size_t Frames() const { return format.FrameBytes() ? data.size() / format.FrameBytes() : 0; }
};

// Result of a codec call: ok, or the reason in words (the component surface
// turns it into an HRESULT with error information).
struct Status {
    bool ok = true;
    std::string message;
    static Status Ok() { return {}; }
    static Status Error(std::string m) { return {false, std::move(m)}; }
    explicit operator bool() const { return ok; }
};

// ---------------------------------------------------------------- decoding
// Turns stored bytes of one stream into PCM. Streaming: input may be split at
// any byte; Decode keeps what it cannot use yet and uses it with the next
// call; Drain (end of stream) emits what is still held. A corrupt frame is
// concealed or skipped the way the underlying library does, never a crash;
// the frame count of a well-formed stream is exact (decoder delay and padding
// are compensated where the stream signals them).
//
// Decode and Drain append chunks to `out` (one chunk per run of one format)
// in the decoder's natural sample format: the stored one for PCM, S16 for
// ADPCM, G.711, G.72x, GSM and the speech codecs, F32 for perceptual codecs.
// After Drain the decoder is as after Reset. Conventions of stored streams
// shared with the encoders: G.721/G.723/G.726 codes are packed most
// significant bit first; VOX has the earlier sample in the high nibble; tag
// 0x0BC9 is always QuickTime IMA4 (34-byte packets per channel, channel after
// channel), whatever block align its record states.
class Decoder {
public:
    virtual ~Decoder() = default;
    virtual Status Decode(std::span<const uint8_t> input, std::vector<AudioChunk>& out) = 0;
    virtual Status Drain(std::vector<AudioChunk>& out) = 0;
    // Forget buffered state (after a seek); the next bytes start a new frame.
    virtual void Reset() = 0;
};

// A decoder for the stored format, or null with the reason (an unknown tag
// names the tag in hexadecimal).
std::unique_ptr<Decoder> CreateDecoder(const WaveFormat& format, std::string* error);

// ---------------------------------------------------------------- PCM conversion
// Resampling (high quality), channel down/up-mixing with the standard
// matrices, and sample-format conversion. Exact in frame count: the converter's
// delay is compensated, so N input frames give round(N * outRate / inRate)
// output frames over a stream once drained. The input format may change
// between chunks (the converter re-initialises). Convert and Drain append
// to `out`.
class PcmConverter {
public:
    virtual ~PcmConverter() = default;
    virtual Status Convert(const AudioChunk& in, std::vector<uint8_t>& out) = 0;
    virtual Status Drain(std::vector<uint8_t>& out) = 0;
    virtual void Reset() = 0;
    virtual const PcmFormat& Target() const = 0;
};

// How rate conversion trades quality for speed: High is the SoX resampler
// (precision 20); Standard is the built-in resampler with its default filter,
// the quality (and cost) of a plain media tool.
enum class ResampleQuality : uint8_t { High, Standard };

// The codec libraries print warnings and statistics on stderr by default;
// from this call on they print only errors. Any number of calls is fine.
void QuietCodecLibraries();

std::unique_ptr<PcmConverter> CreatePcmConverter(const PcmFormat& target, std::string* error,
                                                 ResampleQuality quality = ResampleQuality::High);

// ---------------------------------------------------------------- encoding
// Turns PCM in InputFormat() into stored bytes of OutputFormat(). May hold
// data while it fills a block or frame; Drain pads the last block as the
// format defines and emits everything.
class Encoder {
public:
    virtual ~Encoder() = default;
    virtual const WaveFormat& OutputFormat() const = 0;
    virtual const PcmFormat& InputFormat() const = 0;
    virtual Status Encode(std::span<const uint8_t> pcm, std::vector<uint8_t>& out) = 0;
    virtual Status Drain(std::vector<uint8_t>& out) = 0;
};

}  // namespace vek::codec
