#include "containers/riffformfile.h"

#include "containers/riff_chunks.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vek {

namespace {

// Images go through a multimedia-I/O memory handle, whose length is a LONG.
constexpr size_t kLargestImage = 0x7FFFFFFF;

DWORD AccessFor(OpenMode mode)
{
    switch (mode) {
    case openmode::ReadWrite: return GENERIC_READ | GENERIC_WRITE;
    case openmode::Create: return GENERIC_WRITE;
    default: return GENERIC_READ;
    }
}

// 0 shares reading only, so that nobody writes a file being read or written
// here; 0x40 shares everything (it wins over 0x10 and 0x20 together with
// it); 0x10 and 0x20 share writing but not reading.
DWORD FileShareFor(ShareFlags share)
{
    if (share & shareflag::Bit40) return FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (share & (shareflag::Bit10 | shareflag::Bit20)) return FILE_SHARE_WRITE;
    return FILE_SHARE_READ;
}

// The same sharing in the multimedia layer's terms.
DWORD MmioShareFor(ShareFlags share)
{
    if (share & shareflag::Bit40) return MMIO_DENYNONE;
    if (share & (shareflag::Bit10 | shareflag::Bit20)) return MMIO_DENYREAD;
    return MMIO_DENYWRITE;
}

FileHandle OpenRiffFile(const std::string& path, OpenMode mode, ShareFlags share)
{
    const DWORD disposition = mode == openmode::Create ? CREATE_ALWAYS : OPEN_EXISTING;
    HANDLE file = CreateFileA(path.c_str(), AccessFor(mode), FileShareFor(share), nullptr, disposition,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    return file == INVALID_HANDLE_VALUE ? FileHandle() : FileHandle(file);
}

}  // namespace

RiffFormFile::OpenResult RiffFormFile::TryOpen(const char* path, OpenMode mode, ShareFlags share)
{
    if (IsOpen() || file_) CloseForReopen();
    if (!path || !IsOpenMode(mode) || !AcceptsMode(mode)) return OpenResult::NotOpened;
    file_ = OpenRiffFile(path, mode, share);
    if (!file_) return OpenResult::NotOpened;
    filePointer_ = 0;
    path_ = path;
    share_ = share;
    format_.Clear();
    if (mode != openmode::Create) {
        mode_ = mode;
        if (!ReadLayout(PlainFileLength(file_.Get()))) {
            // The default walk opens the file again, and that may fail.
            const OpenResult result = file_ ? OpenResult::WrongLayout : OpenResult::NotOpened;
            CloseHandleAndReset();
            format_.Clear();
            return result;
        }
    }
    mode_ = mode;
    return OpenResult::Opened;
}

RiffFormFile::OpenResult RiffFormFile::TryOpenImage(std::span<const uint8_t> image)
{
    if (IsOpen() || file_) CloseForReopen();
    if (!AcceptsMode(openmode::Read)) return OpenResult::NotOpened;
    format_.Clear();
    if (image.size() > kLargestImage) return OpenResult::WrongLayout;
    image_ = image;
    fromImage_ = true;
    mode_ = openmode::Read;
    if (!ReadLayout(int64_t(image.size()))) {
        CloseHandleAndReset();
        format_.Clear();
        return OpenResult::WrongLayout;
    }
    return OpenResult::Opened;
}

bool RiffFormFile::ReadLayout(int64_t length)
{
    ChunkLayout layout;
    MemorySource memory(image_);
    FileSource disk = FileSource::Borrowing(file_.Get());
    ByteSource& bytes = fromImage_ ? static_cast<ByteSource&>(memory) : disk;
    if (!WalkChunks(bytes, length, layout)) return false;
    // The default walk opens the file again: what it holds now counts.
    if (!fromImage_) {
        if (!file_) return false;
        length = PlainFileLength(file_.Get());
    }
    int64_t offset = layout.dataOffset, size = layout.dataSize;
    if (size < 0) {
        offset = layout.data.dwDataOffset;
        size = layout.data.cksize;
    }
    if (offset <= 0 || offset > length) return false;
    riffChunk_ = layout.riff;
    subChunk_ = layout.data;
    dataOffset_ = offset;
    dataSize_ = std::clamp<int64_t>(size, 0, length - offset);
    position_ = 0;
    return true;
}

bool RiffFormFile::WalkChunks(ByteSource&, int64_t length, ChunkLayout& layout)
{
    if (fromImage_) {
        MMIOINFO memory{};
        memory.fccIOProc = FOURCC_MEM;
        // A read-only handle never writes through the pointer.
        memory.pchBuffer = const_cast<HPSTR>(reinterpret_cast<const char*>(image_.data()));
        memory.cchBuffer = LONG(image_.size());
        MmioHandle walk(mmioOpenA(nullptr, &memory, MMIO_READ));
        return walk && WalkOnMmio(walk.Get(), length, layout);
    }
    file_.Close();
    filePointer_ = -1;
    bool walked = false;
    {
        // The name is only read; the platform signature is not const.
        MmioHandle walk(mmioOpenA(const_cast<LPSTR>(path_.c_str()), nullptr, MMIO_READ | MmioShareFor(share_)));
        walked = walk && WalkOnMmio(walk.Get(), length, layout);
    }
    file_ = OpenRiffFile(path_, mode_, share_);
    filePointer_ = 0;
    return walked && file_;
}

bool RiffFormFile::WalkOnMmio(HMMIO file, int64_t length, ChunkLayout& layout)
{
    if (!ParseChunks(file, int32_t(std::min<int64_t>(length, INT32_MAX)), layout)) return false;
    // What the walk did not meet is searched for as a walk-less form needs it.
    MMCKINFO riff = layout.riff, data = layout.data;
    if (riff.ckid == 0 && !DescendIntoForm(file, formType_, riff)) return false;
    if (data.ckid != kChunkData && !FindDataChunk(file, riff, data)) return false;
    layout.riff = riff;
    layout.data = data;
    layout.dataSize = -1;
    return true;
}

bool RiffFormFile::FindDataChunk(HMMIO file, const MMCKINFO& riff, MMCKINFO& data)
{
    if (mmioSeek(file, LONG(riff.dwDataOffset + 4), SEEK_SET) < 0) return false;
    data = MMCKINFO{};
    data.ckid = kChunkData;
    return mmioDescend(file, &data, &riff, MMIO_FINDCHUNK) == MMSYSERR_NOERROR;
}

bool RiffFormFile::MoveFilePointer(int64_t offset)
{
    if (offset == filePointer_) return true;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    if (!SetFilePointerEx(file_.Get(), distance, nullptr, FILE_BEGIN)) {
        filePointer_ = -1;
        return false;
    }
    filePointer_ = offset;
    return true;
}

int32_t RiffFormFile::ReadAt(int64_t offset, void* buffer, int32_t count)
{
    if (count <= 0 || offset < 0) return count == 0 ? 0 : -1;
    if (fromImage_) {
        if (uint64_t(offset) >= image_.size()) return 0;
        const size_t moved = std::min(size_t(count), image_.size() - size_t(offset));
        std::memcpy(buffer, image_.data() + offset, moved);
        return int32_t(moved);
    }
    if (!file_ || !MoveFilePointer(offset)) return -1;
    DWORD got = 0;
    const bool ok = ReadFile(file_.Get(), buffer, DWORD(count), &got, nullptr);
    filePointer_ = ok ? offset + got : -1;
    return ok || got > 0 ? int32_t(got) : -1;
}

int32_t RiffFormFile::WriteAt(int64_t offset, const void* buffer, int32_t count)
{
    if (count <= 0 || offset < 0) return count == 0 ? 0 : -1;
    if (fromImage_ || !file_ || !MoveFilePointer(offset)) return -1;
    DWORD written = 0;
    const bool ok = WriteFile(file_.Get(), buffer, DWORD(count), &written, nullptr);
    filePointer_ = ok ? offset + written : -1;
    return ok || written > 0 ? int32_t(written) : -1;
}

int64_t RiffFormFile::StoredLength() const
{
    if (fromImage_) return int64_t(image_.size());
    LARGE_INTEGER length;
    if (!file_ || !GetFileSizeEx(file_.Get(), &length) || length.QuadPart < 0) return -1;
    return length.QuadPart;
}

int64_t RiffFormFile::WriteLimit() const { return kLongestRiffFile - 1; }

int32_t RiffFormFile::Read(void* buffer, int32_t count)
{
    if (!IsOpen() || mode_ == openmode::Create || count <= 0 || !buffer) return 0;
    const int64_t left = position_ < dataSize_ ? dataSize_ - position_ : 0;
    const int32_t wanted = int32_t(std::min<int64_t>(count, left));
    const int32_t got = wanted > 0 ? ReadAt(dataOffset_ + position_, buffer, wanted) : 0;
    if (got <= 0) {
        position_ = std::max(position_, dataSize_);
        return 0;
    }
    position_ += got;
    return got;
}

int64_t RiffFormFile::Seek(int64_t offset, SeekOrigin origin)
{
    if (!IsOpen() || (mode_ == openmode::Create && dataOffset_ == 0)) return 0;
    const int64_t unit = format_.BlockAlign() != 0 ? format_.BlockAlign() : 1;
    const int64_t rounded = offset / unit * unit;
    int64_t base = 0;
    switch (origin) {
    case seekorigin::Current: base = dataOffset_ + position_; break;
    case seekorigin::End: base = StoredLength(); break;
    case seekorigin::DataStart: base = dataOffset_; break;
    default: return 0;
    }
    // A file being read ends where it ends; a created one may grow.
    const int64_t last = mode_ == openmode::Create ? WriteLimit() : StoredLength();
    if (base < 0 || last < 0 || rounded < dataOffset_ - base || rounded > last - base) return 0;
    position_ = base + rounded - dataOffset_;
    return rounded;
}

void RiffFormFile::CloseHandleAndReset()
{
    file_.Close();
    image_ = {};
    fromImage_ = false;
    filePointer_ = -1;
    mode_ = openmode::Closed;
    dataSize_ = 0;
    position_ = 0;
    dataOffset_ = 0;
    subChunk_ = MMCKINFO{};
    riffChunk_ = MMCKINFO{};
    path_.clear();
    share_ = 0;
}

}  // namespace vek
