// The codec table of movie sound tracks: the packet parameters a version-0
// description leaves out, and the format record (WaveFormat) the converter
// decodes each sound description by.
#pragma once

#include "containers/movie_atoms.h"
#include "description/waveformat.h"

#include <array>
#include <cstdint>

namespace vek::movie {

// Fills samples per packet, bytes per packet, bytes per frame and bytes per
// sample of a description that does not give them (samples per packet 0),
// by its format; "samr" and "sawb" also get their fixed rate and one channel.
void ApplyCompressionDefaults(SampleDescription& description);

// The AMR frame length (ToC byte included) of a frame whose ToC byte is
// `toc`; 1 for the frame types that carry no speech bits.
uint32_t AmrFrameBytes(uint8_t toc, bool wideBand);

// What an AAC track's decoder needs: the AudioSpecificConfig's object type,
// frequency index and channel configuration.
struct AacConfig {
    uint8_t objectType = 2;
    uint8_t frequencyIndex = 4;
    uint8_t channelConfig = 2;
};

// The ADTS fixed and variable header of an AAC frame of `frameLength` bytes
// (header included).
std::array<uint8_t, 7> AdtsHeader(uint8_t objectType, uint32_t sampleRate, uint16_t channels, uint32_t frameLength);

// The record of a sound description, and how the stored bytes become the
// record's bytes.
struct SoundFormat {
    WaveFormat format;
    // Bytes reversed in groups of this many (1: none): big-endian PCM.
    uint32_t reversalUnit = 1;
    // AAC packets are handed out behind an ADTS header each.
    bool adts = false;
    uint8_t objectType = 0;
};

// The record of `description` (its compression defaults already applied).
SoundFormat DescribeSound(const SampleDescription& description);

}  // namespace vek::movie
