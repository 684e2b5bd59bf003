// The AudioFormatWMA class: one profile chosen from a WMA profile list
// (format in wmaprofiles.h). A fresh object uses the built-in list with
// profile 1 selected and an empty ProfilesFile.
//
// Putting ProfilesFile reads that file at once; a file that is missing,
// unreadable or malformed fails the put with its reason and keeps the
// previous list, file name and selection. Putting an empty (or null) name
// returns to the built-in list. A new list selects profile 1. ProfileNum is
// 1-based; a put outside 1..ProfileCount is clamped into it.
#pragma once

#include "components/formatsettings/classes.h"
#include "components/formatsettings/wmaprofiles.h"

#include <vekcom/object.h>

namespace vekfmt {

class AudioFormatWMA
    : public vekcom::ComObject<AudioFormatWMA, IAudioFormatWMA, vekcom::SupportErrorInfo<IAudioFormatWMA>> {
public:
    // Takes the built-in list (run by CreateObject).
    HRESULT FinalConstruct();

    const WmaProfile& Selected() const { return profiles_[size_t(selected_ - 1)]; }

    // IAudioFormatWMA
    HRESULT STDMETHODCALLTYPE get_ProfilesFile(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_ProfilesFile(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_ProfileCount(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_ProfileName(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE get_ProfileNum(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_ProfileNum(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_ProfileData(BSTR* pVal) override;
    // A new AudioFormat object holding the WMA record of the selected
    // profile (see BuildWmaRecord).
    HRESULT STDMETHODCALLTYPE GetAudioFormat(IAudioFormat** Format) override;

private:
    std::u16string file_;               // as the host named it; empty for the built-in list
    std::vector<WmaProfile> profiles_;  // never empty
    LONG selected_ = 1;
};

}  // namespace vekfmt
