#include "containers/adts_access.h"

#include "containers/byte_source.h"

#include <algorithm>
#include <vector>

namespace vek {

namespace {

// Bytes scanned at a time; a window holds a whole frame and the next header.
constexpr int64_t kScanBlock = 64 * 1024;

bool Continues(const adts::Header& h, const adts::Header& first)
{
    return h.id == first.id && h.profile == first.profile && h.rateIndex == first.rateIndex &&
           h.channelConfig == first.channelConfig;
}

}  // namespace

void AdtsAccess::Seek(int64_t offset, SeekOrigin origin)
{
    const std::optional<int64_t> target = SeekTarget(offset, origin, Position(), DataSize());
    if (!target) return;
    file_.Seek(NextFrameStart(std::min(*target, DataSize())), seekorigin::DataStart);
}

int64_t AdtsAccess::NextFrameStart(int64_t from)
{
    const int64_t end = DataSize();
    if (!file_.Handle() || from <= 0) return std::max<int64_t>(from, 0);
    FileSource source = FileSource::Borrowing(file_.Handle());
    const int64_t start = file_.DataOffset();
    std::vector<uint8_t> window(size_t(kScanBlock + adts::kMaxFrameBytes + adts::kProtectedHeaderBytes));
    for (int64_t at = from; at < end; at += kScanBlock) {
        const size_t got = source.ReadAt(start + at, window);
        const std::span<const uint8_t> bytes(window.data(), got);
        for (size_t i = 0; i < got && i < size_t(kScanBlock); ++i) {
            const adts::DecodedHeader here = adts::DecodeHeader(bytes.subspan(i));
            if (!here.Valid() || !Continues(here.header, first_)) continue;
            const size_t next = i + size_t(here.header.frameLength);
            if (at + int64_t(next) == end) return at + int64_t(i);
            if (next >= got) continue;
            const adts::DecodedHeader after = adts::DecodeHeader(bytes.subspan(next));
            if (after.Valid() && Continues(after.header, first_)) return at + int64_t(i);
        }
        if (got < size_t(kScanBlock)) break;
    }
    return end;
}

}  // namespace vek
