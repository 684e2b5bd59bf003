// MPEG audio analysis, all from memory. Input: the stream itself (no option
// bytes). The frame header and information frame decoders run at every
// offset, then the ID3v2 length, then the analyser in both modes over the
// input, and once more over the input behind a source whose reads fail past
// its middle (a read error mid-file). Checked: a valid header agrees with the
// tables and gives a frame length the walk can step by (at least the header,
// at most the longest frame any header can describe); an information frame
// is a layer III frame whose gap fits its fields and whose declared length
// is never more than its frames hold; the analyser's first frame is a valid
// header of the stream it reports and lies within the bytes it could read,
// the information frame it takes lies at or before it and decodes there to
// the same; each stage reads each byte at most once.
#include "fuzz_support.h"

#include "analysers/mpeganalyzer.h"
#include "analysers/mpegheader.h"
#include "analysers/mpeginfoframe.h"
#include "containers/byte_source.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace {

using namespace vek::mpeg;

// 160 kbit/s layer II at 8000 Hz, padded.
constexpr int32_t kLongestFrame = 2881;

void CheckHeader(std::span<const uint8_t> bytes, size_t offset)
{
    const DecodedHeader at = DecodeHeaderAt(bytes, offset);
    const std::optional<uint32_t> word = HeaderWordAt(bytes, offset);
    vekfuzz::Require(word.has_value() == (offset + 4 <= bytes.size()), "a header word read past the buffer");
    vekfuzz::Require(FaultName(at.fault) != nullptr, "a fault without a name");
    if (!word) {
        vekfuzz::Require(at.fault == HeaderFault::Truncated, "a short buffer decoded as something else");
        return;
    }
    const DecodedHeader direct = DecodeHeader(*word);
    vekfuzz::Require(direct.fault == at.fault, "decoding from memory and from the word disagree");
    if (!at.Valid()) return;

    const FrameHeader& h = at.header;
    vekfuzz::Require(h.word == *word, "a header that keeps another word");
    vekfuzz::Require(h.layer >= 1 && h.layer <= 3 && h.versionCode >= kMpeg1 && h.versionCode <= kMpeg25,
                     "a valid header of an unknown layer or version");
    const bool mpeg1 = (*word >> 19) & 1;
    vekfuzz::Require(BitrateKbps(mpeg1, h.layer, int((*word >> 12) & 15)) == h.bitrate && h.bitrate > 0,
                     "the bitrate disagrees with the table");
    vekfuzz::Require(SampleRateHz(int((*word >> 19) & 3), int((*word >> 10) & 3)) == h.sampleRate && h.sampleRate > 0,
                     "the sample rate disagrees with the table");
    const int samples = SamplesPerFrame(h.layer, h.versionCode);
    vekfuzz::Require(samples == 384 || samples == 576 || samples == 1152, "an impossible number of samples per frame");
    const int32_t length = FrameLength(h);
    vekfuzz::Require(length >= 4 && length <= kLongestFrame, "a frame length the walk cannot step by");
}

void CheckInfoFrame(std::span<const uint8_t> bytes, size_t offset)
{
    const DecodedInfoFrame at = DecodeInfoFrame(bytes.subspan(offset));
    vekfuzz::Require(InfoFaultName(at.fault) != nullptr, "an information fault without a name");
    const std::optional<int64_t> declared = DeclaredSamples(at);
    if (!at.Valid()) {
        vekfuzz::Require(!at.info.frames && !at.info.gap && !declared, "a refused frame that keeps its fields");
        return;
    }
    vekfuzz::Require(at.header.layer == 3 && DecodeHeaderAt(bytes, offset).Valid(),
                     "an information frame that is no layer III frame");
    if (at.info.gap)
        vekfuzz::Require(at.info.gap->delay >= 0 && at.info.gap->delay <= 4095 && at.info.gap->padding >= 0 &&
                             at.info.gap->padding <= 4095,
                         "a gap beyond its 12-bit fields");
    vekfuzz::Require(declared.has_value() == at.info.frames.has_value(), "a declared length without a frame count");
    if (declared)
        vekfuzz::Require(*declared >= 0 && *declared <= int64_t(*at.info.frames) * 1152,
                         "a declared length beyond the frames");
}

