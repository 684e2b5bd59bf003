#include "containers/riff_chunks.h"

#include "containers/byte_reader.h"

#include <algorithm>

namespace vek {

namespace {

// Bytes of the old record without bits per sample, of the record with it,
// and of the record with the extra-size field.
constexpr size_t kShortestFmt = 14;
constexpr size_t kFmtWithBits = 16;
constexpr size_t kFmtWithExtraSize = 18;
constexpr uint16_t kMextSoundInformation = 0x000F;
constexpr uint32_t kMpegFrameSamples = 1152;
constexpr uint32_t kHalfRateBelow = 32000;
constexpr int64_t kChunkHeaderSize = 8;
constexpr int64_t kFormTypeSize = 4;
constexpr size_t kDs64EntrySize = 12;
// The most of a "ds64" payload that is read: room for a table of 64 chunks.
constexpr size_t kDs64ReadLimit = kDs64PayloadSize + 64 * kDs64EntrySize;
// A walk gives up after this many chunks: real files hold a handful, and a
// hostile file of empty chunk headers would take minutes.
constexpr int kMostChunks = 1 << 16;

// Formats whose samples the header fields describe completely: they never
// carry extra data, whatever the extra-size field says.
bool HasNoExtraData(uint16_t tag)
{
    return tag == formattag::Pcm || tag == formattag::IeeeFloat || tag == formattag::ALaw || tag == formattag::MuLaw;
}

bool NeedsBitsPerSample(uint16_t tag) { return HasNoExtraData(tag) || tag == formattag::Extensible; }

// PCM's block align and byte rate follow from its other fields; files that
// say otherwise are read by what the samples really take.
bool RecomputePcmRates(WaveFormat& format)
{
    const uint32_t blockAlign = uint32_t(format.Channels()) * format.BitsPerSample() / 8u;
    const uint64_t byteRate = uint64_t(blockAlign) * format.SampleRate();
    if (blockAlign == 0 || blockAlign > 0xFFFF || byteRate > 0xFFFFFFFFu) return false;
    format.SetBlockAlign(uint16_t(blockAlign));
    format.SetAvgBytesPerSec(uint32_t(byteRate));
    return true;
}

struct ChunkHeader {
    FOURCC id = 0;
    uint32_t size = 0;
};

std::optional<ChunkHeader> ReadChunkHeader(ByteSource& bytes, int64_t at)
{
    std::array<uint8_t, kChunkHeaderSize> raw{};
    if (!bytes.ReadExactly(at, raw)) return std::nullopt;
    ByteReader fields(raw);
    ChunkHeader header;
    fields.ReadFourCc(header.id);
    fields.Read32(header.size);
    return header;
}

bool IsWaveFormId(FOURCC id) { return id == FOURCC_RIFF || id == kFormRf64 || id == kFormBw64; }

// The payload bytes of a chunk that the file holds.
int64_t HeldSize(uint64_t declared, int64_t payload, int64_t length)
{
    return int64_t(std::min<uint64_t>(declared, uint64_t(length - payload)));
}

// The first top-level form of type "WAVE": the offset of its header. Forms
// of other types and other chunks are stepped over.
std::optional<int64_t> FindWaveForm(ByteSource& bytes, int64_t length, ChunkHeader& form)
{
    for (int64_t at = 0, count = 0; at + kChunkHeaderSize <= length && count < kMostChunks; ++count) {
        const std::optional<ChunkHeader> header = ReadChunkHeader(bytes, at);
        if (!header) return std::nullopt;
        const int64_t payload = at + kChunkHeaderSize;
        std::array<uint8_t, kFormTypeSize> type{};
        // The form type counts even when the size says the form holds none:
        // writers that never set the size leave 0 there.
        if (IsWaveFormId(header->id) && bytes.ReadExactly(payload, type) && Le32At(type, 0) == kFormWave) {
            form = *header;
            return at;
        }
        const int64_t held = HeldSize(header->size, payload, length);
        at = payload + held + (held & 1);
    }
    return std::nullopt;
}

// The sizes of an RF64/BW64 form, from the "ds64" chunk at `at` (the form's
// first chunk).
std::optional<Ds64Sizes> ReadDs64(ByteSource& bytes, int64_t at, int64_t length)
{
    const std::optional<ChunkHeader> header = ReadChunkHeader(bytes, at);
    if (!header || header->id != kChunkDs64) return std::nullopt;
    const int64_t payload = at + kChunkHeaderSize;
    const uint64_t wanted = std::min<uint64_t>(uint64_t(HeldSize(header->size, payload, length)), kDs64ReadLimit);
    const std::optional<std::vector<uint8_t>> bytesRead = bytes.ReadBytes(payload, wanted);
    return bytesRead ? ParseDs64Chunk(*bytesRead) : std::nullopt;
}

// The size a sub-chunk declares: its own field, or for a field left at
// kSizeNotGiven, what "ds64" gives; "data" without one runs to the end.
uint64_t DeclaredSize(const ChunkHeader& chunk, const std::optional<Ds64Sizes>& ds64)
{
    if (chunk.size != kSizeNotGiven) return chunk.size;
    if (ds64) {
        if (chunk.id == kChunkData) return ds64->dataSize;
        for (const auto& [id, size] : ds64->table)
            if (id == chunk.id) return size;
    }
    return chunk.id == kChunkData ? UINT64_MAX : chunk.size;
}

// Whether a chunk starts at `at`: four printable characters and a size
// within the file. Audio bytes seldom pass both.
bool StartsChunk(ByteSource& bytes, int64_t at, int64_t length)
{
    if (at + kChunkHeaderSize > length) return false;
    const std::optional<ChunkHeader> header = ReadChunkHeader(bytes, at);
    if (!header) return false;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t c = (header->id >> shift) & 0xFF;
        if (c < 0x20 || c > 0x7E) return false;
    }
    return header->size <= uint64_t(length - at - kChunkHeaderSize);
}

void PutChunk(ByteWriter& writer, FOURCC id, std::span<const uint8_t> payload)
{
    writer.PutFourCc(id);
    writer.Put32(uint32_t(payload.size()));
    writer.PutBytes(payload);
    if (payload.size() & 1) writer.Put8(0);
}

}  // namespace

