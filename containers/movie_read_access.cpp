#include "containers/movie_read_access.h"

namespace vek {

void MovieReadAccess::Seek(int64_t offset, SeekOrigin origin)
{
    const std::optional<int64_t> target = SeekTarget(offset, origin, Position(), DataSize());
    if (target) movie_.SeekTrackBytes(uint64_t(*target));
}

std::optional<int64_t> MovieReadAccess::SeekSample(int64_t sample, SeekOrigin origin)
{
    const int64_t total = movie_.Track() >= 0 ? movie_.Tracks()[size_t(movie_.Track())].totalSamples : 0;
    int64_t base = 0;
    if (origin == seekorigin::Current)
        base = movie_.PositionSample();
    else if (origin == seekorigin::End)
        base = total;
    else if (origin != seekorigin::DataStart)
        return std::nullopt;
    // Held inside 64 bits; the movie clamps the target to the track.
    int64_t target = 0;
    if (__builtin_add_overflow(base, sample, &target)) target = sample < 0 ? INT64_MIN : INT64_MAX;
    return movie_.SeekTrackSample(target);
}

}  // namespace vek
