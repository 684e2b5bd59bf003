#include "containers/binaryfile.h"

#include <cstdint>
#include <utility>

namespace vek {

bool BinaryFile::Open(const char* path, OpenMode mode, ShareFlags share)
{
    if (handle_ || mode_ != openmode::Closed) Close();
    FileHandle file = OpenPlainFile(path, mode, share);
    if (!file) return false;
    handle_ = std::move(file);
    size_ = PlainFileLength(handle_.Get());
    position_ = 0;
    mode_ = mode;
    alignmentUnit_ = 1;
    dataOffset_ = 0;
    return true;
}

void BinaryFile::Close()
{
    handle_.Close();
    size_ = 0;
    position_ = 0;
    dataOffset_ = 0;
    mode_ = openmode::Closed;
}

uint32_t BinaryFile::Read(void* buffer, uint32_t count)
{
    if (!handle_ || (count > 0 && !buffer)) return 0;
    DWORD got = 0;
    if (!ReadFile(handle_.Get(), buffer, count, &got, nullptr)) return 0;
    position_ += got;
    return got;
}

uint32_t BinaryFile::Write(const void* buffer, uint32_t count)
{
    if (!handle_ || mode_ == openmode::Read || (count > 0 && !buffer)) return 0;
    DWORD written = 0;
    WriteFile(handle_.Get(), buffer, count, &written, nullptr);
    // A failed write may still have moved part of the bytes: count those.
    position_ += written;
    size_ += written;
    return written;
}

int64_t BinaryFile::FilePointer() const
{
    LARGE_INTEGER zero, now;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(handle_.Get(), zero, &now, FILE_CURRENT)) return -1;
    return now.QuadPart;
}

int64_t BinaryFile::Seek(int64_t offset, SeekOrigin origin)
{
    if (!handle_ || mode_ == openmode::Create) return 0;
    if (alignmentUnit_ < 1) alignmentUnit_ = 1;
    const int64_t rounded = offset / alignmentUnit_ * alignmentUnit_;
    int64_t base = 0;
    switch (origin) {
    case seekorigin::Current: base = FilePointer(); break;
    case seekorigin::End: base = PlainFileLength(handle_.Get()); break;
    case seekorigin::DataStart: base = dataOffset_; break;
    default: return 0;
    }
    if (base < 0 || (rounded > 0 && base > INT64_MAX - rounded)) return 0;
    const int64_t target = base + rounded;
    if (target < dataOffset_) return 0;
    LARGE_INTEGER distance;
    distance.QuadPart = target;
    if (!SetFilePointerEx(handle_.Get(), distance, nullptr, FILE_BEGIN)) return 0;
    position_ = target - dataOffset_;
    return position_;
}

}  // namespace vek
