// Which kind of file the tag object has before it: its own extension table
// (it differs from the audio file object's: no ".tlt", ".dts", ".3g2",
// ".m4a", ".awb", ".qcp", ".tmp" or ".lpcm", and ".3gp" and ".mp4" are
// movies of kind 25), then the content probes, each of which outranks what
// was found before it.
#pragma once

#include "description/filekind.h"

#include <string>
#include <string_view>

namespace vek {

// The kind the extension of a narrow file name gives; 22 for every other
// extension and a missing one. ".wma" is 33 only while the WMA tag
// component is held.
FileKind TagKindOfName(std::string_view name, bool wmaComponentHeld);

// The probes in their order: a RIFF WAVE file is kind 1 (when reading, kind
// 2 for MPEG audio in a WAVE wrapper, format tags 0x55 and 0x50); an AIFF
// or AU file is 23; a movie with a sound track 25 once that reader exists.
// Each opens the file read-only and closes it again.
FileKind ProbeTagKind(const std::string& path, FileKind kind, bool forWriting);

}  // namespace vek
