// Ogg pages and Ogg Speex stream information, from memory. Input: the file
// itself (no option bytes). The page header parser runs at every offset,
// the Speex header parser over the input as one packet, then ReadSpeexInfo
// over the input as it is and over a copy in which every page whose segment
// table and body fit in the input gets its checksum recomputed, so that
// mutations inside pages reach the Speex header and the page walks. Checked:
// a page never claims more than the longest page, and a checked page lies
// within the bytes; a header has the decoder's bounds; an answer has those
// bounds too, header bytes within the input and no negative length or
// bitrate; the same bytes give the same answer twice.
#include "fuzz_support.h"

#include "analysers/oggpage.h"
#include "analysers/speexinfo.h"
#include "containers/byte_reader.h"
#include "containers/byte_source.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace {

void CheckPages(std::span<const uint8_t> bytes)
{
    for (size_t at = 0; at < bytes.size(); ++at) {
        const std::span<const uint8_t> rest = bytes.subspan(at);
        const std::optional<vek::ogg::Page> page = vek::ogg::ParsePageHeader(rest);
        if (!page) continue;
        vekfuzz::Require(page->Size() <= vek::ogg::kLongestPage, "a page longer than any page can be");
        vekfuzz::Require(page->headerSize == vek::ogg::kPageHeaderSize + page->segments.size() &&
                             page->headerSize <= rest.size(),
                         "a segment table outside the bytes");
        vekfuzz::Require(page->EndedPackets() >= 0 && size_t(page->EndedPackets()) <= page->segments.size(),
                         "more packets than segments");
        if (vek::ogg::ParseCheckedPage(rest))
            vekfuzz::Require(page->Size() <= rest.size(), "a checked page beyond the bytes");
    }
}

void CheckHeader(const vek::SpeexHeader& h)
{
    vekfuzz::Require(h.sampleRate >= 1000 && h.sampleRate <= 48000 && h.channels >= 1 && h.channels <= 2 &&
                         h.mode >= 0 && h.mode <= 2,
                     "a header the decoder refuses");
    vekfuzz::Require(h.framesPerPacket >= 1 && h.framesPerPacket <= 64 && h.extraHeaders >= 0 && h.extraHeaders <= 16,
                     "packet counts beyond the decoder's bounds");
}

bool Same(const vek::SpeexInfo& a, const vek::SpeexInfo& b)
{
    return a.header.sampleRate == b.header.sampleRate && a.header.channels == b.header.channels &&
           a.header.mode == b.header.mode && a.totalSamples == b.totalSamples && a.headerBytes == b.headerBytes &&
           a.bitrate == b.bitrate;
}

void CheckInfo(std::span<const uint8_t> bytes)
{
    vek::MemorySource source(bytes);
    const std::optional<vek::SpeexInfo> info = vek::ReadSpeexInfo(source);
    vek::MemorySource again(bytes);
    const std::optional<vek::SpeexInfo> repeated = vek::ReadSpeexInfo(again);
    vekfuzz::Require(info.has_value() == repeated.has_value() && (!info || Same(*info, *repeated)),
                     "the same bytes read twice give different answers");
    if (!info) return;
    CheckHeader(info->header);
    vekfuzz::Require(info->headerBytes > 0 && info->headerBytes <= int64_t(bytes.size()),
                     "header bytes beyond the input");
    vekfuzz::Require(info->totalSamples >= 0 && info->bitrate >= 0, "a negative length or bitrate");
}

// Every page that fits in the input gets its checksum recomputed.
std::vector<uint8_t> WithPageChecksums(std::span<const uint8_t> input)
{
    std::vector<uint8_t> bytes(input.begin(), input.end());
    for (size_t at = 0; at + vek::ogg::kPageHeaderSize <= bytes.size();) {
        const std::optional<vek::ogg::Page> page = vek::ogg::ParsePageHeader(std::span(bytes).subspan(at));
        if (!page || page->Size() > bytes.size() - at) {
            ++at;
            continue;
        }
        const std::span<uint8_t> whole(bytes.data() + at, page->Size());
        vek::StoreLe32At(whole, vek::ogg::kChecksumAt, vek::ogg::PageChecksum(whole));
        at += page->Size();
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    CheckPages(bytes);
    if (const std::optional<vek::SpeexHeader> header = vek::ParseSpeexHeader(bytes)) CheckHeader(*header);
    CheckInfo(bytes);
    const std::vector<uint8_t> fixed = WithPageChecksums(bytes);
    if (fixed != std::vector<uint8_t>(bytes.begin(), bytes.end())) CheckInfo(fixed);
    return 0;
}
