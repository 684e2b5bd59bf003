// The movie writer's round trip. Input: byte 0 picks the brand (QuickTime,
// 3GPP, 3GPP2, MP4), byte 1 the block size (1 to 1021 bytes, 4 x byte + 1)
// and, in its top bit, a lowered limit for the 64-bit "mdat" (300 bytes);
// then a format record (18-byte header, extra bytes as its size says, cut
// to what the input holds) and the media data, written in blocks. Checked:
// every block is taken; a format the builder holds closes into a file whose
// atoms (walked here, bounded) form a well-formed tree of "ftyp" (not in
// QuickTime), one or two "mdat" holding exactly the bytes stored and one
// "moov"; every chunk offset lies inside a "mdat"; a table of sizes adds up
// to the bytes stored.
#include "fuzz_support.h"

#include "containers/movie_build.h"
#include "containers/moviewriter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

struct Atom {
    std::string type;
    uint64_t offset = 0, header = 0, size = 0;
};

uint64_t Be(std::span<const uint8_t> b, size_t at, size_t width)
{
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i)
        v = v << 8 | b[at + i];
    return v;
}

// The atoms inside bytes[from, to); false when one does not fit exactly.
bool Walk(std::span<const uint8_t> bytes, uint64_t from, uint64_t to, std::vector<Atom>& out, int& budget)
{
    uint64_t at = from;
    while (at < to) {
        if (--budget < 0 || to - at < 8) return false;
        Atom a{std::string(reinterpret_cast<const char*>(&bytes[at + 4]), 4), at, 8, Be(bytes, at, 4)};
        if (a.size == 1) {
            if (to - at < 16) return false;
            a.size = Be(bytes, at + 8, 8);
            a.header = 16;
        }
        if (a.size < a.header || a.size > to - at) return false;
        out.push_back(a);
        at += a.size;
    }
    return true;
}

bool IsContainer(const std::string& type)
{
    return type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "dinf" || type == "stbl";
}

// Every container walked to the end; the tables of interest collected.
bool WalkTree(std::span<const uint8_t> bytes, const Atom& parent, int depth, int& budget, std::vector<Atom>& tables)
{
    vekfuzz::Require(depth < 16, "the tree is deeper than the writer builds");
    std::vector<Atom> children;
    if (!Walk(bytes, parent.offset + parent.header, parent.offset + parent.size, children, budget)) return false;
    for (const Atom& child : children) {
        if (IsContainer(child.type) && !WalkTree(bytes, child, depth + 1, budget, tables)) return false;
        if (child.type == "stco" || child.type == "co64" || child.type == "stsz") tables.push_back(child);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 + vek::WaveFormat::kHeaderSize) return 0;
    const vek::movie::BrandKind brand = vek::movie::brand::QuickTime + (data[0] & 3);
    const size_t block = size_t(data[1] & 0x7F) * 4 + 1;
    const bool lowLimit = data[1] & 0x80;
    vek::WaveFormat format;
    std::copy_n(data + 2, vek::WaveFormat::kHeaderSize, format.Bytes().begin());
    size_t at = 2 + vek::WaveFormat::kHeaderSize;
    const size_t extra = std::min({size_t(format.StoredExtraSize()), vek::WaveFormat::kMaxExtraSize, size - at});
    format.SetStoredExtraSize(uint16_t(extra));
    std::copy_n(data + at, extra, format.Bytes().begin() + vek::WaveFormat::kHeaderSize);
    at += extra;
    const std::span<const uint8_t> media(data + at, size - at);

    static const vekfuzz::ScratchFile scratch;
    vek::MovieWriter writer(lowLimit ? 300 : vek::MovieWriter::kShortAtomLimit);
    if (!writer.CreateMovie(scratch.path(), brand)) return 0;
    writer.SetTrackFormat(0, 2, format);
    for (size_t from = 0; from < media.size(); from += block) {
        const size_t n = std::min(block, media.size() - from);
        const int64_t samples = format.BlockAlign() ? int64_t(n / format.BlockAlign()) : 0;
        vekfuzz::Require(writer.WriteTrackData(0, media.subspan(from, n), samples) == int64_t(n),
                         "a block was not taken");
    }
    const uint64_t stored = writer.DataBytes(0);
    vekfuzz::Require(stored <= media.size(), "more bytes stored than written");
    const bool holds = vek::movie::HoldsFormat(format, brand);
    const bool closed = writer.CloseMovie();
    if (stored > 0) vekfuzz::Require(closed == holds, "a held format did not close, or another did");
    if (!closed) return 0;

    std::vector<uint8_t> file;
    {
        FILE* f = std::fopen(scratch.path().c_str(), "rb");
        if (!f) return 0;
        uint8_t buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            file.insert(file.end(), buffer, buffer + n);
        std::fclose(f);
    }
    std::vector<Atom> top;
    int budget = 100000;
    vekfuzz::Require(Walk(file, 0, file.size(), top, budget), "the top-level atoms do not fit the file");
    std::vector<Atom> mdats, moovs;
    for (const Atom& a : top) {
        if (a.type == "mdat") mdats.push_back(a);
        if (a.type == "moov") moovs.push_back(a);
    }
    vekfuzz::Require((brand == vek::movie::brand::QuickTime) == (top[0].type != "ftyp"), "ftyp against the brand");
    vekfuzz::Require(moovs.size() == 1 && top.back().type == "moov", "not one moov at the end");
    vekfuzz::Require(mdats.size() == 1 || mdats.size() == 2, "not one or two mdat");
    uint64_t payload = 0;
    for (const Atom& m : mdats)
        payload += m.size - m.header;
    vekfuzz::Require(payload == stored, "the mdat atoms do not hold the bytes stored");
    std::vector<Atom> tables;
    vekfuzz::Require(WalkTree(file, moovs[0], 0, budget, tables), "the moov is not a well-formed tree");
    for (const Atom& t : tables) {
        const uint64_t body = t.offset + t.header;
        if (t.type == "stsz") {
            const uint64_t common = Be(file, size_t(body + 4), 4), count = Be(file, size_t(body + 8), 4);
            if (common != 0) continue;
            vekfuzz::Require(t.size - t.header == 12 + 4 * count, "stsz count against its size");
            uint64_t sum = 0;
            for (uint64_t i = 0; i < count; ++i)
                sum += Be(file, size_t(body + 12 + 4 * i), 4);
            vekfuzz::Require(sum == stored, "the size table does not add up to the bytes stored");
            continue;
        }
        const size_t width = t.type == "co64" ? 8 : 4;
        const uint64_t count = Be(file, size_t(body + 4), 4);
        vekfuzz::Require(t.size - t.header == 8 + width * count, "chunk offset count against its size");
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t offset = Be(file, size_t(body + 8 + width * i), width);
            const bool inside = std::any_of(mdats.begin(), mdats.end(), [&](const Atom& m) {
                return offset >= m.offset + m.header && offset < m.offset + m.size;
            });
            vekfuzz::Require(inside, "a chunk offset outside the media data");
        }
    }
    return 0;
}
