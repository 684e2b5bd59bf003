#include "containers/byte_source.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace vek {

namespace {

// One platform read is at most this long (its count is 32 bits).
constexpr size_t kLargestPlatformRead = size_t(1) << 30;

}  // namespace

// ---------------------------------------------------------------- ByteSource

bool ByteSource::Holds(int64_t offset, uint64_t count) const
{
    const int64_t size = Size();
    return offset >= 0 && size >= 0 && offset <= size && count <= uint64_t(size - offset);
}

bool ByteSource::ReadExactly(int64_t offset, std::span<uint8_t> into) { return ReadAt(offset, into) == into.size(); }

std::optional<std::vector<uint8_t>> ByteSource::ReadBytes(int64_t offset, uint64_t count)
{
    if (!Holds(offset, count) || count > std::numeric_limits<size_t>::max()) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    if (!ReadExactly(offset, bytes)) return std::nullopt;
    return bytes;
}

// ---------------------------------------------------------------- MemorySource

size_t MemorySource::ReadAt(int64_t offset, std::span<uint8_t> into)
{
    if (offset < 0 || uint64_t(offset) >= bytes_.size()) return 0;
    const size_t count = std::min(into.size(), bytes_.size() - size_t(offset));
    if (count > 0) std::memcpy(into.data(), bytes_.data() + offset, count);
    return count;
}

// ---------------------------------------------------------------- FileSource

FileSource::FileSource(const std::string& path, DWORD access, DWORD share, DWORD flags)
    : owned_(CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr))
{
    if (!owned_) openError_ = GetLastError();
}

FileSource FileSource::Borrowing(HANDLE handle)
{
    FileSource source;
    source.borrowed_ = handle;
    return source;
}

int64_t FileSource::Size() const
{
    LARGE_INTEGER size{};
    if (!IsOpen() || !GetFileSizeEx(Handle(), &size) || size.QuadPart < 0) return -1;
    return size.QuadPart;
}

size_t FileSource::ReadAt(int64_t offset, std::span<uint8_t> into)
{
    if (!IsOpen() || offset < 0 || into.empty()) return 0;
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    if (!SetFilePointerEx(Handle(), distance, nullptr, FILE_BEGIN)) return 0;
    size_t done = 0;
    while (done < into.size()) {
        const size_t want = std::min(into.size() - done, kLargestPlatformRead);
        DWORD got = 0;
        if (!ReadFile(Handle(), into.data() + done, DWORD(want), &got, nullptr) || got == 0) break;
        done += got;
    }
    return done;
}

// ---------------------------------------------------------------- StdioSource

StdioSource::StdioSource(const std::string& path) : file_(std::fopen(path.c_str(), "rb"))
{
    if (!file_) return;
    position_ = 0;
    if (fseeko(file_.get(), 0, SEEK_END) != 0) return;  // cannot seek: the size stays unknown
    const off_t length = ftello(file_.get());
    if (length >= 0) size_ = int64_t(length);
    position_ = fseeko(file_.get(), 0, SEEK_SET) == 0 ? 0 : -1;
}

size_t StdioSource::ReadAt(int64_t offset, std::span<uint8_t> into)
{
    if (!file_ || offset < 0 || into.empty()) return 0;
    if (offset != position_) {
        if (fseeko(file_.get(), off_t(offset), SEEK_SET) != 0) {
            position_ = -1;
            return 0;
        }
        position_ = offset;
    }
    const size_t got = std::fread(into.data(), 1, into.size(), file_.get());
    position_ = std::ferror(file_.get()) ? -1 : position_ + int64_t(got);
    std::clearerr(file_.get());
    return got;
}

// ---------------------------------------------------------------- SourceCursor

size_t SourceCursor::Read(std::span<uint8_t> into)
{
    const size_t got = source_.ReadAt(position_, into);
    position_ += int64_t(got);
    return got;
}

bool SourceCursor::Seek(int64_t offset, int whence)
{
    const int64_t size = source_.Size();
    if (size < 0) return false;
    int64_t base = 0;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = position_; break;
    case SEEK_END: base = size; break;
    default: return false;
    }
    if (offset > std::numeric_limits<int64_t>::max() - base) return false;
    const int64_t target = base + offset;
    if (target < 0) return false;
    position_ = target;
    return true;
}

}  // namespace vek
