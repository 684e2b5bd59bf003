#include "components/formatsettings/registrar.h"

#include "components/formatsettings/audioformat.h"
#include "components/formatsettings/audioformataac.h"
#include "components/formatsettings/audioformatmp3.h"
#include "components/formatsettings/audioformatwma.h"
#include "components/formatsettings/classes.h"

namespace vekfmt {

namespace {

template <class T>
vekcom::ServerClass Row(const ClassInfo& info)
{
    return {info.clsid,
            info.description,
            info.progId,
            info.versionIndependentProgId,
            vekcom::ThreadingModel::Apartment,
            &vekcom::CreateClassObject<T>};
}

}  // namespace

const vekcom::ServerModule& Server()
{
    static const std::array<vekcom::ServerClass, 4> classes{
        Row<AudioFormat>(kAudioFormatClass), Row<AudioFormatMP3>(kAudioFormatMP3Class),
        Row<AudioFormatAAC>(kAudioFormatAACClass), Row<AudioFormatWMA>(kAudioFormatWMAClass)};
    static const vekcom::ServerModule server{
        .classes = classes,
        .libId = LIBID_VekRorizIzud3Lib,
        .typeLibMajor = 1,
        .typeLibMinor = 0,
        .typeLibFileName = "VekRorizIzud3.tlb",
        .appId = APPID_VekFormatSettings,
        .appIdName = "VekFormatSettings",
        .moduleFileName = "VekFormatSettings.so",
    };
    return server;
}

}  // namespace vekfmt
