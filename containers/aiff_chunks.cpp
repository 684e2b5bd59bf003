#include "containers/aiff_chunks.h"

#include "containers/byte_reader.h"
#include "description/formattags.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace vek::aiff {

namespace {

constexpr uint32_t kForm = FourCc("FORM");
constexpr uint32_t kAiff = FourCc("AIFF");
constexpr uint32_t kAifc = FourCc("AIFC");
constexpr uint32_t kComm = FourCc("COMM");
constexpr uint32_t kSsnd = FourCc("SSND");
constexpr uint32_t kFver = FourCc("FVER");
constexpr uint32_t kAuMagic = 0x2E736E64;  // ".snd", big-endian

// The FVER stamp of AIFC version 1.
constexpr uint32_t kAifcVersion1 = 0xA2805140;
// COMM of plain AIFF: channels, frames, sample size, rate.
constexpr size_t kAiffCommSize = 18;
// AIFC adds the compression type (and a name).
constexpr size_t kAifcCommMinimum = 22;
// The most of a COMM payload read: the fields, the type and a full name.
constexpr size_t kCommReadLimit = kAifcCommMinimum + 256;
constexpr size_t kChunkHeader = 8;
constexpr size_t kSoundChunkHead = 8;
// No real file has more chunks than this before its sound.
constexpr int kMostChunks = 10000;
constexpr double kHighestRate = 2147483648.0;  // 2^31
constexpr uint32_t kAuHeaderWritten = 32;

// QuickTime IMA4: per channel a 34-byte packet of 64 samples.
constexpr uint16_t kIma4PacketBytes = 34;
constexpr uint16_t kIma4PacketSamples = 64;
// The GSM 6.10 record: 65-byte blocks of 320 samples.
constexpr uint16_t kGsmBlockAlign = 65;
constexpr uint16_t kGsmSamplesPerBlock = 320;

struct TypeRow {
    int32_t code;
    std::string_view read;     // lower case
    std::string_view written;  // empty: never written
    std::string_view name;
};

// The AIFC compression types, by code.
constexpr TypeRow kTypes[] = {
    {compression::None, "none", "NONE", "not compressed "},
    {compression::Ace2, "ace2", "", ""},
    {compression::Ace8, "ace8", "", ""},
    {compression::Mace3, "mac3", "", ""},
    {compression::Mace6, "mac6", "", ""},
    {compression::Float32, "fl32", "fl32", "32-bit floating point"},
    {compression::Float64, "fl64", "fl64", "64-bit floating point"},
    {compression::ALaw, "alaw", "alaw", "ALaw 2:1 "},
    {compression::MuLaw, "ulaw", "ulaw", "\xB5Law 2:1 "},
    {compression::G721, "g721", "", ""},
    {compression::G723, "g723", "", ""},
    {compression::Vox, " vox", "", ""},
    {compression::Gsm, "gsm ", "GSM ", "GSM"},
    {compression::Ima4, "ima4", "ima4", "IMA 16 bit 4-to-1 bi"},
    {compression::G726, "g726", "", ""},
    {compression::Qdm2, "qdm2", "", ""},
    {compression::Twos, "twos", "", ""},
    {compression::Sowt, "sowt", "", ""},
};

const TypeRow* RowOf(int32_t code)
{
    for (const TypeRow& row : kTypes)
        if (row.code == code) return &row;
    return nullptr;
}

char Lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); }

// The compression code and header sample size of an AU encoding.
struct AuEncoding {
    uint32_t encoding;
    int32_t compression;
    uint16_t bits;
};
constexpr AuEncoding kAuEncodings[] = {
    {1, compression::MuLaw, 8},    {2, compression::None, 8},  {3, compression::None, 16},
    {4, compression::None, 24},    {5, compression::None, 32}, {6, compression::Float32, 32},
    {7, compression::Float64, 64}, {23, compression::G721, 4}, {25, compression::G723, 3},
    {26, compression::G723, 5},    {27, compression::ALaw, 8},
};

