// G.723.1 frame counting, from memory. Input: byte 0 says how often the
// rest is repeated to make the stream (1 to 64 times: (byte 0 & 63) + 1), so
// that streams longer than the counter's read block (frames that run across
// a block boundary) come from small inputs; the rest is the pattern. An
// input of one byte is an empty stream. Checked: the count equals a frame
// by frame walk over the whole stream in memory, a last frame cut short not
// counted; it is the same when the stream is read through a source that
// reports no size; and it never exceeds the stream's length.
#include "fuzz_support.h"

#include "analysers/g7231frames.h"
#include "containers/byte_source.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

int64_t WalkFrames(std::span<const uint8_t> stream)
{
    size_t at = 0;
    int64_t frames = 0;
    while (at < stream.size()) {
        at += size_t(vek::G7231FrameLength(stream[at]));
        ++frames;
    }
    return at > stream.size() ? frames - 1 : frames;
}

// The bytes of a memory source, but a size it cannot tell.
class SizelessSource final : public vek::ByteSource {
public:
    explicit SizelessSource(std::span<const uint8_t> bytes) : memory_(bytes) {}
    int64_t Size() const override { return -1; }
    size_t ReadAt(int64_t offset, std::span<uint8_t> into) override { return memory_.ReadAt(offset, into); }

private:
    vek::MemorySource memory_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const size_t repeats = size_t(data[0] & 63) + 1;
    const std::span<const uint8_t> pattern(data + 1, size - 1);
    std::vector<uint8_t> stream;
    stream.reserve(pattern.size() * repeats);
    for (size_t i = 0; i < repeats; ++i)
        stream.insert(stream.end(), pattern.begin(), pattern.end());

    vek::MemorySource memory(stream);
    const int64_t frames = vek::CountG7231Frames(memory);
    vekfuzz::Require(frames == WalkFrames(stream), "the count differs from a walk over the stream");
    vekfuzz::Require(frames >= 0 && frames <= int64_t(stream.size()), "more frames than bytes");
    SizelessSource sizeless(stream);
    vekfuzz::Require(vek::CountG7231Frames(sizeless) == frames, "the count depends on the source's size");
    return 0;
}
