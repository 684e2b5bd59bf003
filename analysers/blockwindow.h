// A window of up to 64 KiB over a byte source for analysers that walk a
// stream frame by frame: refilled from wherever a header is wanted that it
// does not hold, so a byte-by-byte sync search costs one read per block.
#pragma once

#include "containers/byte_source.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace vek {

class BlockWindow {
public:
    static constexpr size_t kBlockBytes = 64 * 1024;

    BlockWindow(ByteSource& source, int64_t length) : source_(source), length_(length), block_(kBlockBytes) {}

    // The bytes from `at` that the window holds: at least `want` of them
    // when the source has them (want at most kBlockBytes).
    std::span<const uint8_t> At(int64_t at, size_t want)
    {
        if (at < blockAt_ || at + int64_t(want) > blockAt_ + int64_t(filled_)) {
            blockAt_ = at;
            const int64_t left = std::max<int64_t>(0, length_ - at);
            filled_ =
                source_.ReadAt(at, std::span<uint8_t>(block_.data(), size_t(std::min<int64_t>(left, kBlockBytes))));
        }
        const size_t from = size_t(at - blockAt_);
        if (from >= filled_) return {};
        return std::span<const uint8_t>(block_.data() + from, filled_ - from);
    }

private:
    ByteSource& source_;
    int64_t length_;
    std::vector<uint8_t> block_;
    int64_t blockAt_ = 0;
    size_t filled_ = 0;
};

}  // namespace vek
