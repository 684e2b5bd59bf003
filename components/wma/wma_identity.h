// Identity of the WMA module: its classes' registry names, the module's
// AppID and type library file.
#pragma once

#include <VekWma.h>

namespace vekwma {

inline constexpr const char* kFileDescription = "WmaFile Class";
// By COM convention the trailing .1 is the version; the next name is the same text without it, so
// a rename has to touch both.
inline constexpr const char* kFileProgId = "VekWma.WmaFile.1";
inline constexpr const char* kFileVersionIndependentProgId = "VekWma.WmaFile";
// The same text as kFileProgId in UTF-16. The literals are separate, so a change to one must be
// repeated in the other.
inline constexpr const char16_t* kFileProgIdText = u"VekWma.WmaFile.1";

inline constexpr const char* kTagsDescription = "WmaTags Class";
inline constexpr const char* kTagsProgId = "VekWma.WmaTags.1";
inline constexpr const char* kTagsVersionIndependentProgId = "VekWma.WmaTags";
// Must stay equal to kTagsProgId, character for character.
inline constexpr const char16_t* kTagsProgIdText = u"VekWma.WmaTags.1";

DEFINE_GUID(APPID_VekWma, 0xBB015733, 0xC617, 0x4D50, 0x83, 0x7C, 0xB6, 0xA8, 0xA0, 0xC9, 0xEC, 0xE2);
inline constexpr const char* kAppIdName = "VekWma";
inline constexpr const char* kModuleFileName = "VekWma.so";
inline constexpr const char* kTypeLibFileName = "VekWma.tlb";
inline constexpr WORD kTypeLibMajor = 1;
inline constexpr WORD kTypeLibMinor = 0;

}  // namespace vekwma
