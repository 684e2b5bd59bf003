// Identity of the converter module: its classes' registry names and the
// source its errors name.
#pragma once

#include <VekConverter.h>

namespace vekconv {

inline constexpr const char* kConverterDescription = "FormatConverter Class";
inline constexpr const char* kConverterProgId = "VekConverter.FormatConverter.1";
inline constexpr const char* kConverterVersionIndependentProgId = "VekConverter.FormatConverter";
inline constexpr const char16_t* kConverterProgIdText = u"VekConverter.FormatConverter.1";

// The module's AppID; the class key names it.
DEFINE_GUID(APPID_VekConverter, 0x29C1B666, 0xAEE0, 0x4005, 0xBF, 0x8E, 0xCA, 0x80, 0xF4, 0x8B, 0x9F, 0x36);
inline constexpr const char* kAppIdName = "VekConverter";
inline constexpr const char* kModuleFileName = "VekConverter.so";
// The type library file the build puts beside the module.
inline constexpr const char* kTypeLibFileName = "VekConverter.tlb";
inline constexpr WORD kTypeLibMajor = 1;
inline constexpr WORD kTypeLibMinor = 0;

// GetCapabilities: version 1.0, and what the component can do.
inline constexpr LONG kVersion = (1 << 16) | 0;
inline constexpr LONG kCapabilityDecode = 1;
inline constexpr LONG kCapabilityEncode = 2;
inline constexpr LONG kCapabilityByteCounts = 4;

}  // namespace vekconv
