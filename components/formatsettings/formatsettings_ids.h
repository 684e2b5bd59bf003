// Identity of the format-settings module's classes: what hosts and the audio
// file object create them by. Shared with other modules, so this header needs
// nothing but the platform's GUID type.
#pragma once

#include <vekcom/types.h>

namespace vekfmt {

// Holds one wave format record (IAudioFormat).
DEFINE_GUID(CLSID_AudioFormat, 0x129BE7A0, 0x5A9A, 0x4CFF, 0x92, 0xE4, 0x57, 0x74, 0x00, 0xC7, 0x38, 0xCE);
// Settings of the MPEG layer-3 encoder (IAudioFormatMP3).
DEFINE_GUID(CLSID_AudioFormatMP3, 0xF3CC0D31, 0x7453, 0x472E, 0xBD, 0x47, 0x78, 0x84, 0x65, 0xAE, 0x0A, 0x6B);
// Settings of the AAC encoder (IAudioFormatAAC).
DEFINE_GUID(CLSID_AudioFormatAAC, 0x8E5C59C4, 0xBE0E, 0x433F, 0xA9, 0x96, 0x2C, 0x5E, 0x63, 0x2D, 0x23, 0x41);
// A WMA profile chosen from a profile list (IAudioFormatWMA).
DEFINE_GUID(CLSID_AudioFormatWMA, 0x48070269, 0x3442, 0x4B2D, 0x82, 0x2A, 0xBB, 0x6A, 0xCD, 0xBC, 0xC0, 0x1E);

// The module's AppID; every class names it.
DEFINE_GUID(APPID_VekFormatSettings, 0x912A8A13, 0x604C, 0x479D, 0xA4, 0x5E, 0xBA, 0x86, 0x25, 0xED, 0xFE, 0xE2);

inline constexpr const char* kAudioFormatProgId = "VekFormatSettings.AudioFormat.1";
inline constexpr const char* kAudioFormatMP3ProgId = "VekFormatSettings.AudioFormatMP3.1";
inline constexpr const char* kAudioFormatAACProgId = "VekFormatSettings.AudioFormatAAC.1";
inline constexpr const char* kAudioFormatWMAProgId = "VekFormatSettings.AudioFormatWMA.1";

}  // namespace vekfmt
