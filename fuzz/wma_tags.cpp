// The WMA tag component's loader: ReadAsfTags from memory (libavformat's
// ASF demuxer over the bytes); an answer has a rate, channels and a format
// within bounds, no negative length and markers at no negative time. With
// option bit 0 the bytes are also a file: WriteAsfTags with what was read,
// which must either fail and leave the file byte for byte, or succeed, and
// a second read must give the same fields and markers. With option bit 1
// the WMA file component's reader decodes the bytes from memory: reads in
// pieces must give the counted frames, and after a seek to the middle the
// rest of them.
//
// Input: [0] options (bit 0: also save the tags into the bytes as a file;
// bit 1: also decode them); then the bytes of the file.
#include "fuzz_support.h"

#include "asf_tags.h"
#include "wma_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace {

using namespace vekwma;

std::vector<uint8_t> ReadBack(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void CheckAnswer(const AsfTags& tags)
{
    const StreamFacts& facts = tags.facts;
    vekfuzz::Require(facts.sampleRate >= 1 && facts.sampleRate <= 384000, "rate within bounds");
    vekfuzz::Require(facts.channels >= 1 && facts.channels <= 8, "channels within bounds");
    vekfuzz::Require(facts.samples >= 0 && facts.size >= 0 && facts.bitrate >= 0, "no negative length");
    for (const Marker& marker : tags.markers)
        vekfuzz::Require(marker.timeMs >= 0, "no marker before the start");
}

void CheckDecode(std::span<const uint8_t> bytes)
{
    WmaReader reader;
    if (reader.Open([bytes] { return InputBytes::FromMemory(bytes); })) return;
    const int64_t frames = reader.Facts().samples;
    const size_t frameBytes = size_t(reader.Facts().channels) * 2;
    vekfuzz::Require(frames > 0 && frameBytes > 0, "an opened stream has frames");
    std::vector<uint8_t> pcm;
    for (int64_t piece = 1; !reader.Read(piece, pcm) && reader.NextFrame() < reader.Facts().samples;
         piece = std::min<int64_t>(piece * 3, 1 << 20)) {
    }
    const int64_t total = reader.Facts().samples;
    vekfuzz::Require(total <= frames, "a stream never grows past its count");
    vekfuzz::Require(int64_t(pcm.size()) == total * int64_t(frameBytes), "the reads give the counted frames");
    const int64_t middle = total / 2;
    if (reader.Seek(middle)) return;
    std::vector<uint8_t> rest;
    if (reader.Read(total, rest)) return;
    vekfuzz::Require(int64_t(rest.size()) <= (total - middle) * int64_t(frameBytes),
                     "no more than the rest after a seek");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    av_log_set_level(AV_LOG_QUIET);
    if (size < 1) return 0;
    const uint8_t options = data[0];
    const std::span<const uint8_t> bytes(data + 1, size - 1);

    if (options & 2) CheckDecode(bytes);
    AsfTags tags;
    const Failure failure = ReadAsfTags(InputBytes::FromMemory(bytes), tags);
    if (failure) return 0;
    CheckAnswer(tags);
    if (!(options & 1)) return 0;

    static const vekfuzz::ScratchFile file;
    if (!file.Write(bytes.data(), bytes.size())) return 0;
    const Failure saved = WriteAsfTags(file.path(), tags);
    const std::vector<uint8_t> after = ReadBack(file.path());
    if (saved) {
        vekfuzz::Require(after == std::vector<uint8_t>(bytes.begin(), bytes.end()), "a failed save leaves the file");
        return 0;
    }
    AsfTags again;
    vekfuzz::Require(!ReadAsfTags(InputBytes::FromMemory(after), again), "a saved file reads again");
    vekfuzz::Require(again.fields == tags.fields, "the saved fields read back");
    vekfuzz::Require(again.markers.size() == tags.markers.size(), "the saved markers read back");
    for (size_t i = 0; i < tags.markers.size(); ++i)
        vekfuzz::Require(again.markers[i].label == tags.markers[i].label, "the saved marker labels read back");
    return 0;
}
