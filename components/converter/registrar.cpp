#include "registrar.h"

#include "converter_identity.h"
#include "format_converter.h"

#include <array>

namespace vekconv {

const vekcom::ServerModule& Server()
{
    static const std::array<vekcom::ServerClass, 1> classes{{{
        CLSID_FormatConverter,
        kConverterDescription,
        kConverterProgId,
        kConverterVersionIndependentProgId,
        vekcom::ThreadingModel::Apartment,
        &vekcom::CreateClassObject<FormatConverter>,
    }}};
    static const vekcom::ServerModule server{
        .classes = classes,
        .typeLib = {LIBID_VekConverterLib, kTypeLibMajor, kTypeLibMinor, kTypeLibFileName},
        .appId = APPID_VekConverter,
        .appIdName = kAppIdName,
        .moduleFileName = kModuleFileName,
    };
    return server;
}

}  // namespace vekconv
