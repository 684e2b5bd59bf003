// File kinds (the container or stream kind chosen at open or create) with
// their extensions, and the codec family codes of the contract with the
// converter component, as data. Each entry says what this build can do with
// it today; the work that adds a reader, a writer or a codec switches its
// flag on.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vek {

using FileKind = int32_t;

namespace filekind {
inline constexpr FileKind RiffWave = 1;
inline constexpr FileKind MpegLayer3 = 2;
inline constexpr FileKind MpegLayer12 = 3;
inline constexpr FileKind OggVorbis = 4;
inline constexpr FileKind Vox = 5;
inline constexpr FileKind G721 = 6;
inline constexpr FileKind G723 = 7;
inline constexpr FileKind G726 = 8;
inline constexpr FileKind G7231 = 9;
inline constexpr FileKind G729 = 10;
inline constexpr FileKind Speex = 11;
inline constexpr FileKind Musepack = 12;
inline constexpr FileKind Ac3 = 14;
inline constexpr FileKind Dts = 15;
inline constexpr FileKind Avi = 21;
inline constexpr FileKind Raw = 22;  // also every extension not listed
inline constexpr FileKind Aiff = 23;
inline constexpr FileKind Au = 24;
inline constexpr FileKind QuickTime = 25;
inline constexpr FileKind ThreeGpp = 26;
inline constexpr FileKind ThreeGpp2 = 27;
inline constexpr FileKind Mpeg4 = 28;
inline constexpr FileKind Aac = 31;
inline constexpr FileKind Amr = 32;
inline constexpr FileKind Wma = 33;
inline constexpr FileKind Qcp = 34;
inline constexpr FileKind FormatPrefixed = 35;
inline constexpr FileKind Lpcm = 40;
}  // namespace filekind

struct FileKindEntry {
    FileKind code;
    const char* name;
    std::span<const char* const> extensions;  // lower-case, dot included
    bool needsWmaComponent;                   // recognised only while the WMA file component is held
    bool canRead;                             // this build opens files of this kind
    bool canWrite;                            // this build creates files of this kind
};

// In the order in which names are matched against the extensions.
std::span<const FileKindEntry> FileKindTable();

// Whether this build opens files of the kind (false for codes not listed).
bool CanReadKind(FileKind code);

// The extension of the final path component of name: from its last dot to
// the end, lower-cased with the C library's single-byte (ASCII) rules; empty
// when the component has no dot.
std::string ExtensionOf(std::string_view name);

// The kind a narrow file name gives by its extension alone; every name that
// matches no entry gives Raw. ".wma" counts only while the WMA file component
// is held.
FileKind DetectKindByName(std::string_view name, bool wmaComponentHeld);

// The text the format string of a file of this kind begins with, when it
// is opened and when it is created.
const char16_t* FormatPrefix(FileKind kind, bool opening);

// Family codes name a codec family (what a SetFormat... call selects, or the
// family of an opened stream).
using FamilyCode = int32_t;

namespace family {
inline constexpr FamilyCode Generic = 1;  // a full format record for the platform's codec manager
inline constexpr FamilyCode MpegLayer3 = 2;
inline constexpr FamilyCode MpegLayer12 = 3;
inline constexpr FamilyCode OggVorbis = 4;
inline constexpr FamilyCode Vox = 5;
inline constexpr FamilyCode G721 = 6;
inline constexpr FamilyCode G723 = 7;
inline constexpr FamilyCode G726 = 8;
inline constexpr FamilyCode G7231 = 9;
inline constexpr FamilyCode G729 = 10;
inline constexpr FamilyCode Musepack = 12;
inline constexpr FamilyCode Ac3 = 14;
inline constexpr FamilyCode MsAdpcm = 15;
inline constexpr FamilyCode ImaAdpcm = 16;
inline constexpr FamilyCode ALaw = 17;
inline constexpr FamilyCode MuLaw = 18;
inline constexpr FamilyCode Gsm610 = 19;
inline constexpr FamilyCode Pcm = 20;
inline constexpr FamilyCode Dts = 21;
inline constexpr FamilyCode Aac = 22;
inline constexpr FamilyCode Amr = 23;
inline constexpr FamilyCode Qcp = 25;
inline constexpr FamilyCode Wma = 40;
}  // namespace family

struct FamilyEntry {
    FamilyCode code;
    const char* name;
    bool canRead;   // this build decodes streams of this family
    bool canWrite;  // this build encodes into this family
};

std::span<const FamilyEntry> FamilyTable();

// One line per file kind, "kind\tCODE\tNAME\tEXTENSIONS\tread|-\twrite|-",
// then one per family, "family\tCODE\tNAME\tread|-\twrite|-"; extensions
// separated by blanks, every line ending in '\n'.
std::string DescribeFormats();

}  // namespace vek
