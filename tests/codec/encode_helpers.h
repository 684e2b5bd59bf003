// Test helpers of the encoder tests: test signals, container wrappers for
// the encoded streams, running an independent decoder, and measurements.
#pragma once

#include "codec/codec.h"

#include "support/scratch.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace encode_test {

// A fresh folder under the system temp folder, removed with the object.
using TempDir = vektest::ScratchDir;

// `frames` interleaved 16-bit frames: per channel a sine (frequency rising
// with the channel) at half scale plus a little deterministic noise.
std::vector<int16_t> MakeSignal(uint32_t rate, uint16_t channels, size_t frames);

std::vector<uint8_t> AsBytes(std::span<const int16_t> samples);
std::vector<int16_t> AsSamples(std::span<const uint8_t> bytes);

// Runs the whole input through the encoder in pieces of the given sizes
// (cycled; empty: one piece), then drains. Fails the current test on an
// encoder error.
std::vector<uint8_t> EncodeAll(vek::codec::Encoder& encoder, std::span<const uint8_t> input,
                               const std::vector<size_t>& pieces = {});

// The record's bytes as a WAVE "fmt " payload.
std::vector<uint8_t> RecordBytes(const vek::codec::WaveFormat& format);

// Writes RIFF/WAVE with "fmt " (the record) and "data".
void WriteWave(const std::filesystem::path& path, const vek::codec::WaveFormat& format, std::span<const uint8_t> data);
// Writes an AIFC file of QuickTime IMA4 packets ("ima4" compression).
void WriteAifcIma4(const std::filesystem::path& path, uint32_t rate, uint16_t channels,
                   std::span<const uint8_t> packets);
void WriteRaw(const std::filesystem::path& path, std::span<const uint8_t> data);

// Runs a tool and returns its standard output, or nothing when it exits
// with a failure.
std::optional<std::vector<uint8_t>> RunCommand(const std::vector<std::string>& args);

// Signal-to-noise ratio in dB of `decoded` against `reference`
// (interleaved, same channel count) over the frames both hold, trying
// decoder delays 0..maxLag frames and keeping the best. `lag` gets the delay used.
double SnrDb(std::span<const int16_t> reference, std::span<const int16_t> decoded, uint16_t channels, size_t maxLag,
             size_t* lag = nullptr);

}  // namespace encode_test
