// The atoms of a written movie. All numbers big-endian; every atom starts
// with its 32-bit size (patched once its payload is written) and its type.
#include "containers/movie_build.h"

#include "containers/byte_reader.h"
#include "description/formattags.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <string_view>

namespace vek::movie {

namespace {

// The movie time scale when nothing sets another one.
constexpr uint32_t kDefaultMovieTimeScale = 600;
constexpr uint32_t kFixedOne = 0x00010000;  // 1.0 in 16.16
constexpr uint16_t kFullVolume = 0x0100;    // 1.0 in 8.8
constexpr std::array<uint32_t, 9> kIdentityMatrix{kFixedOne, 0, 0, 0, kFixedOne, 0, 0, 0, 0x40000000};
constexpr std::string_view kHandlerName = "Media Handler";

constexpr std::array<uint32_t, 8> kAmrNarrowFrameSizes{13, 14, 16, 18, 20, 21, 27, 32};
constexpr std::array<uint32_t, 9> kAmrWideFrameSizes{18, 24, 33, 37, 41, 47, 51, 59, 61};
// Storage frame sizes by frame type (SID frames included; 0 = no such type).
constexpr std::array<uint8_t, 16> kAmrNarrowStorageSizes{13, 14, 16, 18, 20, 21, 27, 32, 6, 0, 0, 0, 0, 0, 0, 1};
constexpr std::array<uint8_t, 16> kAmrWideStorageSizes{18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 0, 0, 0, 0, 1, 1};

constexpr size_t kAacExtraHead = 8;  // channel mask, two zero words, object type
constexpr uint32_t kAacFrameSamples = 1024;
constexpr uint32_t kLargestV1Rate = 0xFFFF;

// An atom being written: its size is patched when it ends.
class AtomScope {
public:
    AtomScope(ByteWriter& w, std::string_view type) : w_(w), start_(w.Size())
    {
        w_.Put32Be(0);
        w_.PutFourCc(FourCc(type));
    }
    AtomScope(const AtomScope&) = delete;
    AtomScope& operator=(const AtomScope&) = delete;
    ~AtomScope() { StoreBe32At(w_.Mutable(), start_, uint32_t(w_.Size() - start_)); }

private:
    ByteWriter& w_;
    size_t start_;
};

void PutType(ByteWriter& w, std::string_view type) { w.PutFourCc(FourCc(type)); }
void PutMatrix(ByteWriter& w)
{
    for (uint32_t value : kIdentityMatrix)
        w.Put32Be(value);
}
// The four-byte descriptor length form (7 bits a byte, high bit = more).
void PutDescriptorLength(ByteWriter& w, uint32_t length)
{
    w.Put8(uint8_t(0x80 | ((length >> 21) & 0x7F)));
    w.Put8(uint8_t(0x80 | ((length >> 14) & 0x7F)));
    w.Put8(uint8_t(0x80 | ((length >> 7) & 0x7F)));
    w.Put8(uint8_t(length & 0x7F));
}

uint32_t Clamp32(uint64_t value) { return uint32_t(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max())); }

// value * scale / divisor rounded to nearest (0 for a divisor of 0).
uint64_t RoundedScale(uint64_t value, uint64_t scale, uint64_t divisor)
{
    if (divisor == 0) return 0;
    const unsigned __int128 product = (unsigned __int128)value * scale;
    return uint64_t((product + divisor / 2) / divisor);
}

bool IsPcm(const WaveFormat& f)
{
    if (f.FormatTag() == formattag::Pcm) return true;
    // The extensible record whose sub-format (first two GUID bytes) is PCM.
    return f.FormatTag() == formattag::Extensible && f.ExtraSize() >= 22 && f.Extra16(6) == formattag::Pcm;
}
bool IsWideBandAmr(const WaveFormat& f) { return f.SampleRate() == 16000; }

// Codecs of whole blocks that "ms" + tag describes with their packets.
bool IsBlockCodec(const WaveFormat& f)
{
    const uint16_t tag = f.FormatTag();
    return (tag == formattag::MsAdpcm || tag == formattag::ImaAdpcm || tag == formattag::Gsm610) &&
           f.ExtraSize() >= 2 && f.Extra16(0) > 0 && f.BlockAlign() > 0 && f.Channels() > 0;
}

}  // namespace

