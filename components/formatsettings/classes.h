// The four classes of the format-settings module: their identity in the
// registry and as the source of the errors they raise, and the guard that
// keeps C++ exceptions inside every interface member.
#pragma once

#include "components/formatsettings/formatsettings_ids.h"

#include <VekRorizIzud3.h>

#include <new>
#include <string>

namespace vekfmt {

struct ClassInfo {
    const CLSID& clsid;
    const IID& iid;           // the class's own interface
    const char* description;  // the class key's value
    const char* progId;       // versioned
    const char* versionIndependentProgId;
    const char16_t* progIdText;  // progId as UTF-16, the source of raised errors
};

inline const ClassInfo kAudioFormatClass{CLSID_AudioFormat,
                                         IID_IAudioFormat,
                                         "AudioFormat Class",
                                         kAudioFormatProgId,
                                         "VekFormatSettings.AudioFormat",
                                         u"VekFormatSettings.AudioFormat.1"};
inline const ClassInfo kAudioFormatMP3Class{CLSID_AudioFormatMP3,
                                            IID_IAudioFormatMP3,
                                            "AudioFormatMP3 Class",
                                            kAudioFormatMP3ProgId,
                                            "VekFormatSettings.AudioFormatMP3",
                                            u"VekFormatSettings.AudioFormatMP3.1"};
inline const ClassInfo kAudioFormatAACClass{CLSID_AudioFormatAAC,
                                            IID_IAudioFormatAAC,
                                            "AudioFormatAAC Class",
                                            kAudioFormatAACProgId,
                                            "VekFormatSettings.AudioFormatAAC",
                                            u"VekFormatSettings.AudioFormatAAC.1"};
inline const ClassInfo kAudioFormatWMAClass{CLSID_AudioFormatWMA,
                                            IID_IAudioFormatWMA,
                                            "AudioFormatWMA Class",
                                            kAudioFormatWMAProgId,
                                            "VekFormatSettings.AudioFormatWMA",
                                            u"VekFormatSettings.AudioFormatWMA.1"};

// Installs error information (message, the class's ProgID as source, its
// interface as GUID) for the calling thread and returns result.
inline HRESULT Raise(HRESULT result, const char16_t* message, const ClassInfo& raiser)
{
    return vekcom::RaiseError(result, message, raiser.progIdText, raiser.iid);
}
inline HRESULT Raise(HRESULT result, const std::u16string& message, const ClassInfo& raiser)
{
    return Raise(result, message.c_str(), raiser);
}

// Runs body, turning an escaping exception into an HRESULT.
template <class Body>
HRESULT Guard(const ClassInfo& raiser, Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return Raise(E_OUTOFMEMORY, u"Out of memory.", raiser);
    } catch (...) {
        return Raise(E_UNEXPECTED, u"Unexpected error.", raiser);
    }
}

}  // namespace vekfmt
