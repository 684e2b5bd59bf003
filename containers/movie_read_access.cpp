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
    int64_t target = sample;
    if (origin == seekorigin::Current)
        target = movie_.PositionSample() + sample;
    else if (origin == seekorigin::End)
        target = total + sample;
    else if (origin != seekorigin::DataStart)
        return std::nullopt;
    return movie_.SeekTrackSample(target);
}

}  // namespace vek
