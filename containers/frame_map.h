// Where the coded frames of a stream start, for streams whose frames tell
// their own length in their first byte (AMR frames, QCP packets). One walk
// at open measures the stream; a checkpoint every kCheckpointStride frames
// keeps a lookup to a short walk from the nearest one (a stream whose frames
// are all alike needs none). The map keeps no stream bytes: a lookup reads
// the few it needs from the source the walk ran over.
//
// Frames are numbered from 0; frame f's place is the byte after frame f - 1
// (0 for frame 0), so bytes a decoder skips belong to the frame after them,
// and place Frames() is the end of the last whole frame. A frame cut short
// by the end of the stream is not counted, as decoders drop it.
#pragma once

#include "containers/byte_source.h"
#include "containers/openmode.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vek {

// A frame's length by its first byte, that byte included; 0 marks a byte
// that starts no frame (decoders skip it).
using FrameLengths = std::array<uint16_t, 256>;

struct FramePlace {
    int64_t frame = 0;
    int64_t byte = 0;  // from the stream's start
};

class FrameMap {
public:
    static constexpr int64_t kCheckpointStride = 64;

    FrameMap() = default;

    // Walks the `length` bytes of source from `start` (fewer when the source
    // ends or fails sooner). Memory: at most one checkpoint per
    // kCheckpointStride frames, so never more than an eighth of the bytes.
    static FrameMap Walk(ByteSource& source, int64_t start, int64_t length, const FrameLengths& lengths);

    int64_t Frames() const { return frames_; }
    // The place of Frames(): the end of the last whole frame.
    int64_t End() const { return end_; }
    // The length of every frame when all are alike and no byte is skipped;
    // 0 otherwise, and for a stream without frames.
    int32_t UniformLength() const { return uniform_; }

    // The place of frame `frame`, clamped to 0 .. Frames(). Reads source
    // (the bytes the walk ran over) unless the frames are uniform; a read
    // that fails part way gives the place reached so far.
    FramePlace PlaceOfFrame(int64_t frame, ByteSource& source) const;
    // The last place at or before byte `byte` (0 for a negative byte, the
    // end for one past it).
    FramePlace PlaceAtOrBefore(int64_t byte, ByteSource& source) const;

private:
    // Steps from the checkpoint below `from` while `stop` says the next frame
    // lies before the target.
    template <class Stop>
    FramePlace StepFrom(const FramePlace& from, ByteSource& source, Stop stop) const;
    FramePlace Checkpoint(size_t index) const;

    FrameLengths lengths_{};
    int64_t start_ = 0;
    int64_t frames_ = 0;
    int64_t end_ = 0;
    int32_t uniform_ = 0;
    // The place of frame k x kCheckpointStride, for k from 0.
    std::vector<int64_t> checkpoints_;
};

// What a seek by sample frames over such a stream aims at: the frame
// holding sample frame `sample` counted from the stream's start (origin 3),
// from the frame at `here` (origin 1) or from the end (origin 2). Nothing
// for a target before the start or another origin; a target past the end
// is the end.
std::optional<int64_t> TargetFrame(const FrameMap& map, int64_t samplesPerFrame, const FramePlace& here, int64_t sample,
                                   SeekOrigin origin);

// Reads a source in order through a block buffer, one byte at a time.
class SequentialBytes {
public:
    SequentialBytes(ByteSource& source, int64_t start, int64_t length) : source_(source), start_(start), length_(length)
    {}
    // The byte at stream offset `at` (reads only move forward in blocks);
    // false past the end or when the source fails.
    bool ByteAt(int64_t at, uint8_t& value);

private:
    static constexpr size_t kBlock = 64 * 1024;
    ByteSource& source_;
    int64_t start_;
    int64_t length_;
    std::vector<uint8_t> block_;
    int64_t blockAt_ = -1;
};

}  // namespace vek