std::optional<WaveFormat> ParseFmtChunk(std::span<const uint8_t> payload)
{
    ByteReader reader(payload.first(std::min(payload.size(), kFmtPayloadLimit)));
    uint16_t tag = 0, channels = 0, blockAlign = 0, bits = 0, extraSize = 0;
    uint32_t sampleRate = 0, byteRate = 0;
    if (!reader.Read16(tag) || !reader.Read16(channels) || !reader.Read32(sampleRate) || !reader.Read32(byteRate) ||
        !reader.Read16(blockAlign))
        return std::nullopt;
    if (tag == 0) return std::nullopt;
    if (!reader.Read16(bits) && NeedsBitsPerSample(tag)) return std::nullopt;
    if (!reader.Read16(extraSize) || HasNoExtraData(tag)) extraSize = 0;
    std::span<const uint8_t> extra;
    reader.ReadBytes(std::min<size_t>(extraSize, reader.Remaining()), extra);

    WaveFormat format;
    format.SetFormatTag(tag);
    format.SetChannels(channels);
    format.SetSampleRate(sampleRate);
    format.SetAvgBytesPerSec(byteRate);
    format.SetBlockAlign(blockAlign);
    format.SetBitsPerSample(bits);
    format.SetStoredExtraSize(uint16_t(extra.size()));
    std::copy(extra.begin(), extra.end(), format.Bytes().begin() + WaveFormat::kHeaderSize);
    if (tag == formattag::Pcm && !RecomputePcmRates(format)) return std::nullopt;
    return format;
}

std::optional<uint32_t> ParseFactChunk(std::span<const uint8_t> payload)
{
    ByteReader reader(payload);
    uint32_t samples = 0;
    if (!reader.Read32(samples)) return std::nullopt;
    return samples;
}

bool IsPlainPcm(const WaveFormat& format)
{
    return format.FormatTag() == formattag::Pcm && (format.BitsPerSample() == 8 || format.BitsPerSample() == 16) &&
           (format.Channels() == 1 || format.Channels() == 2);
}

