#include "support/avi_image.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace vektest {

namespace {

constexpr size_t kSuperEntrySize = 16;

ByteImage StreamHeader(const AviStream& s)
{
    ByteImage h;
    h.FourCc(s.type).Raw(std::string_view(s.handler.data(), 4)).Le32(0).Le16(0).Le16(0).Le32(0);
    h.Le32(s.scale).Le32(s.rate).Le32(0).Le32(s.length).Le32(0).Le32(0xFFFFFFFF).Le32(s.sampleSize);
    h.Le16(0).Le16(0).Le16(0).Le16(0);
    return h;
}

int PartCount(const AviImage& image)
{
    int parts = 1;
    for (const AviChunk& c : image.chunks)
        parts = std::max(parts, c.part + 1);
    return parts;
}

// Room for the super index of a stream: its header and one entry per part.
std::vector<uint8_t> SuperIndexPlaceholder(int stream, int parts)
{
    ByteImage index;
    index.Le16(4).U8(0).U8(0).Le32(uint32_t(parts)).FourCc(AviChunkId(stream, "wb")).Le32(0).Le32(0).Le32(0);
    index.Fill(kSuperEntrySize * size_t(parts), 0);
    return index.bytes;
}

}  // namespace

std::string AviChunkId(int stream, const std::string& kind)
{
    char id[8];
    std::snprintf(id, sizeof id, "%02d", stream % 100);
    return std::string(id) + kind;
}

std::vector<uint8_t> WaveRecord(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avgBytes, uint16_t blockAlign,
                                uint16_t bits, std::vector<uint8_t> extra)
{
    ByteImage r;
    r.Le16(tag).Le16(channels).Le32(rate).Le32(avgBytes).Le16(blockAlign).Le16(bits).Le16(uint16_t(extra.size()));
    r.Raw(extra);
    return r.bytes;
}

std::vector<uint8_t> PcmRecord16(uint16_t channels, uint32_t rate, uint16_t bits)
{
    const uint16_t blockAlign = uint16_t(channels * bits / 8);
    ByteImage r;
    r.Le16(1).Le16(channels).Le32(rate).Le32(rate * blockAlign).Le16(blockAlign).Le16(bits);
    return r.bytes;
}

AviStream PcmStream(uint16_t channels, uint32_t rate, uint16_t bits)
{
    AviStream s;
    s.format = PcmRecord16(channels, rate, bits);
    s.scale = 1;
    s.rate = rate;
    s.sampleSize = uint32_t(channels * bits / 8);
    return s;
}

AviStream VideoStream()
{
    AviStream s;
    s.type = "vids";
    s.handler = "MJPG";
    ByteImage b;
    b.Le32(40).Le32(64).Le32(48).Le16(1).Le16(24).FourCc("MJPG").Le32(64 * 48 * 3).Le32(0).Le32(0).Le32(0).Le32(0);
    s.format = b.bytes;
    s.scale = 1;
    s.rate = 5;
    return s;
}

