// MPEG audio analysis: the frame header decoder at every offset of the
// input (from memory), the ID3v2 length, then the input as a file measured
// by the analyser in both modes. Checked: a valid header agrees with the
// tables and gives a frame length the walk can step by (at least the header,
// at most the longest frame any header can describe), and the analyser's
// first frame is a valid header of the stream it reports.
#include "fuzz_support.h"

#include "analysers/mpeganalyzer.h"
#include "analysers/mpegheader.h"

#include <cstddef>
#include <cstdint>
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

void CheckAnalysis(const std::string& path, std::span<const uint8_t> bytes, int mode)
{
    vek::MpegAnalyzer analyzer;
    if (!analyzer.Analyze(path, mode)) return;
    const int64_t first = analyzer.firstFrameOffset;
    vekfuzz::Require(first >= 0 && first + 4 <= int64_t(bytes.size()), "the first frame lies outside the file");
    const DecodedHeader header = DecodeHeaderAt(bytes, size_t(first));
    vekfuzz::Require(header.Valid(), "the first frame is no valid header");
    vekfuzz::Require(header.header.sampleRate == analyzer.sampleRate && header.header.layer == analyzer.layer,
                     "the first frame is of another stream than the one reported");
    vekfuzz::Require(analyzer.frames >= 0 && analyzer.sampleFrames >= 0, "a negative length");
    vekfuzz::Require(analyzer.channels >= 1 && analyzer.channels <= 3, "an unknown channel code");
    vekfuzz::Require(analyzer.dataLength >= 0 && analyzer.dataLength <= int64_t(bytes.size()), "more data than the file holds");
    vekfuzz::Require(mode == vek::MpegAnalyzer::kModeFast ? !analyzer.walked : true, "the fast scan claims a walk");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static vekfuzz::ScratchFile scratch;
    const std::span<const uint8_t> bytes(data, size);
    for (size_t offset = 0; offset <= size; ++offset) CheckHeader(bytes, offset);
    if (const std::optional<int64_t> tag = Id3v2TagLength(bytes))
        vekfuzz::Require(*tag >= 10 && size >= 10 && data[0] == 'I', "an ID3v2 length without an ID3v2 header");

    if (!scratch.Write(data, size)) return 0;
    CheckAnalysis(scratch.path(), bytes, vek::MpegAnalyzer::kModeFast);
    CheckAnalysis(scratch.path(), bytes, vek::MpegAnalyzer::kModeExact);
    return 0;
}