std::optional<uint32_t> AmrModeFrameSize(const WaveFormat& f)
{
    const uint16_t mode = f.Extra16(0);
    if (IsWideBandAmr(f)) {
        if (mode < kAmrWideFrameSizes.size()) return kAmrWideFrameSizes[mode];
        return std::nullopt;
    }
    if (mode < kAmrNarrowFrameSizes.size()) return kAmrNarrowFrameSizes[mode];
    return std::nullopt;
}

uint16_t SamplesPerBlock(const WaveFormat& f) { return IsBlockCodec(f) ? f.Extra16(0) : 1; }

namespace {

// The sample description's fields before the extension.
struct SoundFields {
    std::array<uint8_t, 4> format{};
    uint16_t version = 0;
    uint16_t sampleSize = 16;
    uint16_t compressionId = 0;
    uint32_t samplesPerPacket = 0, bytesPerPacket = 0, bytesPerFrame = 0, bytesPerSample = 0;
    // Version 2 only.
    uint32_t lpcmFlags = 0;
    uint32_t constBytesPerPacket = 0, constFramesPerPacket = 0;
    std::vector<uint8_t> extension;
};

void SetFormatCode(SoundFields& s, std::string_view code) { std::copy_n(code.begin(), 4, s.format.begin()); }
void SetMsFormatCode(SoundFields& s, uint16_t tag) { s.format = {'m', 's', uint8_t(tag >> 8), uint8_t(tag & 0xFF)}; }
std::string_view CodeText(const SoundFields& s)
{
    return std::string_view(reinterpret_cast<const char*>(s.format.data()), 4);
}

std::vector<uint8_t> BuildWaveBlock(const SoundFields& s, const WaveFormat& f)
{
    ByteWriter w;
    {
        AtomScope wave(w, "wave");
        {
            AtomScope frma(w, "frma");
            w.PutBytes(s.format);
        }
        {
            AtomScope record(w, CodeText(s));
            w.PutBytes(std::span<const uint8_t>(f.Bytes()).first(f.HeadSize()));
        }
        {
            AtomScope enda(w, "enda");
            w.Put16Be(0);
        }
        w.Put32Be(8);  // terminator
        w.Put32Be(0);
    }
    return w.Take();
}

uint32_t AverageBitRate(const WrittenTrack& t)
{
    if (t.samples == 0 || t.format.SampleRate() == 0) return 0;
    return Clamp32((unsigned __int128)t.dataBytes * 8 * t.format.SampleRate() / t.samples);
}

std::vector<uint8_t> BuildEsds(const WrittenTrack& t)
{
    const std::vector<uint8_t> config = DecoderConfigOf(t.format);
    const uint32_t l = uint32_t(config.size());
    const uint32_t bitRate = AverageBitRate(t);
    ByteWriter w;
    {
        AtomScope esds(w, "esds");
        w.Put32Be(0);
        w.Put8(0x03);  // ES descriptor
        PutDescriptorLength(w, 32 + l);
        w.Put16Be(0);
        w.Put8(0);
        w.Put8(0x04);  // decoder configuration
        PutDescriptorLength(w, 18 + l);
        w.Put8(0x40);  // MPEG-4 audio
        w.Put8(0x15);  // audio stream
        w.Put8(uint8_t((t.largestPacket >> 16) & 0xFF));
        w.Put8(0x18);
        w.Put8(0x00);
        w.Put32Be(bitRate);
        w.Put32Be(bitRate);
        w.Put8(0x05);  // decoder-specific information
        PutDescriptorLength(w, l);
        w.PutBytes(config);
        w.Put8(0x06);  // SL configuration
        PutDescriptorLength(w, 1);
        w.Put8(0x02);
    }
    return w.Take();
}

std::vector<uint8_t> BuildQuickTimeAacBlock(const WrittenTrack& t)
{
    ByteWriter w;
    {
        AtomScope wave(w, "wave");
        {
            AtomScope frma(w, "frma");
            PutType(w, "mp4a");
        }
        {
            AtomScope mp4a(w, "mp4a");
            w.Put32Be(0);
        }
        w.PutBytes(BuildEsds(t));
        {
            AtomScope srcq(w, "srcq");
            w.Put32Be(0x20000000);
        }
        w.Put32Be(8);  // terminator
        w.Put32Be(0);
        w.PutBytes(std::array<uint8_t, 8>{0, 0, 0, 0, 0, 2, 0, 0x14});
    }
    return w.Take();
}

std::vector<uint8_t> BuildAmrBlock(const WaveFormat& f, BrandKind kind, std::string_view code)
{
    const uint16_t modeBit = uint16_t(1u << (f.Extra16(0) & 0x0F));
    ByteWriter w;
    auto putConfig = [&](uint16_t modeSet) {
        PutType(w, "vek ");
        w.Put8(1);  // decoder version
        w.Put16Be(modeSet);
        w.Put8(0);  // mode change period
        w.Put8(1);  // frames per sample
    };
    if (kind != brand::QuickTime) {
        {
            AtomScope damr(w, "damr");
            putConfig(modeBit);
        }
        return w.Take();
    }
    {
        AtomScope frma(w, "frma");
        PutType(w, code);
    }
    {
        AtomScope enda(w, "enda");
        w.Put16Be(0);
    }
    {
        AtomScope config(w, code);
        putConfig(uint16_t(0x8100 + modeBit));
    }
    w.Put32Be(8);  // terminator
    w.Put32Be(0);
    w.PutBytes(std::array<uint8_t, 8>{0, 0, 0, 0, 0, 3, 0, 0x0E});
    return w.Take();
}

// Linear PCM flags of a version-2 description.
constexpr uint32_t kLpcmFloat = 0x1, kLpcmSignedInteger = 0x4, kLpcmPacked = 0x8;

std::optional<SoundFields> DescribeSound(const WrittenTrack& t, BrandKind kind)
{
    const WaveFormat& f = t.format;
    SoundFields s;
    const uint16_t channels = f.Channels();
    const uint16_t tag = f.FormatTag();
    const bool wide = f.SampleRate() > kLargestV1Rate;
    if (IsPcm(f)) {
        const uint16_t bits = f.BitsPerSample();
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return std::nullopt;
        // 8-bit samples of a wave record are unsigned: QuickTime's "raw ".
        SetFormatCode(s, bits == 8 ? "raw " : "sowt");
        s.sampleSize = bits;
        s.lpcmFlags = bits == 8 ? kLpcmPacked : kLpcmSignedInteger | kLpcmPacked;
        s.constBytesPerPacket = f.BlockAlign();
        s.constFramesPerPacket = 1;
        if (wide) SetFormatCode(s, "lpcm");
    } else if (tag == formattag::ALaw || tag == formattag::MuLaw) {
        SetFormatCode(s, tag == formattag::ALaw ? "alaw" : "ulaw");
        s.constBytesPerPacket = channels;
        s.constFramesPerPacket = 1;
    } else if (tag == formattag::IeeeFloat && wide) {
        SetFormatCode(s, "lpcm");
        s.sampleSize = f.BitsPerSample();
        s.lpcmFlags = kLpcmFloat | kLpcmPacked;
        s.constBytesPerPacket = f.BlockAlign();
        s.constFramesPerPacket = 1;
    } else if (tag == formattag::QuickTimeIma4) {
        SetFormatCode(s, "ima4");
        s.version = 1;
        s.samplesPerPacket = 64;
        s.bytesPerPacket = 34;
        s.bytesPerFrame = 34u * channels;
        s.bytesPerSample = 2u * channels;
        s.constBytesPerPacket = 34u * channels;
        s.constFramesPerPacket = 64;
    } else if (tag == formattag::Amr) {
        const std::optional<uint32_t> frameSize = AmrModeFrameSize(f);
        if (!frameSize) return std::nullopt;
        SetFormatCode(s, IsWideBandAmr(f) ? "sawb" : "samr");
        s.version = kind == brand::QuickTime ? 1 : 0;
        s.samplesPerPacket = AmrFrameSamples(f);
        s.bytesPerPacket = *frameSize;
        s.bytesPerFrame = *frameSize;
        s.bytesPerSample = 2;
        s.extension = BuildAmrBlock(f, kind, CodeText(s));
        return s;
    } else if (tag == formattag::Aac) {
        SetFormatCode(s, "mp4a");
        if (kind == brand::QuickTime) {
            s.version = 1;
            s.compressionId = 0xFFFE;  // -2: variable packets
        }
        s.samplesPerPacket = kAacFrameSamples;
        s.bytesPerPacket = 2;
        s.bytesPerFrame = 1536;
        s.bytesPerSample = 2;
        s.extension = kind == brand::QuickTime ? BuildQuickTimeAacBlock(t) : BuildEsds(t);
        return s;  // the decoder configuration carries rates above 65535
    } else if (tag == formattag::MpegLayer3) {
        SetMsFormatCode(s, tag);
        s.version = 1;
        s.compressionId = 0xFFFF;  // -1
        const uint32_t blockSize = f.Extra16(6);
        // The samples of one frame: other readers take a packet as a frame.
        s.samplesPerPacket = MpegFrameSamples(f);
        s.bytesPerPacket = blockSize;
        s.bytesPerFrame = blockSize * channels;
        s.bytesPerSample = channels;
        s.extension = BuildWaveBlock(s, f);
    } else if (tag != formattag::Unknown) {
        SetMsFormatCode(s, tag);
        if (f.BitsPerSample() > 0) s.sampleSize = f.BitsPerSample();
        if (IsBlockCodec(f)) {
            // Other readers find the block layout only in a version-1 description.
            s.version = 1;
            s.samplesPerPacket = f.Extra16(0);
            s.bytesPerPacket = f.BlockAlign() / channels;
            s.bytesPerFrame = f.BlockAlign();
            s.bytesPerSample = 2;
            s.constBytesPerPacket = f.BlockAlign();
            s.constFramesPerPacket = f.Extra16(0);
        }
        s.extension = BuildWaveBlock(s, f);
    } else {
        return std::nullopt;
    }
    // Rates above 65535 do not fit the 16.16 rate field.
    if (wide) s.version = 2;
    return s;
}

void PutSoundEntry(ByteWriter& w, const SoundFields& s, const WaveFormat& f)
{
    const size_t start = w.Size();
    w.Put32Be(0);
    w.PutBytes(s.format);
    w.PutZeros(6);
    w.Put16Be(1);  // data reference index
    w.Put16Be(s.version);
    w.Put16Be(0);  // revision
    w.Put32Be(0);  // vendor
    if (s.version == 2) {
        w.Put16Be(3);
        w.Put16Be(16);
        w.Put16Be(0xFFFE);
        w.Put16Be(0);
        w.Put32Be(kFixedOne);
        w.Put32Be(72);  // size of the description without extensions
        w.Put64Be(std::bit_cast<uint64_t>(double(f.SampleRate())));
        w.Put32Be(f.Channels());
        w.Put32Be(0x7F000000);
        w.Put32Be(s.sampleSize);
        w.Put32Be(s.lpcmFlags);
        w.Put32Be(s.constBytesPerPacket);
        w.Put32Be(s.constFramesPerPacket);
    } else {
        w.Put16Be(f.Channels());
        w.Put16Be(s.sampleSize);
        w.Put16Be(s.compressionId);
        w.Put16Be(0);  // packet size
        w.Put32Be(f.SampleRate() <= kLargestV1Rate ? f.SampleRate() << 16 : 0);
        if (s.version == 1) {
            w.Put32Be(s.samplesPerPacket);
            w.Put32Be(s.bytesPerPacket);
            w.Put32Be(s.bytesPerFrame);
            w.Put32Be(s.bytesPerSample);
        }
    }
    w.PutBytes(s.extension);
    StoreBe32At(w.Mutable(), start, uint32_t(w.Size() - start));
}

// The sample duration of the tables, in media time units (sample frames).
uint32_t TableSampleDuration(const WaveFormat& f, BrandKind kind)
{
    if (f.FormatTag() == formattag::Aac) return kAacFrameSamples;
    if (IsMpegAudio(f)) return MpegFrameSamples(f);
    if (f.FormatTag() == formattag::Amr && kind != brand::QuickTime) return AmrFrameSamples(f);
    return 1;
}

uint64_t TableSampleCount(const WrittenTrack& t, BrandKind kind)
{
    if (CountsFrames(t.format, kind)) return t.packetSizes.size();
    return t.samples;
}

void PutTables(ByteWriter& w, const WrittenTrack& t, BrandKind kind, const SoundFields& sound)
{
    {
        AtomScope stsd(w, "stsd");
        w.Put32Be(0);
        w.Put32Be(1);
        PutSoundEntry(w, sound, t.format);
    }
    {
        AtomScope stts(w, "stts");
        w.Put32Be(0);
        w.Put32Be(1);
        w.Put32Be(Clamp32(TableSampleCount(t, kind)));
        w.Put32Be(TableSampleDuration(t.format, kind));
    }
    {
        // A new entry wherever a chunk's sample count differs from the one before.
        ByteWriter entries;
        uint32_t count = 0;
        for (size_t i = 0; i < t.chunks.size(); ++i) {
            if (i > 0 && t.chunks[i].tableSamples == t.chunks[i - 1].tableSamples) continue;
            entries.Put32Be(uint32_t(i + 1));
            entries.Put32Be(Clamp32(t.chunks[i].tableSamples));
            entries.Put32Be(1);
            ++count;
        }
        AtomScope stsc(w, "stsc");
        w.Put32Be(0);
        w.Put32Be(count);
        w.PutBytes(entries.Bytes());
    }
    {
        AtomScope stsz(w, "stsz");
        w.Put32Be(0);
        const bool frames = CountsFrames(t.format, kind);
        const bool uniform =
            frames && !t.packetSizes.empty() &&
            std::all_of(t.packetSizes.begin(), t.packetSizes.end(), [&](uint32_t s) { return s == t.packetSizes[0]; });
        if (frames && t.format.FormatTag() == formattag::Amr && uniform) {
            w.Put32Be(t.packetSizes[0]);
            w.Put32Be(uint32_t(t.packetSizes.size()));
        } else if (frames) {
            w.Put32Be(0);
            w.Put32Be(uint32_t(t.packetSizes.size()));
            for (uint32_t size : t.packetSizes)
                w.Put32Be(size);
        } else {
            w.Put32Be(1);
            w.Put32Be(Clamp32(t.samples));
        }
    }
    // Offsets past 4 GiB need the 64-bit table.
    const bool wide = std::any_of(t.chunks.begin(), t.chunks.end(),
                                  [](const ChunkRun& c) { return c.offset > std::numeric_limits<uint32_t>::max(); });
    AtomScope offsets(w, wide ? "co64" : "stco");
    w.Put32Be(0);
    w.Put32Be(uint32_t(t.chunks.size()));
    for (const ChunkRun& c : t.chunks) {
        if (wide)
            w.Put64Be(c.offset);
        else
            w.Put32Be(uint32_t(c.offset));
    }
}

void PutHandler(ByteWriter& w, std::string_view type, std::string_view subtype, uint32_t flags, uint32_t mask)
{
    AtomScope hdlr(w, "hdlr");
    w.Put32Be(0);
    PutType(w, type);
    PutType(w, subtype);
    PutType(w, "ZEL ");
    w.Put32Be(flags);
    w.Put32Be(mask);
    w.Put8(uint8_t(kHandlerName.size()));
    w.PutBytes(std::span(reinterpret_cast<const uint8_t*>(kHandlerName.data()), kHandlerName.size()));
    w.PutZeros(12);
}

void PutTrack(ByteWriter& w, const WrittenTrack& t, uint32_t trackId, const MovieLayout& layout,
              uint32_t movieTimeScale, const SoundFields& sound)
{
    const uint32_t now = layout.creationTime;
    AtomScope trak(w, "trak");
    {
        AtomScope tkhd(w, "tkhd");
        w.Put32Be(0x00000007);  // enabled, in movie, in preview
        w.Put32Be(now);
        w.Put32Be(now);
        w.Put32Be(trackId);
        w.Put32Be(0);
        w.Put32Be(Clamp32(RoundedScale(t.samples, movieTimeScale, t.format.SampleRate())));
        w.PutZeros(8);
        w.Put16Be(0);  // layer
        w.Put16Be(0);  // alternate group
        w.Put16Be(kFullVolume);
        w.Put16Be(0);
        PutMatrix(w);
        w.Put32Be(0);
        w.Put32Be(0);
    }
    AtomScope mdia(w, "mdia");
    {
        AtomScope mdhd(w, "mdhd");
        w.Put32Be(0);
        w.Put32Be(now);
        w.Put32Be(now);
        w.Put32Be(t.format.SampleRate());
        w.Put32Be(Clamp32(t.samples));
        w.Put16Be(0);
        w.Put16Be(0);
    }
    PutHandler(w, "mhlr", "soun", 0, 0x0001001E);
    AtomScope minf(w, "minf");
    {
        AtomScope smhd(w, "smhd");
        w.PutZeros(8);
    }
    if (layout.brand == brand::QuickTime) PutHandler(w, "dhlr", "alis", 1, 0x0001002A);
    {
        AtomScope dinf(w, "dinf");
        AtomScope dref(w, "dref");
        w.Put32Be(0);
        w.Put32Be(1);
        w.Put32Be(12);
        PutType(w, layout.brand == brand::QuickTime ? "alis" : "url ");
        w.Put32Be(1);  // self-contained
    }
    AtomScope stbl(w, "stbl");
    PutTables(w, t, layout.brand, sound);
}

}  // namespace

