// The module's class table: what registration writes for the three classes,
// its AppID and its type library, and the class objects it hands out.
#pragma once

#include <VekRorizIzud3.h>
#include <vekcom/server.h>

namespace vek {

// The library's type library, which the build puts beside every module;
// the format-settings module's classes are described by it too.
inline constexpr vekcom::ServerTypeLib kLibraryTypeLib{LIBID_VekRorizIzud3Lib, 1, 0, "VekRorizIzud3.tlb"};

const vekcom::ServerModule& Server();

}  // namespace vek
