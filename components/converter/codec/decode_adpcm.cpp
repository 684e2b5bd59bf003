// Block and nibble codecs: Microsoft ADPCM (own decoder, so that the
// coefficient table of the format record is honoured), IMA ADPCM in WAVE
// blocks and QuickTime packets, Dialogic OKI, G.721/G.723/G.726, MACE and
// GSM 6.10.
#include "codec/decode_families.h"
#include "codec/decode_support.h"

#include <algorithm>
#include <array>

extern "C" {
#include <gsm.h>
}

namespace vek::codec::detail {

namespace {

// ---------------------------------------------------------------- Microsoft ADPCM
struct MsCoefficient {
    int c1;
    int c2;
};

constexpr std::array<MsCoefficient, 7> kStandardMsCoefficients = {
    {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}}};
constexpr int kMaxDelta = 0x7FFFFFFF / 768;
constexpr int kMsAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};

struct MsChannel {
    int c1 = 0, c2 = 0, delta = 0, s1 = 0, s2 = 0;

    int16_t Expand(int nibble)
    {
        // 64-bit: a format record may carry coefficients up to +-32767.
        int64_t predicted = (int64_t(s1) * c1 + int64_t(s2) * c2) / 256;
        predicted += int64_t(nibble >= 8 ? nibble - 16 : nibble) * delta;
        const int16_t sample = int16_t(std::clamp<int64_t>(predicted, -32768, 32767));
        s2 = s1;
        s1 = sample;
        delta = (kMsAdaptation[nibble] * delta) >> 8;
        if (delta < 16) delta = 16;
        if (delta > kMaxDelta) delta = kMaxDelta;  // keeps the adaptation product in range
        return sample;
    }
};

// Block: per channel a predictor index byte, then per channel the 16-bit
// delta, newer sample and older sample; then nibbles, high nibble first,
// interleaved across channels. The older header sample is output first.
class MsAdpcmDecoder final : public Decoder {
public:
    MsAdpcmDecoder(const WaveFormat& f, std::vector<MsCoefficient> coefficients, size_t samplesPerBlock)
        : coefficients_(std::move(coefficients)), channels_(f.channels), blockAlign_(f.blockAlign),
          samplesPerBlock_(samplesPerBlock)
    {
        out_.sampleRate = f.sampleRate;
        out_.channels = f.channels;
        out_.sample = SampleFormat::S16;
    }

    Status Decode(std::span<const uint8_t> input, std::vector<AudioChunk>& out) override
    {
        ChunkSink sink(out);
        pending_.Feed(input, blockAlign_, 1 << 6, [&](std::span<const uint8_t> blocks) {
            for (size_t at = 0; at < blocks.size(); at += blockAlign_)
                DecodeBlock(blocks.subspan(at, blockAlign_), sink);
        });
        return Status::Ok();
    }

    // A last partial block is decoded as far as its complete header and
    // nibbles go; fewer bytes than a header are dropped.
    Status Drain(std::vector<AudioChunk>& out) override
    {
        ChunkSink sink(out);
        if (pending_.Held().size() >= HeaderBytes()) DecodeBlock(pending_.Held(), sink);
        pending_.Clear();
        return Status::Ok();
    }
    void Reset() override { pending_.Clear(); }

private:
    size_t HeaderBytes() const { return 7 * channels_; }

