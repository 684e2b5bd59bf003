#include "containers/musepack_access.h"

#include <algorithm>
#include <utility>

namespace vek {

void MusepackAccess::UseStream(int64_t totalSamples)
{
    totalSamples_ = std::max<int64_t>(totalSamples, 0);
    lead_.reset();
}

void MusepackAccess::Seek(int64_t offset, SeekOrigin origin)
{
    plain_.Seek(offset, origin);
    lead_.reset();
}

std::optional<int64_t> MusepackAccess::SeekSample(int64_t sample, SeekOrigin origin)
{
    int64_t target = 0;
    if (origin == seekorigin::DataStart)
        target = sample;
    else if (origin == seekorigin::End)
        target = sample < 0 ? totalSamples_ - std::min(-sample, totalSamples_) : totalSamples_;
    else
        return std::nullopt;
    target = std::clamp<int64_t>(target, 0, totalSamples_);
    plain_.Seek(0, seekorigin::DataStart);
    lead_ = target;
    return target;
}

std::optional<int64_t> MusepackAccess::TakeLead() { return std::exchange(lead_, std::nullopt); }

}  // namespace vek
