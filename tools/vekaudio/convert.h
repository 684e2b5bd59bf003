// The `convert` command of vekaudio, and the output formats it names.
#pragma once

#include <string>
#include <vector>

namespace vekaudio {

// vekaudio convert IN OUT [--format SPEC|source] [--param NAME=VALUE]...
// [-n] [--json] [--quiet]: exit status 0 when OUT was written, 1 when the
// conversion failed (OUT is then as it was), 2 for a usage error. With -o
// OUTDIR, the batch of batch.h.
int RunConvert(const std::vector<std::string>& args);

// The output families of --format with their arguments and defaults, one per
// line, for `vekaudio formats`.
std::string DescribeOutputFormats();

// Whether text is "source" or an output format --format takes.
bool ValidFormat(const std::string& text);

}  // namespace vekaudio
