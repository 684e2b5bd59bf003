// The table through which the converter module reaches the codec layer
// built into the codec plugin (libvekcodecs.so; the module takes the MP3 and
// Vorbis encoders and the MPEG decoder from the light codecs plugin,
// check_table.h): the plugin exports one function, kCodecTableSymbol, that
// returns it. Module and plugin come from
// one build; the version, the size and the layout fingerprint catch a
// plugin left over from another one before anything of it is called.
#pragma once

#include "codec/codec.h"
#include "codec/encoders.h"
#include "codec/encoders_mpeg.h"
#include "codec/encoders_musepack.h"
#include "codec/encoders_perceptual.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

namespace vek::codec {

// Raised whenever an entry is added, removed or changes its signature.
inline constexpr uint32_t kCodecTableVersion = 6;

// A fingerprint of the sizes of what crosses between module and plugin by
// value: a change to one of these structures without a version bump still
// shows here.
constexpr uint64_t LayoutFingerprint(std::initializer_list<size_t> sizes)
{
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (size_t size : sizes) {
        hash ^= uint64_t(size);
        hash *= 1099511628211ull;
    }
    return hash;
}
inline constexpr uint64_t kCodecTableLayout =
    LayoutFingerprint({sizeof(WaveFormat), sizeof(PcmFormat), sizeof(AudioChunk), sizeof(Status), sizeof(Mp3Settings),
                       sizeof(Mp2Settings), sizeof(VorbisSettings), sizeof(Ac3Settings), sizeof(AacSettings),
                       sizeof(AmrSettings), sizeof(MusepackSettings)});

inline constexpr const char* kCodecTableSymbol = "VekCodecTable";

struct CodecTable {
    uint32_t version;  // kCodecTableVersion of the plugin's build
    uint32_t size;     // sizeof(CodecTable) there
    uint64_t layout;   // kCodecTableLayout there

    // codec.h
    std::unique_ptr<Decoder> (*createDecoder)(const WaveFormat&, std::string*);
    std::unique_ptr<PcmConverter> (*createPcmConverter)(const PcmFormat&, std::string*, ResampleQuality);

    // encoders.h (the PCM encoder needs no plugin)
    std::unique_ptr<Encoder> (*createAdpcmMsEncoder)(uint32_t, uint16_t, std::string*);
    std::unique_ptr<Encoder> (*createAdpcmImaEncoder)(uint32_t, uint16_t, int32_t, std::string*);
    std::unique_ptr<Encoder> (*createGsmEncoder)(uint32_t, std::string*);
    std::unique_ptr<Encoder> (*createG721Encoder)(uint32_t, std::string*);
    std::unique_ptr<Encoder> (*createG723Encoder)(uint32_t, int32_t, std::string*);
    std::unique_ptr<Encoder> (*createG726Encoder)(uint32_t, int32_t, std::string*);
    std::unique_ptr<Encoder> (*createG729Encoder)(uint32_t, std::string*);
    std::unique_ptr<Encoder> (*createVoxEncoder)(uint32_t, std::string*);

    // encoders_mpeg.h (the info frame writer and the description need no plugin)
    std::unique_ptr<Encoder> (*createMp2Encoder)(const Mp2Settings&, std::string*);

    // encoders_perceptual.h
    std::unique_ptr<Encoder> (*createAc3Encoder)(const Ac3Settings&, std::string*);
    std::unique_ptr<Encoder> (*createAacEncoder)(const AacSettings&, std::string*);
    std::unique_ptr<Encoder> (*createAmrEncoder)(const AmrSettings&, std::string*);

    void (*quietCodecLibraries)();

    // encoders_musepack.h
    std::unique_ptr<Encoder> (*createMusepackEncoder)(const MusepackSettings&, std::string*);
};

// The type of the exported function.
using CodecTableEntry = const CodecTable* (*)();

}  // namespace vek::codec
