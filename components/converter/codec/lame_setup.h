// lame contexts for layer III settings checked by mpeg::Mp3SettingsProblem,
// shared by the encoder (encode_mp3.cpp) and the plan of its record
// (PlanMp3Encoder, which lame decides for presets, average and variable
// bitrates).
#pragma once

#include "codec/codec.h"
#include "codec/encoders_mpeg.h"

#include <lame/lame.h>

#include <memory>
#include <string>

namespace vek::codec {

struct LameCloser {
    void operator()(lame_global_flags* g) const { lame_close(g); }
};
using LamePtr = std::unique_ptr<lame_global_flags, LameCloser>;

// A lame context ready for a new stream, or null with the reason (lame
// refused the settings, or would code another rate or bitrate than asked).
LamePtr OpenLame(const Mp3Settings& s, std::string& reason);

// The 0x0055 record of the stream an initialised context codes at `rate`.
WaveFormat RecordOf(lame_global_flags* g, uint32_t rate);

}  // namespace vek::codec
