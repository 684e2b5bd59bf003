// Which kind an opened file really is (content outranks the extension), the
// prefix of its format string, and the narrow name the containers open.
#pragma once

#include "containers/riffwavefile.h"
#include "description/filekind.h"

#include <vekcom/oleauto.h>

#include <optional>
#include <string>

namespace vek {

// The container that the open reads a RIFF WAVE file through, and the mode
// and share flags the open uses. The WAVE probe opens the file with them
// into that container, so that a file it recognises is opened and walked
// once.
struct ProbeTarget {
    RiffWaveFile& wave;
    OpenMode mode;
    ShareFlags share;
};

// The kind the content says, starting from the kind the name gave; a later
// probe that recognises the file outranks an earlier one, and a probe that
// fails (or faults) leaves the kind as it was. Probes of kinds this build
// cannot open yet find nothing. The answer is the one of probes that open
// the file read-only with containers of their own: when the open's own mode
// or share flags cannot open the file, the WAVE probe asks so. On return
// target.wave is open (in the open's mode, its layout read) exactly when
// the kind is RIFF WAVE; otherwise it is closed.
FileKind ProbeKind(const std::string& path, FileKind kind, const ProbeTarget& target);

// The file name as the containers get it: UTF-8, the file-name encoding of
// this platform's file layer. Nothing for a name with an embedded NUL
// (whose tail would otherwise pick the kind while the head picks the file)
// or one that cannot be converted.
std::optional<std::string> NarrowFileName(BSTR name);

}  // namespace vek
