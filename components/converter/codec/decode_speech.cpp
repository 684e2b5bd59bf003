// Speech codecs with self-sized frames: G.723.1, G.729, AMR (narrow and wide
// band, storage-format frames) and the QCP codecs (QCELP, EVRC).
#include "codec/decode_families.h"
#include "codec/decode_support.h"

#include <algorithm>
#include <array>
#include <cstring>

extern "C" {
#include <bcg729/decoder.h>
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrwb/dec_if.h>
}

namespace vek::codec::detail {

namespace {

// Splits a byte stream into frames whose size the first byte tells (0 =
// not a frame start: the byte is skipped). A frame cut by the end of one
// input is completed from the next.
class ByteFramer {
public:
    template <typename SizeOf, typename Use>
    void Feed(std::span<const uint8_t> input, SizeOf&& sizeOf, Use&& use)
    {
        while (!held_.empty() && !input.empty()) {
            const size_t n = sizeOf(held_[0]);
            const size_t take = std::min(n - held_.size(), input.size());
            held_.insert(held_.end(), input.begin(), input.begin() + take);
            input = input.subspan(take);
            if (held_.size() < n) return;
            use(std::span<const uint8_t>(held_));
            held_.clear();
        }
        if (!held_.empty()) return;
        while (!input.empty()) {
            const size_t n = sizeOf(input[0]);
            if (n == 0) {
                input = input.subspan(1);
                continue;
            }
            if (input.size() < n) break;
            use(input.first(n));
            input = input.subspan(n);
        }
        held_.assign(input.begin(), input.end());
    }
    void Clear() { held_.clear(); }

private:
    std::vector<uint8_t> held_;
};

PcmFormat Speech(uint32_t rate)
{
    PcmFormat p;
    p.sampleRate = rate;
    p.channels = 1;
    p.sample = SampleFormat::S16;
    return p;
}

// A libavcodec speech decoder behind a frame splitter; a frame cut off by
// the end of the stream is dropped.
template <typename SizeOf>
class AvFramedDecoder final : public Decoder {
public:
    AvFramedDecoder(std::unique_ptr<AvDecoder> decoder, SizeOf sizeOf) : decoder_(std::move(decoder)), sizeOf_(sizeOf)
    {}

    Status Decode(std::span<const uint8_t> input, std::vector<AudioChunk>& out) override
    {
        ChunkSink sink(out);
        Status status = Status::Ok();
        framer_.Feed(input, sizeOf_, [&](std::span<const uint8_t> frame) {
            if (status) status = decoder_->Send(frame, sink);
        });
        return status;
    }
    Status Drain(std::vector<AudioChunk>& out) override
    {
        ChunkSink sink(out);
        framer_.Clear();
        return decoder_->Flush(sink);
    }
    void Reset() override
    {
        framer_.Clear();
        decoder_->Reset();
    }

private:
    std::unique_ptr<AvDecoder> decoder_;
    SizeOf sizeOf_;
    ByteFramer framer_;
};

template <typename SizeOf>
DecoderPtr MakeAvFramed(const AvParams& p, SizeOf sizeOf, std::string* error)
{
    auto decoder = AvDecoder::Open(p, error);
    if (!decoder) return nullptr;
    return std::make_unique<AvFramedDecoder<SizeOf>>(std::move(decoder), sizeOf);
}

}  // namespace

// G.723.1: the two low bits of a frame's first byte give its size: 24 bytes
// (6.3 kbit/s), 20 (5.3 kbit/s), 4 (silence descriptor) or 1 (untransmitted).
DecoderPtr CreateG7231Decoder(const WaveFormat& f, std::string* error)
{
    if (!CheckStreamShape(f, 1, error)) return nullptr;
    AvParams p;
    p.codec = AV_CODEC_ID_G723_1;
    p.sampleRate = 8000;
    p.channels = 1;
    auto sizeOf = [](uint8_t first) -> size_t {
        static const uint8_t kSizes[4] = {24, 20, 4, 1};
        return kSizes[first & 3];
    };
    return MakeAvFramed(p, sizeOf, error);
}

// ---------------------------------------------------------------- G.729
namespace {

struct Bcg729Deleter {
    void operator()(bcg729DecoderChannelContextStruct* c) const { closeBcg729DecoderChannel(c); }
};

// 10-byte frames of 80 samples; a shorter tail (a silence descriptor cannot
// be told apart in a headerless stream) is dropped.
class G729Decoder final : public Decoder {
public:
    explicit G729Decoder(uint32_t rate) : out_(Speech(rate)), ctx_(initBcg729DecoderChannel()) {}
    bool Ok() const { return bool(ctx_); }

