// Test helpers for the MPEG analyser: streams made at test time with the
// reference encoders, hand-built frames, and what ffprobe says of a file.
#pragma once

#include "support/files.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vek::mpegtest {

using Bytes = std::vector<uint8_t>;
using vektest::ReadFileBytes;
using vektest::WriteFileBytes;

// A file of this test program's scratch folder (removed when the program ends).
std::string TempPath(const std::string& name);
bool HaveTools();  // lame, twolame, ffmpeg and ffprobe are all there

std::string WriteTemp(const std::string& name, const Bytes& data);
void Append(Bytes& to, const Bytes& more);

// A 16-bit WAVE file of a tone that swells and fades, with a little noise
// (so that a VBR encoder varies its bitrate); made once per name.
std::string MakeSource(int rate, int channels, double seconds);

// What ffprobe reports of the first audio stream.
struct Probe {
    bool ok = false;
    int sampleRate = 0;
    int channels = 0;
    int64_t frames = 0;                // -count_frames: decoded frames (information frames are skipped)
    std::vector<int64_t> packetSizes;  // bytes of each frame ffprobe reads
    std::vector<int64_t> packetOffsets;
};
Probe ProbeFile(const std::string& path);

// A 4-byte header: version field (0 MPEG 2.5, 2 MPEG-2, 3 MPEG-1), layer
// (1..3), bitrate index, sample-rate index, padding bit, channel mode; no CRC.
uint32_t HeaderWord(int versionField, int layer, int bitrateIndex, int rateIndex, bool padding, int channelMode);
// A frame of `length` bytes: the header, then `fill`.
Bytes Frame(uint32_t header, size_t length, uint8_t fill = 0);
void PutBig32(Bytes& to, size_t at, uint32_t value);

// An ID3v2.3 tag of `bodySize` bytes of zero padding (10 + bodySize bytes).
Bytes Id3v2Tag(uint32_t bodySize);
// A 128-byte ID3v1 tag.
Bytes Id3v1Tag();

}  // namespace vek::mpegtest