// The input's bytes up to `readable`; reads beyond it fail as a broken disk
// would, while the size still counts the whole input.
class FailingSource final : public vek::ByteSource {
public:
    FailingSource(std::span<const uint8_t> bytes, size_t readable) : bytes_(bytes), readable_(readable) {}
    int64_t Size() const override { return int64_t(bytes_.size()); }
    size_t ReadAt(int64_t offset, std::span<uint8_t> into) override
    {
        if (offset < 0 || uint64_t(offset) >= readable_) return 0;
        const size_t count = std::min(into.size(), readable_ - size_t(offset));
        std::memcpy(into.data(), bytes_.data() + offset, count);
        return count;
    }

private:
    std::span<const uint8_t> bytes_;
    size_t readable_;
};

// `readable`: how many leading bytes the source delivers.
void CheckAnalysis(vek::ByteSource& source, std::span<const uint8_t> bytes, size_t readable, int mode)
{
    vek::MpegAnalyzer analyzer;
    const bool found = analyzer.Analyze(source, mode);
    const int64_t stages = mode == vek::MpegAnalyzer::kModeFast ? 1 : 2;
    vekfuzz::Require(analyzer.bytesRead >= 0 && analyzer.bytesRead <= stages * int64_t(readable),
                     "a stage read a byte twice");
    if (!found) {
        vekfuzz::Require(analyzer.firstFrameOffset == -1, "no stream, but a first frame");
        return;
    }
    const int64_t first = analyzer.firstFrameOffset;
    vekfuzz::Require(first >= 0 && first + 4 <= int64_t(readable), "the first frame lies outside the bytes read");
    const DecodedHeader header = DecodeHeaderAt(bytes, size_t(first));
    vekfuzz::Require(header.Valid(), "the first frame is no valid header");
    vekfuzz::Require(header.header.sampleRate == analyzer.sampleRate && header.header.layer == analyzer.layer,
                     "the first frame is of another stream than the one reported");
    vekfuzz::Require(analyzer.frames >= 0 && analyzer.sampleFrames >= 0, "a negative length");
    vekfuzz::Require(analyzer.channels >= 1 && analyzer.channels <= 3, "an unknown channel code");
    vekfuzz::Require(analyzer.dataLength >= 0 && analyzer.dataLength <= int64_t(bytes.size()),
                     "more data than the file holds");
    vekfuzz::Require(mode == vek::MpegAnalyzer::kModeFast ? !analyzer.walked : true, "the fast scan claims a walk");
    vekfuzz::Require(analyzer.infoFrame.has_value() == (analyzer.infoFrameOffset >= 0),
                     "an information frame without an offset");
    vekfuzz::Require(analyzer.declaredSamples >= -1, "a negative declared length");
    if (analyzer.infoFrame) {
        vekfuzz::Require(analyzer.infoFrameOffset <= first, "an information frame after the first frame");
        const DecodedInfoFrame again = DecodeInfoFrame(bytes.subspan(size_t(analyzer.infoFrameOffset)));
        vekfuzz::Require(again.Valid() && again.info.frames == analyzer.infoFrame->info.frames &&
                             DeclaredSamples(again).value_or(-1) == analyzer.declaredSamples,
                         "the information frame decodes to something else where it lies");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    for (size_t offset = 0; offset <= size; ++offset) {
        CheckHeader(bytes, offset);
        CheckInfoFrame(bytes, offset);
    }
    if (const std::optional<int64_t> tag = Id3v2TagLength(bytes))
        vekfuzz::Require(*tag >= 10 && size >= 10 && data[0] == 'I', "an ID3v2 length without an ID3v2 header");

    vek::MemorySource memory(bytes);
    CheckAnalysis(memory, bytes, size, vek::MpegAnalyzer::kModeFast);
    CheckAnalysis(memory, bytes, size, vek::MpegAnalyzer::kModeExact);
    FailingSource failing(bytes, size / 2);
    CheckAnalysis(failing, bytes, size / 2, vek::MpegAnalyzer::kModeExact);
    return 0;
}
