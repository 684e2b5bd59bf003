#include "analysers/g7231frames.h"

#include "containers/byte_source.h"

#include <span>
#include <vector>

namespace vek {

namespace {

constexpr size_t kBlock = 64 * 1024;
constexpr int kFrameBytes[4] = {24, 20, 4, 1};

}  // namespace

int G7231FrameLength(uint8_t first) { return kFrameBytes[first & 3]; }

int64_t CountG7231Frames(ByteSource& source)
{
    std::vector<uint8_t> block(kBlock);
    int64_t blockStart = 0, nextFrame = 0, frames = 0;
    for (;;) {
        const size_t got = source.ReadAt(blockStart, block);
        if (got == 0) break;
        const int64_t blockEnd = blockStart + int64_t(got);
        // A frame may run on into the next block; its successor is then
        // found there.
        while (nextFrame < blockEnd) {
            nextFrame += G7231FrameLength(block[size_t(nextFrame - blockStart)]);
            ++frames;
        }
        blockStart = blockEnd;
    }
    if (nextFrame > blockStart && frames > 0) --frames;
    return frames;
}

}  // namespace vek
