#include "containers/frame_map.h"

#include <algorithm>

namespace vek {

bool SequentialBytes::ByteAt(int64_t at, uint8_t& value)
{
    if (at < 0 || at >= length_) return false;
    if (blockAt_ < 0 || at < blockAt_ || at - blockAt_ >= int64_t(block_.size())) {
        block_.resize(size_t(std::min<int64_t>(int64_t(kBlock), length_ - at)));
        block_.resize(source_.ReadAt(start_ + at, block_));
        blockAt_ = at;
        if (block_.empty()) return false;
    }
    value = block_[size_t(at - blockAt_)];
    return true;
}

FrameMap FrameMap::Walk(ByteSource& source, int64_t start, int64_t length, const FrameLengths& lengths)
{
    FrameMap map;
    map.lengths_ = lengths;
    map.start_ = start;
    map.checkpoints_.push_back(0);
    SequentialBytes bytes(source, start, std::max<int64_t>(0, length));
    int64_t at = 0;
    int32_t common = -1;
    bool skipped = false;
    uint8_t first = 0;
    while (bytes.ByteAt(at, first)) {
        const uint16_t n = lengths[first];
        if (n == 0) {
            skipped = true;
            ++at;
            continue;
        }
        uint8_t last = 0;
        if (!bytes.ByteAt(at + n - 1, last)) break;
        at += n;
        ++map.frames_;
        map.end_ = at;
        common = common < 0 || common == n ? n : 0;
        if (map.frames_ % kCheckpointStride == 0) map.checkpoints_.push_back(at);
    }
    if (!skipped && common > 0) {
        map.uniform_ = common;
        map.checkpoints_ = {0};
    }
    return map;
}

FramePlace FrameMap::Checkpoint(size_t index) const
{
    return FramePlace{int64_t(index) * kCheckpointStride, checkpoints_[index]};
}

template <class Stop>
FramePlace FrameMap::StepFrom(const FramePlace& from, ByteSource& source, Stop stop) const
{
    SequentialBytes bytes(source, start_, end_);
    FramePlace place = from;
    while (place.frame < frames_) {
        int64_t next = place.byte;
        uint8_t first = 0;
        uint16_t n = 0;
        while (bytes.ByteAt(next, first) && (n = lengths_[first]) == 0)
            ++next;
        if (n == 0) break;
        const FramePlace after{place.frame + 1, next + n};
        if (stop(after)) break;
        place = after;
    }
    return place;
}

FramePlace FrameMap::PlaceOfFrame(int64_t frame, ByteSource& source) const
{
    frame = std::clamp<int64_t>(frame, 0, frames_);
    if (frame == frames_) return FramePlace{frames_, end_};
    if (uniform_ > 0) return FramePlace{frame, frame * uniform_};
    const size_t index = std::min(size_t(frame / kCheckpointStride), checkpoints_.size() - 1);
    return StepFrom(Checkpoint(index), source, [frame](const FramePlace& next) { return next.frame > frame; });
}

FramePlace FrameMap::PlaceAtOrBefore(int64_t byte, ByteSource& source) const
{
    if (byte <= 0) return FramePlace{};
    if (byte >= end_) return FramePlace{frames_, end_};
    if (uniform_ > 0) return FramePlace{byte / uniform_, byte / uniform_ * uniform_};
    const auto above = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), byte);
    const size_t index = size_t(above - checkpoints_.begin()) - 1;
    return StepFrom(Checkpoint(index), source, [byte](const FramePlace& next) { return next.byte > byte; });
}

std::optional<int64_t> TargetFrame(const FrameMap& map, int64_t samplesPerFrame, const FramePlace& here, int64_t sample,
                                   SeekOrigin origin)
{
    if (samplesPerFrame <= 0) return std::nullopt;
    int64_t base = 0;
    switch (origin) {
    case seekorigin::Current: base = here.frame; break;
    case seekorigin::End: base = map.Frames(); break;
    case seekorigin::DataStart: break;
    default: return std::nullopt;
    }
    // Whole frames first, so that no product of a host's number overflows;
    // a negative remainder reaches into the frame before.
    int64_t frames = sample / samplesPerFrame;
    if (sample % samplesPerFrame < 0) --frames;
    if (frames < -base) return std::nullopt;
    return frames > map.Frames() - base ? map.Frames() : base + frames;
}

}  // namespace vek
