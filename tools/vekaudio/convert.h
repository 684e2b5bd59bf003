// The `convert` command of vekaudio, and the output formats it names.
#pragma once

#include <string>
#include <vector>

namespace vekaudio {

// vekaudio convert IN OUT [--format SPEC] [--param NAME=VALUE]... [--quiet]:
// exit status 0 when OUT was written, 1 when the conversion failed (OUT is
// then removed), 2 for a usage error.
int RunConvert(const std::vector<std::string>& args);

// The output families of --format with their arguments and defaults, one per
// line, for `vekaudio formats`.
std::string DescribeOutputFormats();

}  // namespace vekaudio
