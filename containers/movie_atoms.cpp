#include "containers/movie_atoms.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vek::movie {

std::optional<AtomHeader> ParseAtomHeader(std::span<const uint8_t> head, uint64_t at, uint64_t end, Overrun overrun)
{
    ByteReader reader(head);
    uint32_t size32 = 0;
    AtomHeader atom;
    if (at > end || !reader.Read32Be(size32) || !reader.ReadFourCc(atom.type)) return std::nullopt;
    atom.start = at;
    const uint64_t room = end - at;
    if (size32 == 1) {
        uint64_t size64 = 0;
        if (!reader.Read64Be(size64) || size64 < 16) return std::nullopt;
        atom.size = size64;
        atom.headerSize = 16;
    } else if (size32 == 0) {
        atom.size = room;
    } else {
        atom.size = size32;
    }
    if (atom.size < atom.headerSize) return std::nullopt;
    if (atom.size > room) {
        if (overrun == Overrun::Stop || room < atom.headerSize) return std::nullopt;
        atom.size = room;
    }
    return atom;
}

bool WalkBudget::Take(int depth)
{
    if (exhausted_ || depth > kMaxDepth || ++atoms_ > kMaxAtoms) exhausted_ = true;
    return !exhausted_;
}

namespace {

// The entry count of a full atom's payload (after version and flags),
// bounded by the entries of itemSize bytes that the rest of it holds.
uint32_t BoundedCount(ByteReader& reader, size_t itemSize)
{
    uint32_t count = 0;
    if (!reader.Skip(4) || !reader.Read32Be(count)) return 0;
    return uint32_t(std::min<uint64_t>(count, reader.Remaining() / itemSize));
}

}  // namespace

void ParseTimeToSample(std::span<const uint8_t> payload, SampleTables& tables)
{
    ByteReader reader(payload);
    const uint32_t count = BoundedCount(reader, 8);
    tables.timeToSample.resize(count);
    for (TimeToSample& entry : tables.timeToSample) {
        reader.Read32Be(entry.count);
        reader.Read32Be(entry.duration);
    }
}

void ParseSampleToChunk(std::span<const uint8_t> payload, SampleTables& tables)
{
    ByteReader reader(payload);
    const uint32_t count = BoundedCount(reader, 12);
    tables.sampleToChunk.resize(count);
    for (SampleToChunk& entry : tables.sampleToChunk) {
        reader.Read32Be(entry.firstChunk);
        reader.Read32Be(entry.samplesPerChunk);
        reader.Read32Be(entry.descriptionIndex);
    }
}

void ParseSampleSizes(std::span<const uint8_t> payload, SampleTables& tables)
{
    ByteReader reader(payload);
    tables.hasSizes = true;
    if (!reader.Skip(4) || !reader.Read32Be(tables.commonSize) || !reader.Read32Be(tables.sampleCount)) return;
    if (tables.commonSize != 0) return;
    tables.sampleCount = uint32_t(std::min<uint64_t>(tables.sampleCount, reader.Remaining() / 4));
    tables.sizes.resize(tables.sampleCount);
    for (uint32_t& size : tables.sizes)
        reader.Read32Be(size);
}

void ParseChunkOffsets(std::span<const uint8_t> payload, bool wide, SampleTables& tables)
{
    ByteReader reader(payload);
    const uint32_t count = BoundedCount(reader, wide ? 8 : 4);
    tables.chunkOffsets.resize(count);
    for (uint64_t& offset : tables.chunkOffsets) {
        if (wide) {
            reader.Read64Be(offset);
        } else {
            uint32_t narrow = 0;
            reader.Read32Be(narrow);
            offset = narrow;
        }
    }
}

void ParseSyncSamples(std::span<const uint8_t> payload, SampleTables& tables)
{
    ByteReader reader(payload);
    const uint32_t count = BoundedCount(reader, 4);
    tables.syncSamples.resize(count);
    for (uint32_t& sample : tables.syncSamples)
        reader.Read32Be(sample);
}