std::vector<uint8_t> BuildFileType(BrandKind kind)
{
    struct Brand {
        BrandKind kind;
        std::string_view major;
        uint32_t minor;
        std::array<std::string_view, 3> compatible;
    };
    static constexpr Brand kBrands[] = {
        {brand::ThreeGpp, "3gp4", 0x00000300, {"3gp4", "3gp5", "3g2a"}},
        {brand::ThreeGpp2, "3g2a", 0x00000300, {"3g2a", "3gp4", "3gp5"}},
        {brand::Mpeg4, "mp42", 0, {"mp42", "isom", ""}},
    };
    ByteWriter w;
    for (const Brand& b : kBrands) {
        if (b.kind != kind) continue;
        AtomScope ftyp(w, "ftyp");
        PutType(w, b.major);
        w.Put32Be(b.minor);
        for (std::string_view code : b.compatible)
            if (!code.empty()) PutType(w, code);
    }
    return w.Take();
}

bool CountsFrames(const WaveFormat& format, BrandKind kind)
{
    return format.FormatTag() == formattag::Aac || IsMpegAudio(format) ||
           (format.FormatTag() == formattag::Amr && kind != brand::QuickTime);
}

bool IsMpegAudio(const WaveFormat& format)
{
    return format.FormatTag() == formattag::Mpeg || format.FormatTag() == formattag::MpegLayer3;
}

