// The audio files the tests open, made on first use by ffmpeg or sox.
#pragma once

#include "support.h"

namespace audiotest {

// ffmpeg writing OUT from a generated signal of `channels` distinct tones.
std::string Generated(const std::string& name, int rate, int channels, double seconds, const std::string& output);

// 1 s of 16-bit stereo PCM at 44100 Hz: 176400 data bytes.
inline std::string Pcm16Stereo() { return Generated("s16.wav", 44100, 2, 1.0, "-c:a pcm_s16le"); }
inline std::string MsAdpcm() { return Generated("msadpcm.wav", 22050, 2, 1.0, "-c:a adpcm_ms"); }
inline std::string Vox() { return Media("tone.vox", "sox -n -r 8000 -c 1 -t vox OUT synth 1 sine 440"); }

}  // namespace audiotest
