// The one seam between the audio file object and whatever container serves
// its open or created file: reading, seeking, writing, finishing and
// measuring the stored stream. Each container object keeps the signatures
// its own format gives it; a thin adapter here turns them into these calls,
// so the audio file object chooses a container once (at open and at create)
// and never asks again which one it holds.
#pragma once

#include "containers/aifffile.h"
#include "containers/aviaudioreader.h"
#include "containers/binaryfile.h"
#include "containers/formatprefixedfile.h"
#include "containers/frame_map.h"
#include "containers/openmode.h"
#include "containers/qcpfile.h"
#include "containers/riffwavefile.h"
#include "description/waveformat.h"

#include <cstdint>
#include <optional>
#include <span>

namespace vek {

class ContainerAccess {
public:
    virtual ~ContainerAccess() = default;

    // Bytes of stored stream data: what the open found, or what the writes
    // of a created file have put in it so far.
    virtual int64_t DataSize() const = 0;
    // Bytes from the stream's first byte to the next one read or written.
    virtual int64_t Position() const = 0;
    // Stored bytes left to read from the position (may be negative when a
    // seek went past the end; readers clamp it).
    int64_t Remaining() const { return DataSize() - Position(); }
    // Up to count stored bytes from the position, never past the stream's
    // end; the bytes read (0 at the end, without a file, or on failure).
    virtual uint32_t Read(uint8_t* buffer, uint32_t count) = 0;
    // Moves the position by offset from origin as the container's own seek
    // does (rounding to its alignment, refusing targets before the data).
    virtual void Seek(int64_t offset, SeekOrigin origin) = 0;
    // Streams of coded frames that delimit themselves (AMR frames, QCP
    // packets): moves to the start of the frame that holds sample frame
    // `sample` counted from origin and returns the first sample frame of the
    // frame reached. Nothing, and nothing moved, for the other containers:
    // the caller then converts samples to bytes by the stream's byte rate.
    virtual std::optional<int64_t> SeekSample(int64_t, SeekOrigin) { return std::nullopt; }
    // Streams whose decoding cannot start where a seek (or the open) put
    // them: the decoded frames the next reads leave out, once; nothing
    // when there are none or they were taken already.
    virtual std::optional<int64_t> TakeLead() { return std::nullopt; }

