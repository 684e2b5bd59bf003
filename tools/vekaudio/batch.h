// vekaudio convert -o OUTDIR IN...: many conversions, one worker process (the
// tool itself converting one file) per job.
#pragma once

#include <string>
#include <vector>

namespace vekaudio {

// Whether the convert arguments name an output folder (-o, --output-dir).
bool IsBatch(const std::vector<std::string>& args);

// Converts every input (the audio files of folders with -r) into OUTDIR, the
// tree below a folder mirrored there; exit status 0 when no file failed, 1
// when any did, 2 for a usage error, 130 when interrupted.
int RunBatch(const std::vector<std::string>& args);

}  // namespace vekaudio
