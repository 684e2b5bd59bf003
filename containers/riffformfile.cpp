#include "containers/riffformfile.h"

#include "containers/riff_chunks.h"

#include <algorithm>
#include <utility>

namespace vek {

namespace {

DWORD MmioAccessFlags(OpenMode mode)
{
    switch (mode) {
    case openmode::ReadWrite: return MMIO_READWRITE;
    case openmode::Create: return MMIO_CREATE | MMIO_WRITE;
    default: return MMIO_READ;
    }
}

// 0x10 and 0x20 ask for 0x30, 0x40 for 0x40; the two together would make
// 0x70, which names no share mode and would fail every open, so 0x40 (the
// most permissive) wins then.
DWORD MmioShareFlags(ShareFlags share)
{
    if (share & shareflag::Bit40) return MMIO_DENYNONE;
    if (share & (shareflag::Bit10 | shareflag::Bit20)) return MMIO_DENYREAD;
    return MMIO_COMPAT;
}

}  // namespace

RiffFormFile::OpenResult RiffFormFile::TryOpen(const char* path, OpenMode mode, ShareFlags share)
{
    if (handle_ || mode_ != openmode::Closed) CloseForReopen();
    if (!path || !IsOpenMode(mode) || !AcceptsMode(mode)) return OpenResult::NotOpened;
    // The name is only read; the platform signature is not const.
    MmioHandle file(mmioOpenA(const_cast<LPSTR>(path), nullptr, MmioAccessFlags(mode) | MmioShareFlags(share)));
    if (!file) return OpenResult::NotOpened;
    const OpenResult result = Adopt(std::move(file), mode);
    if (result == OpenResult::Opened && mode == openmode::Create) createdPath_ = path;
    return result;
}

RiffFormFile::OpenResult RiffFormFile::TryOpenImage(std::span<const uint8_t> image)
{
    if (handle_ || mode_ != openmode::Closed) CloseForReopen();
    if (!AcceptsMode(openmode::Read)) return OpenResult::NotOpened;
    // A file this large fails the layout rules too.
    if (image.size() > size_t(kLastRiffOffset)) {
        format_.Clear();
        return OpenResult::WrongLayout;
    }
    MMIOINFO memory{};
    memory.fccIOProc = FOURCC_MEM;
    // A read-only handle never writes through the pointer.
    memory.pchBuffer = const_cast<HPSTR>(reinterpret_cast<const char*>(image.data()));
    memory.cchBuffer = LONG(image.size());
    MmioHandle file(mmioOpenA(nullptr, &memory, MMIO_READ));
    if (!file) return OpenResult::NotOpened;
    return Adopt(std::move(file), openmode::Read);
}

RiffFormFile::OpenResult RiffFormFile::Adopt(MmioHandle file, OpenMode mode)
{
    format_.Clear();
    if (mode != openmode::Create && !ReadLayout(file.Get())) {
        format_.Clear();
        return OpenResult::WrongLayout;
    }
    handle_ = std::move(file);
    mode_ = mode;
    return OpenResult::Opened;
}

bool RiffFormFile::FindDataChunk(HMMIO file, const MMCKINFO& riff, MMCKINFO& data)
{
    if (mmioSeek(file, LONG(riff.dwDataOffset + 4), SEEK_SET) < 0) return false;
    data = MMCKINFO{};
    data.ckid = kChunkData;
    return mmioDescend(file, &data, &riff, MMIO_FINDCHUNK) == MMSYSERR_NOERROR;
}

bool RiffFormFile::ReadLayout(HMMIO file)
{
    const LONG length = mmioSeek(file, 0, SEEK_END);
    if (length < 0 || mmioSeek(file, 0, SEEK_SET) != 0) return false;
    ChunkLayout layout;
    if (!ParseChunks(file, length, layout)) return false;
    // What the walk did not meet is searched for as a walk-less form needs it.
    MMCKINFO riff = layout.riff, data = layout.data;
    if (riff.ckid == 0 && !DescendIntoForm(file, formType_, riff)) return false;
    if (data.ckid != kChunkData && !FindDataChunk(file, riff, data)) return false;
    // The multimedia layer already holds a chunk to the end of the file;
    // this keeps the rule whatever layer sits below.
    const int64_t offset = data.dwDataOffset;
    const int64_t size = std::clamp<int64_t>(data.cksize, 0, std::max<int64_t>(0, length - offset));
    if (offset + size > kLastRiffOffset) return false;
    // The audio is read from its first byte on.
    if (mmioSeek(file, LONG(offset), SEEK_SET) != offset) return false;
    riffChunk_ = riff;
    subChunk_ = data;
    dataOffset_ = int32_t(offset);
    dataSize_ = int32_t(size);
    position_ = 0;
    return true;
}

int32_t RiffFormFile::Read(void* buffer, int32_t count)
{
    if (!handle_ || mode_ == openmode::Create || count <= 0 || !buffer) return 0;
    const int32_t left = position_ < dataSize_ ? dataSize_ - position_ : 0;
    const int32_t wanted = std::min(count, left);
    const LONG got = wanted > 0 ? mmioRead(handle_.Get(), static_cast<HPSTR>(buffer), wanted) : 0;
    if (got <= 0) {
        position_ = std::max(position_, dataSize_);
        return 0;
    }
    position_ += got;
    return got;
}

int32_t RiffFormFile::Seek(int32_t offset, SeekOrigin origin)
{
    if (!handle_ || (mode_ == openmode::Create && dataOffset_ == 0)) return 0;
    const int32_t unit = format_.BlockAlign() != 0 ? format_.BlockAlign() : 1;
    const int32_t rounded = offset / unit * unit;
    const int64_t here = int64_t(dataOffset_) + position_;
    int64_t base = 0;
    switch (origin) {
    case seekorigin::Current: base = here; break;
    case seekorigin::End: base = mmioSeek(handle_.Get(), 0, SEEK_END); break;
    case seekorigin::DataStart: base = dataOffset_; break;
    default: return 0;
    }
    const int64_t target = base + rounded;
    if (base < 0 || target < dataOffset_ || target > kLastRiffOffset ||
        mmioSeek(handle_.Get(), LONG(target), SEEK_SET) != target) {
        mmioSeek(handle_.Get(), LONG(here), SEEK_SET);
        return 0;
    }
    position_ = int32_t(target - dataOffset_);
    return rounded;
}

void RiffFormFile::CloseHandleAndReset()
{
    handle_.Close();
    mode_ = openmode::Closed;
    dataSize_ = 0;
    position_ = 0;
    dataOffset_ = 0;
    subChunk_ = MMCKINFO{};
    riffChunk_ = MMCKINFO{};
    createdPath_.clear();
}

}  // namespace vek
