#include "containers/file_handles.h"

#include <utility>

namespace vek {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    if (this != &other) {
        Close();
        handle_ = other.Release();
    }
    return *this;
}

HANDLE FileHandle::Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

bool FileHandle::Close()
{
    if (handle_ == INVALID_HANDLE_VALUE) return true;
    return CloseHandle(Release()) != FALSE;
}

MmioHandle& MmioHandle::operator=(MmioHandle&& other) noexcept
{
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

MMRESULT MmioHandle::Close()
{
    if (!handle_) return MMSYSERR_NOERROR;
    return mmioClose(std::exchange(handle_, nullptr), 0);
}

FileHandle OpenPlainFile(const char* path, OpenMode mode, ShareFlags share)
{
    if (!path) return {};
    DWORD access = 0, disposition = 0;
    switch (mode) {
    case openmode::Read:
        access = GENERIC_READ;
        disposition = OPEN_EXISTING;
        break;
    case openmode::ReadWrite:
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = OPEN_EXISTING;
        break;
    case openmode::Create:
        access = GENERIC_WRITE;
        disposition = CREATE_ALWAYS;
        break;
    default: return {};
    }
    DWORD shareMode = FILE_SHARE_READ;
    if (share & (shareflag::Bit10 | shareflag::Bit20 | shareflag::Bit40)) shareMode |= FILE_SHARE_WRITE;
    HANDLE file = CreateFileA(path, access, shareMode, nullptr, disposition, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    return file == INVALID_HANDLE_VALUE ? FileHandle() : FileHandle(file);
}

int64_t PlainFileLength(HANDLE file)
{
    LARGE_INTEGER length;
    if (!GetFileSizeEx(file, &length) || length.QuadPart < 0) return 0;
    return length.QuadPart;
}

}  // namespace vek
