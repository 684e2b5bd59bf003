// The work of each kind that OpenFile opens: the container or the plain
// file, the description of the stream and the write converter's choice of
// the source's own format.
#include "audiofile/rorizizud3.h"

#include <vector>

namespace vek {

namespace {

// G.723.1 frames are 24 (6.3 kbit/s), 20 (5.3 kbit/s), 4 (silence
// description) or 1 byte long (not transmitted), as the low two bits of
// their first byte say; each stands for 240 samples.
constexpr int64_t kG7231FrameSamples = 240;
constexpr int64_t kG7231FrameBytes[4] = {24, 20, 4, 1};

}  // namespace

HRESULT RorizIzud3::OpenStreamFile(const std::string& path, ErrorCode failure)
{
    if (!binaryFile_.Open(path.c_str(), fileReadMode_, ShareFlags(uint32_t(fileShareMode_)))) return Raise(failure);
    return S_OK;
}

HRESULT RorizIzud3::OpenRiffWave(const std::string& path)
{
    // The kind probe leaves a file it recognised open, in this mode.
    const bool opened = riffWaveFile_.Handle() != nullptr ||
                        riffWaveFile_.Open(path.c_str(), fileReadMode_, ShareFlags(uint32_t(fileShareMode_)));
    if (!opened) return Raise(errors::FileFormat);
    sourceFormat_ = riffWaveFile_.Format();
    StreamInfo& info = *stream_;
    info.Samples = riffWaveFile_.DataSize();
    const FamilyCode family = DescribeContainerStream(sourceFormat_, info);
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

// Walks the frame headers once and returns to the start of the file; a
// frame cut short by the end of the file is not counted.
HRESULT RorizIzud3::CountG7231Samples(int64_t* samples)
{
    std::vector<uint8_t> block(64 * 1024);
    int64_t blockStart = 0, nextFrame = 0, frames = 0;
    for (;;) {
        const uint32_t got = binaryFile_.Read(block.data(), uint32_t(block.size()));
        if (got == 0) break;
        while (nextFrame < blockStart + got) {
            nextFrame += kG7231FrameBytes[block[size_t(nextFrame - blockStart)] & 3];
            ++frames;
        }
        blockStart += got;
    }
    if (nextFrame > blockStart && frames > 0) --frames;
    binaryFile_.Seek(0, seekorigin::DataStart);
    if (binaryFile_.Position() != 0) return Raise(errors::FileAccess);
    *samples = frames * kG7231FrameSamples;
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
    const FamilyCode family = DescribeDtsStream(sourceFormat_, *stream_);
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

}  // namespace vek