bool IsPcmCode(int32_t code)
{
    return code == compression::None || code == compression::Twos || code == compression::Sowt;
}

// The shared fields of every record built from a header.
bool FillRates(WaveFormat& format, uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint64_t blockAlign,
               Fault& fault)
{
    if (blockAlign == 0 || blockAlign > 0xFFFF) {
        fault = Fault::BadChannels;
        return false;
    }
    const uint64_t byteRate = uint64_t(rate) * blockAlign;
    if (byteRate > 0xFFFFFFFFu) {
        fault = Fault::BadByteRate;
        return false;
    }
    format.SetFormatTag(tag);
    format.SetChannels(channels);
    format.SetSampleRate(rate);
    format.SetBitsPerSample(bits);
    format.SetBlockAlign(uint16_t(blockAlign));
    format.SetAvgBytesPerSec(uint32_t(byteRate));
    return true;
}

// The rate of a header as a whole number of Hz, when it is one a record can hold.
std::optional<uint32_t> WholeRate(double rate)
{
    if (!(rate >= 1.0) || !(rate < kHighestRate)) return std::nullopt;
    return uint32_t(rate);
}

// The compression code of a record the writers take, and its sample size
// in bytes (0 for the compressed formats).
struct WrittenCode {
    int32_t compression = compression::Unknown;
    uint16_t bytesPerSample = 0;
};

// The extensible record holds integer PCM or float in its sub-format,
// whose first two bytes are the plain format tag.
uint16_t PlainTagOf(const WaveFormat& format)
{
    const uint16_t tag = format.FormatTag();
    if (tag != formattag::Extensible) return tag;
    return format.ExtraSize() >= 8 ? format.Extra16(6) : uint16_t(formattag::Pcm);
}

WrittenCode WrittenCodeOf(const WaveFormat& format)
{
    const uint16_t channels = format.Channels();
    if (channels == 0 || format.BlockAlign() % channels != 0) return {};
    const uint16_t bytes = uint16_t(format.BlockAlign() / channels);
    switch (PlainTagOf(format)) {
    case formattag::Pcm:
        if (bytes < 1 || bytes > 4 || format.BitsPerSample() > bytes * 8) return {};
        return {compression::None, bytes};
    case formattag::IeeeFloat:
        if (bytes == 4) return {compression::Float32, 4};
        if (bytes == 8) return {compression::Float64, 8};
        return {};
    case formattag::ALaw: return {compression::ALaw, 0};
    case formattag::MuLaw: return {compression::MuLaw, 0};
    case formattag::Gsm610: return {compression::Gsm, 0};
    case formattag::QuickTimeIma4: return {compression::Ima4, 0};
    default: return {};
    }
}

// The sample size COMM states: PCM's bits, else the record's bits (16 when
// it has none).
uint16_t StatedSampleSize(const WaveFormat& format, const WrittenCode& code)
{
    if (code.compression == compression::Float32) return 32;
    if (code.compression == compression::Float64) return 64;
    const uint16_t bits = format.BitsPerSample();
    if (code.compression == compression::None) return bits != 0 ? bits : uint16_t(code.bytesPerSample * 8);
    return bits != 0 ? bits : 16;
}

void SwapEach2(std::span<uint8_t> bytes)
{
    uint8_t* p = bytes.data();
    const size_t count = bytes.size() / 2;
    for (size_t i = 0; i < count; ++i) {
        uint16_t v;
        std::memcpy(&v, p + 2 * i, 2);
        v = __builtin_bswap16(v);
        std::memcpy(p + 2 * i, &v, 2);
    }
}

void SwapEach4(std::span<uint8_t> bytes)
{
    uint8_t* p = bytes.data();
    const size_t count = bytes.size() / 4;
    for (size_t i = 0; i < count; ++i) {
        uint32_t v;
        std::memcpy(&v, p + 4 * i, 4);
        v = __builtin_bswap32(v);
        std::memcpy(p + 4 * i, &v, 4);
    }
}

