// Self-synchronising elementary streams decoded with libavcodec behind its
// frame parser: AAC (ADTS), AC-3 (and E-AC-3) and DTS. The parser finds
// frame boundaries at any split and skips junk between frames.
#include "codec/decode_families.h"
#include "codec/decode_support.h"

#include <algorithm>
#include <array>

namespace vek::codec::detail {

namespace {

class ParsedStreamDecoder final : public Decoder {
public:
    explicit ParsedStreamDecoder(std::unique_ptr<AvParsedDecoder> d) : decoder_(std::move(d)) {}

    Status Decode(std::span<const uint8_t> input, std::vector<AudioChunk>& out) override
    {
        ChunkSink sink(out);
        return decoder_->Decode(input, sink);
    }
    Status Drain(std::vector<AudioChunk>& out) override
    {
        ChunkSink sink(out);
        return decoder_->Drain(sink);
    }
    void Reset() override { decoder_->Reset(); }

private:
    std::unique_ptr<AvParsedDecoder> decoder_;
};

DecoderPtr CreateParsed(AVCodecID codec, const WaveFormat& f, std::string* error)
{
    AvParams p;
    p.codec = codec;
    p.sampleRate = int(f.sampleRate);
    auto d = AvParsedDecoder::Open(p, error);
    if (!d) return nullptr;
    return std::make_unique<ParsedStreamDecoder>(std::move(d));
}

// ---------------------------------------------------------------- AAC
// Extra data of tag 0xA106: 16-bit channel mask, two 16-bit zeros, 16-bit
// profile (object type), then the 7-byte ADTS header template.
constexpr size_t kAacTemplateOffset = 8;
constexpr size_t kAdtsHeaderBytes = 7;
constexpr size_t kMaxAdtsFrame = (1 << 13) - 1;

using AdtsHeader = std::array<uint8_t, kAdtsHeaderBytes>;

int FrequencyIndex(uint32_t rate)
{
    static const uint32_t kThresholds[] = {92017, 75132, 55426, 46009, 37566, 27713, 23004, 18783, 13856, 11502, 9391};
    for (int i = 0; i < 11; ++i)
        if (rate >= kThresholds[i]) return i;
    return 11;
}

// The template of the record, or one built from its rate and channels (AAC LC)
// when the record has none.
AdtsHeader TemplateOf(const WaveFormat& f)
{
    AdtsHeader h{};
    ByteReader extra(f.extra);
    std::span<const uint8_t> stored;
    // The template starts with the 12-bit ADTS sync word.
    if (extra.Seek(kAacTemplateOffset) && extra.ReadBytes(kAdtsHeaderBytes, stored) &&
        (Be16At(stored, 0).value_or(0) & 0xFFF0) == 0xFFF0) {
        std::copy(stored.begin(), stored.end(), h.begin());
        h[1] |= 0x01;  // no CRC follows the headers this decoder writes
        return h;
    }
    const int profile = 1;  // LC
    const int index = FrequencyIndex(f.sampleRate);
    const int channels = std::min<int>(f.channels, 7);
    h[0] = 0xFF;
    h[1] = 0xF1;
    h[2] = uint8_t((profile << 6) | (index << 2) | (channels >> 2));
    h[3] = uint8_t((channels & 3) << 6);
    h[5] = 0x1F;
    h[6] = 0xFC;
    return h;
}

void SetFrameLength(AdtsHeader& h, size_t length)
{
    h[3] = uint8_t((h[3] & 0xFC) | ((length >> 11) & 0x03));
    h[4] = uint8_t(length >> 3);
    h[5] = uint8_t((h[5] & 0x1F) | ((length & 0x07) << 5));
}

bool LooksLikeAdts(uint8_t b0, uint8_t b1) { return b0 == 0xFF && (b1 & 0xF6) == 0xF0; }

// ADTS streams go through the parser. Stored bytes that do not start with an
// ADTS header are raw AAC frames (as movie tracks keep them): then every
// Decode call carries one frame, and a header built from the template is put
// in front of it.
class AacDecoder final : public Decoder {
public:
    AacDecoder(std::unique_ptr<AvParsedDecoder> parsed, std::unique_ptr<AvDecoder> raw, const AdtsHeader& h)
        : parsed_(std::move(parsed)), raw_(std::move(raw)), template_(h)
    {}

