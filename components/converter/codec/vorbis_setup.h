// libvorbisenc set up for a Vorbis mode, shared by the encoder
// (encode_vorbis.cpp) and the plan of its record (PlanVorbisEncoder: the
// mode exists and has its nominal bitrate only as libvorbisenc tells).
#pragma once

#include "codec/plan_perceptual.h"

#include <vorbis/vorbisenc.h>

#include <string>

namespace vek::codec {

// Sets up vi (initialised by the caller, cleared by the caller) for the
// mode; false with the reason when libvorbisenc has no such mode.
bool SetUpVorbisInfo(vorbis_info& vi, int channels, int rate, const perceptual::VorbisMode& mode, std::string& why);

}  // namespace vek::codec
