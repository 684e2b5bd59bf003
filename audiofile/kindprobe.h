// Which kind an opened file really is (content outranks the extension), the
// prefix of its format string, and the narrow name the containers open.
#pragma once

#include "audiofile/filekind.h"

#include <vekcom/oleauto.h>

#include <optional>
#include <string>

namespace vek {

// The kind the content says, starting from the kind the name gave. Each
// probe opens the file read-only with a container of its own and closes it
// again; a later probe that recognises the file outranks an earlier one,
// and a probe that fails (or faults) leaves the kind as it was. Probes of
// kinds this build cannot open yet find nothing.
FileKind ProbeKind(const std::string& path, FileKind kind);

// The text the format string of a file of this kind begins with.
const char16_t* FormatPrefix(FileKind kind, bool opening);

// The file name as the containers get it: UTF-8, the file-name encoding of
// this platform's file layer. Nothing for a name with an embedded NUL
// (whose tail would otherwise pick the kind while the head picks the file)
// or one that cannot be converted.
std::optional<std::string> NarrowFileName(BSTR name);

}  // namespace vek
