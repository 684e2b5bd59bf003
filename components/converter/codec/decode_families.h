// Per-family decoder constructors behind CreateDecoder. Each returns null
// with a message when the format record cannot be decoded.
#pragma once

#include "codec/codec.h"

#include <memory>
#include <string>

namespace vek::codec::detail {

// Format tags this layer knows (WAVE registry tags, plus the private tags the
// containers use: 0x0136 AMR, 0x0150 QCELP/QCP, 0x0BC9 QuickTime IMA4,
// 0x0FA1 other QuickTime sound, 0xA106 AAC, 0xA109 Ogg Speex).
enum Tag : uint16_t {
    kTagPcm = 0x0001,
    kTagMsAdpcm = 0x0002,
    kTagFloat = 0x0003,
    kTagDts = 0x0008,
    kTagALaw = 0x0006,
    kTagMuLaw = 0x0007,
    kTagOkiAdpcm = 0x0010,
    kTagImaAdpcm = 0x0011,
    kTagG723 = 0x0014,
    kTagDialogicOki = 0x0017,
    kTagGsm610 = 0x0031,
    kTagG721 = 0x0040,
    kTagG7231 = 0x0042,
    kTagG726Alt = 0x0045,
    kTagMpeg = 0x0050,
    kTagMpegLayer3 = 0x0055,
    kTagG726 = 0x0064,
    kTagAc3Spdif = 0x0092,
    kTagAmr = 0x0136,
    kTagQcelp = 0x0150,
    kTagG729 = 0x0777,
    kTagMusepack = 0x0888,
    kTagQuickTimeIma4 = 0x0BC9,
    kTagQuickTime = 0x0FA1,
    kTagAc3 = 0x2000,
    kTagDtsAlt = 0x2001,
    kTagOggVorbis = 0x674F,
    kTagAac = 0xA106,
    kTagOggSpeex = 0xA109,
    kTagExtensible = 0xFFFE,
};

using DecoderPtr = std::unique_ptr<Decoder>;

DecoderPtr CreatePcmDecoder(const WaveFormat& f, std::string* error);        // 1, 3, 6, 7, 0xFFFE
DecoderPtr CreateQuickTimeDecoder(const WaveFormat& f, std::string* error);  // 0x0FA1
DecoderPtr CreateAdpcmDecoder(const WaveFormat& f, std::string* error);      // 2, 0x10, 0x11, 0x17, 0x0BC9
DecoderPtr CreateG726Decoder(const WaveFormat& f, std::string* error);       // 0x14, 0x40, 0x45, 0x64
DecoderPtr CreateMaceDecoder(const WaveFormat& f, bool mac3, std::string* error);
DecoderPtr CreateGsmDecoder(const WaveFormat& f, std::string* error);        // 0x31
DecoderPtr CreateG7231Decoder(const WaveFormat& f, std::string* error);      // 0x42
DecoderPtr CreateG729Decoder(const WaveFormat& f, std::string* error);       // 0x0777
DecoderPtr CreateAmrDecoder(const WaveFormat& f, int wideBand, std::string* error);  // 0x0136; -1 = by rate
DecoderPtr CreateQcelpDecoder(const WaveFormat& f, std::string* error);      // 0x0150
DecoderPtr CreateMpegDecoder(const WaveFormat& f, std::string* error);       // 0x50, 0x55
DecoderPtr CreateAacDecoder(const WaveFormat& f, std::string* error);        // 0xA106
DecoderPtr CreateAc3Decoder(const WaveFormat& f, std::string* error);        // 0x92, 0x2000
DecoderPtr CreateDtsDecoder(const WaveFormat& f, std::string* error);        // 8, 0x2001
DecoderPtr CreateVorbisDecoder(const WaveFormat& f, std::string* error);     // 0x674F
DecoderPtr CreateSpeexDecoder(const WaveFormat& f, std::string* error);      // 0xA109
DecoderPtr CreateMusepackDecoder(const WaveFormat& f, std::string* error);   // 0x0888

}  // namespace vek::codec::detail