std::optional<FirstEdit> ParseEditList(std::span<const uint8_t> payload)
{
    ByteReader reader(payload);
    uint8_t version = 0;
    uint32_t count = 0;
    if (!reader.Read8(version) || !reader.Skip(3) || !reader.Read32Be(count) || count == 0) return std::nullopt;
    FirstEdit edit;
    if (version == 1) {
        uint64_t time = 0;
        if (!reader.Read64Be(edit.segmentDuration) || !reader.Read64Be(time)) return std::nullopt;
        edit.mediaTime = int64_t(time);
    } else {
        uint32_t duration = 0;
        int32_t time = 0;
        if (!reader.Read32Be(duration) || !reader.ReadS32Be(time)) return std::nullopt;
        edit.segmentDuration = duration;
        edit.mediaTime = time;
    }
    return edit;
}

std::optional<TimeHeader> ParseTimeHeader(std::span<const uint8_t> payload)
{
    ByteReader reader(payload);
    uint8_t version = 0;
    TimeHeader header;
    if (!reader.Read8(version) || !reader.Skip(3)) return std::nullopt;
    if (version == 1) {
        if (!reader.Skip(16) || !reader.Read32Be(header.timeScale) || !reader.Read64Be(header.duration))
            return std::nullopt;
    } else {
        uint32_t duration = 0;
        if (!reader.Skip(8) || !reader.Read32Be(header.timeScale) || !reader.Read32Be(duration)) return std::nullopt;
        header.duration = duration;
    }
    return header;
}

std::optional<uint64_t> ParseTrackDuration(std::span<const uint8_t> payload)
{
    ByteReader reader(payload);
    uint8_t version = 0;
    if (!reader.Read8(version) || !reader.Skip(3)) return std::nullopt;
    if (version == 1) {
        uint64_t duration = 0;
        if (!reader.Skip(20) || !reader.Read64Be(duration)) return std::nullopt;
        return duration;
    }
    uint32_t duration = 0;
    if (!reader.Skip(16) || !reader.Read32Be(duration)) return std::nullopt;
    return duration;
}

std::optional<uint32_t> ParseHandlerSubtype(std::span<const uint8_t> payload)
{
    ByteReader reader(payload);
    uint32_t subtype = 0;
    if (!reader.Skip(8) || !reader.ReadFourCc(subtype)) return std::nullopt;
    return subtype;
}

namespace {

constexpr size_t kEntryHeadBytes = 16;

void ReadVideoFields(ByteReader& reader, SampleDescription& entry)
{
    std::span<const uint8_t> name;
    reader.Read16Be(entry.version);
    reader.Read16Be(entry.revision);
    reader.Read32Be(entry.vendor);
    reader.Read32Be(entry.temporalQuality);
    reader.Read32Be(entry.spatialQuality);
    reader.Read16Be(entry.width);
    reader.Read16Be(entry.height);
    reader.Read32Be(entry.horizontalResolution);
    entry.horizontalResolution >>= 16;
    reader.Read32Be(entry.verticalResolution);
    entry.verticalResolution >>= 16;
    reader.Read32Be(entry.dataSize);
    reader.Read16Be(entry.frameCount);
    if (reader.ReadBytes(32, name)) {
        const size_t length = std::min<size_t>(name[0], 31);
        entry.compressorName.assign(name.begin() + 1, name.begin() + 1 + ptrdiff_t(length));
    }
    reader.Read16Be(entry.depth);
    reader.ReadS16Be(entry.colourTable);
}

// Version 2 keeps its rate as a 64-bit float, then the channel count, the
// bits per channel, the LPCM flags, the bytes per packet and the frames per
// packet.
void ReadVersion2Fields(ByteReader& reader, SampleDescription& entry)
{
    uint64_t rateBits = 0;
    uint32_t channels = 0;
    uint32_t bits = 0;
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 0;
    if (!reader.Skip(4) || !reader.Read64Be(rateBits) || !reader.Read32Be(channels) || !reader.Skip(4) ||
        !reader.Read32Be(bits) || !reader.Read32Be(entry.lpcmFlags) || !reader.Read32Be(bytesPerPacket) ||
        !reader.Read32Be(framesPerPacket))
        return;
    double rate = 0;
    static_assert(sizeof(rate) == sizeof(rateBits));
    std::memcpy(&rate, &rateBits, sizeof(rate));
    entry.sampleRate = std::isfinite(rate) && rate > 0 && rate < 4.0e9 ? uint32_t(std::lround(rate)) : 0;
    entry.channels = uint16_t(std::min<uint32_t>(channels, 0xFFFF));
    entry.sampleSize = uint16_t(std::min<uint32_t>(bits, 0xFFFF));
    entry.samplesPerPacket = framesPerPacket;
    entry.bytesPerFrame = bytesPerPacket;
    const uint32_t sampleBytes = (entry.sampleSize + 7u) / 8u;
    entry.bytesPerPacket = framesPerPacket == 1 ? sampleBytes : bytesPerPacket;
    entry.bytesPerSample = sampleBytes;
}

void ReadSoundFields(ByteReader& reader, SampleDescription& entry)
{
    uint32_t rate = 0;
    reader.Read16Be(entry.version);
    reader.Read16Be(entry.revision);
    reader.Read32Be(entry.vendor);
    reader.Read16Be(entry.channels);
    reader.Read16Be(entry.sampleSize);
    reader.ReadS16Be(entry.compressionId);
    reader.Read16Be(entry.packetSize);
    reader.Read32Be(rate);
    entry.sampleRate = rate >> 16;
    if (entry.version == 1) {
        reader.Read32Be(entry.samplesPerPacket);
        reader.Read32Be(entry.bytesPerPacket);
        reader.Read32Be(entry.bytesPerFrame);
        reader.Read32Be(entry.bytesPerSample);
    } else if (entry.version == 2) {
        ReadVersion2Fields(reader, entry);
    }
    // A "wave" atom right after the fields wraps the extension atoms.
    uint32_t size = 0;
    uint32_t type = 0;
    ByteReader peek = reader;
    if (peek.Read32Be(size) && peek.ReadFourCc(type) && type == FourCc("wave")) reader.Skip(8);
}

}  // namespace

