// AC-3 elementary streams, from memory: the frame header decoder at every
// offset, then Ac3Analyzer over the input. Input: the whole file (no option
// bytes). Checked: an accepted header has a rate of the table (halved for
// bsid 9 to 11), 1 to 6 channels whose count its mask names, and a frame of
// 128 to 3840 bytes as FrameBytes gives; the analyser's frames, samples,
// rate, channels and bitrate range are those of a plain walk over the bytes.
#include "fuzz_support.h"

#include "analysers/ac3analyzer.h"
#include "analysers/ac3header.h"
#include "containers/byte_source.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace {

using namespace vek;

void CheckHeader(const ac3::FrameHeader& h)
{
    const int32_t shift = h.bsid >= 9 ? h.bsid - 8 : 0;
    const int32_t r = h.sampleRate;
    vekfuzz::Require(shift <= 3 && (r == 48000 >> shift || r == 44100 >> shift || r == 32000 >> shift),
                     "a sample rate outside the table");
    vekfuzz::Require(h.channels >= 1 && h.channels <= 6, "a channel count outside 1 to 6");
    vekfuzz::Require(std::popcount(h.channelMask) == h.channels, "a mask that does not name the channels");
    vekfuzz::Require(h.frameBytes >= 128 && h.frameBytes <= ac3::kMaxFrameBytes, "a frame length outside 128 to 3840");
    vekfuzz::Require(ac3::FrameBytes(h.sampleRateCode, h.frameSizeCode) == h.frameBytes,
                     "frame length tables disagree");
    vekfuzz::Require(h.bitrate > 0, "a frame without a bitrate");
}

struct Walk {
    int64_t frames = 0;
    int32_t rate = 0, channels = 0, minimum = 0, maximum = 0;
};

Walk PlainWalk(std::span<const uint8_t> bytes)
{
    Walk w;
    size_t at = 0;
    while (at + ac3::kHeaderBytes <= bytes.size()) {
        const ac3::DecodedHeader d = ac3::DecodeFrameHeader(bytes.subspan(at));
        if (!d.Valid() || size_t(d.header.frameBytes) > bytes.size() - at) {
            ++at;
            continue;
        }
        const int32_t kbps = d.header.bitrate / 1000;
        if (w.frames++ == 0) {
            w.rate = d.header.sampleRate;
            w.channels = d.header.channels;
            w.minimum = w.maximum = kbps;
        }
        w.minimum = std::min(w.minimum, kbps);
        w.maximum = std::max(w.maximum, kbps);
        at += size_t(d.header.frameBytes);
    }
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    for (size_t at = 0; at < size; ++at) {
        const ac3::DecodedHeader d = ac3::DecodeFrameHeader(bytes.subspan(at));
        if (d.Valid()) CheckHeader(d.header);
    }
    MemorySource source(bytes);
    Ac3Analyzer analyzer;
    vekfuzz::Require(analyzer.Analyze(source), "the analyser refused bytes in memory");
    const Walk w = PlainWalk(bytes);
    vekfuzz::Require(analyzer.Frames() == w.frames, "the frame count is not that of a plain walk");
    vekfuzz::Require(analyzer.Samples() == w.frames * ac3::kSamplesPerFrame, "samples are not frames x 1536");
    vekfuzz::Require(analyzer.SampleRate() == w.rate && analyzer.Channels() == w.channels,
                     "the first frame's rate or channels differ");
    vekfuzz::Require(analyzer.MinimumBitrate() == w.minimum && analyzer.MaximumBitrate() == w.maximum,
                     "the bitrate range differs");
    vekfuzz::Require(analyzer.FileLength() == int64_t(size), "the file length is not the input's");
    return 0;
}
