// Per-family decoder constructors behind CreateDecoder. Each returns null
// with a message when the format record cannot be decoded.
#pragma once

#include "codec/codec.h"

#include <memory>
#include <string>

namespace vek::codec::detail {

using DecoderPtr = std::unique_ptr<Decoder>;

DecoderPtr CreatePcmDecoder(const WaveFormat& f, std::string* error);        // 1, 3, 6, 7, 0xFFFE
DecoderPtr CreateQuickTimeDecoder(const WaveFormat& f, std::string* error);  // 0x0FA1
DecoderPtr CreateAdpcmDecoder(const WaveFormat& f, std::string* error);      // 2, 0x10, 0x11, 0x17, 0x0BC9
DecoderPtr CreateG726Decoder(const WaveFormat& f, std::string* error);       // 0x14, 0x40, 0x45, 0x64
DecoderPtr CreateMaceDecoder(const WaveFormat& f, bool mac3, std::string* error);
DecoderPtr CreateGsmDecoder(const WaveFormat& f, std::string* error);                // 0x31
DecoderPtr CreateG7231Decoder(const WaveFormat& f, std::string* error);              // 0x42
DecoderPtr CreateG729Decoder(const WaveFormat& f, std::string* error);               // 0x0777
DecoderPtr CreateAmrDecoder(const WaveFormat& f, int wideBand, std::string* error);  // 0x0136; -1 = by rate
DecoderPtr CreateQcelpDecoder(const WaveFormat& f, std::string* error);              // 0x0150
DecoderPtr CreateMpegDecoder(const WaveFormat& f, std::string* error);               // 0x50, 0x55
DecoderPtr CreateAacDecoder(const WaveFormat& f, std::string* error);                // 0xA106
DecoderPtr CreateAc3Decoder(const WaveFormat& f, std::string* error);                // 0x92, 0x2000
DecoderPtr CreateDtsDecoder(const WaveFormat& f, std::string* error);                // 8, 0x2001
DecoderPtr CreateVorbisDecoder(const WaveFormat& f, std::string* error);             // 0x674F
DecoderPtr CreateSpeexDecoder(const WaveFormat& f, std::string* error);              // 0xA109
DecoderPtr CreateMusepackDecoder(const WaveFormat& f, std::string* error);           // 0x0888

}  // namespace vek::codec::detail
