#include "support/movie_atoms.h"

#include <set>
#include <sstream>

namespace vektest {

uint32_t Be32(std::span<const uint8_t> b, size_t at)
{
    if (at + 4 > b.size()) return 0;
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
uint16_t Be16(std::span<const uint8_t> b, size_t at)
{
    if (at + 2 > b.size()) return 0;
    return uint16_t(b[at] << 8 | b[at + 1]);
}
uint64_t Be64(std::span<const uint8_t> b, size_t at) { return uint64_t(Be32(b, at)) << 32 | Be32(b, at + 4); }

std::optional<std::vector<AtomView>> AtomsIn(std::span<const uint8_t> bytes)
{
    std::vector<AtomView> atoms;
    uint64_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 8) return std::nullopt;
        uint64_t size = Be32(bytes, at);
        uint64_t header = 8;
        if (size == 1) {
            if (bytes.size() - at < 16) return std::nullopt;
            size = Be64(bytes, at + 8);
            header = 16;
        } else if (size == 0) {
            size = bytes.size() - at;
        }
        if (size < header || size > bytes.size() - at) return std::nullopt;
        AtomView atom;
        atom.type.assign(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
        atom.offset = at;
        atom.size = size;
        atom.payloadOffset = at + header;
        atom.payload = bytes.subspan(at + header, size - header);
        atoms.push_back(atom);
        at += size;
    }
    return atoms;
}

std::optional<AtomView> FindAtomPath(std::span<const uint8_t> bytes, const std::string& path)
{
    std::istringstream parts(path);
    std::string type;
    std::span<const uint8_t> within = bytes;
    uint64_t base = 0;
    std::optional<AtomView> found;
    while (std::getline(parts, type, '/')) {
        if (found && found->type == "stsd") {
            if (within.size() < 8) return std::nullopt;
            within = within.subspan(8);
            base += 8;
        }
        const auto atoms = AtomsIn(within);
        if (!atoms) return std::nullopt;
        found.reset();
        for (const AtomView& a : *atoms) {
            if (a.type != type) continue;
            found = a;
            found->offset += base;
            found->payloadOffset += base;
            break;
        }
        if (!found) return std::nullopt;
        within = found->payload;
        base = found->payloadOffset;
    }
    return found;
}

bool IsWellFormedAtomTree(std::span<const uint8_t> bytes, int depth)
{
    static const std::set<std::string> kContainers{"moov", "trak", "mdia", "minf", "dinf", "stbl", "udta", "edts"};
    if (depth <= 0) return false;
    const auto atoms = AtomsIn(bytes);
    if (!atoms) return false;
    for (const AtomView& a : *atoms)
        if (kContainers.count(a.type) && !IsWellFormedAtomTree(a.payload, depth - 1)) return false;
    return true;
}

}  // namespace vektest
