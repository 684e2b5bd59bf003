#include "analysers/speexinfo.h"

#include "analysers/oggpage.h"
#include "containers/byte_reader.h"
#include "containers/byte_source.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace vek {

namespace {

constexpr size_t kHeaderPacketSize = 80;
constexpr size_t kVersionTextSize = 20;
// Where the first page may start: leading bytes the Ogg reader skips.
constexpr int64_t kFirstPageSearch = 64 * 1024;
// Stream beginnings read before the Speex one is given up on.
constexpr int kMaxFirstPages = 16;
// Pages read for the header packets (comments may span several).
constexpr int kMaxHeaderPages = 1024;
// The last page is searched for from the end in windows of this size.
constexpr int64_t kTailWindow = 64 * 1024;

// One whole page read from a source, with the bytes its fields point into.
struct LoadedPage {
    std::vector<uint8_t> bytes;
    ogg::Page page;
};

std::optional<LoadedPage> LoadPage(ByteSource& source, int64_t offset)
{
    const int64_t size = source.Size();
    if (offset < 0 || offset >= size) return std::nullopt;
    const uint64_t headLength = uint64_t(std::min<int64_t>(size - offset, ogg::kPageHeaderSize + 255));
    std::optional<std::vector<uint8_t>> head = source.ReadBytes(offset, headLength);
    if (!head) return std::nullopt;
    const std::optional<ogg::Page> header = ogg::ParsePageHeader(*head);
    if (!header || !source.Holds(offset, header->Size())) return std::nullopt;
    LoadedPage loaded;
    std::optional<std::vector<uint8_t>> whole = source.ReadBytes(offset, header->Size());
    if (!whole) return std::nullopt;
    loaded.bytes = std::move(*whole);
    const std::optional<ogg::Page> page = ogg::ParseCheckedPage(loaded.bytes);
    if (!page) return std::nullopt;
    loaded.page = *page;
    return loaded;
}

// The first packet of a page when it ends on that page.
std::optional<std::span<const uint8_t>> FirstPacket(const LoadedPage& loaded)
{
    const ogg::Page& page = loaded.page;
    if (page.flags & ogg::kContinued) return std::nullopt;
    size_t length = 0;
    for (uint8_t lacing : page.segments) {
        length += lacing;
        if (lacing < 255) return std::span<const uint8_t>(loaded.bytes).subspan(page.headerSize, length);
    }
    return std::nullopt;
}

// The offset of the first whole page near the start of the source.
std::optional<int64_t> FindFirstPage(ByteSource& source)
{
    const int64_t size = source.Size();
    const uint64_t span = uint64_t(std::min<int64_t>(size, kFirstPageSearch));
    const std::optional<std::vector<uint8_t>> head = source.ReadBytes(0, span);
    if (!head) return std::nullopt;
    const uint32_t capture = FourCc("OggS");
    for (size_t at = 0; at + 4 <= head->size(); ++at) {
        if (Le32At(*head, at) == capture && LoadPage(source, int64_t(at))) return int64_t(at);
    }
    return std::nullopt;
}

// Where the Speex stream starts: its beginning page among the first pages,
// with its serial number and header.
struct SpeexStart {
    int64_t offset = 0;
    uint32_t serial = 0;
    SpeexHeader header;
};

std::optional<SpeexStart> FindSpeexStream(ByteSource& source, int64_t offset)
{
    for (int i = 0; i < kMaxFirstPages; ++i) {
        const std::optional<LoadedPage> loaded = LoadPage(source, offset);
        if (!loaded || !(loaded->page.flags & ogg::kFirstPage)) return std::nullopt;
        if (const auto packet = FirstPacket(*loaded)) {
            if (const std::optional<SpeexHeader> header = ParseSpeexHeader(*packet))
                return SpeexStart{offset, loaded->page.serial, *header};
        }
        offset += int64_t(loaded->page.Size());
    }
    return std::nullopt;
}

// Walks the stream's pages from its beginning: where its header packets
// end, and the sample its audio starts at (the first audio page's granule
// less the samples of the packets that end on it; 0 when that is earlier).
struct StreamHead {
    int64_t headerBytes = 0;
    int64_t firstSample = 0;
};

std::optional<StreamHead> WalkHeaders(ByteSource& source, const SpeexStart& start)
{
    const int64_t headerPackets = 2 + start.header.extraHeaders;
    const int64_t samplesPerPacket = int64_t(start.header.FrameSize()) * start.header.framesPerPacket;
    StreamHead head;
    int64_t ended = 0;
    int64_t offset = start.offset;
    for (int i = 0; i < kMaxHeaderPages; ++i) {
        const std::optional<LoadedPage> loaded = LoadPage(source, offset);
        if (!loaded) break;
        offset += int64_t(loaded->page.Size());
        if (loaded->page.serial != start.serial) continue;
        ended += loaded->page.EndedPackets();
        if (head.headerBytes == 0 && ended >= headerPackets) head.headerBytes = offset;
        if (ended > headerPackets && loaded->page.granule >= 0) {
            const int64_t audioPackets = std::min<int64_t>(ended - headerPackets, loaded->page.EndedPackets());
            head.firstSample = std::max<int64_t>(0, loaded->page.granule - audioPackets * samplesPerPacket);
            return head;
        }
        if (loaded->page.flags & ogg::kLastPage) break;
    }
    if (head.headerBytes == 0) return std::nullopt;
    return head;
}

// The granule position of the stream's last page that has one, searched
// for from the end of the source back to `floor`.
std::optional<int64_t> FindLastGranule(ByteSource& source, uint32_t serial, int64_t floor)
{
    const int64_t size = source.Size();
    const uint32_t capture = FourCc("OggS");
    for (int64_t end = size; end > floor;) {
        const int64_t begin = std::max(floor, end - kTailWindow);
        // Pages that start in the window may end beyond it.
        const int64_t length = std::min<int64_t>(size - begin, end - begin + int64_t(ogg::kLongestPage));
        const std::optional<std::vector<uint8_t>> window = source.ReadBytes(begin, uint64_t(length));
        if (!window) return std::nullopt;
        const std::span<const uint8_t> bytes(*window);
        for (int64_t at = end - begin - 1; at >= 0; --at) {
            if (Le32At(bytes, size_t(at)) != capture) continue;
            const std::optional<ogg::Page> page = ogg::ParseCheckedPage(bytes.subspan(size_t(at)));
            if (page && page->serial == serial && page->granule >= 0) return page->granule;
        }
        end = begin;
    }
    return std::nullopt;
}

int32_t AverageBitrate(int64_t audioBytes, int64_t samples, int32_t rate)
{
    if (audioBytes <= 0 || samples <= 0) return 0;
    const __int128 bits = __int128(audioBytes) * 8 * rate / samples;
    return bits > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : int32_t(bits);
}

}  // namespace

