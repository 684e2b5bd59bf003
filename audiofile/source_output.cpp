#include "audiofile/source_output.h"

#include "interfaces/bstr.h"

#include <algorithm>

namespace vek {

namespace {

// The converter's answer for a format it has no encoder for.
constexpr HRESULT kNoEncoderForFormat = HRESULT(0x80040A01L);

}  // namespace

HRESULT TolerateNoEncoder(HRESULT hr)
{
    if (hr != E_INVALIDARG && hr != kNoEncoderForFormat) return hr;
    SetErrorInfo(0, nullptr);
    return S_OK;
}

HRESULT SelectTelephonyOutput(IFormatConverter* converter, FileKind kind, const HeaderlessSettings& settings)
{
    if (!converter) return E_POINTER;
    const LONG rate = TelephonyRate(kind, settings);
    switch (kind) {
    case filekind::Vox: return converter->SetFormatVOX(rate);
    case filekind::G721: return converter->SetFormatG721(rate);
    case filekind::G723: return converter->SetFormatG723(rate, settings.g723CodeSize);
    case filekind::G726: return converter->SetFormatG726(rate, settings.g726CodeSize);
    case filekind::G729: return converter->SetFormatG729(rate);
    default: return S_OK;  // G.723.1 has no setter of its own
    }
}

HRESULT SelectRawOutput(IFormatConverter* converter, const HeaderlessSettings& s)
{
    if (!converter) return E_POINTER;
    switch (s.rawType) {
    case 2: return converter->SetFormatALAW(s.rawSampleRate, s.rawChannels);
    case 3: return converter->SetFormatULAW(s.rawSampleRate, s.rawChannels);
    case 4: return converter->SetFormatGSM(s.rawSampleRate);
    case 5: return converter->SetFormatMSADPCM(s.rawSampleRate, s.rawChannels);
    case 6: return converter->SetFormatIMAADPCM(s.rawSampleRate, s.rawChannels, 2);
    case 7: return converter->SetFormatIMAADPCM(s.rawSampleRate, s.rawChannels, 1);
    default: return converter->SetPcmTarget(s.rawSampleRate, s.rawChannels, s.rawSampleSize, 0);
    }
}

HRESULT SelectDtsOutput(IFormatConverter* converter)
{
    return converter ? converter->SetFormatAC3(44100, 128, 2, 3) : E_POINTER;
}

HRESULT SelectOggOutput(IFormatConverter* converter, const VorbisInfo& vorbis)
{
    if (!converter) return E_POINTER;
    return TolerateNoEncoder(
        converter->SetFormatOggVorbis(vorbis.sampleRate, vorbis.channels, vorbis.nominalBitrate, 0, 0, -1));
}

HRESULT SelectAmrOutput(IFormatConverter* converter, const AmrFacts& amr)
{
    if (!converter) return E_POINTER;
    return converter->SetFormatAMR(amr.sampleRate, amr.mode);
}

HRESULT SelectMusepackOutput(IFormatConverter* converter, const MpcFacts& mpc)
{
    if (!converter) return E_POINTER;
    // Profiles below 6 (quality 0 of the encoder is profile 5) read as a
    // negative quality, which the setter refuses: the nearest one it takes.
    return TolerateNoEncoder(converter->SetFormatMPC(mpc.sampleRate, 2, std::clamp(mpc.quality, 0.0f, 10.0f)));
}

HRESULT SelectAc3Output(IFormatConverter* converter, const Ac3Facts& ac3)
{
    if (!converter) return E_POINTER;
    const LONG mask = LONG(ac3.channelMask);
    const HRESULT hr = converter->SetFormatAC3(ac3.sampleRate, ac3.minimumBitrate, ac3.channels, mask);
    if (FAILED(hr)) return TolerateNoEncoder(hr);
    Bstr name;
    if (FAILED(name.Assign(std::u16string_view(u"Ac3ChannelsMask")))) return E_OUTOFMEMORY;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = mask;
    return converter->SetParam(name.Get(), value);
}

}  // namespace vek
