// Uncompressed and G.711 streams: WAVE PCM and float, the extensible record,
// A-law and mu-law, and the QuickTime sound formats carried in tag 0x0FA1.
#include "codec/decode_families.h"
#include "codec/decode_support.h"

#include <array>
#include <cstring>

namespace vek::codec::detail {

namespace {

// How stored samples become output samples; chosen once per stream so the
// per-sample loop has no branches on format.
enum class Layout { Copy, Signed8, Swap16, Swap24, Swap32, Swap64, ALaw, MuLaw };

// G.711 expansion to 16-bit linear (ITU-T G.711 decision values).
int16_t ExpandALaw(uint8_t code)
{
    code ^= 0x55;
    int magnitude = (code & 0x0F) << 4;
    const int segment = (code & 0x70) >> 4;
    if (segment == 0) magnitude += 8;
    else magnitude = (magnitude + 0x108) << (segment - 1);
    return int16_t((code & 0x80) ? magnitude : -magnitude);
}

int16_t ExpandMuLaw(uint8_t code)
{
    code = uint8_t(~code);
    int magnitude = (((code & 0x0F) << 3) + 0x84) << ((code & 0x70) >> 4);
    return int16_t((code & 0x80) ? (0x84 - magnitude) : (magnitude - 0x84));
}

const std::array<int16_t, 256>& Table(bool aLaw)
{
    static const std::array<int16_t, 256> a = [] {
        std::array<int16_t, 256> t{};
        for (int i = 0; i < 256; ++i) t[size_t(i)] = ExpandALaw(uint8_t(i));
        return t;
    }();
    static const std::array<int16_t, 256> u = [] {
        std::array<int16_t, 256> t{};
        for (int i = 0; i < 256; ++i) t[size_t(i)] = ExpandMuLaw(uint8_t(i));
        return t;
    }();
    return aLaw ? a : u;
}

template <size_t N>
void Reverse(const uint8_t* in, uint8_t* out, size_t samples)
{
    for (size_t i = 0; i < samples; ++i, in += N, out += N)
        for (size_t b = 0; b < N; ++b) out[b] = in[N - 1 - b];
}

class PcmDecoder final : public Decoder {
public:
    PcmDecoder(PcmFormat out, size_t inSampleBytes, Layout layout)
        : out_(out), inFrameBytes_(inSampleBytes * out.channels), layout_(layout)
    {
    }

    Status Decode(std::span<const uint8_t> input, std::vector<AudioChunk>& out) override
    {
        ChunkSink sink(out);
        pending_.Feed(input, inFrameBytes_, 1 << 14, [&](std::span<const uint8_t> frames) { Convert(frames, sink); });
        return Status::Ok();
    }

    // A trailing partial sample frame cannot be decoded and is dropped.
    Status Drain(std::vector<AudioChunk>&) override
    {
        pending_.Clear();
        return Status::Ok();
    }
    void Reset() override { pending_.Clear(); }

private:
    void Convert(std::span<const uint8_t> in, ChunkSink& sink)
    {
        const size_t frames = in.size() / inFrameBytes_;
        const size_t samples = frames * out_.channels;
        if (layout_ == Layout::Copy) {
            sink.Append(out_, in.data(), frames * inFrameBytes_);
            return;
        }
        uint8_t* dst = sink.Reserve(out_, frames);
        const uint8_t* src = in.data();
        switch (layout_) {
        case Layout::Copy: break;
        case Layout::Signed8:
            for (size_t i = 0; i < samples; ++i) dst[i] = uint8_t(src[i] ^ 0x80);
            break;
        case Layout::Swap16: Reverse<2>(src, dst, samples); break;
        case Layout::Swap24: Reverse<3>(src, dst, samples); break;
        case Layout::Swap32: Reverse<4>(src, dst, samples); break;
        case Layout::Swap64: Reverse<8>(src, dst, samples); break;
        case Layout::ALaw:
        case Layout::MuLaw: {
            const auto& table = Table(layout_ == Layout::ALaw);
            for (size_t i = 0; i < samples; ++i) {
                const int16_t v = table[src[i]];
                dst[2 * i] = uint8_t(v);
                dst[2 * i + 1] = uint8_t(uint16_t(v) >> 8);
            }
            break;
        }
        }
    }