bool NeedsFactChunk(const WaveFormat&) { return true; }

bool IsMpegFormat(const WaveFormat& format)
{
    return format.FormatTag() == formattag::Mpeg || format.FormatTag() == formattag::MpegLayer3;
}

std::vector<uint8_t> BuildFmtPayload(const WaveFormat& format)
{
    const auto& bytes = format.Bytes();
    const size_t extra = format.FormatTag() == formattag::Pcm ? 0 : format.ExtraSize();
    ByteWriter writer;
    writer.PutBytes(std::span(bytes).first(kFmtWithBits));
    writer.Put16(uint16_t(extra));
    writer.PutBytes(std::span(bytes).subspan(WaveFormat::kHeaderSize, extra));
    return writer.Take();
}

std::array<uint8_t, kMextPayloadSize> BuildMextPayload(const WaveFormat& format)
{
    uint64_t frameSize = 0;
    if (format.SampleRate() != 0) {
        frameSize = uint64_t(format.AvgBytesPerSec()) * kMpegFrameSamples / format.SampleRate();
        if (format.SampleRate() < kHalfRateBelow) frameSize /= 2;
    }
    std::array<uint8_t, kMextPayloadSize> payload{};
    StoreLe16At(payload, 0, kMextSoundInformation);
    StoreLe16At(payload, 2, uint16_t(std::min<uint64_t>(frameSize, 0xFFFF)));
    return payload;
}

std::optional<Ds64Sizes> ParseDs64Chunk(std::span<const uint8_t> payload)
{
    ByteReader reader(payload);
    Ds64Sizes sizes;
    if (!reader.Read64(sizes.riffSize) || !reader.Read64(sizes.dataSize) || !reader.Read64(sizes.sampleCount))
        return std::nullopt;
    uint32_t entries = 0;
    if (!reader.Read32(entries)) return sizes;
    entries = uint32_t(std::min<uint64_t>(entries, reader.Remaining() / kDs64EntrySize));
    sizes.table.resize(entries);
    for (auto& [id, size] : sizes.table) {
        reader.ReadFourCc(id);
        reader.Read64(size);
    }
    return sizes;
}

std::array<uint8_t, kDs64PayloadSize> BuildDs64Payload(uint64_t riffSize, uint64_t dataSize, uint64_t sampleCount)
{
    ByteWriter writer;
    writer.Put64(riffSize);
    writer.Put64(dataSize);
    writer.Put64(sampleCount);
    writer.Put32(0);
    std::array<uint8_t, kDs64PayloadSize> payload{};
    std::copy(writer.Bytes().begin(), writer.Bytes().end(), payload.begin());
    return payload;
}

WaveHeader BuildWaveHeader(const WaveFormat& format, bool mpegExtension, bool ds64Room)
{
    ByteWriter writer;
    writer.PutFourCc(FOURCC_RIFF);
    writer.Put32(0);
    writer.PutFourCc(kFormWave);
    WaveHeader header;
    if (ds64Room) {
        header.junkOffset = int64_t(writer.Size()) + kChunkHeaderSize;
        PutChunk(writer, kChunkJunk, std::array<uint8_t, kDs64PayloadSize>{});
    }
    PutChunk(writer, kChunkFmt, BuildFmtPayload(format));
    if (NeedsFactChunk(format)) {
        header.factOffset = int64_t(writer.Size()) + kChunkHeaderSize;
        PutChunk(writer, kChunkFact, std::array<uint8_t, 4>{});
    }
    if (mpegExtension && IsMpegFormat(format)) PutChunk(writer, kChunkMext, BuildMextPayload(format));
    writer.PutFourCc(kChunkData);
    writer.Put32(0);
    header.bytes = writer.Take();
    return header;
}

