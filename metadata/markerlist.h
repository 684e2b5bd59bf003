// The ordered marker list of the tag object: plain data that the tag object's
// properties edit and the tag format readers and writers fill and read.
#pragma once

#include <cstdint>
#include <list>
#include <string>

namespace vek {

struct Marker {
    uint32_t position = 0;  // compared and sorted as an unsigned number
    int32_t length = 0;
    // RIFF labelled-text attributes.
    uint16_t language = 0;
    uint16_t country = 0;
    uint16_t dialect = 0;
    uint16_t codePage = 0;
    std::u16string note;
    std::u16string label;
    std::u16string text;  // the "Marker_Text" additional parameter
};

// Markers in ascending order of position, with a current marker that exists
// exactly when the list is not empty and its 1-based index. Inserting may
// throw std::bad_alloc; the list is unchanged then.
class MarkerList {
public:
    using Items = std::list<Marker>;

    MarkerList() = default;
    // The current marker is a place in this list; copies would not share it.
    MarkerList(const MarkerList&) = delete;
    MarkerList& operator=(const MarkerList&) = delete;

    int32_t Count() const { return int32_t(items_.size()); }
    bool Empty() const { return items_.empty(); }
    // 1-based index of the current marker, 0 when the list is empty.
    int32_t CurrentIndex() const { return index_; }
    Marker* Current() { return items_.empty() ? nullptr : &*current_; }
    const Marker* Current() const { return items_.empty() ? nullptr : &*current_; }

    // Ordered insert: before the first marker when its position is below the
    // first one's, else after the last marker whose successor is not below
    // it, so that among equal positions it goes before the existing ones
    // (but never before the first marker). The new marker becomes current.
    void Insert(Marker marker);
    // Links marker right after the current one (as the only one when the list
    // is empty) without looking at positions; it becomes current. Importers
    // sort afterwards where their format needs it.
    void InsertAfterCurrent(Marker marker);
    // Unlinks the current marker; its successor becomes current, else its
    // predecessor. Nothing when the list is empty.
    void DeleteCurrent();
    void Clear();
    // Makes marker n current, n limited to 1 .. Count(); nothing when empty.
    void Select(int32_t n);
    // Sorts the contents by position, keeping equal positions in their
    // order. Contents move between list places, the places stay: the current
    // marker keeps its index and now shows what sorted into its place.
    void Sort();

    Items::const_iterator begin() const { return items_.begin(); }
    Items::const_iterator end() const { return items_.end(); }

private:
    Items items_;
    Items::iterator current_ = items_.end();
    int32_t index_ = 0;
};

}  // namespace vek
