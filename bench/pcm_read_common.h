// What the benchmarks of reading a large 16-bit stereo 44100 Hz file as PCM
// share: the white-noise test file (made once and kept), the plain read()
// pass it is compared with, and the read through the audio file object with
// ReadFileSample(44100), every delivered block checked against the noise.
#pragma once

#include "converter_common.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vekbench {

// The audio is white noise that depends on the byte offset alone: the 8
// bytes at PCM offset 8k are Noise(k), little-endian, as the host receives
// them. Any delivered block can then be checked against its offset without
// a second copy of the file.
uint64_t Noise(uint64_t k);
void FillNoise(uint8_t* out, size_t count, uint64_t offset);
bool MatchesNoise(const uint8_t* bytes, size_t count, uint64_t offset);

// A test file: its container header, then dataBytes of noise, stored with
// the samples byte-swapped when bigEndian.
struct NoiseFile {
    fs::path path;
    std::vector<uint8_t> header;
    uint64_t dataBytes = 0;
    bool bigEndian = false;
};

// The file at its path, made (under a temporary name, renamed when
// complete) unless it is there already; false with error otherwise.
bool PrepareNoiseFile(const NoiseFile& file, std::string& error);

// Both read() passes of the file (the first may come from the disk, the
// second is the page cache's speed), printed; the second's bytes per
// second, 0 when the file cannot be read to its end.
double MeasurePlainRead(const NoiseFile& file, const std::string& size);

// Reads the file to its end through the audio file object and prints the
// throughput, its ratio to readBytesPerSecond, the frames delivered and the
// growth of the peak resident size.
void MeasureObjectRead(ComSession& com, const NoiseFile& file, double readBytesPerSecond, const std::string& label,
                       double ratioTarget, double growthTargetMb);

}  // namespace vekbench
