// Uncompressed and G.711 streams: WAVE PCM and float, the extensible record,
// A-law and mu-law. Needs no codec library (the QuickTime sound formats,
// which share the sample decoder, are in decode_quicktime.cpp).
#include "codec/decode_pcm.h"
#include "codec/decode_common.h"

#include <array>
#include <cstring>

namespace vek::codec::detail {

namespace {

// G.711 expansion to 16-bit linear (ITU-T G.711 decision values).
int16_t ExpandALaw(uint8_t code)
{
    code ^= 0x55;
    int magnitude = (code & 0x0F) << 4;
    const int segment = (code & 0x70) >> 4;
    if (segment == 0)
        magnitude += 8;
    else
        magnitude = (magnitude + 0x108) << (segment - 1);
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
        for (int i = 0; i < 256; ++i)
            t[size_t(i)] = ExpandALaw(uint8_t(i));
        return t;
    }();
    static const std::array<int16_t, 256> u = [] {
        std::array<int16_t, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[size_t(i)] = ExpandMuLaw(uint8_t(i));
        return t;
    }();
    return aLaw ? a : u;
}

template <size_t N>
void Reverse(const uint8_t* in, uint8_t* out, size_t samples)
{
    for (size_t i = 0; i < samples; ++i, in += N, out += N)
        for (size_t b = 0; b < N; ++b)
            out[b] = in[N - 1 - b];
}

class PcmDecoder final : public Decoder {
public:
    PcmDecoder(PcmFormat out, size_t inSampleBytes, PcmLayout layout)
        : out_(out), inFrameBytes_(inSampleBytes * out.channels), layout_(layout)
    {}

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
        if (layout_ == PcmLayout::Copy) {
            sink.Append(out_, in.data(), frames * inFrameBytes_);
            return;
        }
        uint8_t* dst = sink.Reserve(out_, frames);
        const uint8_t* src = in.data();
        switch (layout_) {
        case PcmLayout::Copy: break;
        case PcmLayout::Signed8:
            for (size_t i = 0; i < samples; ++i)
                dst[i] = uint8_t(src[i] ^ 0x80);
            break;
        case PcmLayout::Swap16: Reverse<2>(src, dst, samples); break;
        case PcmLayout::Swap24: Reverse<3>(src, dst, samples); break;
        case PcmLayout::Swap32: Reverse<4>(src, dst, samples); break;
        case PcmLayout::Swap64: Reverse<8>(src, dst, samples); break;
        case PcmLayout::ALaw:
        case PcmLayout::MuLaw: {
            const auto& table = Table(layout_ == PcmLayout::ALaw);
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
    PcmLayout layout_;
    UnitBuffer pending_;
};

}  // namespace

PcmFormat PcmOutputOf(const WaveFormat& f, SampleFormat s, uint32_t mask)
{
    PcmFormat p;
    p.sampleRate = f.sampleRate;
    p.channels = f.channels;
    p.sample = s;
    p.channelMask = UsableMask(mask, f.channels);
    return p;
}

SampleFormat IntegerSampleFormat(size_t bytes)
{
    switch (bytes) {
    case 1: return SampleFormat::U8;
    case 2: return SampleFormat::S16;
    case 3: return SampleFormat::S24;
    default: return SampleFormat::S32;
    }
}

DecoderPtr CreateSampleDecoder(const PcmFormat& out, size_t inSampleBytes, PcmLayout layout)
{
    return std::make_unique<PcmDecoder>(out, inSampleBytes, layout);
}

DecoderPtr CreateG711Decoder(const WaveFormat& f, bool aLaw, uint32_t mask)
{
    return CreateSampleDecoder(PcmOutputOf(f, SampleFormat::S16, mask), 1, aLaw ? PcmLayout::ALaw : PcmLayout::MuLaw);
}

namespace {

// Integer or float little-endian PCM; `bits` is the container size.
DecoderPtr CreateLinear(const WaveFormat& f, bool isFloat, uint32_t mask, std::string* error)
{
    const unsigned bits = f.bitsPerSample;
    if (isFloat) {
        if (bits != 32 && bits != 64)
            return Fail(error, "unsupported float sample size " + std::to_string(bits)), nullptr;
        const SampleFormat s = bits == 32 ? SampleFormat::F32 : SampleFormat::F64;
        return std::make_unique<PcmDecoder>(PcmOutputOf(f, s, mask), bits / 8, PcmLayout::Copy);
    }
    if (bits == 0 || bits > 32) return Fail(error, "unsupported PCM sample size " + std::to_string(bits)), nullptr;
    const size_t bytes = (bits + 7) / 8;
    return std::make_unique<PcmDecoder>(PcmOutputOf(f, IntegerSampleFormat(bytes), mask), bytes, PcmLayout::Copy);
}

// The sub-format GUID of an extensible record (extra bytes 6 to 21): the
// tag in its first two bytes, then the fixed tail shared by all tag-derived
// sub-formats.
bool SubFormatTag(const WaveFormat& f, uint16_t& tag)
{
    static const uint8_t kTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    ByteReader guid(f.extra);
    uint16_t code = 0;
    std::span<const uint8_t> tail;
    if (!guid.Seek(6) || !guid.Read16(code) || !guid.ReadBytes(sizeof kTail, tail)) return false;
    if (std::memcmp(tail.data(), kTail, sizeof kTail) != 0) return false;
    tag = code;
    return true;
}

DecoderPtr CreateExtensible(const WaveFormat& f, std::string* error)
{
    if (f.extra.size() < 22) return Fail(error, "extensible format record too short"), nullptr;
    const uint32_t mask = Le32At(f.extra, 2).value_or(0);
    uint16_t sub = 0;
    if (!SubFormatTag(f, sub)) return Fail(error, "unsupported extensible sub-format"), nullptr;
    switch (sub) {
    case formattag::Pcm: return CreateLinear(f, false, mask, error);
    case formattag::IeeeFloat: return CreateLinear(f, true, mask, error);
    case formattag::ALaw: return CreateG711Decoder(f, true, mask);
    case formattag::MuLaw: return CreateG711Decoder(f, false, mask);
    default: return Fail(error, "unsupported extensible sub-format " + TagText(sub)), nullptr;
    }
}

}  // namespace

DecoderPtr CreatePcmDecoder(const WaveFormat& f, std::string* error)
{
    if (!CheckStreamShape(f, kMaxChannels, error)) return nullptr;
    switch (f.formatTag) {
    case formattag::Pcm: return CreateLinear(f, false, 0, error);
    case formattag::IeeeFloat: return CreateLinear(f, true, 0, error);
    case formattag::ALaw: return CreateG711Decoder(f, true, 0);
    case formattag::MuLaw: return CreateG711Decoder(f, false, 0);
    case formattag::Extensible: return CreateExtensible(f, error);
    default: return Fail(error, "unsupported format tag " + TagText(f.formatTag)), nullptr;
    }
}

}  // namespace vek::codec::detail
