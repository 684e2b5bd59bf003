#include "audiofile/rorizizud3.h"

#include "external/wmacomponents.h"

#include <algorithm>
#include <new>

namespace vek {

namespace {

template <class T>
HRESULT Put(T value, T* out)
{
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
}

}  // namespace

HRESULT RorizIzud3::FinalConstruct()
{
    if (FAILED(vekcom::CreateObject(audioInfo_))) return Raise(errors::ControlNotInstalled);
    if (FAILED(CreateFormatConverter(writeConverter_))) return Raise(errors::ControlNotInstalled);
    try {
        stream_ = std::make_shared<StreamInfo>();
    } catch (const std::bad_alloc&) {
        return RaiseFailure(E_OUTOFMEMORY, u"Out of memory.", kRorizIzud3Class);
    }
    // The other fields start at their construction values (see the class).
    // The description starts zeroed; a fresh object's output is 44100 Hz
    // stereo 16-bit PCM, which the format string then describes.
    HRESULT hr = SetFormatPCM(44100, 2, 16, 0);
    if (FAILED(hr)) return hr;
    audioInfo_->AttachRecord(stream_);
    audioInfo_->SetRangeMode(rangeMode_);
    return S_OK;
}

// A file still being written is finished as CloseFile would (drained, its
// headers completed).
RorizIzud3::~RorizIzud3() { CloseFile(); }

void RorizIzud3::SetAudioArrayFormat(bool enabled, int32_t sampleRate, int32_t channels, int32_t sampleSize,
                                     int32_t channelsMask)
{
    audioArrayEnabled_ = enabled ? VARIANT_TRUE : VARIANT_FALSE;
    audioArraySampleRate_ = sampleRate;
    audioArrayChannels_ = channels;
    audioArraySampleSize_ = sampleSize;
    audioArrayChannelsMask_ = channelsMask;
}

// ---------------------------------------------------------------- state and settings

HRESULT RorizIzud3::get_Status(LONG* pVal) { return Put<LONG>(status_, pVal); }

HRESULT RorizIzud3::get_AudioInfo(IAudioInfo** pVal)
{
    if (!pVal) return E_POINTER;
    *pVal = audioInfo_.Get();
    if (*pVal) (*pVal)->AddRef();
    return S_OK;
}

HRESULT RorizIzud3::get_FileShareMode(LONG* pVal) { return Put<LONG>(fileShareMode_, pVal); }

HRESULT RorizIzud3::put_FileShareMode(LONG newVal)
{
    fileShareMode_ = newVal;
    return S_OK;
}

HRESULT RorizIzud3::get_FileReadMode(LONG* pVal) { return Put<LONG>(fileReadMode_, pVal); }

HRESULT RorizIzud3::put_FileReadMode(LONG newVal)
{
    fileReadMode_ = newVal;
    return S_OK;
}

HRESULT RorizIzud3::get_VariantTypeRangeMode(LONG* pVal) { return Put<LONG>(rangeMode_, pVal); }

HRESULT RorizIzud3::put_VariantTypeRangeMode(LONG newVal)
{
    rangeMode_ = std::clamp<LONG>(newVal, kRangeModeI4, kRangeModeI8);
    audioInfo_->SetRangeMode(rangeMode_);
    return S_OK;
}

HRESULT RorizIzud3::get_wmaFormatEnabled(VARIANT_BOOL* pVal)
{
    return Put<VARIANT_BOOL>(wmaFile_ ? VARIANT_TRUE : VARIANT_FALSE, pVal);
}

// Without the WMA file component ".wma" names are not taken as WMA; failing
// to create it is not an error.
HRESULT RorizIzud3::put_wmaFormatEnabled(VARIANT_BOOL newVal)
{
    if (newVal && !wmaFile_)
        AdoptWmaFileComponent(TryCreateComponent(CLSID_VekWmaFile));
    else if (!newVal && wmaFile_)
        wmaFile_ = nullptr;
    return S_OK;
}

// The QuickTime flag lives in the write converter only.
HRESULT RorizIzud3::get_qtFormatEnabled(VARIANT_BOOL* pVal)
{
    if (!pVal) return E_POINTER;
    *pVal = VARIANT_FALSE;
    return writeConverter_ ? writeConverter_->get_qtFormatEnabled(pVal) : E_POINTER;
}

HRESULT RorizIzud3::put_qtFormatEnabled(VARIANT_BOOL newVal)
{
    return writeConverter_ ? writeConverter_->put_qtFormatEnabled(newVal) : E_POINTER;
}

}  // namespace vek
