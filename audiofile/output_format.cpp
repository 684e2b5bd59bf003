// The SetFormat... members: each hands its choice to the write converter,
// which builds and keeps the target format. The audio file object keeps the
// family of the choice, the headerless settings that writing or later
// reading a headerless file needs, and the converter's description of the
// choice as the format string.
#include "audiofile/rorizizud3.h"
#include "external/wma_calls.h"

#include <algorithm>
#include <new>
#include <string>

namespace vek {

namespace {

constexpr std::u16string_view kRawPrefix = u"RAW: ";
constexpr std::u16string_view kAifcPrefix = u"AIFC: ";

// IMA ADPCM platforms as the converter numbers them.
constexpr LONG kImaPlatform1 = 1;
constexpr LONG kImaPlatform2 = 2;

// The raw and AIFC settings of the compressed members always describe
// 16-bit PCM once decoded.
constexpr int32_t kCompressedSampleSize = 16;

// AMR rates up to this one are narrow band.
constexpr LONG kAmrNarrowBandMaxRate = 12000;

// The format record of the converter's current selection, from the head of
// what its Convert would return; nothing when it gives no usable head.
std::optional<WaveFormat> SelectedRecord(IFormatConverter& converter)
{
    SAFEARRAY* header = nullptr;
    if (FAILED(converter.GetOutputHeader(&header))) return std::nullopt;
    SafeArrayPtr owned(header);
    const std::span<const uint8_t> bytes = BytesOf(header);
    const size_t head = HeadSizeOf(bytes);
    if (head == 0) return std::nullopt;
    WaveFormat record;
    const size_t kept = std::min(head, WaveFormat::kSize);
    std::copy_n(bytes.begin(), kept, record.Bytes().begin());
    return record;
}

}  // namespace

// Steps 2 to 4 of every SetFormat... member: the converter's setter (its
// failure ends the call), the description (behind prefix) and the family
// (none: the family stays).
template <class Setter>
HRESULT RorizIzud3::ChooseOutput(Setter setter, std::u16string_view prefix, std::optional<FamilyCode> family)
{
    if (!writeConverter_) return E_POINTER;
    HRESULT hr = setter(*writeConverter_.Get());
    if (FAILED(hr)) return hr;
    if (std::optional<WaveFormat> record = SelectedRecord(*writeConverter_.Get())) outputFormat_ = *record;
    hr = DescribeOutput(prefix);
    if (FAILED(hr)) return hr;
    if (family) outputFamily_ = *family;
    return S_OK;
}

// The converter's description of its selection becomes the format string;
// whether it could give one is not checked (the string is then empty or
// the prefix alone).
HRESULT RorizIzud3::DescribeOutput(std::u16string_view prefix)
{
    BSTR text = nullptr;
    writeConverter_->GetFormatString(&text);
    Bstr described(text);
    if (prefix.empty()) {
        stream_->FormatString = std::move(described);
        return S_OK;
    }
    try {
        std::u16string whole(prefix);
        whole.append(described.View());
        if (SUCCEEDED(stream_->FormatString.Assign(whole))) return S_OK;
    } catch (const std::bad_alloc&) {
    }
    return RaiseFailure(E_OUTOFMEMORY, u"Out of memory.", kRorizIzud3Class);
}

HRESULT RorizIzud3::SetFormatPCM(LONG SampleRate, LONG Channels, LONG SampleSize, LONG ChannelsMask)
{
    return ChooseOutput(
        [&](IFormatConverter& c) { return c.SetPcmTarget(SampleRate, Channels, SampleSize, ChannelsMask); }, u"",
        family::Pcm);
}

HRESULT RorizIzud3::SetFormatGSM(LONG SampleRate)
{
    return ChooseOutput([&](IFormatConverter& c) { return c.SetFormatGSM(SampleRate); }, u"", family::Gsm610);
}

HRESULT RorizIzud3::SetFormatMSADPCM(LONG SampleRate, LONG Channels)
{
    return ChooseOutput([&](IFormatConverter& c) { return c.SetFormatMSADPCM(SampleRate, Channels); }, u"",
                        family::MsAdpcm);
}

HRESULT RorizIzud3::SetFormatIMAADPCM(LONG SampleRate, LONG Channels, LONG Platform)
{
    return ChooseOutput([&](IFormatConverter& c) { return c.SetFormatIMAADPCM(SampleRate, Channels, Platform); }, u"",
                        family::ImaAdpcm);
}

HRESULT RorizIzud3::SetFormatALAW(LONG SampleRate, LONG Channels)
{
    return ChooseOutput([&](IFormatConverter& c) { return c.SetFormatALAW(SampleRate, Channels); }, u"", family::ALaw);
}

HRESULT RorizIzud3::SetFormatULAW(LONG SampleRate, LONG Channels)
{
    return ChooseOutput([&](IFormatConverter& c) { return c.SetFormatULAW(SampleRate, Channels); }, u"", family::MuLaw);
}

HRESULT RorizIzud3::SetFormatDSP()
{
    return ChooseOutput([](IFormatConverter& c) { return c.SetFormatDSP(); }, u"", family::Generic);
}

HRESULT RorizIzud3::SetFormatOggVorbis(LONG SampleRate, LONG Channels, LONG NominalBitrate, LONG MinBitrate,
                                       LONG MaxBitrate, LONG Quality)
{
    return ChooseOutput(
        [&](IFormatConverter& c) {
            return c.SetFormatOggVorbis(SampleRate, Channels, NominalBitrate, MinBitrate, MaxBitrate, Quality);
        },
        u"", family::OggVorbis);
}

HRESULT RorizIzud3::SetFormatG721(LONG SampleRate)
{
    headerless_.g721SampleRate = SampleRate;
    return ChooseOutput([&](IFormatConverter& c) { return c.SetFormatG721(SampleRate); }, u"", family::G721);
}

HRESULT RorizIzud3::SetFormatG723(LONG SampleRate, LONG SampleSize)
{
    headerless_.g723SampleRate = SampleRate;
    headerless_.g723CodeSize = SampleSize;
    return ChooseOutput([&](IFormatConverter& c) { return c.SetFormatG723(SampleRate, SampleSize); }, u"",
                        family::G723);
}

HRESULT RorizIzud3::SetFormatG726(LONG SampleRate, LONG SampleSize)
{
    headerless_.g726SampleRate = SampleRate;
    headerless_.g726CodeSize = SampleSize;
    return ChooseOutput([&](IFormatConverter& c) { return c.SetFormatG726(SampleRate, SampleSize); }, u"",
                        family::G726);
}

HRESULT RorizIzud3::SetFormatG729(LONG SampleRate)
{
    headerless_.g729SampleRate = SampleRate;
    return ChooseOutput([&](IFormatConverter& c) { return c.SetFormatG729(SampleRate); }, u"", family::G729);
}

HRESULT RorizIzud3::SetFormatVOX(LONG SampleRate)
{
    headerless_.voxSampleRate = SampleRate;
    return ChooseOutput([&](IFormatConverter& c) { return c.SetFormatVOX(SampleRate); }, u"", family::Vox);
}

HRESULT RorizIzud3::SetFormatMP2(LONG SampleRate, LONG Bitrate, LONG Channels)
{
    return ChooseOutput([&](IFormatConverter& c) { return c.SetFormatMP2(SampleRate, Bitrate, Channels); }, u"",
                        family::MpegLayer12);
}

HRESULT RorizIzud3::SetFormatMP3(LONG SampleRate, LONG Bitrate, LONG Channels)
{
    return ChooseOutput([&](IFormatConverter& c) { return c.SetFormatMP3(SampleRate, Bitrate, Channels); }, u"",
                        family::MpegLayer3);
}

HRESULT RorizIzud3::SetFormatMP3Ex(IAudioFormatMP3* Format)
{
    return ChooseOutput([&](IFormatConverter& c) { return c.SetFormatMP3Ex(Format); }, u"", family::MpegLayer3);
}

HRESULT RorizIzud3::SetFormatMPC(LONG SampleRate, LONG Channels, FLOAT Quality)
{
    return ChooseOutput([&](IFormatConverter& c) { return c.SetFormatMPC(SampleRate, Channels, Quality); }, u"",
                        family::Musepack);
}

// The mask also goes to the converter as a parameter, which is how it
// learns the speaker layout of an AC-3 selection made by format record.
HRESULT RorizIzud3::SetFormatAC3(LONG SampleRate, LONG Bitrate, LONG Channels, LONG ChannelsMask)
{
    return ChooseOutput(
        [&](IFormatConverter& c) {
            HRESULT hr = c.SetFormatAC3(SampleRate, Bitrate, Channels, ChannelsMask);
            if (FAILED(hr)) return hr;
            Bstr name;
            if (FAILED(name.Assign(std::u16string_view(u"Ac3ChannelsMask")))) return E_OUTOFMEMORY;
            VARIANT mask;
            VariantInit(&mask);
            mask.vt = VT_I4;
            mask.lVal = ChannelsMask;
            return c.SetParam(name.Get(), mask);
        },
        u"", family::Ac3);
}

HRESULT RorizIzud3::SetFormatAAC(IAudioFormatAAC* Format)
{
    return ChooseOutput([&](IFormatConverter& c) { return c.SetFormatAAC(Format); }, u"", family::Aac);
}

// The AMR kind is what a created AMR file's magic and an opened headerless
// AMR stream follow.
HRESULT RorizIzud3::SetFormatAMR(LONG SampleRate, LONG Mode)
{
    headerless_.amrKind = SampleRate <= kAmrNarrowBandMaxRate ? 1 : 2;
    return ChooseOutput([&](IFormatConverter& c) { return c.SetFormatAMR(SampleRate, Mode); }, u"", family::Amr);
}

HRESULT RorizIzud3::SetFormatUncompressedRAW(LONG SampleRate, LONG Channels, LONG SampleSize, LONG ChannelsMask,
                                             LONG /*BitsOrder: accepted, not used*/)
{
    headerless_.rawType = 1;
    headerless_.rawSampleRate = SampleRate;
    headerless_.rawChannels = Channels;
    headerless_.rawSampleSize = SampleSize;
    return ChooseOutput(
        [&](IFormatConverter& c) { return c.SetPcmTarget(SampleRate, Channels, SampleSize, ChannelsMask); }, kRawPrefix,
        family::Generic);
}

// Compression types: 1 A-law, 2 mu-law, 3 GSM 6.10, 4 Microsoft ADPCM, 5 IMA
// ADPCM platform 2, 6 IMA ADPCM platform 1; the raw type stored is one more
// (1 is uncompressed PCM). Any other type selects nothing. The family stays
// that of the previous choice.
HRESULT RorizIzud3::SetFormatCompressedRAW(LONG TypeCompress, LONG SampleRate, LONG Channels)
{
    headerless_.rawType = int32_t(uint32_t(TypeCompress) + 1u);
    headerless_.rawSampleRate = SampleRate;
    headerless_.rawChannels = Channels;
    headerless_.rawSampleSize = kCompressedSampleSize;
    return ChooseOutput(
        [&](IFormatConverter& c) {
            switch (TypeCompress) {
            case 1: return c.SetFormatALAW(SampleRate, Channels);
            case 2: return c.SetFormatULAW(SampleRate, Channels);
            case 3: return c.SetFormatGSM(SampleRate);
            case 4: return c.SetFormatMSADPCM(SampleRate, Channels);
            case 5: return c.SetFormatIMAADPCM(SampleRate, Channels, kImaPlatform2);
            case 6: return c.SetFormatIMAADPCM(SampleRate, Channels, kImaPlatform1);
            default: return S_OK;
            }
        },
        kRawPrefix, std::nullopt);
}

HRESULT RorizIzud3::SetFormatUncompressedAIFC(LONG SampleRate, LONG Channels, LONG SampleSize, LONG ChannelsMask,
                                              LONG /*BitsOrder: accepted, not used*/)
{
    headerless_.aifcType = 1;
    headerless_.aifcSampleRate = SampleRate;
    headerless_.aifcChannels = Channels;
    headerless_.aifcSampleSize = SampleSize;
    return ChooseOutput(
        [&](IFormatConverter& c) { return c.SetPcmTarget(SampleRate, Channels, SampleSize, ChannelsMask); },
        kAifcPrefix, family::Pcm);
}

// Compression types: 0 A-law, 1 mu-law, 2 GSM 6.10, 3 IMA ADPCM platform 1;
// the AIFC type stored is one more. Any other type selects nothing and
// keeps the family.
HRESULT RorizIzud3::SetFormatCompressedAIFC(LONG TypeCompress, LONG SampleRate, LONG Channels)
{
    headerless_.aifcType = int32_t(uint32_t(TypeCompress) + 1u);
    headerless_.aifcSampleRate = SampleRate;
    headerless_.aifcChannels = Channels;
    headerless_.aifcSampleSize = kCompressedSampleSize;
    std::optional<FamilyCode> family;
    switch (TypeCompress) {
    case 0:
    case 1: family = family::Generic; break;
    case 2: family = family::Gsm610; break;
    case 3: family = family::ImaAdpcm; break;
    default: break;
    }
    return ChooseOutput(
        [&](IFormatConverter& c) {
            switch (TypeCompress) {
            case 0: return c.SetFormatALAW(SampleRate, Channels);
            case 1: return c.SetFormatULAW(SampleRate, Channels);
            case 2: return c.SetFormatGSM(SampleRate);
            case 3: return c.SetFormatIMAADPCM(SampleRate, Channels, kImaPlatform1);
            default: return S_OK;
            }
        },
        kAifcPrefix, family);
}

// A full format record selects the platform's codec by record; the MP3 and
// AAC settings objects go the way of their own members. An object offering
// none of the three (or no object) changes nothing.
HRESULT RorizIzud3::SetFormatAudio(IUnknown* Format)
{
    if (!Format) return S_OK;
    vekcom::ComPtr<IAudioFormat> record;
    if (SUCCEEDED(Format->QueryInterface(IID_IAudioFormat, record.PutVoid())) && record)
        return ChooseOutput([&](IFormatConverter& c) { return c.SetTargetFormat(record.Get()); }, u"", family::Generic);
    vekcom::ComPtr<IAudioFormatMP3> mp3;
    if (SUCCEEDED(Format->QueryInterface(IID_IAudioFormatMP3, mp3.PutVoid())) && mp3) return SetFormatMP3Ex(mp3.Get());
    vekcom::ComPtr<IAudioFormatAAC> aac;
    if (SUCCEEDED(Format->QueryInterface(IID_IAudioFormatAAC, aac.PutVoid())) && aac) return SetFormatAAC(aac.Get());
    return S_OK;
}

// WMA output is the WMA file component's: without it there is nothing to
// select and the call succeeds without a change.
HRESULT RorizIzud3::SetFormatWMA(IAudioFormatWMA* Format)
{
    if (!wmaFile_) return S_OK;
    HRESULT hr = WmaSetFormat(wmaFile_.Get(), Format);
    if (FAILED(hr)) return hr;
    // Like the converter's description, the component's is not checked.
    Bstr text;
    WmaOutputFormatString(wmaFile_.Get(), text);
    stream_->FormatString = std::move(text);
    outputFamily_ = family::Wma;
    return S_OK;
}

}  // namespace vek