std::optional<WaveLayout> ReadWaveLayout(ByteSource& bytes, int64_t length)
{
    ChunkHeader form;
    const std::optional<int64_t> formAt = FindWaveForm(bytes, length, form);
    if (!formAt) return std::nullopt;
    const int64_t formPayload = *formAt + kChunkHeaderSize;
    int64_t at = formPayload + kFormTypeSize;
    const std::optional<Ds64Sizes> ds64 = form.id == FOURCC_RIFF ? std::nullopt : ReadDs64(bytes, at, length);
    uint64_t declared = form.size;
    if (form.size == kSizeNotGiven) declared = ds64 ? ds64->riffSize : UINT64_MAX;
    const int64_t formHeld = HeldSize(declared, formPayload, length);
    // A form that ends before the file may be one whose size was never set:
    // its chunks are then read to the end of the file.
    int64_t end = formPayload + formHeld;
    auto widen = [&] {
        if (end >= length) return false;
        end = length;
        return true;
    };

    WaveLayout layout;
    layout.formId = form.id;
    layout.formOffset = formPayload;
    layout.formSize = formHeld;
    bool haveFormat = false, haveData = false;
    for (int count = 0; count < kMostChunks; ++count) {
        if (at + kChunkHeaderSize > end) {
            if ((!haveFormat || !haveData) && at + kChunkHeaderSize <= length && widen()) continue;
            break;
        }
        const std::optional<ChunkHeader> chunk = ReadChunkHeader(bytes, at);
        if (!chunk) break;
        const int64_t payload = at + kChunkHeaderSize;
        const int64_t held = HeldSize(DeclaredSize(*chunk, ds64), payload, length);
        if (payload + held > end && !widen()) break;
        if (chunk->id == kChunkFmt) {
            const uint64_t wanted = std::min<uint64_t>(uint64_t(held), kFmtPayloadLimit);
            if (const auto fmt = bytes.ReadBytes(payload, wanted)) {
                // Later "fmt " chunks replace earlier ones; refused ones are skipped.
                if (const auto format = ParseFmtChunk(*fmt)) {
                    layout.format = *format;
                    haveFormat = true;
                }
            }
        } else if (chunk->id == kChunkFact && !layout.factSamples) {
            // A small fixed payload: read into a buffer of its own size.
            uint8_t field[4];
            if (held >= 4 && bytes.ReadAt(payload, field) == sizeof field) layout.factSamples = ParseFactChunk(field);
        } else if (chunk->id == kChunkData && !haveData) {
            // The audio is the first "data" chunk; a "fmt " after it still counts.
            haveData = true;
            layout.dataOffset = payload;
            layout.dataSize = held;
            if (chunk->size == 0 && payload < length && !StartsChunk(bytes, payload, length)) {
                layout.dataSize = length - payload;
                break;
            }
        }
        at = payload + held + (held & 1);
    }
    if (!haveFormat || !haveData) return std::nullopt;
    return layout;
}

bool DescendIntoForm(HMMIO file, FOURCC formType, MMCKINFO& form)
{
    if (mmioSeek(file, 0, SEEK_SET) != 0) return false;
    form = MMCKINFO{};
    form.fccType = formType;
    return mmioDescend(file, &form, nullptr, MMIO_FINDRIFF) == MMSYSERR_NOERROR;
}

std::vector<uint8_t> ReadChunkPayload(HMMIO file, const MMCKINFO& chunk, size_t limit)
{
    const size_t wanted = std::min<size_t>(chunk.cksize, limit);
    std::vector<uint8_t> payload(wanted);
    if (wanted == 0 || mmioSeek(file, LONG(chunk.dwDataOffset), SEEK_SET) < 0) return {};
    const LONG got = mmioRead(file, reinterpret_cast<HPSTR>(payload.data()), LONG(wanted));
    payload.resize(got > 0 ? size_t(got) : 0);
    return payload;
}

void WalkSubChunks(HMMIO file, const MMCKINFO& parent, const std::function<bool(const MMCKINFO&)>& visit)
{
    const uint64_t parentEnd = uint64_t(parent.dwDataOffset) + parent.cksize;
    for (;;) {
        MMCKINFO chunk{};
        if (mmioDescend(file, &chunk, &parent, 0) != MMSYSERR_NOERROR) return;
        if (uint64_t(chunk.dwDataOffset) + chunk.cksize > parentEnd) return;
        if (!visit(chunk)) return;
        if (mmioAscend(file, &chunk, 0) != MMSYSERR_NOERROR) return;
    }
}

}  // namespace vek
