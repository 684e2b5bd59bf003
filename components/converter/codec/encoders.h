// Factories of the encoders for PCM and the telephony/ADPCM families.
//
// Each factory validates its arguments and returns a ready encoder, or null
// with the reason in *error (error may be null). OutputFormat() of the result
// is the exact format record of the stored stream (the record a setter
// selects); the plans of encoder_plans.h make the same checks and give the
// same record without making the encoder. InputFormat() is the PCM the encoder takes: 16-bit signed
// interleaved at the output's rate and channels, except for the PCM encoder.
//
// Streaming rules shared by all of them: Encode may get any byte count; bytes
// that do not yet make a whole block (or a whole input frame) are kept for the
// next call. Drain pads the last partial block with silence and emits it (an
// incomplete last input frame holds no sample and is dropped); the next
// Encode starts a new stream from the initial coder state.
#pragma once

#include "codec/codec.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vek::codec {

// Linear PCM: `bits` 8 (unsigned), 16, 24 or 32 (signed), 1-8 channels,
// rate 1000-384000. A channel mask that is 0 or whose speaker-bit count
// differs from the channel count is replaced by the default layout (1: 0x1,
// 2: 0x3, 3: 0xB, 4: 0x33, 5: 0x37, 6: 0x3F, 7: 0x637, 8: 0x63F). The record
// is tag 1 for up to 2 channels and up to 16 bits, else
// WAVE_FORMAT_EXTENSIBLE (0xFFFE, 22 extra bytes: valid bits, channel mask,
// PCM sub-format). `input` is the sample format the encoder takes (U8, S16,
// S24 or S32 at the same rate and channels); when it equals the output's the
// bytes pass through unchanged, otherwise samples are widened exactly or
// narrowed with rounding to nearest and clipping.
std::unique_ptr<Encoder> CreatePcmEncoder(uint32_t rate, uint16_t channels, uint16_t bits, uint32_t channelMask,
                                          SampleFormat input, std::string* error);

// G.711 A-law (tag 6) and mu-law (tag 7): 8 bits, 1-2 channels, rate 1000-384000.
std::unique_ptr<Encoder> CreateAlawEncoder(uint32_t rate, uint16_t channels, std::string* error);
std::unique_ptr<Encoder> CreateMulawEncoder(uint32_t rate, uint16_t channels, std::string* error);

// Microsoft ADPCM (tag 2): 1-2 channels, rate 1000-384000; the seven standard
// coefficient pairs. Block align by rate: 256 x channels at 8000 and 11025 Hz
// (500 samples per block), 512 x channels at 22050 Hz (1012), 1024 x channels
// at 44100 Hz (2036); any other rate takes the block of the nearest of 11025,
// 22050 and 44100 Hz (up to 16537 Hz: 256, up to 33075 Hz: 512, above: 1024),
// with the byte rate those blocks give.
std::unique_ptr<Encoder> CreateAdpcmMsEncoder(uint32_t rate, uint16_t channels, std::string* error);

// IMA ADPCM, 1-2 channels, rate 1000-384000. platform 2: the WAVE block layout
// (tag 0x11; block align by rate as for Microsoft ADPCM, samples per block
// 505 / 1017 / 2041). platform 1: QuickTime IMA4 (tag 0x0BC9; 34-byte packets
// of 64 samples, one per channel in turn; the record's samples per block is
// 64). Any other platform fails.
std::unique_ptr<Encoder> CreateAdpcmImaEncoder(uint32_t rate, uint16_t channels, int32_t platform, std::string* error);

// GSM 6.10 (tag 0x31), mono: 65-byte blocks of 320 samples (two frames in
// the WAVE packing). GSM codes its samples as 8000 Hz speech; other rates
// (up to 48000) are stored as given, with the byte rate that follows.
std::unique_ptr<Encoder> CreateGsmEncoder(uint32_t rate, std::string* error);

// The ITU G.726 ADPCM family, mono, rate 1000-48000 (8000 is the standard):
// G.721 (tag 0x40, 4 bits), G.723 (tag 0x14, code size 3 or 5), G.726 (tag
// 0x64, code size 2-5). Codes are packed most significant bits first (the
// first sample in the high bits of the first byte), the packing common WAVE
// readers assume for these tags. Block align 4 x code size bytes (G.721: 4);
// the byte rate is the stream's own, rate x code size / 8.
std::unique_ptr<Encoder> CreateG721Encoder(uint32_t rate, std::string* error);
std::unique_ptr<Encoder> CreateG723Encoder(uint32_t rate, int32_t codeSize, std::string* error);
std::unique_ptr<Encoder> CreateG726Encoder(uint32_t rate, int32_t codeSize, std::string* error);

// G.729 (tag 0x777), 8000 Hz mono: a 10-byte frame per 80 samples (no
// silence frames); byte rate 1000. A decoder gives the input back 40
// samples late (the coder's look-ahead); Drain codes that much silence
// after a stream's input before it pads the last frame.
std::unique_ptr<Encoder> CreateG729Encoder(uint32_t rate, std::string* error);

// Dialogic OKI ADPCM (VOX, tag 0x17), mono, rate 1000-384000 (6000 or 8000
// usual): 4-bit codes of 12-bit samples, high nibble first; byte rate rate / 2.
std::unique_ptr<Encoder> CreateVoxEncoder(uint32_t rate, std::string* error);

}  // namespace vek::codec