std::vector<SampleDescription> ParseSampleDescriptions(std::span<const uint8_t> payload, TrackType type)
{
    ByteReader reader(payload);
    const uint32_t count = BoundedCount(reader, kEntryHeadBytes);
    std::vector<SampleDescription> entries;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t size = 0;
        SampleDescription entry;
        ByteReader body;
        if (!reader.Read32Be(size) || size < kEntryHeadBytes || !reader.ReadFourCc(entry.format) || !reader.Skip(6) ||
            !reader.Read16Be(entry.dataReference) || !reader.Child(size - kEntryHeadBytes, body))
            break;
        if (type == TrackType::Video)
            ReadVideoFields(body, entry);
        else if (type == TrackType::Sound)
            ReadSoundFields(body, entry);
        if (type == TrackType::Video || type == TrackType::Sound) {
            const std::span<const uint8_t> rest = body.Rest();
            entry.extension.assign(rest.begin(), rest.end());
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

namespace {

// Inflates the whole zlib stream into exactly `size` bytes.
std::optional<std::vector<uint8_t>> Inflate(std::span<const uint8_t> packed, size_t size)
{
    std::vector<uint8_t> out(size);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return std::nullopt;
    stream.next_in = const_cast<Bytef*>(packed.data());
    stream.avail_in = uInt(std::min<size_t>(packed.size(), UINT32_MAX));
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    const int result = inflate(&stream, Z_FINISH);
    const size_t produced = stream.total_out;
    inflateEnd(&stream);
    if (result != Z_STREAM_END || produced != size) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::vector<uint8_t>> InflateMovieHeader(std::span<const uint8_t> cmovPayload, WalkBudget& budget,
                                                       int depth)
{
    uint32_t compression = 0;
    std::optional<std::vector<uint8_t>> inflated;
    WalkChildren(cmovPayload, budget, depth, [&](const AtomHeader& child, std::span<const uint8_t> payload) {
        if (child.type == FourCc("dcom")) {
            ByteReader reader(payload);
            reader.ReadFourCc(compression);
        } else if (child.type == FourCc("cmvd") && compression == FourCc("zlib") && !inflated) {
            ByteReader reader(payload);
            uint32_t size = 0;
            if (!reader.Read32Be(size) || size < 8 || size > kMaxInflatedHeader) return;
            inflated = Inflate(reader.Rest(), size);
        }
    });
    return inflated;
}

}  // namespace vek::movie
