// WMA files through the WMA file component (AccessKind 6). The component
// opens, decodes, encodes and closes the file itself and trades whole
// self-describing PCM arrays: the audio file object reaches it through this
// adapter, which also stands in its container seam for what the seam asks
// of every container (the stream's size and position). Positions and sizes
// are the component's stored-stream bytes: it counts them at the stream's
// bitrate (the byte rate the description gives), so that sample frames and
// milliseconds turn into them as for any stored stream.
#pragma once

#include "audiofile/bytearray.h"
#include "containers/container_access.h"
#include "description/streaminfo.h"
#include "description/waveformat.h"

#include <vekcom/oaidl.h>
#include <vekcom/object.h>

namespace vek {

class WmaAccess final : public ContainerAccess {
public:
    // OpenForReading(path) on component, which is kept for the stream; a
    // failing or any non-zero result is returned and nothing is kept. Then
    // the stream description of its output info goes into info (Size and
    // Samples read by rangeMode) and the delivered PCM into format.
    HRESULT Open(IUnknown* component, BSTR path, int32_t rangeMode, StreamInfo& info, WaveFormat& format);
    // CreateForWriting(path); a non-zero result is returned unchanged. Then
    // the output's description goes into info.
    HRESULT Create(IUnknown* component, BSTR path, StreamInfo& info);
    // ReadBlock(size): the component's array itself; Position follows its
    // output info (read by rangeMode). A failure or non-zero result is
    // returned.
    HRESULT ReadBlock(int64_t size, int32_t rangeMode, SafeArrayPtr& array, StreamInfo& info);
    // WriteBlock(array), then Duration, Samples, Size and Position from the
    // output info.
    HRESULT WriteBlock(SAFEARRAY* array, StreamInfo& info);
    // SeekStream with the host's own position and origin; the stream's
    // position afterwards is Position().
    HRESULT SeekStream(const VARIANT& position, LONG origin, int32_t rangeMode);
    // CloseStream on the component that holds the stream (kept for it even
    // after the owner let the component go, so that a file being written is
    // always finished); on failure the stream stays open and the failure is
    // returned, else the component is let go.
    HRESULT Close();
    // After a seek by sample frame: the stored-byte position stands for a
    // frame up to a few frames before the one asked for (a stored byte
    // stands for more than one frame), so the next reads drop `frames`
    // frames of frameBytes bytes, asking for storedBytes more to make up
    // for them. Any seek cancels it.
    void DropFrames(int64_t frames, uint32_t frameBytes, int64_t storedBytes);
    bool IsOpen() const { return bool(component_); }

    // ContainerAccess
    int64_t DataSize() const override { return size_; }
    int64_t Position() const override { return position_; }
    // The component hands out arrays of its own (ReadBlock).
    uint32_t Read(uint8_t*, uint32_t) override { return 0; }
    // Stored bytes from origin, as a 64-bit position. The audio file object
    // seeks through SeekStream, which returns the component's result.
    void Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Write(std::span<const uint8_t>) override { return 0; }
    // A stream abandoned by a failed open or create is closed, its result
    // ignored.
    void Finish(int64_t) override { Close(); }

private:
    void TakePosition(int32_t rangeMode);
    HRESULT DropFrom(SafeArrayPtr& array);

    vekcom::ComPtr<IUnknown> component_;
    int64_t size_ = 0;
    int64_t position_ = 0;
    // Bytes of PCM the next reads drop, and the stored bytes asked for them.
    int64_t dropBytes_ = 0;
    int64_t dropStored_ = 0;
    int32_t rangeMode_ = 2;
};

}  // namespace vek