    Status Decode(std::span<const uint8_t> input, std::vector<AudioChunk>& out) override
    {
        ChunkSink sink(out);
        pending_.Feed(input, kFrameBytes, 256, [&](std::span<const uint8_t> frames) {
            auto* dst = reinterpret_cast<int16_t*>(sink.Reserve(out_, frames.size() / kFrameBytes * 80));
            for (size_t at = 0; at < frames.size(); at += kFrameBytes, dst += 80)
                bcg729Decoder(ctx_.get(), frames.data() + at, kFrameBytes, 0, 0, 0, dst);
        });
        return Status::Ok();
    }
    Status Drain(std::vector<AudioChunk>&) override
    {
        pending_.Clear();
        return Status::Ok();
    }
    void Reset() override { pending_.Clear(); }

private:
    static constexpr size_t kFrameBytes = 10;
    PcmFormat out_;
    std::unique_ptr<bcg729DecoderChannelContextStruct, Bcg729Deleter> ctx_;
    UnitBuffer pending_;
};

}  // namespace

DecoderPtr CreateG729Decoder(const WaveFormat& f, std::string* error)
{
    if (!CheckStreamShape(f, 1, error)) return nullptr;
    auto d = std::make_unique<G729Decoder>(8000);
    if (!d->Ok()) return Fail(error, "out of memory"), nullptr;
    return d;
}

// ---------------------------------------------------------------- AMR
namespace {

// Storage-format frame sizes including the table-of-contents byte, by frame
// type (bits 6..3 of that byte). Types without payload are one byte.
constexpr uint8_t kAmrNbFrameBytes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 1, 1, 1, 1, 1, 1, 1};
constexpr uint8_t kAmrWbFrameBytes[16] = {18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 1, 1, 1, 1, 1, 1};

class AmrDecoder final : public Decoder {
public:
    explicit AmrDecoder(bool wide) : wide_(wide), out_(Speech(wide ? 16000 : 8000))
    {
        state_ = wide_ ? D_IF_init() : Decoder_Interface_init();
    }
    ~AmrDecoder() override
    {
        if (!state_) return;
        if (wide_)
            D_IF_exit(state_);
        else
            Decoder_Interface_exit(state_);
    }
    bool Ok() const { return state_ != nullptr; }

    Status Decode(std::span<const uint8_t> input, std::vector<AudioChunk>& out) override
    {
        ChunkSink sink(out);
        const uint8_t* sizes = wide_ ? kAmrWbFrameBytes : kAmrNbFrameBytes;
        framer_.Feed(
            input, [sizes](uint8_t toc) -> size_t { return sizes[(toc >> 3) & 0x0F]; },
            [&](std::span<const uint8_t> frame) { DecodeFrame(frame, sink); });
        return Status::Ok();
    }
    // A frame cut off by the end of the stream is dropped.
    Status Drain(std::vector<AudioChunk>&) override
    {
        framer_.Clear();
        return Status::Ok();
    }
    void Reset() override { framer_.Clear(); }

private:
    void DecodeFrame(std::span<const uint8_t> frame, ChunkSink& sink)
    {
        // The library reads by frame type; a zero-padded copy keeps it inside.
        std::array<uint8_t, 64> bits{};
        std::memcpy(bits.data(), frame.data(), frame.size());
        const size_t samples = wide_ ? 320 : 160;
        auto* dst = reinterpret_cast<short*>(sink.Reserve(out_, samples));
        if (wide_)
            D_IF_decode(state_, bits.data(), dst, 0);
        else
            Decoder_Interface_Decode(state_, bits.data(), dst, 0);
    }

    bool wide_;
    PcmFormat out_;
    void* state_ = nullptr;
    ByteFramer framer_;
};

}  // namespace

