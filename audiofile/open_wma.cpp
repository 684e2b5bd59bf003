// WMA files opened through the WMA file component, and the component's
// arrival on a true put of wmaFormatEnabled.
#include "audiofile/rorizizud3.h"
#include "external/wma_calls.h"

namespace vek {

// The component learns the range mode its VARIANT values go out in the
// moment it is held; without one, ".wma" names are not taken as WMA.
void RorizIzud3::AdoptWmaFileComponent(vekcom::ComPtr<IUnknown> component)
{
    wmaFile_ = std::move(component);
    if (wmaFile_) WmaSetRangeMode(wmaFile_.Get(), rangeMode_);
}

// The component opens and decodes the file and delivers PCM: the source
// format describes that PCM, the description is the component's.
HRESULT RorizIzud3::OpenWma()
{
    if (!wmaFile_) return Raise(errors::FileFormat);
    HRESULT hr = wmaAccess_.Open(wmaFile_.Get(), fileName_.Get(), rangeMode_, *stream_, sourceFormat_);
    if (hr != S_OK) return hr;
    outputFamily_ = family::Wma;
    return S_OK;
}

}  // namespace vek
