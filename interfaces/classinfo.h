// Identity of the module's three classes: what registration writes and what
// error information names as its source.
#pragma once

#include <VekRorizIzud3.h>

namespace vek {

struct ClassInfo {
    const CLSID& clsid;
    const IID& iid;           // the class's own (default) interface
    const char* description;  // the class key's value
    const char* progId;       // versioned
    const char* versionIndependentProgId;
    const char16_t* progIdText;  // progId as UTF-16, the source of raised errors
};

inline const ClassInfo kRorizIzud3Class{CLSID_RorizIzud3,           IID_IRorizIzud3,
                                        "RorizIzud3 Class",         "VekRorizIzud3.RorizIzud3.1",
                                        "VekRorizIzud3.RorizIzud3", u"VekRorizIzud3.RorizIzud3.1"};
inline const ClassInfo kAudioInfoClass{CLSID_AudioInfo,           IID_IAudioInfo,
                                       "AudioInfo Class",         "VekRorizIzud3.AudioInfo.1",
                                       "VekRorizIzud3.AudioInfo", u"VekRorizIzud3.AudioInfo.1"};
inline const ClassInfo kAudioFileInformation3Class{
    CLSID_AudioFileInformation3,           IID_IAudioFileInformation3,
    "AudioFileInformation3 Class",         "VekRorizIzud3.AudioFileInformation3.1",
    "VekRorizIzud3.AudioFileInformation3", u"VekRorizIzud3.AudioFileInformation3.1"};

}  // namespace vek
