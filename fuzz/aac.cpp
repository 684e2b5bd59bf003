// ADTS AAC streams, from memory: the bit reader over the input (a read that
// fails moves nothing), the header decoder at every offset of the first
// bytes, then AacAnalyzer over the input. Input: [0] options (bit 0: the
// input's pattern repeated up to 64 times, so that frames cross the walk's
// blocks), then the data. Checked: decoded headers hold their fields'
// bounds; the first frame is the first valid header within the first 4096
// bytes and the template its bytes; the frame count, skipped bytes and a
// cut last frame are those of a plain walk.
#include "fuzz_support.h"

#include "analysers/aacanalyzer.h"
#include "analysers/adtsheader.h"
#include "analysers/bitreader.h"
#include "containers/byte_source.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace {

using namespace vek;

void CheckBitReader(std::span<const uint8_t> bytes)
{
    BitReader bits(bytes.first(std::min<size_t>(bytes.size(), 16)));
    for (size_t i = 0; i < bytes.size() && i < 64; ++i) {
        const int width = bytes[i] % 34;
        const uint64_t before = bits.Position();
        const bool fits = width <= 32 && uint64_t(width) <= bits.BitsLeft();
        const std::optional<uint32_t> value = bits.Read(width);
        vekfuzz::Require(value.has_value() == fits, "a read succeeds or fails against the bits left");
        vekfuzz::Require(bits.Position() == before + (value ? uint64_t(width) : 0), "a failed read moved");
        if (value && width < 32) vekfuzz::Require(*value < (1u << width), "a field wider than asked");
    }
}

struct Walk {
    int64_t first = -1;
    int64_t frames = 0;
    int64_t skipped = 0;
    bool cut = false;
};

bool SameStream(const adts::Header& a, const adts::Header& b)
{
    return a.id == b.id && a.profile == b.profile && a.rateIndex == b.rateIndex && a.channelConfig == b.channelConfig;
}

Walk PlainWalk(std::span<const uint8_t> file)
{
    Walk w;
    const std::span<const uint8_t> head = file.first(std::min<size_t>(file.size(), 4096));
    adts::Header first;
    for (size_t i = 0; i < head.size(); ++i) {
        const adts::DecodedHeader d = adts::DecodeHeader(head.subspan(i));
        if (d.Valid()) {
            w.first = int64_t(i);
            first = d.header;
            break;
        }
    }
    if (w.first < 0) return w;
    for (size_t at = size_t(w.first); file.size() - at >= 7;) {
        const adts::DecodedHeader d = adts::DecodeHeader(file.subspan(at, std::min<size_t>(9, file.size() - at)));
        if (d.Valid() && SameStream(d.header, first)) {
            if (size_t(d.header.frameLength) > file.size() - at) {
                w.cut = true;
                break;
            }
            ++w.frames;
            at += size_t(d.header.frameLength);
        } else {
            ++w.skipped;
            ++at;
        }
    }
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t options = data[0];
    const std::span<const uint8_t> rest(data + 1, size - 1);
    std::vector<uint8_t> file(rest.begin(), rest.end());
    if ((options & 1) && !rest.empty())
        for (int i = 1; i < 64 && file.size() < 300000; ++i)
            file.insert(file.end(), rest.begin(), rest.end());
    CheckBitReader(file);

    for (size_t i = 0; i < file.size() && i < 64; ++i) {
        const adts::DecodedHeader d = adts::DecodeHeader(std::span<const uint8_t>(file).subspan(i));
        if (!d.Valid()) continue;
        const adts::Header& h = d.header;
        vekfuzz::Require(h.frameLength >= h.headerBytes && h.frameLength <= adts::kMaxFrameBytes, "a frame length");
        vekfuzz::Require(h.profile <= 3 && h.channelConfig <= 7 && h.rawBlocks >= 1 && h.rawBlocks <= 4, "a field");
        vekfuzz::Require((h.sampleRate == 0) == (h.rateIndex >= 12), "the rate and its index disagree");
    }

    MemorySource source(file);
    AacAnalyzer analyzer;
    const bool analysed = analyzer.Analyze(source);
    const Walk walk = PlainWalk(file);
    vekfuzz::Require(analysed == (walk.frames > 0), "the analyser and a plain walk disagree on a frame");
    if (walk.first < 0) {
        vekfuzz::Require(!analysed, "a stream without a header was analysed");
        return 0;
    }
    constexpr std::string_view kAdif = "ADIF";
    const auto head = std::span<const uint8_t>(file).first(std::min<size_t>(file.size(), 4096));
    if (std::search(head.begin(), head.end(), kAdif.begin(), kAdif.end()) != head.end()) {
        vekfuzz::Require(!analysed && analyzer.LastFault() == AacAnalyzer::Fault::Adif, "ADIF was not refused");
        return 0;
    }
    vekfuzz::Require(analyzer.FirstFrameOffset() == walk.first, "the first frame is not the first header");
    vekfuzz::Require(
        std::equal(analyzer.HeaderTemplate().begin(), analyzer.HeaderTemplate().end(), file.begin() + walk.first),
        "the template is not the first header's bytes");
    vekfuzz::Require(analyzer.Frames() == walk.frames, "the frame count is not that of a plain walk");
    vekfuzz::Require(analyzer.SkippedBytes() == walk.skipped, "the skipped bytes are not those of a plain walk");
    vekfuzz::Require(analyzer.TruncatedTail() == walk.cut, "a cut last frame is not that of a plain walk");
    vekfuzz::Require(analyzer.Samples() == walk.frames * 1024, "samples are not frames x 1024");
    return 0;
}
