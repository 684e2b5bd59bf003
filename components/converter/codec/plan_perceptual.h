// What the perceptual encoders and their plans share without a codec
// library: the AC-3 and AAC layouts, and the Vorbis mode the settings select
// with the record around it (plan_perceptual.cpp).
#pragma once

#include "codec/codec.h"
#include "codec/encoders_perceptual.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vek::codec::perceptual {

// The speaker mask AC-3 settings are coded with (their checks passed), or
// nothing with the reason.
std::optional<uint32_t> Ac3Layout(const Ac3Settings& s, std::string* error);

// The speaker mask AAC settings are coded with: their own mask, else the
// layout of their channel count (and LFE choice).
uint32_t AacLayout(const AacSettings& s);

// The libvorbisenc parameters the settings select.
struct VorbisMode {
    bool byQuality = false;
    float quality = 0;                                           // -0.1 .. 1.0 on the libvorbis scale
    long maxBitrate = -1, nominalBitrate = -1, minBitrate = -1;  // bit/s, -1 = none
};

// The mode of settings whose rate, channels and bitrates pass the checks;
// nothing with the reason. libvorbisenc then tells whether it has the mode.
std::optional<VorbisMode> ChooseVorbisMode(const VorbisSettings& s, std::string* error);

// The Ogg Vorbis record of checked settings, its byte rate still 0 (the
// nominal bitrate libvorbisenc gives the mode).
WaveFormat VorbisRecord(const VorbisSettings& s);

}  // namespace vek::codec::perceptual
