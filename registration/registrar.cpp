#include "registration/registrar.h"

#include "audiofile/rorizizud3.h"
#include "description/audioinfo.h"
#include "interfaces/classinfo.h"
#include "metadata/tagobject.h"

#include <array>

namespace vek {

namespace {

// The AppID that every class of the module names.
DEFINE_GUID(APPID_VekRorizIzud3, 0xDA50763B, 0x8F6A, 0x4311, 0x8B, 0x9F, 0xF3, 0xAC, 0x91, 0xF1, 0x96, 0xD7);

}  // namespace

// Built on first use, so that no other file's static initialisation can
// meet a half-built table.
const vekcom::ServerModule& Server()
{
    static const std::array<vekcom::ServerClass, 3> classes{
        vekcom::ClassRow<RorizIzud3>(kRorizIzud3Class), vekcom::ClassRow<AudioInfo>(kAudioInfoClass),
        vekcom::ClassRow<AudioFileInformation3>(kAudioFileInformation3Class)};
    static const vekcom::ServerModule server{
        .classes = classes,
        .typeLib = kLibraryTypeLib,
        .appId = APPID_VekRorizIzud3,
        .appIdName = "VekRorizIzud3",
        .moduleFileName = "VekRorizIzud3.so",
    };
    return server;
}

}  // namespace vek
