// The work of each kind that OpenFile opens: the container or the plain
// file, the description of the stream and the write converter's choice of
// the source's own format.
#include "analysers/g7231frames.h"
#include "analysers/speexinfo.h"
#include "audiofile/rorizizud3.h"
#include "containers/byte_source.h"

namespace vek {

HRESULT RorizIzud3::OpenStreamFile(const std::string& path, ErrorCode failure)
{
    if (!binaryFile_.Open(path.c_str(), fileReadMode_, ShareFlags(uint32_t(fileShareMode_)))) return Raise(failure);
    return S_OK;
}

HRESULT RorizIzud3::OpenRiffWave(const std::string& path)
{
    // The kind probe leaves a file it recognised open, in this mode.
    const bool opened =
        riffWaveFile_.IsOpen() || riffWaveFile_.Open(path.c_str(), fileReadMode_, ShareFlags(uint32_t(fileShareMode_)));
    if (!opened) return Raise(errors::FileFormat);
    sourceFormat_ = riffWaveFile_.Format();
    StreamInfo& info = *stream_;
    info.Samples = riffWaveFile_.DataSize();
    const FamilyCode family = DescribeContainerStream(sourceFormat_, info, riffWaveFile_.FactSamples());
    HRESULT hr = SelectTargetFormat(writeConverter_.Get(), sourceFormat_);
    if (FAILED(hr)) return hr;
    outputFamily_ = family;
    outputFormat_ = sourceFormat_;
    return S_OK;
}

HRESULT RorizIzud3::OpenTelephony(FileKind kind, const std::string& path)
{
    HRESULT hr = OpenStreamFile(path, errors::FileAccess);
    if (FAILED(hr)) return hr;
    StreamInfo& info = *stream_;
    const FamilyCode family = DescribeTelephonyStream(kind, headerless_, binaryFile_.Size(), sourceFormat_, info);
    if (kind == filekind::G7231) {
        hr = CountG7231Samples(&info.Samples);
        if (FAILED(hr)) return hr;
    }
    hr = SelectTelephonyOutput(writeConverter_.Get(), kind, headerless_);
    if (FAILED(hr)) return hr;
    binaryFile_.SetAlignmentUnit(info.BlockAlign);
    outputFamily_ = family;
    outputFormat_ = sourceFormat_;
    return S_OK;
}

// Counts the frames through the plain file's own handle, then returns to the
// start of the stream.
HRESULT RorizIzud3::CountG7231Samples(int64_t* samples)
{
    FileSource source = FileSource::Borrowing(binaryFile_.Handle());
    const int64_t frames = CountG7231Frames(source);
    binaryFile_.Seek(0, seekorigin::DataStart);
    if (binaryFile_.Position() != 0) return Raise(errors::FileAccess);
    *samples = frames * kG7231SamplesPerFrame;
    return S_OK;
}

HRESULT RorizIzud3::OpenRaw(const std::string& path)
{
    HRESULT hr = OpenStreamFile(path, errors::FileAccess);
    if (FAILED(hr)) return hr;
    StreamInfo& info = *stream_;
    const FamilyCode family = DescribeRawStream(headerless_, binaryFile_.Size(), sourceFormat_, info);
    hr = SelectRawOutput(writeConverter_.Get(), headerless_);
    if (FAILED(hr)) return hr;
    binaryFile_.SetAlignmentUnit(info.BlockAlign);
    outputFamily_ = family;
    outputFormat_ = sourceFormat_;
    return S_OK;
}

HRESULT RorizIzud3::OpenDts(const std::string& path)
{
    DtsFacts facts;
    {
        DtsAnalyzer analyzer;
        if (!analyzer.Analyze(path)) return Raise(errors::FileAccess);
        facts = DtsFactsOf(analyzer);
    }
    // Without a core frame nothing can be described or decoded.
    if (facts.samples == 0 || facts.bitrate <= 0) return Raise(errors::FileFormat);
    const FamilyCode family = DescribeDtsStream(facts, sourceFormat_, *stream_);
    HRESULT hr = SelectDtsOutput(writeConverter_.Get());
    if (FAILED(hr)) return hr;
    hr = OpenStreamFile(path, errors::FileAccess);
    if (FAILED(hr)) return hr;
    outputFamily_ = family;
    outputFormat_ = sourceFormat_;
    return S_OK;
}

HRESULT RorizIzud3::OpenOgg(const std::string& path)
{
    const std::optional<VorbisInfo> vorbis = ReadVorbisInfo(path);
    if (!vorbis) return Raise(errors::FileFormat);
    const FamilyCode family = DescribeOggStream(*vorbis, sourceFormat_, *stream_);
    HRESULT hr = SelectOggOutput(writeConverter_.Get(), *vorbis);
    if (FAILED(hr)) return hr;
    hr = OpenStreamFile(path, errors::FileAccess);
    if (FAILED(hr)) return hr;
    streamHeaderBytes_ = vorbis->headerBytes;
    outputFamily_ = family;
    outputFormat_ = sourceFormat_;
    return S_OK;
}

// A file whose pages carry a Speex stream is described from them and read
// through the converter's Speex decoder; any other file of this kind opens
// as a plain file without a format.
HRESULT RorizIzud3::OpenSpeex(const std::string& path)
{
    HRESULT hr = OpenStreamFile(path, errors::FileAccess);
    if (FAILED(hr)) return hr;
    FileSource source = FileSource::Borrowing(binaryFile_.Handle());
    const std::optional<SpeexInfo> speex = ReadSpeexInfo(source);
    binaryFile_.Seek(0, seekorigin::DataStart);
    if (binaryFile_.Position() != 0) return Raise(errors::FileAccess);
    if (!speex) return S_OK;
    const FamilyCode family = DescribeSpeexStream(*speex, sourceFormat_, *stream_);
    // There is no Speex encoder: the output choice stays as it was.
    hr = TolerateNoEncoder(SelectTargetFormat(writeConverter_.Get(), sourceFormat_));
    if (FAILED(hr)) return hr;
    streamHeaderBytes_ = speex->headerBytes;
    outputFamily_ = family;
    outputFormat_ = sourceFormat_;
    return S_OK;
}

}  // namespace vek
