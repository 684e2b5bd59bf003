/*
 * Describes the module to the COM server library in one table: two apartment-threaded classes with
 * their creators, the type library and the AppID.
 */
#include "registrar.h"

#include "wma_file.h"
#include "wma_identity.h"
#include "wma_tags.h"

#include <array>

namespace vekwma {

const vekcom::ServerModule& Server()
{
    // Both tables are function-local statics, built on the first call, so the returned reference
    // stays valid after it.
    static const std::array<vekcom::ServerClass, 2> classes{{
        {CLSID_WmaFile, kFileDescription, kFileProgId, kFileVersionIndependentProgId, vekcom::ThreadingModel::Apartment,
         &vekcom::CreateClassObject<WmaFile>},
        {CLSID_WmaTags, kTagsDescription, kTagsProgId, kTagsVersionIndependentProgId, vekcom::ThreadingModel::Apartment,
         &vekcom::CreateClassObject<WmaTags>},
    }};
    static const vekcom::ServerModule server{
        .classes = classes,
        .typeLib = {LIBID_VekWmaLib, kTypeLibMajor, kTypeLibMinor, kTypeLibFileName},
        .appId = APPID_VekWma,
        .appIdName = kAppIdName,
        .moduleFileName = kModuleFileName,
    };
    return server;
}

}  // namespace vekwma