void SwapEach8(std::span<uint8_t> bytes)
{
    uint8_t* p = bytes.data();
    const size_t count = bytes.size() / 8;
    for (size_t i = 0; i < count; ++i) {
        uint64_t v;
        std::memcpy(&v, p + 8 * i, 8);
        v = __builtin_bswap64(v);
        std::memcpy(p + 8 * i, &v, 8);
    }
}

void SwapEach3(std::span<uint8_t> bytes)
{
    for (size_t i = 0; i + 3 <= bytes.size(); i += 3)
        std::swap(bytes[i], bytes[i + 2]);
}

// The bytes of a chunk header at `at`, when the source holds them.
struct ChunkHeader {
    uint32_t id = 0;
    uint32_t size = 0;
};
std::optional<ChunkHeader> ReadChunkHeader(ByteSource& source, int64_t at)
{
    uint8_t bytes[kChunkHeader];
    if (!source.ReadExactly(at, bytes)) return std::nullopt;
    ByteReader reader(bytes);
    ChunkHeader header;
    reader.ReadFourCc(header.id);
    reader.Read32Be(header.size);
    return header;
}

// The layout once the header and the audio's place are known.
SoundLayout Finish(const SoundHeader& header, int64_t dataOffset, int64_t dataSize)
{
    SoundLayout layout;
    const FormatBuild build = BuildSoundFormat(header);
    layout.fault = build.fault;
    if (build.fault != Fault::None) return layout;
    layout.header = header;
    layout.format = build.format;
    layout.dataOffset = dataOffset;
    const uint16_t block = build.format.BlockAlign();
    layout.dataSize = block > 0 ? dataSize - dataSize % block : dataSize;
    return layout;
}

SoundLayout Failed(Fault fault)
{
    SoundLayout layout;
    layout.fault = fault;
    return layout;
}

// The audio of an SSND chunk whose header lies at `at`: from the first
// sample to the chunk's end, or to `end` when the chunk says 0 or more than
// there is.
struct SoundPlace {
    Fault fault = Fault::None;
    int64_t offset = 0;
    int64_t size = 0;
    bool toEnd = false;  // the chunk's size does not say where it ends
};
SoundPlace PlaceSound(ByteSource& source, int64_t at, uint32_t declared, int64_t end)
{
    SoundPlace place;
    const int64_t body = at + int64_t(kChunkHeader);
    uint8_t head[kSoundChunkHead];
    if (end - body < int64_t(kSoundChunkHead) || !source.ReadExactly(body, head)) {
        place.fault = Fault::Truncated;
        return place;
    }
    const std::optional<SoundChunkHead> fields = ParseSoundChunkHead(head);
    place.toEnd = declared == 0 || int64_t(declared) > end - body;
    const int64_t chunkEnd = place.toEnd ? end : body + int64_t(declared);
    place.offset = body + int64_t(kSoundChunkHead) + int64_t(fields->offset);
    if (place.offset > chunkEnd) {
        place.fault = Fault::SoundOffset;
        return place;
    }
    place.size = chunkEnd - place.offset;
    return place;
}

}  // namespace

const char* FaultName(Fault fault)
{
    switch (fault) {
    case Fault::None: return "none";
    case Fault::Truncated: return "truncated";
    case Fault::NotAiff: return "not AIFF";
    case Fault::NotAu: return "not AU";
    case Fault::NoComm: return "no COMM chunk";
    case Fault::NoSound: return "no SSND chunk";
    case Fault::CommSize: return "COMM size";
    case Fault::UnknownCompression: return "unknown compression type";
    case Fault::BadChannels: return "channel count";
    case Fault::BadSampleSize: return "sample size";
    case Fault::BadSampleRate: return "sample rate";
    case Fault::BadByteRate: return "byte rate";
    case Fault::SoundOffset: return "SSND offset";
    case Fault::AuHeaderSize: return "AU header size";
    case Fault::TooManyChunks: return "too many chunks";
    }
    return "?";
}

// ---------------------------------------------------------------- fields

