// WMA files created, written and closed through the WMA file component,
// which encodes them in the profile SetFormatWMA chose.
#include "audiofile/quantities.h"
#include "audiofile/rorizizud3.h"
#include "description/formatstring.h"

namespace vek {

HRESULT RorizIzud3::CreateWma()
{
    if (!wmaFile_) return Raise(errors::FileFormat);
    return wmaAccess_.Create(wmaFile_.Get(), fileName_.Get(), *stream_);
}

// The component's output info has described the output already (Create):
// the format string is built from it as for every created kind.
HRESULT RorizIzud3::DescribeCreatedWma(FileKind kind)
{
    StreamInfo& info = *stream_;
    const std::string description = FormatDescription(info);
    std::u16string text = FormatPrefix(kind, false);
    text.append(description.begin(), description.end());
    if (FAILED(info.FormatString.Assign(text))) return Raise(errors::Memory);
    return S_OK;
}

// Arrays go to the component as they are; it encodes them itself.
HRESULT RorizIzud3::WriteWma(SAFEARRAY* array)
{
    SafeArrayPtr empty;
    if (!array) {
        empty = NewByteArray(size_t(0));
        if (!empty) return Raise(errors::Memory);
        array = empty.get();
    }
    return wmaAccess_.WriteBlock(array, *stream_);
}

// The host's own position and origin go to the component.
HRESULT RorizIzud3::SeekWma(const VARIANT& position, LONG origin, int64_t* current)
{
    HRESULT hr = wmaAccess_.SeekStream(position, origin, rangeMode_);
    if (FAILED(hr)) return hr;
    return SettleAfterSeek(current);
}

// A stored byte of a WMA stream stands for more than one frame: the frames
// between the one the position stands for and the one asked for are
// dropped from the next reads, so that a seek by frame lands on that frame.
void RorizIzud3::DropToFrame(int64_t frame, int64_t position)
{
    const StreamInfo& info = *stream_;
    const int32_t chunk = StoredBytesPerSecond(info);
    const int64_t landed = ScaleOrZero(position, info.SampleRate, chunk);
    const int64_t frames = frame - landed;
    wmaAccess_.DropFrames(frames, sourceFormat_.BlockAlign(), ScaleOrZero(frames, chunk, info.SampleRate) + 1);
}

// A close the component refuses leaves the object as it is, the stream
// still open, so that the host may try again. The stream is closed by the
// component that holds it even when the host has let the component go
// meanwhile (a false put of wmaFormatEnabled): a file being written is
// finished, not left half written.
HRESULT RorizIzud3::CloseWma()
{
    HRESULT hr = wmaAccess_.Close();
    if (FAILED(hr)) return hr;
    ResetToClosed();
    return S_OK;
}

}  // namespace vek
