// The one list of wave format tags: the registered tags the library reads
// and writes, and the private tags that carry container formats between the
// containers and the converter. Every file names a tag by these constants.
#pragma once

#include <cstdint>

namespace vek::formattag {

inline constexpr uint16_t Unknown = 0x0000;
inline constexpr uint16_t Pcm = 0x0001;
inline constexpr uint16_t MsAdpcm = 0x0002;
inline constexpr uint16_t IeeeFloat = 0x0003;
inline constexpr uint16_t ALaw = 0x0006;
inline constexpr uint16_t MuLaw = 0x0007;
inline constexpr uint16_t Dts = 0x0008;
inline constexpr uint16_t OkiAdpcm = 0x0010;
inline constexpr uint16_t ImaAdpcm = 0x0011;
inline constexpr uint16_t G723 = 0x0014;
inline constexpr uint16_t PcmLike = 0x0015;      // counted like PCM in the compression ratio
inline constexpr uint16_t DialogicOki = 0x0017;  // VOX
inline constexpr uint16_t Gsm610 = 0x0031;
inline constexpr uint16_t G721 = 0x0040;
inline constexpr uint16_t G7231 = 0x0042;
inline constexpr uint16_t G726Alt = 0x0045;
inline constexpr uint16_t Mpeg = 0x0050;  // MPEG-1/2 layers I and II
inline constexpr uint16_t MpegLayer3 = 0x0055;
inline constexpr uint16_t G726 = 0x0064;
inline constexpr uint16_t Ac3Spdif = 0x0092;
inline constexpr uint16_t Amr = 0x0136;    // private: AMR narrow and wide band
inline constexpr uint16_t Qcelp = 0x0150;  // private: QCELP in QCP files
inline constexpr uint16_t Wma2 = 0x0161;
inline constexpr uint16_t G729 = 0x0777;
inline constexpr uint16_t Musepack = 0x0888;
inline constexpr uint16_t QuickTimeIma4 = 0x0BC9;  // private: QuickTime IMA4 (3017)
inline constexpr uint16_t QuickTime = 0x0FA1;      // private: other QuickTime sound formats
inline constexpr uint16_t Ac3 = 0x2000;
inline constexpr uint16_t DtsAlt = 0x2001;
inline constexpr uint16_t OggVorbis = 0x674F;
inline constexpr uint16_t Aac = 0xA106;  // private: AAC with an ADTS header template
inline constexpr uint16_t OggSpeex = 0xA109;
inline constexpr uint16_t Extensible = 0xFFFE;

// Integer PCM: the plain and the extensible record (whose samples the
// library treats as integers). What a PCM read passes through untouched.
constexpr bool IsIntegerPcm(uint16_t tag) { return tag == Pcm || tag == Extensible; }

// Linear PCM of any sample type, float included: what an encoder takes as
// input.
constexpr bool IsLinearPcm(uint16_t tag) { return IsIntegerPcm(tag) || tag == IeeeFloat; }

}  // namespace vek::formattag
