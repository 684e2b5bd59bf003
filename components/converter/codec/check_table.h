// The table through which the converter module reaches the light codecs
// plugin (libvekcodecchecks.so, beside the codec plugin): the MP3 and Vorbis
// encoders, the MPEG audio decoder and the plans only lame and libvorbisenc
// can make. The plugin links those libraries (and libmpg123) alone, so
// encoding PCM to MP3 or Ogg Vorbis, decoding MPEG audio, or a setter that
// needs them, does not bring in the codec plugin and the libraries behind
// it. Checked like the codec table: version, size and
// layout fingerprint of one build.
#pragma once

#include "codec/codec_table.h"
#include "codec/encoder_plans.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vek::codec {

// Raised whenever an entry is added, removed or changes its signature.
inline constexpr uint32_t kCheckTableVersion = 3;

inline constexpr const char* kCheckTableSymbol = "VekCodecCheckTable";

struct CheckTable {
    uint32_t version;  // kCheckTableVersion of the plugin's build
    uint32_t size;     // sizeof(CheckTable) there
    uint64_t layout;   // kCodecTableLayout there

    std::optional<WaveFormat> (*planMp3)(const Mp3Settings&, std::string*);
    std::optional<WaveFormat> (*planVorbis)(const VorbisSettings&, std::string*);

    std::unique_ptr<Mp3Encoder> (*createMp3Encoder)(const Mp3Settings&, std::string*);
    std::unique_ptr<Encoder> (*createVorbisEncoder)(const VorbisSettings&, std::string*);

    // MPEG audio layers I to III (tags 0x0050, 0x0055)
    std::unique_ptr<Decoder> (*createMpegDecoder)(const WaveFormat&, std::string*);
};

using CheckTableEntry = const CheckTable* (*)();

}  // namespace vek::codec
