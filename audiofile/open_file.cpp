// OpenFile: choosing the kind and the steps every open ends with (closing is
// in close_file.cpp).
#include "audiofile/quantities.h"
#include "audiofile/rorizizud3.h"
#include "containers/kindprobe.h"
#include "description/formatstring.h"

#include <exception>
#include <new>

namespace vek {

HRESULT RorizIzud3::OpenFile(BSTR FileName)
{
    if (status_ != status::Closed) {
        HRESULT hr = CloseFile();
        if (FAILED(hr)) return hr;
    }
    if (FAILED(fileName_.Assign(FileName))) return RaiseFailure(E_OUTOFMEMORY, u"Out of memory.", kRorizIzud3Class);
    HRESULT hr;
    try {
        hr = OpenNamed(FileName);
    } catch (const std::bad_alloc&) {
        hr = Raise(errors::Memory);
    } catch (const std::exception&) {
        // Any unexpected failure inside the parsing work is a format error.
        hr = Raise(errors::FileFormat);
    }
    if (FAILED(hr)) {
        // Never half open: whatever the failing work had opened or filled
        // goes (the WAVE container too, which the kind probe may have opened).
        CloseContainer();
        riffWaveFile_.Close(0);
        ResetToClosed();
        sourceFormat_.Clear();
    }
    return hr;
}

HRESULT RorizIzud3::OpenNamed(BSTR name)
{
    const std::optional<std::string> path = NarrowFileName(name);
    if (!path) return Raise(errors::FileAccess);
    // Opening is for reading (1) or reading and writing (2); any other mode
    // would let an open create or truncate the file.
    if (fileReadMode_ != status::Reading && fileReadMode_ != status::ReadingWriting)
        return Raise(errors::InvalidArgument);
    const FileKind kind =
        ProbeKind(*path, KindOfName(*path), {riffWaveFile_, fileReadMode_, ShareFlags(uint32_t(fileShareMode_))});
    sourceFormat_.Clear();
    conversionFamily_ = family::Generic;
    ChooseOpenedContainer(kind);
    streamHeaderBytes_ = 0;
    HRESULT hr = OpenKind(kind, *path);
    if (hr != S_OK) return hr;  // a component's non-zero result too
    return FinishOpen(kind);
}

HRESULT RorizIzud3::OpenKind(FileKind kind, const std::string& path)
{
    switch (kind) {
    case filekind::RiffWave: return OpenRiffWave(path);
    case filekind::MpegLayer3:
    case filekind::MpegLayer12: return OpenMpeg(path);
    case filekind::OggVorbis: return OpenOgg(path);
    case filekind::Vox:
    case filekind::G721:
    case filekind::G723:
    case filekind::G726:
    case filekind::G7231:
    case filekind::G729: return OpenTelephony(kind, path);
    case filekind::Speex: return OpenSpeex(path);
    case filekind::Ac3: return OpenAc3(path);
    case filekind::Dts: return OpenDts(path);
    case filekind::Avi: return OpenAvi(path);
    case filekind::Raw: return OpenRaw(path);
    case filekind::Amr: return OpenAmr(path);
    case filekind::Musepack: return OpenMusepack(path);
    case filekind::Aac: return OpenAac(path);
    case filekind::Qcp: return OpenQcp(path);
    case filekind::Wma: return OpenWma();
    case filekind::QuickTime:
    case filekind::ThreeGpp:
    case filekind::ThreeGpp2:
    case filekind::Mpeg4: return OpenMovie(path);
    case filekind::Aiff:
    case filekind::Au: return OpenAiff(path);
    case filekind::FormatPrefixed:
    case filekind::Lpcm:
        // Created-only kinds: nothing in such a file says what it holds.
        return Raise(errors::FileFormat);
    default: return Raise(errors::AudioFormatUnsupported);
    }
}

// The one place an open chooses its container: the kinds this build opens
// with a container object of their own, and the plain file for every other
// stream.
void RorizIzud3::ChooseOpenedContainer(FileKind kind)
{
    switch (kind) {
    case filekind::RiffWave: UseContainer(access::RiffWave, riffWaveAccess_); break;
    case filekind::Amr: UseContainer(access::Binary, amrAccess_); break;
    case filekind::Aac: UseContainer(access::Binary, adtsAccess_); break;
    case filekind::Musepack: UseContainer(access::Binary, musepackAccess_); break;
    case filekind::Qcp: UseContainer(access::Qcp, qcpAccess_); break;
    case filekind::Aiff:
    case filekind::Au: UseContainer(access::Aiff, aiffAccess_); break;
    case filekind::Avi: UseContainer(access::Avi, aviAccess_); break;
    case filekind::Wma: UseContainer(access::WmaComponent, wmaAccess_); break;
    case filekind::QuickTime:
    case filekind::ThreeGpp:
    case filekind::ThreeGpp2:
    case filekind::Mpeg4: UseContainer(access::Movie, movieReadAccess_); break;
    default: UseContainer(access::Binary, binaryAccess_); break;
    }
}

HRESULT RorizIzud3::FinishOpen(FileKind kind)
{
    StreamInfo& info = *stream_;
    const std::string description = FormatDescription(info);
    std::u16string text = FormatPrefix(kind, true);
    text.append(description.begin(), description.end());
    if (FAILED(info.FormatString.Assign(text))) return RaiseFailure(E_OUTOFMEMORY, u"Out of memory.", kRorizIzud3Class);
    info.ChannelsMask = DefaultChannelMask(info.Channels, info.ChannelsMask);
    if (info.SampleRate != 0) info.Duration = ScaleOrZero(info.Samples, 1000, info.SampleRate);
    info.Size = container_->DataSize();
    info.Position = 0;
    status_ = fileReadMode_;
    fileKind_ = kind;
    SetAudioArrayFormat(false, info.SampleRate, info.Channels, info.SampleSize, info.ChannelsMask);
    DiscardPending();
    readConversion_ = false;
    readConfigured_ = false;
    return S_OK;
}

}  // namespace vek
