// The format-settings module's class table: what registration writes for
// the four classes and the class objects the module hands out. Their
// interfaces are described by the library's type library (shared with the
// library's main module), which the build puts beside every module.
#pragma once

#include <vekcom/server.h>

namespace vekfmt {

const vekcom::ServerModule& Server();

}  // namespace vekfmt
