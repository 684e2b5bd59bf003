// The format record an encoder would write, found without making the
// encoder. Each plan checks its settings exactly as the encoder's factory
// does (the factories run the same checks first) and returns the record of
// the stream, or nothing with the factory's reason in *error (error may be
// null). A setter can so choose an output without loading a codec library:
// the encoder is made when the first stream starts.
//
// The plans of this header need no codec library: the rules the libraries
// apply (libavcodec's channel layouts, lame's constant-bitrate choices) are
// tables and rules of their own here, and the codec tests hold them against
// the libraries. Where only the library can tell (lame's presets and
// variable bitrates, libvorbisenc's modes), PlanMp3Encoder and
// PlanVorbisEncoder ask it: the codec layer linked in calls it directly, the
// converter module through the light codecs plugin beside the codec one.
#pragma once

#include "codec/codec.h"
#include "codec/encoders_mpeg.h"
#include "codec/encoders_perceptual.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vek::codec {

std::optional<WaveFormat> PlanAdpcmMsEncoder(uint32_t rate, uint16_t channels, std::string* error);
std::optional<WaveFormat> PlanAdpcmImaEncoder(uint32_t rate, uint16_t channels, int32_t platform, std::string* error);
std::optional<WaveFormat> PlanGsmEncoder(uint32_t rate, std::string* error);
std::optional<WaveFormat> PlanG721Encoder(uint32_t rate, std::string* error);
std::optional<WaveFormat> PlanG723Encoder(uint32_t rate, int32_t codeSize, std::string* error);
std::optional<WaveFormat> PlanG726Encoder(uint32_t rate, int32_t codeSize, std::string* error);
std::optional<WaveFormat> PlanG729Encoder(uint32_t rate, std::string* error);
std::optional<WaveFormat> PlanVoxEncoder(uint32_t rate, std::string* error);

std::optional<WaveFormat> PlanMp2Encoder(const Mp2Settings& settings, std::string* error);
// Constant bitrate without a preset is planned here; the rest by lame.
std::optional<WaveFormat> PlanMp3Encoder(const Mp3Settings& settings, std::string* error);

std::optional<WaveFormat> PlanAc3Encoder(const Ac3Settings& settings, std::string* error);
std::optional<WaveFormat> PlanAacEncoder(const AacSettings& settings, std::string* error);
std::optional<WaveFormat> PlanAmrEncoder(const AmrSettings& settings, std::string* error);
// The checks are made here; the mode and its nominal bitrate by libvorbisenc.
std::optional<WaveFormat> PlanVorbisEncoder(const VorbisSettings& settings, std::string* error);

}  // namespace vek::codec
