#include "containers/formatprefixedfile.h"

#include "description/formattags.h"

#include <algorithm>
#include <utility>

namespace vek {

namespace {

// The most one platform call is asked to move.
constexpr int64_t kLargestTransfer = 0x40000000;

// Writes all of `count` bytes unless the platform fails; returns what moved.
int64_t WriteAll(HANDLE file, const uint8_t* bytes, int64_t count)
{
    int64_t total = 0;
    while (total < count) {
        const DWORD piece = DWORD(std::min(count - total, kLargestTransfer));
        DWORD written = 0;
        const BOOL ok = WriteFile(file, bytes + total, piece, &written, nullptr);
        total += written;
        if (!ok || written == 0) break;
    }
    return total;
}

}  // namespace

bool FormatPrefixedFile::Open(const char* path, OpenMode mode, ShareFlags share)
{
    if (handle_ || mode_ != openmode::Closed) Close();
    FileHandle file = OpenPlainFile(path, mode, share);
    if (!file) return false;
    handle_ = std::move(file);
    size_ = PlainFileLength(handle_.Get());
    position_ = 0;
    mode_ = mode;
    format_.Clear();
    headerLength_ = 0;
    return true;
}

void FormatPrefixedFile::Close()
{
    handle_.Close();
    position_ = 0;
    size_ = 0;
    headerLength_ = 0;
    mode_ = openmode::Closed;
}

bool FormatPrefixedFile::WriteHeader()
{
    if (headerLength_ != 0) return true;
    if (!handle_ || mode_ != openmode::Create || position_ != 0 || format_.FormatTag() == 0) return false;
    const size_t length = format_.FormatTag() == formattag::Pcm ? WaveFormat::kHeaderSize : format_.HeadSize();
    // The record says exactly what follows it: never more extra bytes than
    // it holds.
    WaveFormat written = format_;
    if (format_.FormatTag() == formattag::Pcm)
        written.SetStoredExtraSize(0);
    else
        written.SetStoredExtraSize(uint16_t(format_.ExtraSize()));
    LARGE_INTEGER start;
    start.QuadPart = 0;
    if (!SetFilePointerEx(handle_.Get(), start, nullptr, FILE_BEGIN)) return false;
    const int64_t moved = WriteAll(handle_.Get(), written.Bytes().data(), int64_t(length));
    size_ = std::max(size_, moved);
    if (moved != int64_t(length)) return false;
    headerLength_ = uint32_t(length);
    return true;
}

int64_t FormatPrefixedFile::Write(const void* buffer, int64_t count)
{
    if (!handle_ || mode_ == openmode::Read || count <= 0 || !buffer) return 0;
    const int64_t written = WriteAll(handle_.Get(), static_cast<const uint8_t*>(buffer), count);
    position_ += written;
    size_ += written;
    return written;
}

}  // namespace vek