uint32_t MpegFrameSamples(const WaveFormat& format)
{
    // Layer III below 32000 Hz is MPEG-2 (or 2.5): half the frame.
    return format.FormatTag() == formattag::MpegLayer3 && format.SampleRate() < 32000 ? 576 : 1152;
}

uint32_t AmrFrameSamples(const WaveFormat& format) { return IsWideBandAmr(format) ? 320 : 160; }

uint32_t AmrStorageFrameSize(uint8_t toc, bool wideBand)
{
    const size_t type = (toc >> 3) & 0x0F;
    return wideBand ? kAmrWideStorageSizes[type] : kAmrNarrowStorageSizes[type];
}

std::vector<uint8_t> DecoderConfigOf(const WaveFormat& format)
{
    const std::span<const uint8_t> extra = format.Extra();
    if (extra.size() <= kAacExtraHead) return {};
    const std::span<const uint8_t> rest = extra.subspan(kAacExtraHead);
    if (rest.size() >= 4 && rest[0] == 0xFF && (rest[1] & 0xF6) == 0xF0) {
        // ADTS: profile (object type - 1) 2 bits, frequency index 4, channel configuration 3.
        const uint32_t objectType = ((rest[2] >> 6) & 0x03) + 1u;
        const uint32_t frequencyIndex = (rest[2] >> 2) & 0x0F;
        const uint32_t channelConfig = ((rest[2] & 0x01) << 2) | ((rest[3] >> 6) & 0x03);
        const uint16_t config = uint16_t((objectType << 11) | (frequencyIndex << 7) | (channelConfig << 3));
        return {uint8_t(config >> 8), uint8_t(config & 0xFF)};
    }
    return std::vector<uint8_t>(rest.begin(), rest.end());
}