    void DecodeBlock(std::span<const uint8_t> block, ChunkSink& sink)
    {
        const size_t nibbleFrames = (block.size() - HeaderBytes()) * 2 / channels_;
        const size_t frames = std::min(samplesPerBlock_, 2 + nibbleFrames);
        auto* dst = reinterpret_cast<int16_t*>(sink.Reserve(out_, frames));
        std::array<MsChannel, kMaxChannels> ch{};
        const uint8_t* p = block.data();
        bool valid = true;
        for (size_t c = 0; c < channels_; ++c) {
            const size_t index = p[c];
            if (index >= coefficients_.size())
                valid = false;
            else
                ch[c].c1 = coefficients_[index].c1, ch[c].c2 = coefficients_[index].c2;
        }
        p += channels_;
        for (size_t c = 0; c < channels_; ++c)
            ch[c].delta = int16_t(LoadLe16(p + 2 * c));
        p += 2 * channels_;
        for (size_t c = 0; c < channels_; ++c)
            ch[c].s1 = int16_t(LoadLe16(p + 2 * c));
        p += 2 * channels_;
        for (size_t c = 0; c < channels_; ++c)
            ch[c].s2 = int16_t(LoadLe16(p + 2 * c));
        p += 2 * channels_;
        if (!valid) {
            // A predictor outside the table: the block is concealed as silence
            // so that the stream keeps its length.
            std::fill(dst, dst + frames * channels_, int16_t(0));
            return;
        }
        size_t n = 0;
        for (size_t c = 0; c < channels_ && n < frames * channels_; ++c)
            dst[n++] = int16_t(ch[c].s2);
        for (size_t c = 0; c < channels_ && n < frames * channels_; ++c)
            dst[n++] = int16_t(ch[c].s1);
        size_t c = 0;
        for (const uint8_t* end = block.data() + block.size(); p < end && n < frames * channels_; ++p) {
            dst[n++] = ch[c].Expand(*p >> 4);
            c = c + 1 == channels_ ? 0 : c + 1;
            if (n >= frames * channels_) break;
            dst[n++] = ch[c].Expand(*p & 0x0F);
            c = c + 1 == channels_ ? 0 : c + 1;
        }
        // The sink was sized for `frames`; a block too short for it cannot
        // happen because frames counts only the nibbles present.
    }

    std::vector<MsCoefficient> coefficients_;
    size_t channels_;
    size_t blockAlign_;
    size_t samplesPerBlock_;
    PcmFormat out_;
    UnitBuffer pending_;
};

// Extra data: samples per block, coefficient count, then the pairs. A record
// without them (or a broken count) uses the seven standard pairs.
DecoderPtr CreateMsAdpcm(const WaveFormat& f, std::string* error)
{
    if (!CheckStreamShape(f, kMaxChannels, error)) return nullptr;
    if (f.blockAlign < 7 * f.channels) return Fail(error, "MS ADPCM block align too small"), nullptr;
    std::vector<MsCoefficient> table(kStandardMsCoefficients.begin(), kStandardMsCoefficients.end());
    ByteReader extra(f.extra);
    uint16_t perBlockField = 0, count = 0;
    if (extra.Read16(perBlockField) && extra.Read16(count) && count >= 1 && count <= 256 && extra.HasItems(count, 4)) {
        table.clear();
        for (size_t i = 0; i < count; ++i) {
            int16_t c1 = 0, c2 = 0;
            extra.ReadS16(c1);
            extra.ReadS16(c2);
            table.push_back({c1, c2});
        }
    }
    const size_t capacity = 2 + (f.blockAlign - 7 * f.channels) * 2 / f.channels;
    size_t perBlock = perBlockField;
    if (perBlock == 0 || perBlock > capacity) perBlock = capacity;
    return std::make_unique<MsAdpcmDecoder>(f, std::move(table), perBlock);
}

// ---------------------------------------------------------------- libavcodec block codecs
// Feeds whole units (blocks, packets, code groups) to a libavcodec decoder;
// at the end a partial unit of at least `minPartial` bytes is decoded as far
// as the library decodes it, a shorter one is dropped. A stream of
// `codeBits`-bit codes (mono) ends with the whole codes of its partial unit:
// the unit is padded to its full size, and what the padding decoded to is
// dropped, since a packet that ends inside a code makes the library report
// an invalidly split frame on stderr.
class AvBlockDecoder final : public Decoder {
public:
    AvBlockDecoder(std::unique_ptr<AvDecoder> decoder, size_t unit, size_t unitsPerCall, size_t minPartial,
                   size_t codeBits)
        : decoder_(std::move(decoder)), unit_(unit), unitsPerCall_(unitsPerCall), minPartial_(minPartial),
          codeBits_(codeBits)
    {}

    Status Decode(std::span<const uint8_t> input, std::vector<AudioChunk>& out) override
    {
        ChunkSink sink(out);
        Status status = Status::Ok();
        pending_.Feed(input, unit_, unitsPerCall_, [&](std::span<const uint8_t> units) {
            if (status) status = decoder_->Send(units, sink);
        });
        return status;
    }

    Status Drain(std::vector<AudioChunk>& out) override
    {
        ChunkSink sink(out);
        Status status = Status::Ok();
        if (minPartial_ && pending_.Held().size() >= minPartial_) status = SendPartial(pending_.Held(), sink);
        pending_.Clear();
        Status flushed = decoder_->Flush(sink);
        return status ? flushed : status;
    }