    PcmFormat out_;
    size_t inFrameBytes_;
    Layout layout_;
    UnitBuffer pending_;
};

PcmFormat OutputOf(const WaveFormat& f, SampleFormat s, uint32_t mask)
{
    PcmFormat p;
    p.sampleRate = f.sampleRate;
    p.channels = f.channels;
    p.sample = s;
    p.channelMask = UsableMask(mask, f.channels);
    return p;
}

SampleFormat IntegerFormat(size_t bytes)
{
    switch (bytes) {
    case 1: return SampleFormat::U8;
    case 2: return SampleFormat::S16;
    case 3: return SampleFormat::S24;
    default: return SampleFormat::S32;
    }
}

// Integer or float little-endian PCM; `bits` is the container size.
DecoderPtr CreateLinear(const WaveFormat& f, bool isFloat, uint32_t mask, std::string* error)
{
    const unsigned bits = f.bitsPerSample;
    if (isFloat) {
        if (bits != 32 && bits != 64)
            return Fail(error, "unsupported float sample size " + std::to_string(bits)), nullptr;
        const SampleFormat s = bits == 32 ? SampleFormat::F32 : SampleFormat::F64;
        return std::make_unique<PcmDecoder>(OutputOf(f, s, mask), bits / 8, Layout::Copy);
    }
    if (bits == 0 || bits > 32) return Fail(error, "unsupported PCM sample size " + std::to_string(bits)), nullptr;
    const size_t bytes = (bits + 7) / 8;
    return std::make_unique<PcmDecoder>(OutputOf(f, IntegerFormat(bytes), mask), bytes, Layout::Copy);
}

DecoderPtr CreateG711(const WaveFormat& f, bool aLaw, uint32_t mask)
{
    return std::make_unique<PcmDecoder>(OutputOf(f, SampleFormat::S16, mask), 1, aLaw ? Layout::ALaw : Layout::MuLaw);
}

// The sub-format GUID of an extensible record: the tag in its first two
// bytes, then the fixed tail shared by all tag-derived sub-formats.
bool SubFormatTag(const WaveFormat& f, uint16_t& tag)
{
    static const uint8_t kTail[12] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38};
    if (f.extra.size() < 22) return false;
    const uint8_t* guid = f.extra.data() + 6;
    if (std::memcmp(guid + 2, kTail, sizeof kTail) != 0 || guid[14] != 0x9B || guid[15] != 0x71) return false;
    tag = LoadLe16(guid);
    return true;
}

DecoderPtr CreateExtensible(const WaveFormat& f, std::string* error)
{
    if (f.extra.size() < 22) return Fail(error, "extensible format record too short"), nullptr;
    const uint32_t mask = LoadLe32(f.extra.data() + 2);
    uint16_t sub = 0;
    if (!SubFormatTag(f, sub)) return Fail(error, "unsupported extensible sub-format"), nullptr;
    switch (sub) {
    case kTagPcm: return CreateLinear(f, false, mask, error);
    case kTagFloat: return CreateLinear(f, true, mask, error);
    case kTagALaw: return CreateG711(f, true, mask);
    case kTagMuLaw: return CreateG711(f, false, mask);
    default: return Fail(error, "unsupported extensible sub-format " + TagText(sub)), nullptr;
    }
}

}  // namespace

DecoderPtr CreatePcmDecoder(const WaveFormat& f, std::string* error)
{
    if (!CheckStreamShape(f, kMaxChannels, error)) return nullptr;
    switch (f.formatTag) {
    case kTagPcm: return CreateLinear(f, false, 0, error);
    case kTagFloat: return CreateLinear(f, true, 0, error);
    case kTagALaw: return CreateG711(f, true, 0);
    case kTagMuLaw: return CreateG711(f, false, 0);
    case kTagExtensible: return CreateExtensible(f, error);
    default: return Fail(error, "unsupported format tag " + TagText(f.formatTag)), nullptr;
    }
}

// ---------------------------------------------------------------- QuickTime
namespace {

// Extra data of tag 0x0FA1: 32-bit 0, the format code (first character in the
// most significant byte), samples per packet, bytes per packet, bytes per
// frame, bytes per sample, then the sample description's extension atoms.
constexpr size_t kQtCodeOffset = 4;
constexpr size_t kQtBytesPerSampleOffset = 20;
constexpr size_t kQtExtensionOffset = 24;

uint32_t FourCc(const char (&s)[5])
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

std::string CodeText(uint32_t code)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((code >> shift) & 0xFF);
        s += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return s;
}