bool HoldsFormat(const WaveFormat& format, BrandKind kind)
{
    if (!IsWrittenBrand(kind) || format.Channels() == 0 || format.SampleRate() == 0) return false;
    WrittenTrack probe;
    probe.format = format;
    return DescribeSound(probe, kind).has_value();
}

std::optional<std::vector<uint8_t>> BuildSoundEntry(const WrittenTrack& track, BrandKind kind)
{
    const std::optional<SoundFields> sound = DescribeSound(track, kind);
    if (!sound) return std::nullopt;
    ByteWriter w;
    PutSoundEntry(w, *sound, track.format);
    return w.Take();
}

std::optional<std::vector<uint8_t>> BuildMovieAtom(const MovieLayout& layout)
{
    const uint32_t movieTimeScale = kDefaultMovieTimeScale;
    std::vector<SoundFields> sounds;
    uint64_t longest = 0;
    for (const WrittenTrack& t : layout.tracks) {
        std::optional<SoundFields> sound;
        if (t.dataBytes > 0) {
            if (!HoldsFormat(t.format, layout.brand)) return std::nullopt;
            sound = DescribeSound(t, layout.brand);
            if (!sound) return std::nullopt;
            longest = std::max(longest, RoundedScale(t.samples, movieTimeScale, t.format.SampleRate()));
        }
        sounds.push_back(sound.value_or(SoundFields{}));
    }
    ByteWriter w;
    {
        AtomScope moov(w, "moov");
        {
            AtomScope mvhd(w, "mvhd");
            w.Put32Be(0);
            w.Put32Be(layout.creationTime);
            w.Put32Be(layout.creationTime);
            w.Put32Be(movieTimeScale);
            w.Put32Be(Clamp32(longest));
            w.Put32Be(kFixedOne);
            w.Put16Be(kFullVolume);
            w.PutZeros(10);
            PutMatrix(w);
            w.PutZeros(24);
            w.Put32Be(uint32_t(layout.tracks.size() + 1));
        }
        for (size_t i = 0; i < layout.tracks.size(); ++i) {
            if (layout.tracks[i].dataBytes == 0) continue;  // a track without data gets no "trak"
            PutTrack(w, layout.tracks[i], uint32_t(i + 1), layout, movieTimeScale, sounds[i]);
        }
    }
    return w.Take();
}

}  // namespace vek::movie
