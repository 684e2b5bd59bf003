// Factories of the perceptual encoders: Ogg Vorbis, AC-3, AAC (ADTS) and
// AMR (narrow and wide band).
//
// Each factory validates its settings and returns a ready encoder, or null
// with the reason in *error (error may be null). OutputFormat() is the exact
// format record of the stored stream; InputFormat() is the PCM the encoder
// takes (interleaved, at the output's rate and channel count, channels in
// the speaker order of InputFormat().channelMask): 32-bit float for Vorbis,
// AC-3 and AAC (nominal range -1..1), 16-bit signed mono for AMR.
//
// The settings take the host's 32-bit signed values as they come, so that a
// negative or oversized value is refused instead of wrapping. Bitrates are in
// kbit/s.
//
// Streaming: Encode may get any byte count (a partial frame is kept for the
// next call). Drain codes what is held (the last codec frame padded with
// silence where the format has fixed frames), ends the stream and emits
// everything; a following Encode starts a new, complete stream.
#pragma once

#include "codec/codec.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vek::codec {

// Ogg Vorbis: a complete Ogg stream (identification, comment and setup
// headers each on a page of its own, then the audio pages; the last page
// carries the end-of-stream flag and the total sample count as its granule
// position). A stream drained without audio still holds the headers and an
// end-of-stream page.
//
// quality 0..10 selects quality-based VBR (q / 10 of the Vorbis scale) and
// wins over the bitrates; -1 means the bitrates decide: with minimum or
// maximum set (non-zero) the stream is bitrate-managed within them (nominal
// optional), otherwise it is average-bitrate at nominal. 1-8 channels in the
// WAVE speaker order (3: 0x7, 4: 0x33, 5: 0x37, 6: 0x3F, 7: 0x70F, 8: 0x63F),
// stored in the Vorbis channel order. The rates and bitrates the Vorbis
// encoder has no mode for are refused. The record's byte rate is the
// stream's nominal bitrate.
struct VorbisSettings {
    int32_t sampleRate = 44100;
    int32_t channels = 2;
    int32_t nominalBitrate = 128;  // kbit/s; 0 = not given
    int32_t minBitrate = 0;        // kbit/s; 0 = not given
    int32_t maxBitrate = 0;        // kbit/s; 0 = not given
    int32_t quality = -1;          // -1, or 0..10
};
std::unique_ptr<Encoder> CreateVorbisEncoder(const VorbisSettings& settings, std::string* error);

// AC-3 (A/52) frames of 1536 samples, concatenated. Rate 32000, 44100 or
// 48000; bitrate one of the AC-3 rates (32 ... 640) and at least 16 kbit/s
// per channel; 1-6 channels. The channel mask names the layout: 0 takes the
// default for the channel count (1: 0x4, 2: 0x3, 3: 0x7, 4: 0x33, 5: 0x37,
// 6: 0x3F); 0x8 is the LFE; a mono mask of 0x1 (left only) is taken as the
// centre. A mask whose speaker count differs from the channel count, or that
// names no AC-3 channel layout, is refused.
struct Ac3Settings {
    int32_t sampleRate = 44100;
    int32_t bitrate = 192;  // kbit/s
    int32_t channels = 2;
    uint32_t channelMask = 0;
};
std::unique_ptr<Encoder> CreateAc3Encoder(const Ac3Settings& settings, std::string* error);

// AAC Low Complexity in ADTS framing (a 7-byte header per frame of 1024
// samples; layouts outside the standard channel configurations carry a
// program configuration element in the first frame).
//
// - sampleRate: one of the AAC rates (7350 ... 96000).
// - channels: 1-8.
// - bitrate (kbit/s): average-bitrate coding; at most 6144 bits per channel
//   and frame. 0 means quality-based VBR with `quality`.
// - quality: used only when bitrate is 0: 10..500, where 100 is the codec's
//   normal quality (about 128 kbit/s for stereo) and higher is better.
// - bandwidth: the audio bandwidth (low-pass) in Hz, 0 = the codec's choice;
//   at most half the sample rate.
// - tns: temporal noise shaping on or off.
// - lfe: whether the layout of 6, 7 or 8 channels includes an LFE (5.1, 6.1,
//   7.1) or not (6.0, 7.0, 7.0 with back centre); fewer channels never carry
//   one (1: mono, 2: stereo, 3: 0x7, 4: 0x107, 5: 0x37), so the flag does not
//   apply to them.
// - channelMask: 0, or an explicit layout (speaker count = channels) that
//   replaces the one chosen from channels and lfe.
// - type: the audio object type, MPEG-4 numbering: 2 Low Complexity (0 means
//   the same); 1 Main, 3 SSR and 4 LTP are refused.
//
// The record (tag 0xA106, byte rate from the bitrate, 0 for VBR) carries 15
// extra bytes: the 16-bit speaker mask of the coded layout, 16-bit 0, 16-bit
// 0, the 16-bit ADTS profile (1, Low Complexity), then the stream's ADTS
// header with frame length 0.
struct AacSettings {
    int32_t sampleRate = 44100;
    int32_t channels = 2;
    int32_t bitrate = 128;  // kbit/s; 0 = VBR with quality
    int32_t quality = 100;
    int32_t bandwidth = 0;  // Hz; 0 = automatic
    bool tns = true;
    bool lfe = true;
    uint32_t channelMask = 0;
    int32_t type = 2;
};
std::unique_ptr<Encoder> CreateAacEncoder(const AacSettings& settings, std::string* error);

// AMR in the storage format, without the file's magic line (the container
// writes it): per 20 ms frame one table-of-contents byte (frame type = mode,
// quality bit set) and the speech bits. The rate chooses the variant: 8000
// narrow band (modes 0-7: 4.75, 5.15, 5.9, 6.7, 7.4, 7.95, 10.2, 12.2
// kbit/s), 16000 wide band (modes 0-8: 6.6, 8.85, 12.65, 14.25, 15.85,
// 18.25, 19.85, 23.05, 23.85 kbit/s). Mono. A decoder gives the input back
// late (narrow band 40 samples, wide band 95), so Drain codes that much
// silence after a stream's input before it pads the last frame. The record
// (tag 0x0136, block align 64) carries the 16-bit mode as extra data.
struct AmrSettings {
    int32_t sampleRate = 8000;
    int32_t mode = 7;
};
std::unique_ptr<Encoder> CreateAmrEncoder(const AmrSettings& settings, std::string* error);

}  // namespace vek::codec
