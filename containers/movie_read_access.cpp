#include "containers/movie_read_access.h"

#include <algorithm>
#include <utility>

namespace vek {

void MovieReadAccess::Start(int64_t primingSamples)
{
    priming_ = std::max<int64_t>(primingSamples, 0);
    movie_.SeekTrackBytes(0);
    lead_ = priming_;
}

void MovieReadAccess::Seek(int64_t offset, SeekOrigin origin)
{
    const std::optional<int64_t> target = SeekTarget(offset, origin, Position(), DataSize());
    if (!target) return;
    movie_.SeekTrackBytes(uint64_t(*target));
    // Only the stream's start is preceded by priming.
    lead_ = Position() == 0 ? priming_ : 0;
}

std::optional<int64_t> MovieReadAccess::SeekSample(int64_t sample, SeekOrigin origin)
{
    const int32_t track = movie_.Track();
    if (track < 0) return std::nullopt;
    const int64_t total = movie_.Tracks()[size_t(track)].totalSamples - priming_;
    int64_t base = 0;
    if (origin == seekorigin::Current)
        base = std::max<int64_t>(movie_.PositionSample() - priming_, 0);
    else if (origin == seekorigin::End)
        base = total;
    else if (origin != seekorigin::DataStart)
        return std::nullopt;
    int64_t target = 0;
    if (__builtin_add_overflow(base, sample, &target)) target = sample < 0 ? 0 : total;
    target = std::clamp<int64_t>(target, 0, std::max<int64_t>(total, 0));
    std::optional<int64_t> landed = movie_.SeekTrackSample(target + priming_);
    if (!landed) return std::nullopt;
    // AAC frames overlap: decoding starts a packet earlier, so that the
    // target's packet decodes as it does in a read from the start.
    if (*landed > 0 && movie_.Tracks()[size_t(track)].sound.adts) landed = movie_.SeekTrackSample(*landed - 1);
    // The decoded frames before the target are left out: the seek is exact.
    lead_ = std::max<int64_t>(target + priming_ - *landed, 0);
    return target;
}

std::optional<int64_t> MovieReadAccess::TakeLead() { return std::exchange(lead_, std::nullopt); }

}  // namespace vek