    void Reset() override
    {
        pending_.Clear();
        decoder_->Reset();
    }

private:
    Status SendPartial(std::span<const uint8_t> partial, ChunkSink& sink)
    {
        if (codeBits_ == 0) return decoder_->Send(partial, sink);
        std::vector<uint8_t> padded(partial.begin(), partial.end());
        padded.resize(unit_, 0);
        const size_t padding = unit_ * 8 / codeBits_ - partial.size() * 8 / codeBits_;
        Status status = decoder_->Send(padded, sink);
        if (status) sink.TrimTail(padding);
        return status;
    }

    std::unique_ptr<AvDecoder> decoder_;
    size_t unit_;
    size_t unitsPerCall_;
    size_t minPartial_;
    size_t codeBits_;
    UnitBuffer pending_;
};

AvParams ParamsOf(const WaveFormat& f, AVCodecID id)
{
    AvParams p;
    p.codec = id;
    p.sampleRate = int(f.sampleRate);
    p.channels = f.channels;
    p.blockAlign = f.blockAlign;
    p.bitsPerCodedSample = f.bitsPerSample;
    p.bitRate = int64_t(f.avgBytesPerSec) * 8;
    return p;
}

DecoderPtr CreateAvBlock(const AvParams& p, size_t unit, size_t unitsPerCall, size_t minPartial, std::string* error,
                         size_t codeBits = 0)
{
    auto decoder = AvDecoder::Open(p, error);
    if (!decoder) return nullptr;
    return std::make_unique<AvBlockDecoder>(std::move(decoder), unit, unitsPerCall, minPartial, codeBits);
}

// IMA ADPCM in WAVE blocks: a 4-byte header per channel, then groups of
// 4 bytes per channel. A partial last block keeps its header sample and the
// complete groups.
DecoderPtr CreateImaWave(const WaveFormat& f, std::string* error)
{
    if (!CheckStreamShape(f, kMaxChannels, error)) return nullptr;
    AvParams p = ParamsOf(f, AV_CODEC_ID_ADPCM_IMA_WAV);
    if (p.bitsPerCodedSample < 2 || p.bitsPerCodedSample > 5) p.bitsPerCodedSample = 4;
    if (f.blockAlign < 4 * f.channels) return Fail(error, "IMA ADPCM block align too small"), nullptr;
    return CreateAvBlock(p, f.blockAlign, 1, 4 * size_t(f.channels), error);
}

// QuickTime IMA4: 34-byte packets (2-byte header, 32 bytes of nibbles = 64
// samples) per channel, channel after channel. Whatever block align the
// record states, the stream is in these packets. A partial packet is dropped.
// The library refuses a whole packet for one bad step index, so packets go
// one at a time: a bad one is skipped alone, wherever the input was split.
DecoderPtr CreateImaQuickTime(const WaveFormat& f, std::string* error)
{
    if (!CheckStreamShape(f, kMaxChannels, error)) return nullptr;
    AvParams p = ParamsOf(f, AV_CODEC_ID_ADPCM_IMA_QT);
    p.blockAlign = 34 * f.channels;
    p.bitsPerCodedSample = 4;
    return CreateAvBlock(p, 34 * size_t(f.channels), 1, 0, error);
}

// Dialogic OKI ADPCM (VOX): 12-bit samples from 4-bit codes, high nibble
// first, scaled to 16 bits. Every byte is two samples.
DecoderPtr CreateOki(const WaveFormat& f, std::string* error)
{
    if (!CheckStreamShape(f, 2, error)) return nullptr;
    AvParams p = ParamsOf(f, AV_CODEC_ID_ADPCM_IMA_OKI);
    p.blockAlign = 0;
    p.bitsPerCodedSample = 4;
    return CreateAvBlock(p, f.channels, 4096, 0, error);
}

}  // namespace

DecoderPtr CreateAdpcmDecoder(const WaveFormat& f, std::string* error)
{
    switch (f.formatTag) {
    case formattag::MsAdpcm: return CreateMsAdpcm(f, error);
    case formattag::ImaAdpcm: return CreateImaWave(f, error);
    case formattag::QuickTimeIma4: return CreateImaQuickTime(f, error);
    case formattag::OkiAdpcm:
    case formattag::DialogicOki: return CreateOki(f, error);
    default: return Fail(error, "unsupported format tag " + TagText(f.formatTag)), nullptr;
    }
}

