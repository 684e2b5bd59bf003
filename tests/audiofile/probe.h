// What the reference tools say of a file the tests made or read: ffprobe's
// view of its first audio stream, and the signals the write tests encode.
#pragma once

#include "support.h"

#include <cstdint>
#include <map>
#include <string>

namespace audiotest {

// ffprobe's first audio stream (codec_name, sample_rate, channels,
// nb_read_packets, duration_ts, bit_rate, ...) and the container's
// format_name and duration, by key; empty when ffprobe cannot read the
// file. inputArgs go before the file name (for headerless streams).
std::map<std::string, std::string> Ffprobe(const std::string& path, const std::vector<std::string>& inputArgs = {});

// A value of that map as a number (0 when absent).
int64_t ProbeNumber(const std::map<std::string, std::string>& probe, const std::string& key);

// 2 s of 16-bit stereo at 44100 Hz made with sox: a sweep on the left, a
// tone on the right (176400 bytes per second).
std::string SweepWave();

// The audio bytes of a RIFF WAVE file, found by walking its chunks.
std::vector<uint8_t> WaveAudio(const std::string& path);

// The file's size in bytes, -1 when it does not exist.
int64_t FileSize(const std::string& path);

}  // namespace audiotest
