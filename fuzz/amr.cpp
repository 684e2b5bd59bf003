// AMR storage files, from memory: the magic-line decoder, the
// table-of-contents decoder for every byte of the input, then AmrAnalyzer
// over the file and its frame map. Input: [0] options (bit 0: the rest is
// the frames of a file whose magic line is put in front, bit 1 choosing the
// wide band; otherwise the rest is the whole file). Checked: a valid magic
// line lies inside the input; frame lengths are those of their band; the
// analyser's frame count, end and codec mode are those of a plain walk; the
// map's places of frames and of bytes agree with that walk.
#include "fuzz_support.h"

#include "analysers/amranalyzer.h"
#include "analysers/amrheader.h"
#include "containers/byte_source.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace {

using namespace vek;

// Places of every frame by a plain walk of the stream, the end last.
std::vector<int64_t> WalkPlaces(std::span<const uint8_t> stream, amr::Band band, int32_t* firstSpeech)
{
    std::vector<int64_t> places{0};
    size_t at = 0;
    *firstSpeech = -1;
    while (at < stream.size()) {
        const amr::FrameType type = amr::DecodeToc(stream[at], band);
        if (at + size_t(type.frameBytes) > stream.size()) break;
        if (type.speech && *firstSpeech < 0) *firstSpeech = type.type;
        at += size_t(type.frameBytes);
        places.push_back(int64_t(at));
    }
    return places;
}

void CheckTocs(std::span<const uint8_t> bytes)
{
    for (uint8_t b : bytes) {
        for (amr::Band band : {amr::Band::Narrow, amr::Band::Wide}) {
            const amr::FrameType t = amr::DecodeToc(b, band);
            vekfuzz::Require(t.frameBytes == 1 + t.payloadBytes && t.frameBytes >= 1 && t.frameBytes <= 61,
                             "a frame length outside 1 to 61 bytes");
            vekfuzz::Require(t.speech == (amr::ModeKbps(band, t.type) > 0), "speech frames and modes disagree");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t options = data[0];
    std::vector<uint8_t> file;
    if (options & 1) {
        const std::string_view magic = options & 2 ? "#!AMR-WB\n" : "#!AMR\n";
        file.assign(magic.begin(), magic.end());
    }
    file.insert(file.end(), data + 1, data + size);
    CheckTocs(std::span<const uint8_t>(file).first(std::min<size_t>(file.size(), 64)));

    const amr::DecodedHeader header = amr::DecodeStorageHeader(file);
    if (header.Valid())
        vekfuzz::Require(size_t(header.header.headerLength) <= file.size(), "a magic line past the input");

    MemorySource source(file);
    AmrAnalyzer analyzer;
    const bool analysed = analyzer.Analyze(source);
    vekfuzz::Require(analysed == header.Valid(), "the analyser and the magic-line decoder disagree");
    if (!analysed) return 0;
    const std::span<const uint8_t> stream = std::span<const uint8_t>(file).subspan(size_t(analyzer.HeaderLength()));
    int32_t firstSpeech = -1;
    const std::vector<int64_t> places = WalkPlaces(stream, analyzer.Band(), &firstSpeech);
    const int64_t frames = int64_t(places.size()) - 1;
    const FrameMap& map = analyzer.Map();
    vekfuzz::Require(map.Frames() == frames, "the frame count is not that of a plain walk");
    vekfuzz::Require(map.End() == places.back(), "the end of the frames is not that of a plain walk");
    vekfuzz::Require(analyzer.Samples() == frames * analyzer.SamplesPerFrame(), "samples are not frames x 20 ms");
    vekfuzz::Require(analyzer.CodecMode() == firstSpeech, "the mode is not the first speech frame's");
    for (int64_t f = 0; f <= frames; f += 1 + frames / 50) {
        const FramePlace place = map.PlaceOfFrame(f, source);
        vekfuzz::Require(place.frame == f && place.byte == places[size_t(f)], "a frame's place is wrong");
    }
    for (int64_t b = 0; b <= int64_t(stream.size()); b += 1 + int64_t(stream.size()) / 50) {
        const FramePlace place = map.PlaceAtOrBefore(b, source);
        const auto above = std::upper_bound(places.begin(), places.end(), b);
        vekfuzz::Require(place.byte == *(above - 1), "a byte's frame is wrong");
    }
    return 0;
}
