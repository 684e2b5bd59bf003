// DTS elementary streams, from memory: the core frame header decoder at
// every offset, then DtsAnalyzer over the input. Input: the whole file (no
// option bytes). Checked: an accepted header has a rate of the table, 1 to 6
// channels whose count its mask names, 192 to 4096 samples and 96 to 16384
// bytes per frame; the analyser's frames, samples, rate and channels are
// those of a plain walk, and its measured bitrate is finite and not negative.
#include "fuzz_support.h"

#include "analysers/dtsanalyzer.h"
#include "analysers/dtsheader.h"
#include "containers/byte_source.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace {

using namespace vek;

void CheckHeader(const dts::FrameHeader& h)
{
    static constexpr int32_t kRates[] = {8000, 16000, 32000, 11025, 22050, 44100, 12000, 24000, 48000};
    bool listed = false;
    for (int32_t rate : kRates)
        listed = listed || rate == h.sampleRate;
    vekfuzz::Require(listed, "a sample rate outside the table");
    vekfuzz::Require(h.channels >= 1 && h.channels <= 6, "a channel count outside 1 to 6");
    vekfuzz::Require(std::popcount(h.channelMask) == h.channels, "a mask that does not name the channels");
    vekfuzz::Require(h.samplesPerFrame >= 192 && h.samplesPerFrame <= 4096, "samples per frame outside 192 to 4096");
    vekfuzz::Require(h.frameBytes >= 96 && h.frameBytes <= 16384, "a frame length outside 96 to 16384");
    vekfuzz::Require(h.storedBytes >= h.frameBytes && h.storedBytes <= h.frameBytes * 8 / 7 + 2,
                     "a stored length that does not hold the frame");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    int64_t frames = 0, samples = 0;
    int32_t rate = 0, channels = 0;
    dts::StreamForm form = dts::StreamForm::Be16;
    size_t next = 0;  // where the plain walk looks for its next frame
    for (size_t at = 0; at < size; ++at) {
        const dts::DecodedHeader d = dts::DecodeFrameHeader(bytes.subspan(at));
        if (!d.Valid()) continue;
        CheckHeader(d.header);
        if (at < next || size_t(d.header.storedBytes) > size - at) continue;
        if (frames > 0 && d.header.form != form) continue;
        if (frames++ == 0) {
            rate = d.header.sampleRate;
            channels = d.header.channels;
            form = d.header.form;
        }
        samples += d.header.samplesPerFrame;
        next = at + size_t(d.header.storedBytes);
    }
    MemorySource source(bytes);
    DtsAnalyzer analyzer;
    vekfuzz::Require(analyzer.Analyze(source), "the analyser refused bytes in memory");
    vekfuzz::Require(analyzer.Frames() == frames, "the frame count is not that of a plain walk");
    vekfuzz::Require(analyzer.Samples() == samples, "the samples are not those of a plain walk");
    vekfuzz::Require(analyzer.SampleRate() == rate && analyzer.Channels() == channels,
                     "the first frame's rate or channels differ");
    const double bitrate = analyzer.MeasuredBitrate();
    vekfuzz::Require(std::isfinite(bitrate) && bitrate >= 0, "a measured bitrate that is not finite or negative");
    vekfuzz::Require((frames == 0) == (bitrate == 0), "a bitrate without frames or frames without one");
    return 0;
}
