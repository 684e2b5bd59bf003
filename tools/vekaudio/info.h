// The `info` command of vekaudio.
#pragma once

#include <string>
#include <vector>

namespace vekaudio {

// Describes each file given (--json: one object per line; -r: the audio
// files below each folder given); exit status 0 when every file opened, 1
// when any failed, 2 for a usage error.
int RunInfo(const std::vector<std::string>& args);

}  // namespace vekaudio
