// The converter module's class table: the FormatConverter class (its
// ProgIDs, threading model and class object), the module's AppID and the
// type library beside the module file. The output information class is
// handed out by GetOutputInfo only and has no entries.
#pragma once

#include <vekcom/server.h>

namespace vekconv {

const vekcom::ServerModule& Server();

}  // namespace vekconv