    Status Decode(std::span<const uint8_t> input, std::vector<AudioChunk>& out) override
    {
        ChunkSink sink(out);
        if (input.empty()) return Status::Ok();
        if (mode_ == Mode::Unknown) {
            if (probe_.size() + input.size() < 2) {
                probe_.insert(probe_.end(), input.begin(), input.end());
                return Status::Ok();
            }
            const uint8_t b0 = probe_.empty() ? input[0] : probe_[0];
            const uint8_t b1 = probe_.empty() ? input[1] : input[0];
            mode_ = LooksLikeAdts(b0, b1) ? Mode::Adts : Mode::Raw;
            if (!probe_.empty()) {
                std::vector<uint8_t> first = std::move(probe_);
                probe_.clear();
                if (mode_ == Mode::Adts) {
                    Status s = parsed_->Decode(first, sink);
                    if (!s) return s;
                } else {
                    first.insert(first.end(), input.begin(), input.end());
                    return DecodeRaw(first, sink);
                }
            }
        }
        return mode_ == Mode::Adts ? parsed_->Decode(input, sink) : DecodeRaw(input, sink);
    }

    Status Drain(std::vector<AudioChunk>& out) override
    {
        ChunkSink sink(out);
        Status s = Status::Ok();
        if (!probe_.empty()) s = DecodeRaw(probe_, sink);
        Status d = mode_ == Mode::Raw ? raw_->Flush(sink) : parsed_->Drain(sink);
        Reset();
        mode_ = Mode::Unknown;
        return s ? d : s;
    }

    // The framing found at the start holds for the whole stream: bytes after
    // a seek start anywhere and cannot tell.
    void Reset() override
    {
        parsed_->Reset();
        raw_->Reset();
        probe_.clear();
    }

private:
    enum class Mode { Unknown, Adts, Raw };

    Status DecodeRaw(std::span<const uint8_t> frame, ChunkSink& sink)
    {
        if (frame.size() + kAdtsHeaderBytes > kMaxAdtsFrame) return Status::Ok();  // cannot be one frame: skipped
        packet_.resize(kAdtsHeaderBytes + frame.size());
        AdtsHeader h = template_;
        SetFrameLength(h, packet_.size());
        std::copy(h.begin(), h.end(), packet_.begin());
        std::copy(frame.begin(), frame.end(), packet_.begin() + kAdtsHeaderBytes);
        return raw_->Send(packet_, sink);
    }

    std::unique_ptr<AvParsedDecoder> parsed_;
    std::unique_ptr<AvDecoder> raw_;
    AdtsHeader template_;
    Mode mode_ = Mode::Unknown;
    std::vector<uint8_t> probe_;
    std::vector<uint8_t> packet_;
};

}  // namespace

DecoderPtr CreateAacDecoder(const WaveFormat& f, std::string* error)
{
    AvParams p;
    p.codec = AV_CODEC_ID_AAC;
    auto parsed = AvParsedDecoder::Open(p, error);
    if (!parsed) return nullptr;
    auto raw = AvDecoder::Open(p, error);
    if (!raw) return nullptr;
    return std::make_unique<AacDecoder>(std::move(parsed), std::move(raw), TemplateOf(f));
}

DecoderPtr CreateAc3Decoder(const WaveFormat& f, std::string* error) { return CreateParsed(AV_CODEC_ID_AC3, f, error); }

DecoderPtr CreateDtsDecoder(const WaveFormat& f, std::string* error) { return CreateParsed(AV_CODEC_ID_DTS, f, error); }

}  // namespace vek::codec::detail
