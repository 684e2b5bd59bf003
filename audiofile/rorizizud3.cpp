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
    HRESULT hr = SelectDefaultOutput();
    if (FAILED(hr)) return hr;
    audioInfo_->AttachRecord(stream_);
    audioInfo_->SetRangeMode(rangeMode_);
    return S_OK;
}

RorizIzud3::~RorizIzud3() { CloseContainer(); }

// What SetFormatPCM(44100, 2, 16, 0) selects: PCM through the write
// converter's PCM target.
HRESULT RorizIzud3::SelectDefaultOutput()
{
    HRESULT hr = writeConverter_->SetPcmTarget(44100, 2, 16, 0);
    if (FAILED(hr)) return hr;
    outputFormat_ = MakePcmFormat(44100, 2, 16);
    outputFamily_ = family::Pcm;
    return S_OK;
}

void RorizIzud3::SetAudioArrayFormat(bool enabled, int32_t sampleRate, int32_t channels, int32_t sampleSize,
                                     int32_t channelsMask)
{
    audioArrayEnabled_ = enabled ? VARIANT_TRUE : VARIANT_FALSE;
    audioArraySampleRate_ = sampleRate;
    audioArrayChannels_ = channels;
    audioArraySampleSize_ = sampleSize;
    audioArrayChannelsMask_ = channelsMask;
}

HRESULT RorizIzud3::NotBuilt() const { return RaiseFailure(E_NOTIMPL, u"Not implemented.", kRorizIzud3Class); }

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
        wmaFile_ = TryCreateComponent(CLSID_VekWmaFile);
    else if (!newVal && wmaFile_)
        wmaFile_ = nullptr;
    return S_OK;
}

// ---------------------------------------------------------------- built by later work
// Each of these belongs to the container, converter or parameter work; they
// answer E_NOTIMPL (with error information) and clear their out arguments,
// never a pretended success.

HRESULT RorizIzud3::CreateFile(BSTR, LONG) { return NotBuilt(); }
HRESULT RorizIzud3::WriteFile(SAFEARRAY*) { return NotBuilt(); }

HRESULT RorizIzud3::SetFormatAudio(IUnknown*) { return NotBuilt(); }
HRESULT RorizIzud3::SetFormatPCM(LONG, LONG, LONG, LONG) { return NotBuilt(); }
HRESULT RorizIzud3::SetFormatGSM(LONG) { return NotBuilt(); }
HRESULT RorizIzud3::SetFormatMSADPCM(LONG, LONG) { return NotBuilt(); }
HRESULT RorizIzud3::SetFormatIMAADPCM(LONG, LONG, LONG) { return NotBuilt(); }
HRESULT RorizIzud3::SetFormatALAW(LONG, LONG) { return NotBuilt(); }
HRESULT RorizIzud3::SetFormatULAW(LONG, LONG) { return NotBuilt(); }
HRESULT RorizIzud3::SetFormatDSP() { return NotBuilt(); }
HRESULT RorizIzud3::SetFormatOggVorbis(LONG, LONG, LONG, LONG, LONG, LONG) { return NotBuilt(); }
HRESULT RorizIzud3::SetFormatG721(LONG) { return NotBuilt(); }
HRESULT RorizIzud3::SetFormatG723(LONG, LONG) { return NotBuilt(); }
HRESULT RorizIzud3::SetFormatG726(LONG, LONG) { return NotBuilt(); }
HRESULT RorizIzud3::SetFormatG729(LONG) { return NotBuilt(); }
HRESULT RorizIzud3::SetFormatVOX(LONG) { return NotBuilt(); }
HRESULT RorizIzud3::SetFormatMP2(LONG, LONG, LONG) { return NotBuilt(); }
HRESULT RorizIzud3::SetFormatMP3(LONG, LONG, LONG) { return NotBuilt(); }
HRESULT RorizIzud3::SetFormatMP3Ex(IAudioFormatMP3*) { return NotBuilt(); }
HRESULT RorizIzud3::SetFormatMPC(LONG, LONG, FLOAT) { return NotBuilt(); }
HRESULT RorizIzud3::SetFormatCompressedRAW(LONG, LONG, LONG) { return NotBuilt(); }
HRESULT RorizIzud3::SetFormatCompressedAIFC(LONG, LONG, LONG) { return NotBuilt(); }
HRESULT RorizIzud3::SetFormatUncompressedRAW(LONG, LONG, LONG, LONG, LONG) { return NotBuilt(); }
HRESULT RorizIzud3::SetFormatUncompressedAIFC(LONG, LONG, LONG, LONG, LONG) { return NotBuilt(); }
HRESULT RorizIzud3::SetFormatAC3(LONG, LONG, LONG, LONG) { return NotBuilt(); }
HRESULT RorizIzud3::SetFormatAAC(IAudioFormatAAC*) { return NotBuilt(); }
HRESULT RorizIzud3::SetFormatAMR(LONG, LONG) { return NotBuilt(); }
HRESULT RorizIzud3::SetFormatWMA(IAudioFormatWMA*) { return NotBuilt(); }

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

HRESULT RorizIzud3::SetAdditionalParam(BSTR, VARIANT) { return NotBuilt(); }

// "ChannelsMask" reads the description's mask; "FileKind" the kind the last
// open chose (0 while closed), so that a host can tell the container from
// the stream without a table of its own. Other names leave the value as
// the caller passed it.
HRESULT RorizIzud3::GetAdditionalParam(BSTR ParamName, VARIANT* ParamValue)
{
    if (!ParamValue) return E_POINTER;
    const std::u16string_view name(ParamName ? ParamName : u"", SysStringLen(ParamName));
    if (name == u"ChannelsMask") {
        VariantInit(ParamValue);
        ParamValue->vt = VT_I4;
        ParamValue->lVal = stream_->ChannelsMask;
    } else if (name == u"FileKind") {
        VariantInit(ParamValue);
        ParamValue->vt = VT_I4;
        ParamValue->lVal = status_ == status::Closed ? 0 : fileKind_;
    }
    return S_OK;
}

}  // namespace vek