double ReadExtended80(std::span<const uint8_t, 10> bytes)
{
    const uint16_t signAndExponent = uint16_t((bytes[0] << 8) | bytes[1]);
    const uint64_t mantissa = Be64At(bytes, 2).value_or(0);
    const int exponent = signAndExponent & 0x7FFF;
    const bool negative = (signAndExponent & 0x8000) != 0;
    if (exponent == 0 && mantissa == 0) return negative ? -0.0 : 0.0;
    if (exponent == 0x7FFF) {
        // The integer bit aside, a zero fraction is infinity; any other NaN.
        if ((mantissa & 0x7FFFFFFFFFFFFFFFull) != 0) return std::nan("");
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    const double value = std::ldexp(double(mantissa), exponent - 16383 - 63);
    return negative ? -value : value;
}

std::array<uint8_t, 10> BuildExtended80(uint32_t rate)
{
    std::array<uint8_t, 10> bytes{};
    if (rate == 0) return bytes;
    // The highest set bit becomes the explicit integer bit.
    const int top = 31 - __builtin_clz(rate);
    const uint16_t exponent = uint16_t(16383 + top);
    const uint64_t mantissa = uint64_t(rate) << (63 - top);
    StoreBe16At(bytes, 0, exponent);
    StoreBe64At(bytes, 2, mantissa);
    return bytes;
}

std::optional<int32_t> CompressionOfType(std::span<const uint8_t, 4> type)
{
    const char lower[4] = {Lower(type[0]), Lower(type[1]), Lower(type[2]), Lower(type[3])};
    for (const TypeRow& row : kTypes)
        if (std::string_view(lower, 4) == row.read) return row.code;
    return std::nullopt;
}

CommParse ParseCommChunk(std::span<const uint8_t> payload, bool aifc)
{
    CommParse result;
    if (aifc ? payload.size() < kAifcCommMinimum : payload.size() != kAiffCommSize) {
        result.fault = Fault::CommSize;
        return result;
    }
    ByteReader reader(payload);
    SoundHeader& h = result.header;
    std::span<const uint8_t> rate;
    reader.Read16Be(h.channels);
    reader.Read32Be(h.frames);
    reader.Read16Be(h.sampleSize);
    reader.ReadBytes(10, rate);
    h.sampleRate = ReadExtended80(rate.first<10>());
    h.container = Container::Aiff;
    h.compression = compression::None;
    if (aifc) {
        std::span<const uint8_t> type;
        reader.ReadBytes(4, type);
        const std::optional<int32_t> code = CompressionOfType(type.first<4>());
        if (!code) {
            result.fault = Fault::UnknownCompression;
            return result;
        }
        h.compression = *code;
    }
    result.fault = Fault::None;
    return result;
}

std::optional<SoundChunkHead> ParseSoundChunkHead(std::span<const uint8_t> payload)
{
    ByteReader reader(payload);
    SoundChunkHead head;
    if (!reader.Read32Be(head.offset) || !reader.Read32Be(head.blockSize)) return std::nullopt;
    return head;
}

AuParse ParseAuHeader(std::span<const uint8_t> bytes)
{
    AuParse result;
    ByteReader reader(bytes);
    uint32_t magic = 0, encoding = 0, rate = 0, channels = 0;
    if (!reader.Read32Be(magic)) return result;
    if (magic != kAuMagic) {
        result.fault = Fault::NotAu;
        return result;
    }
    if (!reader.Read32Be(result.headerSize) || !reader.Read32Be(result.dataSize) || !reader.Read32Be(encoding) ||
        !reader.Read32Be(rate) || !reader.Read32Be(channels))
        return result;
    if (result.headerSize < kAuMinimumHeader) {
        result.fault = Fault::AuHeaderSize;
        return result;
    }
    if (channels == 0 || channels > 0xFFFF) {
        result.fault = Fault::BadChannels;
        return result;
    }
    SoundHeader& h = result.header;
    h.container = Container::Au;
    h.channels = uint16_t(channels);
    h.sampleRate = double(rate);
    h.compression = compression::Unknown;
    for (const AuEncoding& row : kAuEncodings) {
        if (row.encoding != encoding) continue;
        h.compression = row.compression;
        h.sampleSize = row.bits;
    }
    result.fault = Fault::None;
    return result;
}

// ---------------------------------------------------------------- format record

FormatBuild BuildSoundFormat(const SoundHeader& h)
{
    FormatBuild build;
    WaveFormat& f = build.format;
    const int32_t code = h.compression;
    if (code == compression::Unknown || !RowOf(code)) return build;  // described as nothing
    const bool mapped = IsPcmCode(code) || code == compression::Mace3 || code == compression::Mace6 ||
                        code == compression::Float32 || code == compression::Float64 || code == compression::ALaw ||
                        code == compression::MuLaw || code == compression::Gsm || code == compression::Ima4;
    if (!mapped) return build;
    if (h.channels == 0 || h.channels > 0x7FFF) {
        build.fault = Fault::BadChannels;
        return build;
    }
    const std::optional<uint32_t> whole = WholeRate(h.sampleRate);
    if (!whole) {
        build.fault = Fault::BadSampleRate;
        return build;
    }
    const uint32_t rate = *whole;
    const uint16_t c = h.channels;
    bool ok = true;
    switch (code) {
    case compression::None:
    case compression::Twos:
    case compression::Sowt: {
        if (h.sampleSize == 0 || h.sampleSize > 32) {
            build.fault = Fault::BadSampleSize;
            return build;
        }
        const uint16_t bytes = uint16_t((h.sampleSize + 7) / 8);
        ok = FillRates(f, formattag::Pcm, c, rate, uint16_t(bytes * 8), uint64_t(c) * bytes, build.fault);
        break;
    }
    case compression::Mace3:
        if (rate < 3) {
            build.fault = Fault::BadSampleRate;
            return build;
        }
        ok = FillRates(f, formattag::Pcm, c, rate / 3, 8, c, build.fault);
        break;
    case compression::Mace6: ok = FillRates(f, formattag::Pcm, c, 4000, 8, c, build.fault); break;
    case compression::Float32:
        ok = FillRates(f, formattag::IeeeFloat, c, rate, 32, uint64_t(c) * 4, build.fault);
        break;
    case compression::Float64:
        ok = FillRates(f, formattag::IeeeFloat, c, rate, 64, uint64_t(c) * 8, build.fault);
        break;
    case compression::ALaw: ok = FillRates(f, formattag::ALaw, c, rate, 8, c, build.fault); break;
    case compression::MuLaw: ok = FillRates(f, formattag::MuLaw, c, rate, 8, c, build.fault); break;
    case compression::Gsm: {
        f.SetFormatTag(formattag::Gsm610);
        f.SetChannels(1);
        f.SetSampleRate(rate);
        f.SetBlockAlign(kGsmBlockAlign);
        uint32_t byteRate = 0;
        switch (rate) {
        case 22050: byteRate = 4478; break;
        case 8000: byteRate = 1625; break;
        case 11025: byteRate = 2239; break;
        case 44100: byteRate = 8957; break;
        default: break;
        }
        f.SetAvgBytesPerSec(byteRate);
        f.SetStoredExtraSize(2);
        f.SetExtra16(0, kGsmSamplesPerBlock);
        break;
    }
    case compression::Ima4: {
        const uint64_t blockAlign = uint64_t(kIma4PacketBytes) * c;
        ok = FillRates(f, formattag::QuickTimeIma4, c, rate, 4, blockAlign, build.fault);
        if (!ok) break;
        // Rounded to the nearest byte, as the converter's encoder states it.
        f.SetAvgBytesPerSec(
            uint32_t((uint64_t(rate) * blockAlign * 2 + kIma4PacketSamples) / (2 * kIma4PacketSamples)));
        f.SetStoredExtraSize(2);
        f.SetExtra16(0, kIma4PacketSamples);
        break;
    }
    default: break;
    }
    if (!ok) build.format.Clear();
    return build;
}

SampleOrder SampleOrderOf(int32_t code, uint16_t bits)
{
    SampleOrder order;
    if (code == compression::None || code == compression::Twos || code == compression::Sowt) {
        if (bits == 8) {
            order.flipSign = true;
        } else if (code != compression::Sowt && (bits == 16 || bits == 24 || bits == 32)) {
            order.swapWidth = uint8_t(bits / 8);
        }
    } else if (code == compression::Float32) {
        order.swapWidth = 4;
    } else if (code == compression::Float64) {
        order.swapWidth = 8;
    }
    return order;
}

void ConvertSamples(const SampleOrder& order, std::span<uint8_t> bytes)
{
    if (order.flipSign) {
        for (uint8_t& b : bytes)
            b ^= 0x80;
        return;
    }
    switch (order.swapWidth) {
    case 2: SwapEach2(bytes); break;
    case 3: SwapEach3(bytes); break;
    case 4: SwapEach4(bytes); break;
    case 8: SwapEach8(bytes); break;
    default: break;
    }
}

// ---------------------------------------------------------------- the walk

SoundLayout ReadAiffLayout(ByteSource& source)
{
    const int64_t size = source.Size();
    uint8_t head[12];
    if (size < 12 || !source.ReadExactly(0, head)) return Failed(Fault::Truncated);
    ByteReader reader(head);
    uint32_t form = 0, formSize = 0, type = 0;
    reader.ReadFourCc(form);
    reader.Read32Be(formSize);
    reader.ReadFourCc(type);
    if (form != kForm || (type != kAiff && type != kAifc)) return Failed(Fault::NotAiff);
    const bool aifc = type == kAifc;
    // A FORM size the file holds bounds the walk; 0 (streamed) or one past
    // the file's end (truncated) does not.
    const int64_t end = formSize >= 4 && int64_t(formSize) + 8 <= size ? int64_t(formSize) + 8 : size;

    std::optional<SoundHeader> comm;
    std::optional<SoundPlace> sound;
    int64_t at = 12;
    for (int chunks = 0; at + int64_t(kChunkHeader) <= end && !(comm && sound); ++chunks) {
        if (chunks == kMostChunks) return Failed(Fault::TooManyChunks);
        const std::optional<ChunkHeader> chunk = ReadChunkHeader(source, at);
        if (!chunk) return Failed(Fault::Truncated);
        const int64_t body = at + int64_t(kChunkHeader);
        const int64_t room = end - body;
        int64_t next = body + int64_t(chunk->size) + (chunk->size & 1);
        if (chunk->id == kComm && !comm) {
            if (int64_t(chunk->size) > room) return Failed(Fault::CommSize);
            const std::optional<std::vector<uint8_t>> payload =
                source.ReadBytes(body, std::min<uint64_t>(chunk->size, kCommReadLimit));
            if (!payload) return Failed(Fault::Truncated);
            const CommParse parsed = ParseCommChunk(*payload, aifc);
            if (parsed.fault != Fault::None) return Failed(parsed.fault);
            comm = parsed.header;
        } else if (chunk->id == kSsnd && !sound) {
            const SoundPlace place = PlaceSound(source, at, chunk->size, end);
            if (place.fault != Fault::None) return Failed(place.fault);
            sound = place;
            if (place.toEnd) next = end;
        } else if (int64_t(chunk->size) > room) {
            break;  // a chunk cut short by the end: nothing can follow it
        }
        at = next;
    }
    if (!comm) return Failed(Fault::NoComm);
    if (!sound) return Failed(Fault::NoSound);
    return Finish(*comm, sound->offset, sound->size);
}

SoundLayout ReadAuLayout(ByteSource& source)
{
    const int64_t size = source.Size();
    uint8_t head[kAuMinimumHeader];
    const size_t got = size > 0 ? source.ReadAt(0, head) : 0;
    const AuParse parsed = ParseAuHeader(std::span<const uint8_t>(head, got));
    if (parsed.fault != Fault::None) return Failed(parsed.fault);
    if (int64_t(parsed.headerSize) > size) return Failed(Fault::AuHeaderSize);
    return Finish(parsed.header, parsed.headerSize, size - int64_t(parsed.headerSize));
}

SoundLayout ReadSoundLayout(ByteSource& source)
{
    const SoundLayout aiff = ReadAiffLayout(source);
    if (aiff.fault != Fault::NotAiff) return aiff;
    const SoundLayout au = ReadAuLayout(source);
    return au.fault == Fault::NotAu ? aiff : au;
}

// ---------------------------------------------------------------- writing

std::optional<WrittenHead> BuildAifcHead(const WaveFormat& format)
{
    const WrittenCode code = WrittenCodeOf(format);
    const TypeRow* row = RowOf(code.compression);
    if (!row || row->written.empty() || format.SampleRate() == 0) return std::nullopt;
    ByteWriter name;
    name.Put8(uint8_t(row->name.size()));
    name.PutBytes({reinterpret_cast<const uint8_t*>(row->name.data()), row->name.size()});
    if (name.Size() % 2 != 0) name.Put8(0);

    WrittenHead head;
    head.container = Container::Aiff;
    head.compression = code.compression;
    const uint16_t stated = StatedSampleSize(format, code);
    head.order = SampleOrderOf(code.compression, uint16_t(code.bytesPerSample * 8));
    ByteWriter w;
    w.PutFourCc(kForm);
    head.formSizeOffset = w.Size();
    w.Put32Be(0);
    w.PutFourCc(kAifc);
    w.PutFourCc(kFver);
    w.Put32Be(4);
    w.Put32Be(kAifcVersion1);
    w.PutFourCc(kComm);
    w.Put32Be(uint32_t(kAifcCommMinimum + name.Size()));
    w.Put16Be(format.Channels());
    head.framesOffset = w.Size();
    w.Put32Be(0);
    w.Put16Be(stated);
    w.PutBytes(BuildExtended80(format.SampleRate()));
    w.PutBytes({reinterpret_cast<const uint8_t*>(row->written.data()), 4});
    w.PutBytes(name.Bytes());
    w.PutFourCc(kSsnd);
    head.soundSizeOffset = w.Size();
    w.Put32Be(0);
    w.Put32Be(0);  // offset
    w.Put32Be(0);  // block size
    head.bytes = w.Take();
    return head;
}

std::optional<WrittenHead> BuildAuHead(const WaveFormat& format)
{
    const WrittenCode code = WrittenCodeOf(format);
    uint32_t encoding = 0;
    switch (code.compression) {
    case compression::None: encoding = 1u + code.bytesPerSample; break;  // 2 to 5
    case compression::Float32: encoding = 6; break;
    case compression::Float64: encoding = 7; break;
    case compression::MuLaw: encoding = 1; break;
    case compression::ALaw: encoding = 27; break;
    default: return std::nullopt;
    }
    if (format.SampleRate() == 0) return std::nullopt;
    WrittenHead head;
    head.container = Container::Au;
    head.compression = code.compression;
    head.order = SampleOrderOf(code.compression, uint16_t(code.bytesPerSample * 8));
    ByteWriter w;
    w.Put32Be(kAuMagic);
    w.Put32Be(kAuHeaderWritten);
    head.dataSizeOffset = w.Size();
    w.Put32Be(kAuUnknownSize);
    w.Put32Be(encoding);
    w.Put32Be(format.SampleRate());
    w.Put32Be(format.Channels());
    w.PutZeros(kAuHeaderWritten - w.Size());
    head.bytes = w.Take();
    return head;
}

uint32_t FramesOfData(const WaveFormat& format, uint64_t dataBytes)
{
    const uint16_t block = format.BlockAlign();
    if (block == 0) return 0;
    return uint32_t(std::min<uint64_t>(dataBytes / block, 0xFFFFFFFFu));
}

}  // namespace vek::aiff