std::optional<SpeexHeader> ParseSpeexHeader(std::span<const uint8_t> packet)
{
    if (packet.size() < kHeaderPacketSize || std::memcmp(packet.data(), "Speex   ", 8) != 0) return std::nullopt;
    ByteReader reader(packet);
    int32_t versionId = 0, headerSize = 0, rate = 0, mode = 0, bitstreamVersion = 0, channels = 0, bitrate = 0;
    int32_t frameSize = 0, vbr = 0, framesPerPacket = 0, extraHeaders = 0;
    if (!reader.Skip(8 + kVersionTextSize) || !reader.ReadS32(versionId) || !reader.ReadS32(headerSize) ||
        !reader.ReadS32(rate) || !reader.ReadS32(mode) || !reader.ReadS32(bitstreamVersion) ||
        !reader.ReadS32(channels) || !reader.ReadS32(bitrate) || !reader.ReadS32(frameSize) || !reader.ReadS32(vbr) ||
        !reader.ReadS32(framesPerPacket) || !reader.ReadS32(extraHeaders))
        return std::nullopt;
    if (mode < 0 || mode > 2 || channels < 1 || channels > 2 || rate < 1000 || rate > 48000) return std::nullopt;
    SpeexHeader header;
    header.sampleRate = rate;
    header.mode = mode;
    header.channels = channels;
    header.bitrate = bitrate > 0 ? bitrate : -1;
    header.vbr = vbr != 0;
    header.framesPerPacket = std::clamp(framesPerPacket, 1, 64);
    header.extraHeaders = std::clamp(extraHeaders, 0, 16);
    return header;
}

std::optional<SpeexInfo> ReadSpeexInfo(ByteSource& source)
{
    if (source.Size() < 0) return std::nullopt;
    const std::optional<int64_t> first = FindFirstPage(source);
    if (!first) return std::nullopt;
    const std::optional<SpeexStart> start = FindSpeexStream(source, *first);
    if (!start) return std::nullopt;
    const std::optional<StreamHead> head = WalkHeaders(source, *start);
    if (!head) return std::nullopt;

    SpeexInfo info;
    info.header = start->header;
    info.headerBytes = head->headerBytes;
    const std::optional<int64_t> last = FindLastGranule(source, start->serial, head->headerBytes);
    if (last) info.totalSamples = std::max<int64_t>(0, *last - head->firstSample);
    info.bitrate = info.header.bitrate > 0
                       ? info.header.bitrate
                       : AverageBitrate(source.Size() - info.headerBytes, info.totalSamples, info.header.sampleRate);
    return info;
}

}  // namespace vek
