// The WMA module's class table: the WmaFile and WmaTags classes (ProgIDs,
// threading model, class objects), the module's AppID and its type library.
// The stream description class is handed out by the components only.
#pragma once

#include <vekcom/server.h>

namespace vekwma {

const vekcom::ServerModule& Server();

}  // namespace vekwma
