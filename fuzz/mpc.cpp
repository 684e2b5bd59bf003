// Musepack files, from memory: the SV7 header decoder over the input, then
// MpcAnalyzer over the input, and the last-frame field a writer stores,
// decoded back. Input: [0] options (bit 0: "MP+" and version 0x07 are put in
// front of the rest, so that mutations reach the header's fields; bit 1: an
// ID3v2 header whose body size is taken from [1] × 64 is put in front of
// that; otherwise the rest is the whole file). Checked: a decoded header
// lies within the input with its fields in range; the analyser's header is
// the first "MP+" after the ID3v2 tag with at least one byte behind it, and
// decodes there to the same fields; a refusal means no such "MP+" decodes;
// the last-frame field stored into a header reads back as written.
#include "fuzz_support.h"

#include "analysers/mpcanalyzer.h"
#include "analysers/mpcheader.h"
#include "analysers/mpegheader.h"
#include "containers/byte_reader.h"
#include "containers/byte_source.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

using namespace vek;

void CheckHeader(std::span<const uint8_t> bytes)
{
    const mpc::DecodedHeader d = mpc::DecodeStreamHeader(bytes);
    if (!d.Valid()) return;
    const mpc::StreamHeader& h = d.header;
    vekfuzz::Require(bytes.size() >= mpc::kHeaderBytes, "a header from fewer than 30 bytes");
    vekfuzz::Require(h.version == 0x07 || h.version == 0x17 || h.version == 0xF7, "an unknown version accepted");
    vekfuzz::Require(h.sampleRate == 44100 || h.sampleRate == 48000 || h.sampleRate == 37800 || h.sampleRate == 32000,
                     "a sample rate outside the table");
    vekfuzz::Require(h.Quality() >= -6.0f && h.Quality() <= 9.0f, "a quality outside the profile field");
    vekfuzz::Require(h.lastFrameSamples >= 0 && h.lastFrameSamples < 2048, "last-frame samples wider than 11 bits");
}

// The first "MP+" at or after `from` with at least one byte behind it.
int64_t FirstMagic(std::span<const uint8_t> file, size_t from)
{
    for (size_t i = from; i + 3 < file.size(); ++i)
        if (file[i] == 'M' && file[i + 1] == 'P' && file[i + 2] == '+') return int64_t(i);
    return -1;
}

void CheckAnalyzer(std::span<const uint8_t> file)
{
    MemorySource source(file);
    MpcAnalyzer analyzer;
    const bool analysed = analyzer.Analyze(source);
    const std::optional<int64_t> tag = mpeg::Id3v2TagLength(file.first(std::min<size_t>(file.size(), 10)));
    if (tag && *tag > int64_t(file.size())) {
        vekfuzz::Require(!analysed, "a stream behind an ID3v2 tag longer than the file");
        return;
    }
    const int64_t magic = FirstMagic(file, size_t(tag.value_or(0)));
    if (magic < 0) {
        vekfuzz::Require(!analysed, "a stream without \"MP+\"");
        return;
    }
    const std::span<const uint8_t> rest = file.subspan(size_t(magic), std::min<size_t>(4096, file.size() - magic));
    const mpc::DecodedHeader d = mpc::DecodeStreamHeader(rest);
    vekfuzz::Require(analysed == d.Valid(), "the analyser and the decoder at the first \"MP+\" disagree");
    if (!analysed) {
        vekfuzz::Require(analyzer.Fault() == d.fault, "the fault is not the decoder's");
        return;
    }
    vekfuzz::Require(analyzer.HeaderOffset() == magic, "the header is not the first \"MP+\"");
    vekfuzz::Require(analyzer.Frames() == d.header.frames, "the frame count is not the header's");
    const int32_t last = d.header.lastFrameSamples;
    const bool gapless = d.header.gapless && analyzer.Frames() > 0 && last >= 1 && last <= 1152;
    vekfuzz::Require(analyzer.TotalSamples() == analyzer.Frames() * 1152 - (gapless ? 1152 - last : 0),
                     "samples are not frames x 1152, less the unused end of a gapless last frame");
    vekfuzz::Require(analyzer.SampleRate() == d.header.sampleRate, "the rate is not the header's");
    vekfuzz::Require(analyzer.FileLength() == int64_t(file.size()), "the file length is not the input's");
    vekfuzz::Require(analyzer.Bitrate() >= 0, "a negative bitrate");
    if (analyzer.Frames() == 0) vekfuzz::Require(analyzer.Bitrate() == 128, "no frames but not 128 kbit/s");
}

void CheckLastFrameField(std::span<const uint8_t> file, std::span<const uint8_t> rest)
{
    std::vector<uint8_t> header(mpc::kHeaderBytes, 0);
    header[0] = 'M', header[1] = 'P', header[2] = '+', header[3] = 0x07;
    std::copy(rest.begin(), rest.begin() + std::min<size_t>(rest.size(), mpc::kHeaderBytes - 4), header.begin() + 4);
    const int64_t total = int64_t(Le32At(file, 0).value_or(uint32_t(file.size())));
    const int64_t last = mpc::LastFrameSamples(total);
    StoreLe16At(header, size_t(mpc::kLastFrameOffset), mpc::LastFrameField(last));
    const mpc::DecodedHeader d = mpc::DecodeStreamHeader(header);
    vekfuzz::Require(d.Valid(), "a built header does not decode");
    vekfuzz::Require(d.header.gapless, "the gapless flag did not survive");
    vekfuzz::Require(d.header.lastFrameSamples == last, "the last frame's samples did not survive");
    if (total > 0)
        vekfuzz::Require(mpc::FramesForSamples(total) * 1152 - (1152 - last) == total,
                         "frames and the last frame do not give the total");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t options = data[0];
    std::span<const uint8_t> rest(data + 1, size - 1);
    std::vector<uint8_t> file;
    if (options & 2) {
        const uint32_t body = rest.empty() ? 0 : uint32_t(rest[0]) * 64;
        file = {'I',
                'D',
                '3',
                3,
                0,
                0,
                uint8_t((body >> 21) & 0x7F),
                uint8_t((body >> 14) & 0x7F),
                uint8_t((body >> 7) & 0x7F),
                uint8_t(body & 0x7F)};
        if (!rest.empty()) rest = rest.subspan(1);
    }
    if (options & 1) file.insert(file.end(), {'M', 'P', '+', 0x07});
    file.insert(file.end(), rest.begin(), rest.end());
    CheckHeader(file);
    CheckAnalyzer(file);
    CheckLastFrameField(file, rest);
    return 0;
}
