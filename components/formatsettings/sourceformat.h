// The format of an existing audio file, as the library's audio file object
// describes it.
#pragma once

#include "components/formatsettings/formatrecord.h"

#include <vekcom/oleauto.h>

#include <optional>

namespace vekfmt {

// The library's audio file object, created by this ProgID.
inline constexpr const char16_t* kAudioFileProgId = u"VekRorizIzud3.RorizIzud3";

// Creates the audio file object, opens fileName, reads the description of
// its AudioInfo and the self-describing header of ReadFile(0), and closes
// the file again. nullopt when the object cannot be created or the file
// cannot be opened or described; the caller's error information is left as
// it was.
std::optional<FormatRecord> ReadSourceFormat(BSTR fileName);

}  // namespace vekfmt
