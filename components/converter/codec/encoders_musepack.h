// The Musepack stream-version-7 encoder (our own: no library encodes SV7).
//
// The stream is the "MP+" header and frames of 1152 samples per channel,
// always two coded channels (a mono input is coded as mid with an empty
// side). Rates 44100, 48000, 37800 and 32000 Hz; 1 or 2 input channels;
// quality 0..10 (fractions allowed) chooses the header's profile
// (5 + the rounded quality: 10 "standard" at 5) and the psychoacoustic
// model's signal-to-mask target and bandwidth: lower quality, fewer bits.
// The bitrate is variable; the record's byte rate is a nominal estimate of
// the quality.
//
// InputFormat() is 32-bit float (nominal -1..1), interleaved. The header's
// frame count and last-frame length are left for the writer of the file to
// complete once the stream is closed (analysers/mpcanalyzer.h,
// PatchMpcHeader with frames = ceil(samples / 1152) and the valid samples
// of the last frame); decoders then give exactly the coded samples back.
// The stream's last frame is followed by the 11-bit length of the last
// frame and, where the filter delay reaches past it, one more frame.
#pragma once

#include "codec/codec.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vek::codec {

struct MusepackSettings {
    int32_t sampleRate = 44100;
    int32_t channels = 2;
    float quality = 5.0f;
};

// The header's profile field for a quality: 5 + round(quality).
int MusepackProfile(float quality);
// The nominal kbit/s of a quality (the record's byte rate / 125).
int32_t MusepackNominalBitrate(float quality);

std::optional<WaveFormat> PlanMusepackEncoder(const MusepackSettings& settings, std::string* error);
std::unique_ptr<Encoder> CreateMusepackEncoder(const MusepackSettings& settings, std::string* error);

}  // namespace vek::codec
