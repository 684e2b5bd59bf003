#include "containers/atomfile.h"

#include <algorithm>

namespace vek::movie {

DWORD ShareModeFor(ShareFlags flags)
{
    if (flags == 0 || (flags & shareflag::Bit40)) return FILE_SHARE_READ | FILE_SHARE_WRITE;
    DWORD share = 0;
    if (flags & shareflag::Bit20) share |= FILE_SHARE_READ;
    if (flags & (shareflag::Bit10 | shareflag::Bit20)) share |= FILE_SHARE_WRITE;
    return share;
}

bool AtomFile::Open(const std::string& path, ShareFlags share)
{
    Close();
    auto file = std::make_unique<FileSource>(path, GENERIC_READ, ShareModeFor(share), FILE_FLAG_SEQUENTIAL_SCAN);
    if (!file->IsOpen()) return false;
    const int64_t size = file->Size();
    if (size < 0) return false;
    size_ = uint64_t(size);
    source_ = std::move(file);
    return true;
}

void AtomFile::OpenImage(std::span<const uint8_t> image)
{
    Close();
    source_ = std::make_unique<MemorySource>(image);
    size_ = image.size();
}

void AtomFile::Close()
{
    source_.reset();
    size_ = 0;
}

std::optional<AtomHeader> AtomFile::ReadHeader(uint64_t at, uint64_t end, Overrun overrun)
{
    if (!source_ || at >= end || end > size_) return std::nullopt;
    uint8_t head[16] = {};
    const size_t want = size_t(std::min<uint64_t>(sizeof(head), end - at));
    const size_t got = source_->ReadAt(int64_t(at), std::span<uint8_t>(head, want));
    return ParseAtomHeader(std::span<const uint8_t>(head, got), at, end, overrun);
}

std::optional<std::vector<uint8_t>> AtomFile::ReadPayload(const AtomHeader& atom, uint64_t limit)
{
    if (!source_ || atom.PayloadSize() > limit || atom.End() > size_) return std::nullopt;
    std::vector<uint8_t> bytes(size_t(atom.PayloadSize()));
    if (!source_->ReadExactly(int64_t(atom.PayloadOffset()), bytes)) return std::nullopt;
    return bytes;
}

size_t AtomFile::Read(uint64_t offset, uint8_t* buffer, size_t count, uint32_t unit)
{
    if (!source_ || offset >= size_ || count == 0) return 0;
    count = size_t(std::min<uint64_t>(count, size_ - offset));
    const size_t got = source_->ReadAt(int64_t(offset), std::span<uint8_t>(buffer, count));
    if (unit >= 2) {
        for (size_t i = 0; i + unit <= got; i += unit)
            std::reverse(buffer + i, buffer + i + unit);
    }
    return got;
}

}  // namespace vek::movie