// The "enda" atom of the extension says whether samples are little-endian.
bool ExtensionSaysLittleEndian(const WaveFormat& f)
{
    if (f.extra.size() <= kQtExtensionOffset) return false;
    const uint8_t* ext = f.extra.data() + kQtExtensionOffset;
    const size_t n = f.extra.size() - kQtExtensionOffset;
    for (size_t i = 4; i + 6 <= n; ++i)
        if (std::memcmp(ext + i, "enda", 4) == 0 && LoadBe32(ext + i - 4) == 10) return (ext[i + 5] | ext[i + 4]) != 0;
    return false;
}

// Bytes per stored sample: the description's bytes-per-sample field when it
// is set, else the bits per sample rounded up.
size_t StoredSampleBytes(const WaveFormat& f)
{
    const uint32_t perSample = ExtraLe32(f, kQtBytesPerSampleOffset, 0);
    if (perSample >= 1 && perSample <= 4) return perSample;
    const unsigned bits = f.bitsPerSample ? f.bitsPerSample : 16;
    return std::min<size_t>(4, (bits + 7) / 8);
}

DecoderPtr CreateQtInteger(const WaveFormat& f, size_t bytes, bool littleEndian, bool unsigned8)
{
    static const Layout kSwap[5] = {Layout::Copy, Layout::Copy, Layout::Swap16, Layout::Swap24, Layout::Swap32};
    Layout layout = littleEndian ? Layout::Copy : kSwap[bytes];
    if (bytes == 1) layout = unsigned8 ? Layout::Copy : Layout::Signed8;
    return std::make_unique<PcmDecoder>(OutputOf(f, IntegerFormat(bytes), 0), bytes, layout);
}

DecoderPtr CreateQtFloat(const WaveFormat& f, size_t bytes, bool littleEndian)
{
    const SampleFormat s = bytes == 4 ? SampleFormat::F32 : SampleFormat::F64;
    const Layout layout = littleEndian ? Layout::Copy : (bytes == 4 ? Layout::Swap32 : Layout::Swap64);
    return std::make_unique<PcmDecoder>(OutputOf(f, s, 0), bytes, layout);
}

// A stream that another family decodes, described by that family's tag.
DecoderPtr Reroute(const WaveFormat& f, uint16_t tag, std::string* error)
{
    WaveFormat g = f;
    g.formatTag = tag;
    g.extra.clear();
    return CreateDecoder(g, error);
}

}  // namespace

DecoderPtr CreateQuickTimeDecoder(const WaveFormat& f, std::string* error)
{
    if (f.extra.size() < kQtCodeOffset + 4) return Fail(error, "QuickTime sound format record too short"), nullptr;
    const uint32_t code = LoadLe32(f.extra.data() + kQtCodeOffset);
    if (code == FourCc("samr")) return CreateAmrDecoder(f, 0, error);
    if (code == FourCc("sawb")) return CreateAmrDecoder(f, 1, error);
    if (code == FourCc(".mp3") || code == FourCc("mp3.")) return Reroute(f, kTagMpegLayer3, error);
    if (code == FourCc("ac-3")) return Reroute(f, kTagAc3, error);
    if (!CheckStreamShape(f, kMaxChannels, error)) return nullptr;
    const bool little = ExtensionSaysLittleEndian(f);
    if (code == FourCc("sowt")) return CreateQtInteger(f, StoredSampleBytes(f), true, false);
    if (code == FourCc("twos") || code == FourCc("NONE")) return CreateQtInteger(f, StoredSampleBytes(f), false, false);
    if (code == FourCc("raw ")) return CreateQtInteger(f, StoredSampleBytes(f), false, true);
    if (code == FourCc("in24")) return CreateQtInteger(f, 3, little, false);
    if (code == FourCc("in32")) return CreateQtInteger(f, 4, little, false);
    if (code == FourCc("fl32")) return CreateQtFloat(f, 4, little);
    if (code == FourCc("fl64")) return CreateQtFloat(f, 8, little);
    if (code == FourCc("alaw")) return CreateG711(f, true, 0);
    if (code == FourCc("ulaw")) return CreateG711(f, false, 0);
    if (code == FourCc("ima4")) return Reroute(f, kTagQuickTimeIma4, error);
    if (code == FourCc("MAC3")) return CreateMaceDecoder(f, true, error);
    if (code == FourCc("MAC6")) return CreateMaceDecoder(f, false, error);
    return Fail(error, "unsupported QuickTime sound format '" + CodeText(code) + "'"), nullptr;
}

}  // namespace vek::codec::detail