// G.721 (4-bit), G.723 (3- and 5-bit) and G.726 (2- to 5-bit) are one
// algorithm at different code sizes. Codes are packed most significant bit
// first; the code size comes from the extra data (16-bit 0, 16-bit size),
// else from the bits per sample. Eight codes fill `size` bytes exactly, so
// units of `size` bytes never split a code; a last partial unit is decoded
// for the whole codes it holds.
DecoderPtr CreateG726Decoder(const WaveFormat& f, std::string* error)
{
    if (!CheckStreamShape(f, 1, error)) return nullptr;
    int size = Le16At(f.extra, 2).value_or(0);
    if (size < 2 || size > 5) size = f.bitsPerSample;
    if (f.formatTag == formattag::G721) size = 4;
    if (size < 2 || size > 5) return Fail(error, "unsupported G.726 code size " + std::to_string(size)), nullptr;
    AvParams p = ParamsOf(f, AV_CODEC_ID_ADPCM_G726);
    p.bitsPerCodedSample = size;
    p.blockAlign = 0;
    return CreateAvBlock(p, size_t(size), 1024, 1, error, size_t(size));
}

// MACE 3:1 (2 bytes per channel make 6 samples) and 6:1 (1 byte).
DecoderPtr CreateMaceDecoder(const WaveFormat& f, bool mac3, std::string* error)
{
    if (!CheckStreamShape(f, 2, error)) return nullptr;
    AvParams p = ParamsOf(f, mac3 ? AV_CODEC_ID_MACE3 : AV_CODEC_ID_MACE6);
    const size_t unit = size_t(f.channels) * (mac3 ? 2 : 1);
    p.blockAlign = int(unit);
    return CreateAvBlock(p, unit, 2048, 0, error);
}

// ---------------------------------------------------------------- GSM 6.10
namespace {

struct GsmDeleter {
    void operator()(gsm_state* g) const { gsm_destroy(g); }
};

// Blocks of 65 bytes hold two frames in the WAVE packing (320 samples); a
// block align of 33 means plain 33-byte frames (160 samples). A partial
// block at the end is dropped.
class GsmDecoder final : public Decoder {
public:
    GsmDecoder(const WaveFormat& f, bool wav49) : wav49_(wav49)
    {
        out_.sampleRate = f.sampleRate;
        out_.channels = 1;
        out_.sample = SampleFormat::S16;
        Open();
    }

    bool Ok() const { return bool(state_); }

    Status Decode(std::span<const uint8_t> input, std::vector<AudioChunk>& out) override
    {
        ChunkSink sink(out);
        const size_t unit = wav49_ ? 65 : 33;
        pending_.Feed(input, unit, 64, [&](std::span<const uint8_t> blocks) {
            for (size_t at = 0; at < blocks.size(); at += unit)
                DecodeBlock(blocks.data() + at, sink);
        });
        return Status::Ok();
    }
    Status Drain(std::vector<AudioChunk>&) override
    {
        Reset();
        return Status::Ok();
    }
    void Reset() override
    {
        pending_.Clear();
        Open();
    }

private:
    void Open()
    {
        state_.reset(gsm_create());
        if (state_ && wav49_) {
            int one = 1;
            gsm_option(state_.get(), GSM_OPT_WAV49, &one);
        }
    }

    void DecodeBlock(const uint8_t* block, ChunkSink& sink)
    {
        const size_t frames = wav49_ ? 320 : 160;
        auto* dst = reinterpret_cast<gsm_signal*>(sink.Reserve(out_, frames));
        auto* bytes = const_cast<gsm_byte*>(block);
        // A frame the library rejects (bad magic) is concealed as silence.
        if (gsm_decode(state_.get(), bytes, dst) < 0) std::fill(dst, dst + 160, gsm_signal(0));
        if (wav49_ && gsm_decode(state_.get(), bytes + 33, dst + 160) < 0)
            std::fill(dst + 160, dst + 320, gsm_signal(0));
    }

    bool wav49_;
    std::unique_ptr<gsm_state, GsmDeleter> state_;
    PcmFormat out_;
    UnitBuffer pending_;
};

}  // namespace

DecoderPtr CreateGsmDecoder(const WaveFormat& f, std::string* error)
{
    if (!CheckStreamShape(f, 1, error)) return nullptr;
    auto d = std::make_unique<GsmDecoder>(f, f.blockAlign != 33);
    if (!d->Ok()) return Fail(error, "out of memory"), nullptr;
    return d;
}

}  // namespace vek::codec::detail