DecoderPtr CreateAmrDecoder(const WaveFormat& f, int wideBand, std::string* error)
{
    if (f.channels > 1) return Fail(error, "AMR streams have one channel"), nullptr;
    const bool wide = wideBand < 0 ? f.sampleRate > 12000 : wideBand != 0;
    auto d = std::make_unique<AmrDecoder>(wide);
    if (!d->Ok()) return Fail(error, "out of memory"), nullptr;
    return d;
}

// ---------------------------------------------------------------- QCP codecs
namespace {

// Codec identities in the QCP "fmt " payload (GUID at offset 2, stored in
// the little-endian GUID layout). QCELP-13K has two registered GUIDs that
// differ in the first byte.
constexpr uint8_t kQcelpGuidTail[15] = {0x6d, 0x7f, 0x5e, 0x15, 0xb1, 0xd0, 0x11, 0xba,
                                        0x91, 0x00, 0x80, 0x5f, 0xb4, 0xb9, 0x7e};
constexpr uint8_t kEvrcGuid[16] = {0x8d, 0xd4, 0x89, 0xe6, 0x76, 0x90, 0xb5, 0x46,
                                   0x91, 0xef, 0x73, 0x6a, 0x51, 0x00, 0xce, 0xb4};
constexpr uint8_t kSmvGuid[16] = {0x75, 0x2b, 0x7c, 0x8d, 0x97, 0xa7, 0x49, 0xed,
                                  0x98, 0x5e, 0xd5, 0x3c, 0x8c, 0xc7, 0x5f, 0x84};
constexpr size_t kQcpGuidOffset = 2;
constexpr size_t kQcpRateCountOffset = 110;
constexpr size_t kQcpRateMapOffset = 114;
constexpr size_t kQcpModes = 5;  // blank, eighth, quarter, half, full

// Packet payload sizes (after the rate byte) by rate; -1 = no such rate.
using RateSizes = std::array<int, kQcpModes>;
constexpr RateSizes kQcelpSizes = {0, 3, 7, 16, 34};
constexpr RateSizes kEvrcSizes = {0, 2, 5, 10, 22};

}  // namespace

// Each QCP packet is a rate byte and the payload of that rate; the payload
// sizes come from the rate map of the "fmt " payload kept in the extra data,
// else from the codec's standard table. A rate byte with no size is skipped.
DecoderPtr CreateQcelpDecoder(const WaveFormat& f, std::string* error)
{
    AVCodecID codec = AV_CODEC_ID_QCELP;
    RateSizes sizes = kQcelpSizes;
    ByteReader extra(f.extra);
    std::span<const uint8_t> guid;
    if (extra.Seek(kQcpGuidOffset) && extra.ReadBytes(16, guid)) {
        if (std::memcmp(guid.data(), kEvrcGuid, 16) == 0) {
            codec = AV_CODEC_ID_EVRC;
            sizes = kEvrcSizes;
        } else if (std::memcmp(guid.data(), kSmvGuid, 16) == 0) {
            return Fail(error, "unsupported QCP codec SMV"), nullptr;
        } else if ((guid[0] != 0x41 && guid[0] != 0x42) || std::memcmp(guid.data() + 1, kQcelpGuidTail, 15) != 0) {
            return Fail(error, "unsupported QCP codec"), nullptr;
        }
    }
    // The rate map: a 32-bit entry count, then up to 8 entries of a size
    // byte and a mode byte.
    const uint32_t count = Le32At(f.extra, kQcpRateCountOffset).value_or(0);
    const size_t entries = std::min<size_t>(count, 8);
    ByteReader map(f.extra);
    if (count > 0 && map.Seek(kQcpRateMapOffset) && map.HasItems(entries, 2)) {
        RateSizes mapped = {-1, -1, -1, -1, -1};
        for (size_t i = 0; i < entries; ++i) {
            uint8_t size = 0, mode = 0;
            map.Read8(size);
            map.Read8(mode);
            if (mode < kQcpModes) mapped[mode] = size;
        }
        if (mapped[0] < 0) mapped[0] = 0;
        sizes = mapped;
    }
    AvParams p;
    p.codec = codec;
    p.sampleRate = 8000;
    p.channels = 1;
    auto sizeOf = [sizes](uint8_t rate) -> size_t {
        return rate < kQcpModes && sizes[rate] >= 0 ? 1 + sizes[rate] : 0;
    };
    return MakeAvFramed(p, sizeOf, error);
}

}  // namespace vek::codec::detail
