#include "metadata/markerlist.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace vek {

void MarkerList::Insert(Marker marker)
{
    if (items_.empty() || marker.position < items_.front().position) {
        current_ = items_.insert(items_.begin(), std::move(marker));
        index_ = 1;
        return;
    }
    auto stop = items_.begin();
    int32_t stopIndex = 1;
    for (auto next = std::next(stop); next != items_.end() && next->position < marker.position; ++next) {
        stop = next;
        ++stopIndex;
    }
    current_ = items_.insert(std::next(stop), std::move(marker));
    index_ = stopIndex + 1;
}

void MarkerList::InsertAfterCurrent(Marker marker)
{
    if (items_.empty()) {
        current_ = items_.insert(items_.begin(), std::move(marker));
        index_ = 1;
        return;
    }
    current_ = items_.insert(std::next(current_), std::move(marker));
    ++index_;
}

void MarkerList::DeleteCurrent()
{
    if (items_.empty()) return;
    auto next = items_.erase(current_);
    if (items_.empty()) {
        current_ = items_.end();
        index_ = 0;
    } else if (next != items_.end()) {
        current_ = next;
    } else {
        current_ = std::prev(next);
        --index_;
    }
}

void MarkerList::Clear()
{
    items_.clear();
    current_ = items_.end();
    index_ = 0;
}

void MarkerList::Select(int32_t n)
{
    if (items_.empty()) return;
    int32_t target = std::clamp(n, int32_t(1), Count());
    current_ = std::next(items_.begin(), target - 1);
    index_ = target;
}

// The result is that of repeated neighbour exchanges until none is needed
// (a stable order), reached in n log n so that a long imported list cannot
// stall the caller.
void MarkerList::Sort()
{
    if (items_.size() < 2) return;
    std::vector<Marker> contents;
    contents.reserve(items_.size());
    for (Marker& marker : items_)
        contents.push_back(std::move(marker));
    std::stable_sort(contents.begin(), contents.end(),
                     [](const Marker& a, const Marker& b) { return a.position < b.position; });
    auto place = items_.begin();
    for (Marker& marker : contents)
        *place++ = std::move(marker);
    index_ = int32_t(std::distance(items_.begin(), current_)) + 1;
}

}  // namespace vek
