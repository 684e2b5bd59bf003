// Linear PCM: 8-bit unsigned, 16/24/32-bit signed little-endian, up to 8
// channels, from PCM in any of those sample formats.
#include "codec/encode_block.h"
#include "codec/encoders.h"
#include "containers/byte_reader.h"

#include <algorithm>
#include <array>
#include <bit>

namespace vek::codec {

namespace {

constexpr uint16_t kPcmMaxChannels = 8;
constexpr uint32_t kSpeakerBits = 0x3FFFF;  // the eighteen defined speaker positions

// KSDATAFORMAT_SUBTYPE_PCM, as stored (little-endian fields).
constexpr std::array<uint8_t, 16> kPcmSubFormat{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint32_t ResolveChannelMask(uint16_t channels, uint32_t mask)
{
    if (mask != 0 && std::popcount(mask & kSpeakerBits) == channels) return mask;
    static constexpr std::array<uint32_t, 9> kDefaults{0, 0x1, 0x3, 0xB, 0x33, 0x37, 0x3F, 0x637, 0x63F};
    return channels < kDefaults.size() ? kDefaults[channels] : mask;
}

bool SampleFormatOfBits(uint16_t bits, SampleFormat& out)
{
    switch (bits) {
    case 8: out = SampleFormat::U8; return true;
    case 16: out = SampleFormat::S16; return true;
    case 24: out = SampleFormat::S24; return true;
    case 32: out = SampleFormat::S32; return true;
    default: return false;
    }
}

bool IsIntegerPcm(SampleFormat f)
{
    return f == SampleFormat::U8 || f == SampleFormat::S16 || f == SampleFormat::S24 || f == SampleFormat::S32;
}

// A sample as a 32-bit signed value, the sample's bits at the top.
int32_t ReadSample(const uint8_t* p, SampleFormat f)
{
    switch (f) {
    case SampleFormat::U8: return int32_t(uint32_t(p[0] ^ 0x80) << 24);
    case SampleFormat::S16: return int32_t((uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 24));
    case SampleFormat::S24: return int32_t((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24));
    default: return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
    }
}

// Narrows with rounding to nearest and clipping; widening is exact.
void WriteSample(int32_t v, uint8_t* p, SampleFormat f)
{
    const int bits = int(BytesPerSample(f)) * 8;
    uint32_t u = uint32_t(v);
    if (bits < 32) {
        const int shift = 32 - bits;
        const int64_t rounded = (int64_t(v) + (int64_t(1) << (shift - 1))) >> shift;
        const int64_t top = (int64_t(1) << (bits - 1)) - 1;
        u = uint32_t(std::min(rounded, top)) << shift;
    }
    switch (f) {
    case SampleFormat::U8: p[0] = uint8_t((u >> 24) ^ 0x80); break;
    case SampleFormat::S16:
        p[0] = uint8_t(u >> 16);
        p[1] = uint8_t(u >> 24);
        break;
    case SampleFormat::S24:
        p[0] = uint8_t(u >> 8);
        p[1] = uint8_t(u >> 16);
        p[2] = uint8_t(u >> 24);
        break;
    default:
        p[0] = uint8_t(u);
        p[1] = uint8_t(u >> 8);
        p[2] = uint8_t(u >> 16);
        p[3] = uint8_t(u >> 24);
        break;
    }
}

WaveFormat PcmRecord(uint32_t rate, uint16_t channels, uint16_t bits, uint32_t mask)
{
    WaveFormat f;
    f.channels = channels;
    f.sampleRate = rate;
    f.bitsPerSample = bits;
    f.blockAlign = uint16_t(channels * bits / 8);
    f.avgBytesPerSec = rate * f.blockAlign;
    // Tag 1 says nothing about speakers or the valid bits of wide samples:
    // layouts beyond stereo and samples beyond 16 bits take the extensible
    // record.
    if (channels <= 2 && bits <= 16) {
        f.formatTag = formattag::Pcm;
        return f;
    }
    f.formatTag = formattag::Extensible;
    ByteWriter extra;
    extra.Put16(bits);  // valid bits per sample
    extra.Put32(mask);
    extra.PutBytes(kPcmSubFormat);
    f.extra = extra.Take();
    return f;
}

class PcmEncoder final : public Encoder {
public:
    PcmEncoder(WaveFormat output, PcmFormat input, SampleFormat stored)
        : output_(std::move(output)), input_(input), stored_(stored)
    {}

    const WaveFormat& OutputFormat() const override { return output_; }
    const PcmFormat& InputFormat() const override { return input_; }

    Status Encode(std::span<const uint8_t> pcm, std::vector<uint8_t>& out) override
    {
        const size_t frameBytes = input_.FrameBytes();
        // Complete the frame left from the last call first.
        size_t used = 0;
        if (!partial_.empty()) {
            used = std::min(frameBytes - partial_.size(), pcm.size());
            partial_.insert(partial_.end(), pcm.begin(), pcm.begin() + ptrdiff_t(used));
            if (partial_.size() < frameBytes) return Status::Ok();
            Convert(partial_, out);
            partial_.clear();
        }
        const std::span<const uint8_t> rest = pcm.subspan(used);
        const size_t whole = rest.size() / frameBytes * frameBytes;
        Convert(rest.first(whole), out);
        partial_.assign(rest.begin() + ptrdiff_t(whole), rest.end());
        return Status::Ok();
    }

    // PCM has no blocks: only an incomplete last frame is left, and it holds
    // no sample for every channel, so it is dropped.
    Status Drain(std::vector<uint8_t>&) override
    {
        partial_.clear();
        return Status::Ok();
    }

private:
    void Convert(std::span<const uint8_t> frames, std::vector<uint8_t>& out) const
    {
        if (input_.sample == stored_) {
            out.insert(out.end(), frames.begin(), frames.end());
            return;
        }
        const size_t inBytes = BytesPerSample(input_.sample);
        const size_t outBytes = BytesPerSample(stored_);
        const size_t count = frames.size() / inBytes;
        const size_t start = out.size();
        out.resize(start + count * outBytes);
        uint8_t* dst = out.data() + start;
        for (size_t i = 0; i < count; ++i)
            WriteSample(ReadSample(frames.data() + i * inBytes, input_.sample), dst + i * outBytes, stored_);
    }

    WaveFormat output_;
    PcmFormat input_;
    SampleFormat stored_;
    std::vector<uint8_t> partial_;  // bytes of an incomplete input frame
};

}  // namespace

std::unique_ptr<Encoder> CreatePcmEncoder(uint32_t rate, uint16_t channels, uint16_t bits, uint32_t channelMask,
                                          SampleFormat input, std::string* error)
{
    if (!encode::CheckRateAndChannels("PCM", rate, encode::kMinRate, encode::kMaxRate, channels, kPcmMaxChannels,
                                      error))
        return nullptr;
    SampleFormat stored;
    if (!SampleFormatOfBits(bits, stored)) {
        encode::SetError(error, "PCM: " + std::to_string(bits) + "-bit samples (8, 16, 24 or 32 allowed)");
        return nullptr;
    }
    if (!IsIntegerPcm(input)) {
        encode::SetError(error, "PCM: the encoder takes 8, 16, 24 or 32-bit integer samples");
        return nullptr;
    }
    const uint32_t mask = ResolveChannelMask(channels, channelMask);
    PcmFormat in;
    in.sampleRate = rate;
    in.channels = channels;
    in.sample = input;
    in.channelMask = mask;
    return std::make_unique<PcmEncoder>(PcmRecord(rate, channels, bits, mask), in, stored);
}

}  // namespace vek::codec
