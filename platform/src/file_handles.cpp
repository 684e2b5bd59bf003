// The table behind file HANDLE values.
//
// A handle value is kHandleTag | generation << 32 | (slot + 1) << 2: never
// NULL, never INVALID_HANDLE_VALUE, a multiple of four like Windows handles.
// Closing bumps the slot's generation, so a stale copy of a closed handle
// stays invalid after the slot is reused.
#include <unistd.h>

#include <vector>

#include "file_internal.h"

namespace vekcom::files {

FileObject::~FileObject()
{
    if (fd >= 0) close(fd);
}

void UniqueFd::Reset(int fd)
{
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

namespace {

constexpr uint64_t kHandleTag = 0x3EC0'0000'0000'0000ull;
constexpr uint64_t kTagMask = 0xFFFF'0000'0000'0000ull;
constexpr uint64_t kGenerationMask = 0xFFFF;
constexpr uint64_t kSlotLimit = 1u << 29;

struct Slot {
    std::shared_ptr<FileObject> file;
    uint64_t generation = 1;
};

class HandleTable {
public:
    HANDLE Insert(std::shared_ptr<FileObject> file)
    {
        std::lock_guard lock(mutex_);
        size_t index;
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
        } else {
            if (slots_.size() >= kSlotLimit) return nullptr;
            // Room for every slot in the free list, so Remove never allocates.
            free_.reserve(slots_.size() + 1);
            slots_.emplace_back();
            index = slots_.size() - 1;
        }
        slots_[index].file = std::move(file);
        return Encode(index, slots_[index].generation);
    }

    std::shared_ptr<FileObject> Find(HANDLE handle)
    {
        std::lock_guard lock(mutex_);
        Slot* slot = Decode(handle);
        return slot ? slot->file : nullptr;
    }

    std::shared_ptr<FileObject> Remove(HANDLE handle)
    {
        std::lock_guard lock(mutex_);
        Slot* slot = Decode(handle);
        if (!slot) return nullptr;
        std::shared_ptr<FileObject> file = std::move(slot->file);
        slot->generation = (slot->generation + 1) & kGenerationMask;
        if (slot->generation == 0) slot->generation = 1;
        free_.push_back(size_t(slot - slots_.data()));
        return file;
    }

private:
    static HANDLE Encode(size_t index, uint64_t generation)
    {
        return reinterpret_cast<HANDLE>(kHandleTag | generation << 32 | uint64_t(index + 1) << 2);
    }

    Slot* Decode(HANDLE handle)
    {
        uint64_t value = reinterpret_cast<uintptr_t>(handle);
        if ((value & kTagMask) != kHandleTag || (value & 3) != 0) return nullptr;
        uint64_t index = ((value & 0xFFFF'FFFFull) >> 2);
        if (index == 0 || index > slots_.size()) return nullptr;
        Slot& slot = slots_[index - 1];
        if (!slot.file || slot.generation != ((value >> 32) & kGenerationMask)) return nullptr;
        return &slot;
    }

    std::mutex mutex_;
    std::vector<Slot> slots_;
    std::vector<size_t> free_;
};

// Never destroyed: handles may still be closed from other objects'
// destructors while the process exits.
HandleTable& Table()
{
    static HandleTable* table = new HandleTable;
    return *table;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<FileObject> file)
{
    try {
        return Table().Insert(std::move(file));
    } catch (...) {  // out of memory growing the table
        return nullptr;
    }
}

std::shared_ptr<FileObject> FindHandle(HANDLE handle) { return Table().Find(handle); }

std::shared_ptr<FileObject> RemoveHandle(HANDLE handle) { return Table().Remove(handle); }

}  // namespace vekcom::files