    // A created file whose container describes its audio in a header: the
    // header is still to be written before the first audio byte.
    virtual bool NeedsHeader() const { return false; }
    // Writes that header from format; false when it could not be written
    // (nothing then describes the audio, so none may follow).
    virtual bool WriteHeader(const WaveFormat&) { return true; }
    // Whether the header can describe audio of this format at all.
    virtual bool Holds(const WaveFormat&) const { return true; }
    // Appends audio; the bytes that really reached the file.
    virtual int64_t Write(std::span<const uint8_t> audio) = 0;
    // The size the description reports after a write.
    virtual int64_t WrittenSize() const { return DataSize(); }
    // Closes the file, first finishing the headers of a created one with the
    // stream's sample frames (the value RIFF keeps in "fact").
    virtual void Finish(int64_t samples) = 0;
};

// The stream position a seek by offset from origin aims at, for adapters
// that place it themselves: nothing for another origin or a target before
// the stream's start; a target past 64 bits is held at the largest one.
std::optional<int64_t> SeekTarget(int64_t offset, SeekOrigin origin, int64_t position, int64_t dataSize);

// No file open: nothing to read, write or measure.
class NoContainerAccess final : public ContainerAccess {
public:
    int64_t DataSize() const override { return 0; }
    int64_t Position() const override { return 0; }
    uint32_t Read(uint8_t*, uint32_t) override { return 0; }
    void Seek(int64_t, SeekOrigin) override {}
    int64_t Write(std::span<const uint8_t>) override { return 0; }
    void Finish(int64_t) override {}
};

// Every stream without a container of its own: the stream runs from the
// data offset to the end of the file.
class BinaryAccess final : public ContainerAccess {
public:
    explicit BinaryAccess(BinaryFile& file) : file_(file) {}
    int64_t DataSize() const override { return file_.Size() - file_.DataOffset(); }
    int64_t Position() const override { return file_.Position(); }
    uint32_t Read(uint8_t* buffer, uint32_t count) override { return file_.Read(buffer, count); }
    void Seek(int64_t offset, SeekOrigin origin) override { file_.Seek(offset, origin); }
    int64_t Write(std::span<const uint8_t> audio) override;
    // The file's length, the bytes before the stream included.
    int64_t WrittenSize() const override { return file_.Size(); }
    void Finish(int64_t) override { file_.Close(); }

private:
    BinaryFile& file_;
};

// A RIFF form read through its "data" chunk: what WAVE and QCP share.
class RiffFormAccess : public ContainerAccess {
public:
    explicit RiffFormAccess(RiffFormFile& file) : form_(file) {}
    int64_t DataSize() const override { return form_.DataSize(); }
    int64_t Position() const override { return form_.Position(); }
    uint32_t Read(uint8_t* buffer, uint32_t count) override;
    void Seek(int64_t offset, SeekOrigin origin) override;

private:
    RiffFormFile& form_;
};

// RIFF WAVE files are also written.
class RiffWaveAccess final : public RiffFormAccess {
public:
    explicit RiffWaveAccess(RiffWaveFile& file) : RiffFormAccess(file), file_(file) {}
    bool NeedsHeader() const override { return file_.DataOffset() == 0; }
    bool WriteHeader(const WaveFormat& format) override;
    int64_t Write(std::span<const uint8_t> audio) override { return file_.WriteAudio(audio); }
    // "fact" holds a 32-bit count (larger counts keep their low 32 bits); a
    // file closed as RF64 keeps the whole count in "ds64".
    void Finish(int64_t samples) override { file_.CloseWithSamples(uint64_t(samples)); }

private:
    RiffWaveFile& file_;
};

class QcpAccess final : public RiffFormAccess {
public:
    explicit QcpAccess(QcpFile& file) : RiffFormAccess(file), file_(file) {}
    // Seeks land on packet starts.
    void Seek(int64_t offset, SeekOrigin origin) override;
    std::optional<int64_t> SeekSample(int64_t sample, SeekOrigin origin) override
    {
        return file_.SeekSample(sample, origin);
    }
    // QCP files are only read.
    int64_t Write(std::span<const uint8_t>) override { return 0; }
    void Finish(int64_t) override { file_.Close(0); }

private:
    QcpFile& file_;
};

// AMR storage files: the frames after the magic line, read through the
// plain file (as BinaryAccess does, the data offset being the magic line's
// length); seeks land on frame starts.
class AmrAccess final : public ContainerAccess {
public:
    explicit AmrAccess(BinaryFile& file) : file_(file), plain_(file) {}
    // The frames of the open file (counted from the data offset) and the
    // sample frames each decodes to.
    void UseFrames(FrameMap frames, int32_t samplesPerFrame);
    int64_t DataSize() const override { return plain_.DataSize(); }
    int64_t Position() const override { return plain_.Position(); }
    uint32_t Read(uint8_t* buffer, uint32_t count) override { return plain_.Read(buffer, count); }
    void Seek(int64_t offset, SeekOrigin origin) override;
    std::optional<int64_t> SeekSample(int64_t sample, SeekOrigin origin) override;
    int64_t Write(std::span<const uint8_t> audio) override { return plain_.Write(audio); }
    int64_t WrittenSize() const override { return plain_.WrittenSize(); }
    void Finish(int64_t samples) override;

private:
    BinaryFile& file_;
    BinaryAccess plain_;
    FrameMap frames_;
    int32_t samplesPerFrame_ = 0;
};

// AIFF, AIFC and AU files, read and written.
class AiffAccess final : public ContainerAccess {
public:
    explicit AiffAccess(AiffFile& file) : file_(file) {}
    int64_t DataSize() const override { return file_.DataSize(); }
    int64_t Position() const override { return file_.Position(); }
    uint32_t Read(uint8_t* buffer, uint32_t count) override { return file_.Read(buffer, count); }
    void Seek(int64_t offset, SeekOrigin origin) override { file_.Seek(offset, origin); }
    bool NeedsHeader() const override { return file_.Mode() == openmode::Create && file_.DataOffset() == 0; }
    bool WriteHeader(const WaveFormat& format) override;
    bool Holds(const WaveFormat& format) const override;
    int64_t Write(std::span<const uint8_t> audio) override;
    void Finish(int64_t) override { file_.Close(); }

private:
    AiffFile& file_;
};

// The first audio stream of an AVI file, read in whole blocks. Never written.
class AviAccess final : public ContainerAccess {
public:
    explicit AviAccess(AviAudioReader& reader) : reader_(reader) {}
    int64_t DataSize() const override { return reader_.DataSize(); }
    int64_t Position() const override { return reader_.Position(); }
    uint32_t Read(uint8_t* buffer, uint32_t count) override { return reader_.Read(buffer, count); }
    // The reader seeks from the stream's start: the other origins are
    // turned into that first, and the target down to a whole block.
    void Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Write(std::span<const uint8_t>) override { return 0; }
    void Finish(int64_t) override { reader_.Close(); }

private:
    AviAudioReader& reader_;
};

// Created ".tmp" files: the format record, then the audio. Never read.
class FormatPrefixedAccess final : public ContainerAccess {
public:
    explicit FormatPrefixedAccess(FormatPrefixedFile& file) : file_(file) {}
    // Nothing of a created file is there to be read back.
    int64_t DataSize() const override { return file_.Position(); }
    int64_t Position() const override { return file_.Position(); }
    uint32_t Read(uint8_t*, uint32_t) override { return 0; }
    void Seek(int64_t, SeekOrigin) override {}
    bool NeedsHeader() const override { return file_.HeaderLength() == 0; }
    bool WriteHeader(const WaveFormat& format) override;
    int64_t Write(std::span<const uint8_t> audio) override;
    // The file's length, the record included.
    int64_t WrittenSize() const override { return file_.Size(); }
    void Finish(int64_t) override { file_.Close(); }

private:
    FormatPrefixedFile& file_;
};

}  // namespace vek
