// CreateFile: a new file of the kind its extension names, and the write
// converter prepared to encode into the chosen output format.
#include "audiofile/rorizizud3.h"
#include "containers/kindprobe.h"
#include "description/formatstring.h"

#include <cstdio>
#include <exception>
#include <new>

namespace vek {

namespace {

// ReConvertFormat values with a meaning of their own; every other positive
// value names the family to convert into.
constexpr LONG kConvertToOutput = 1000;
constexpr LONG kConvertToWave = 2000;
constexpr LONG kNoConversion = 40;

// The storage headers of AMR files by AMR kind.
constexpr std::string_view kAmrNarrowMagic = "#!AMR\n";
constexpr std::string_view kAmrWideMagic = "#!AMR-WB\n";

// Kinds this build cannot write: AVI and QCP have no writer at all. Such a
// create leaves nothing on disk.
std::optional<ErrorCode> RefusalOf(FileKind kind)
{
    switch (kind) {
    case filekind::Avi:
    case filekind::Qcp: return errors::FileFormat;
    default: return std::nullopt;
    }
}

template <class T>
T PropertyOf(IConverterOutputInfo* info, HRESULT (STDMETHODCALLTYPE IConverterOutputInfo::*get)(T*))
{
    T value{};
    if (FAILED((info->*get)(&value))) return T{};
    return value;
}

}  // namespace

HRESULT RorizIzud3::CreateFile(BSTR FileName, LONG ReConvertFormat)
{
    if (status_ != status::Closed) {
        HRESULT hr = CloseFile();
        if (FAILED(hr)) return hr;
    }
    if (FAILED(fileName_.Assign(FileName))) return RaiseFailure(E_OUTOFMEMORY, u"Out of memory.", kRorizIzud3Class);
    HRESULT hr;
    try {
        hr = CreateNamed(FileName, ReConvertFormat);
    } catch (const std::bad_alloc&) {
        hr = Raise(errors::Memory);
    } catch (const std::exception&) {
        // Any unexpected failure inside the work of a create is a format error.
        hr = Raise(errors::FileFormat);
    }
    if (hr != S_OK) {
        CloseContainer();
        ResetToClosed();
        sourceFormat_.Clear();
    }
    return hr;
}

HRESULT RorizIzud3::CreateNamed(BSTR name, LONG reConvertFormat)
{
    const std::optional<std::string> path = NarrowFileName(name);
    if (!path || path->empty()) return Raise(errors::FileAccess);
    FileKind kind = KindOfName(*path);
    LONG choice = reConvertFormat;
    if (choice == kConvertToWave) {
        kind = filekind::RiffWave;
        choice = kConvertToOutput;
    }
    if (const std::optional<ErrorCode> refusal = RefusalOf(kind)) return Raise(*refusal);
    sourceFormat_.Clear();
    stream_->Clear();
    unwrittenSamples_ = 0;
    DiscardPending();
    readConversion_ = false;
    readConfigured_ = false;

    // WMA output is written by the WMA file component, never converted here.
    bool convert = false;
    FamilyCode family = conversionFamily_;
    if (choice == kConvertToOutput) {
        convert = outputFamily_ != family::Wma;
        family = outputFamily_;
    } else if (choice >= 1 && choice != kNoConversion) {
        convert = true;
        family = choice;
    }
    if (convert) {
        if (!writeConverter_) return E_POINTER;
        const HRESULT hr = writeConverter_->SetOutputFamily(family);
        if (FAILED(hr)) return Raise(errors::FileFormat);
        if (hr != S_OK) return hr;
        conversionFamily_ = family;
    }
    writeConversion_ = convert ? 1 : 0;

    HRESULT hr = CreateContainer(kind, *path);
    if (hr != S_OK) return hr;  // a component's non-zero result too
    try {
        hr = DescribeCreatedStream(kind);
    } catch (...) {
        AbandonCreated(*path);
        throw;
    }
    if (FAILED(hr)) {
        AbandonCreated(*path);
        return hr;
    }
    fileKind_ = kind;
    status_ = status::Created;
    return S_OK;
}

// Created files are always opened in mode 3 with share flags 0, whatever
// FileReadMode and FileShareMode say.
// The one place a create chooses its container.
void RorizIzud3::ChooseCreatedContainer(FileKind kind)
{
    switch (kind) {
    case filekind::RiffWave: UseContainer(access::RiffWave, riffWaveAccess_); break;
    case filekind::FormatPrefixed: UseContainer(access::FormatPrefixed, formatPrefixedAccess_); break;
    case filekind::Aiff:
    case filekind::Au: UseContainer(access::Aiff, aiffAccess_); break;
    case filekind::Wma: UseContainer(access::WmaComponent, wmaAccess_); break;
    case filekind::QuickTime:
    case filekind::ThreeGpp:
    case filekind::ThreeGpp2:
    case filekind::Mpeg4: UseContainer(access::Movie, movieWriteAccess_); break;
    default: UseContainer(access::Binary, binaryAccess_); break;
    }
}

HRESULT RorizIzud3::CreateContainer(FileKind kind, const std::string& path)
{
    ChooseCreatedContainer(kind);
    switch (kind) {
    case filekind::RiffWave:
        if (!riffWaveFile_.Open(path.c_str(), openmode::Create, 0)) return Raise(errors::FileFormat);
        return S_OK;
    case filekind::FormatPrefixed:
        if (!formatPrefixedFile_.Open(path.c_str(), openmode::Create, 0)) return Raise(errors::FileFormat);
        return S_OK;
    case filekind::Aiff:
    case filekind::Au: {
        const aiff::Container layout = kind == filekind::Au ? aiff::Container::Au : aiff::Container::Aiff;
        if (!aiffFile_.Open(path.c_str(), openmode::Create, 0, layout)) return Raise(errors::FileAccess);
        return S_OK;
    }
    case filekind::QuickTime:
    case filekind::ThreeGpp:
    case filekind::ThreeGpp2:
    case filekind::Mpeg4: return CreateMovieFile(kind, path);
    case filekind::Amr: {
        if (!binaryFile_.Open(path.c_str(), openmode::Create, 0)) return Raise(errors::FileAccess);
        const std::string_view magic = headerless_.amrKind == 2 ? kAmrWideMagic : kAmrNarrowMagic;
        if (binaryFile_.Write(magic.data(), uint32_t(magic.size())) != magic.size()) {
            AbandonCreated(path);
            return Raise(errors::FileAccess);
        }
        return S_OK;
    }
    case filekind::Wma: return CreateWma();
    default:
        if (!binaryFile_.Open(path.c_str(), openmode::Create, 0)) return Raise(errors::FileAccess);
        return S_OK;
    }
}

HRESULT RorizIzud3::DescribeCreatedStream(FileKind kind)
{
    if (accessKind_ == access::WmaComponent) return DescribeCreatedWma(kind);
    if (!writeConverter_) return E_POINTER;
    vekcom::ComPtr<IConverterOutputInfo> output;
    HRESULT hr = writeConverter_->GetOutputInfo(output.Put());
    if (FAILED(hr)) return hr;
    if (!output) return E_POINTER;
    StreamInfo& info = *stream_;
    IConverterOutputInfo* o = output.Get();
    info.FormatTag = PropertyOf<LONG>(o, &IConverterOutputInfo::get_FormatTag);
    info.Bitrate = PropertyOf<LONG>(o, &IConverterOutputInfo::get_Bitrate);
    info.SampleSize = PropertyOf<LONG>(o, &IConverterOutputInfo::get_SampleSize);
    info.BlockAlign = PropertyOf<LONG>(o, &IConverterOutputInfo::get_BlockAlign);
    info.Channels = PropertyOf<LONG>(o, &IConverterOutputInfo::get_Channels);
    info.CompressRate = PropertyOf<double>(o, &IConverterOutputInfo::get_CompressRate);
    info.SampleRate = PropertyOf<LONG>(o, &IConverterOutputInfo::get_SampleRate);
    info.ChannelsMask = PropertyOf<LONG>(o, &IConverterOutputInfo::get_ChannelsMask);
    const std::string description = FormatDescription(info);
    std::u16string text = FormatPrefix(kind, false);
    text.append(description.begin(), description.end());
    if (FAILED(info.FormatString.Assign(text))) return Raise(errors::Memory);
    return S_OK;
}

void RorizIzud3::AbandonCreated(const std::string& path)
{
    CloseContainer();
    std::remove(path.c_str());
}

}  // namespace vek
