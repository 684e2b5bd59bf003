#include "components/formatsettings/registrar.h"

#include "components/formatsettings/audioformat.h"
#include "components/formatsettings/audioformataac.h"
#include "components/formatsettings/audioformatmp3.h"
#include "components/formatsettings/audioformatwma.h"
#include "components/formatsettings/classes.h"
#include "registration/registrar.h"

#include <array>

namespace vekfmt {

// Built on first use, so that no other file's static initialisation can
// meet a half-built table.
const vekcom::ServerModule& Server()
{
    static const std::array<vekcom::ServerClass, 4> classes{
        vekcom::ClassRow<AudioFormat>(kAudioFormatClass), vekcom::ClassRow<AudioFormatMP3>(kAudioFormatMP3Class),
        vekcom::ClassRow<AudioFormatAAC>(kAudioFormatAACClass), vekcom::ClassRow<AudioFormatWMA>(kAudioFormatWMAClass)};
    static const vekcom::ServerModule server{
        .classes = classes,
        .typeLib = vek::kLibraryTypeLib,
        .appId = APPID_VekFormatSettings,
        .appIdName = "VekFormatSettings",
        .moduleFileName = "VekFormatSettings.so",
    };
    return server;
}

}  // namespace vekfmt
