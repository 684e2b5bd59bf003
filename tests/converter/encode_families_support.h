// Helpers of the end-to-end encoding table: the reference tools' view of an
// encoded file (ffprobe's stream facts, ffmpeg's decode and what it said),
// signals made by ffmpeg, and how closely a decode follows its reference.
#pragma once

#include "converter_support.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace convtest {

// 16-bit interleaved PCM and its layout.
struct Pcm16 {
    uint32_t rate = 0;
    uint16_t channels = 0;
    std::vector<int16_t> samples;

    size_t Frames() const { return channels ? samples.size() / channels : 0; }
    // One channel as doubles.
    std::vector<double> Channel(uint16_t channel) const;
};

// What ffprobe reports of the first audio stream of a file. `inputOptions`
// (blank-separated words) go before the file (a demuxer for raw streams, for
// instance).
struct ProbedStream {
    std::string codec;
    uint32_t rate = 0;
    uint16_t channels = 0;
    int64_t bitrate = 0;  // bit/s: the stream's, else the file's (raw streams); 0 when neither is given
};
std::optional<ProbedStream> Probe(const std::filesystem::path& file, const std::string& inputOptions = "");

// ffmpeg's decode of a file to 16-bit PCM at the stream's own rate and
// channels, with everything ffmpeg printed at error level.
struct ReferenceDecode {
    bool ran = false;  // ffmpeg exited with status 0
    std::string errors;
    std::vector<int16_t> samples;
};
ReferenceDecode DecodeWithFfmpeg(const std::filesystem::path& file, const std::string& inputOptions = "");

// Runs ffmpeg with `arguments` (inputs, filters, output) and returns the
// 16-bit PCM it writes to standard output at `rate` and `channels`.
std::optional<Pcm16> FfmpegPcm(const std::vector<std::string>& arguments, uint32_t rate, uint16_t channels);

// The best normalised correlation of `decoded` against `reference` over
// lags firstLag..lastLag (decoded[i + lag] against reference[i]), taken
// over a window in the middle of the reference (at most `window` samples).
struct Match {
    double correlation = 0;
    long lag = 0;
};
Match BestMatch(const std::vector<double>& decoded, const std::vector<double>& reference, long firstLag, long lastLag,
                size_t window);

// Root mean square of a channel.
double Rms(const std::vector<double>& samples);

}  // namespace convtest
