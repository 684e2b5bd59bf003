// The module's class table: what registration writes for the three classes,
// its AppID and its type library, and the class objects it hands out.
#pragma once

#include <vekcom/server.h>

namespace vek {

const vekcom::ServerModule& Server();

}  // namespace vek