AviPieces AviImage::BuildPieces() const
{
    const bool openDml = index == AviIndex::OpenDml;
    const int parts = PartCount(*this);

    // The header list, with the super indexes still to be filled.
    ByteImage avih;
    avih.Le32(200000).Le32(0).Le32(0).Le32(index == AviIndex::None ? 0 : 0x10).Le32(0).Le32(0);
    avih.Le32(uint32_t(streams.size())).Le32(0).Le32(64).Le32(48).Fill(16, 0);
    ByteImage hdrlBody;
    hdrlBody.Chunk("avih", avih.bytes);
    std::vector<size_t> superAt;  // where each stream's super index payload sits in hdrlBody
    for (size_t i = 0; i < streams.size(); ++i) {
        const AviStream& s = streams[i];
        ByteImage strl;
        strl.Chunk("strh", StreamHeader(s).bytes);
        if (s.hasFormat) strl.Chunk("strf", s.format);
        if (!s.name.empty()) {
            std::string text = s.name;
            text.push_back('\0');
            strl.TextChunk("strn", text);
        }
        size_t at = 0;
        if (openDml) {
            at = strl.size() + 8;
            strl.Chunk("indx", SuperIndexPlaceholder(int(i), parts));
        }
        const size_t strlStart = hdrlBody.size() + 12;  // after "LIST", its size and "strl"
        hdrlBody.Form("LIST", "strl", strl.bytes);
        superAt.push_back(strlStart + at);
    }

    ByteImage file = ByteImage::Riff("AVI ");
    const size_t hdrlBodyStart = file.size() + 12;
    file.Form("LIST", "hdrl", hdrlBody.bytes);

    // The hole is not in `file`: offsets at or past where it starts are
    // its size further on in the real file.
    size_t holeAt = SIZE_MAX;
    uint64_t hole = 0;
    auto at = [&](size_t p) { return uint64_t(p) + (p >= holeAt ? hole : 0); };
    auto sizeBetween = [&](size_t from, size_t to) { return uint32_t(at(to) - at(from)); };

    struct IxAt {
        uint64_t offset;
        size_t size;
    };
    std::vector<std::vector<IxAt>> ixOf(streams.size());  // per stream, per part
    struct Entry {
        std::string id;
        uint64_t header;
        uint32_t size;
    };
    std::vector<Entry> entries;

    for (int part = 0; part < parts; ++part) {
        size_t formStart = 0;
        if (part > 0) {
            formStart = file.size();
            file.FourCc("RIFF").Le32(0).FourCc("AVIX");
        }
        const size_t moviStart = file.size();
        file.FourCc("LIST").Le32(0).FourCc("movi");
        std::vector<std::vector<std::pair<uint64_t, uint32_t>>> dataAt(streams.size());
        for (const AviChunk& c : chunks) {
            if (c.part != part) continue;
            const std::string id = c.stream < 0 ? "JUNK" : AviChunkId(c.stream, c.kind);
            const bool wrap = recordLists && part == 0 && c.stream >= 0;
            const size_t recStart = file.size();
            if (wrap) file.FourCc("LIST").Le32(0).FourCc("rec ");
            const uint32_t size = c.holeSize ? c.holeSize : uint32_t(c.payload.size());
            if (c.stream >= 0) {
                if (part == 0) entries.push_back(Entry{id, at(file.size()), size});  // "idx1" covers the first form
                if (size_t(c.stream) < dataAt.size()) dataAt[size_t(c.stream)].push_back({at(file.size()) + 8, size});
            }
            if (c.holeSize) {
                file.ChunkHeader(id, c.holeSize);
                holeAt = file.size();
                hole = c.holeSize + (c.holeSize & 1);
            } else {
                file.Chunk(id, c.payload);
            }
            if (wrap) file.SetLe32(recStart + 4, sizeBetween(recStart, file.size()) - 8);
        }
        if (openDml) {
            for (size_t s = 0; s < streams.size(); ++s) {
                ByteImage ix;
                const uint64_t base = at(moviStart) + 8;
                ix.Le16(2).U8(0).U8(1).Le32(uint32_t(dataAt[s].size())).FourCc(AviChunkId(int(s), "wb")).Le64(base);
                ix.Le32(0);
                for (const auto& [data, size] : dataAt[s])
                    ix.Le32(uint32_t(data - base)).Le32(size);
                ixOf[s].push_back(IxAt{at(file.size()), ix.size() + 8});
                file.Chunk("ix" + AviChunkId(int(s), ""), ix.bytes);
            }
        }
        file.SetLe32(moviStart + 4, sizeBetween(moviStart, file.size()) - 8);
        if (part == 0 && (index == AviIndex::Relative || index == AviIndex::Absolute || openDml)) {
            ByteImage idx1;
            const uint64_t moviType = at(moviStart) + 8;
            for (const Entry& e : entries) {
                const uint64_t offset = index == AviIndex::Absolute ? e.header : e.header - moviType;
                idx1.FourCc(e.id).Le32(0x10).Le32(uint32_t(offset)).Le32(e.size);
            }
            file.Chunk("idx1", idx1.bytes);
        }
        file.SetLe32(formStart + 4, sizeBetween(formStart, file.size()) - 8);
    }

    if (openDml) {
        for (size_t s = 0; s < streams.size(); ++s) {
            const size_t payload = hdrlBodyStart + superAt[s];
            for (size_t p = 0; p < ixOf[s].size(); ++p) {
                const size_t entry = payload + 24 + p * kSuperEntrySize;
                file.SetLe32(entry, uint32_t(ixOf[s][p].offset));
                file.SetLe32(entry + 4, uint32_t(ixOf[s][p].offset >> 32));
                file.SetLe32(entry + 8, uint32_t(ixOf[s][p].size));
            }
        }
    }
    AviPieces pieces;
    if (holeAt == SIZE_MAX) {
        pieces.head = std::move(file.bytes);
        return pieces;
    }
    pieces.head.assign(file.bytes.begin(), file.bytes.begin() + ptrdiff_t(holeAt));
    pieces.hole = hole;
    pieces.tail.assign(file.bytes.begin() + ptrdiff_t(holeAt), file.bytes.end());
    return pieces;
}

std::vector<uint8_t> AviImage::Build() const
{
    AviPieces pieces = BuildPieces();
    pieces.head.resize(pieces.head.size() + size_t(pieces.hole), 0);
    pieces.head.insert(pieces.head.end(), pieces.tail.begin(), pieces.tail.end());
    return pieces.head;
}

bool AviPieces::WriteSparse(const std::string& path) const
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    auto put = [fd](const std::vector<uint8_t>& bytes, off_t offset) {
        return ::pwrite(fd, bytes.data(), bytes.size(), offset) == ssize_t(bytes.size());
    };
    const bool written = put(head, 0) && put(tail, off_t(head.size() + hole)) &&
                         ::ftruncate(fd, off_t(head.size() + hole + tail.size())) == 0;
    return ::close(fd) == 0 && written;
}

}  // namespace vektest
