// G.711 A-law and mu-law: one byte per sample, no blocks. Each sample takes
// the code whose expansion lies nearest (decision levels halfway between
// neighbouring expansions, on the 14-bit scale), the choice common media
// tools make, so the same PCM gives the same bytes everywhere. Built from
// the two expansion rules alone, with no codec library behind it, so that a
// G.711 stream can be described and written without loading one.
#include "codec/encode_block.h"
#include "codec/encoders.h"

#include <algorithm>
#include <array>

namespace vek::codec {

namespace {

constexpr int kMagnitudes = 128;  // codes of one sign
constexpr int kSteps = 8192;      // 14-bit magnitudes

// The expansion of the magnitude code k (0 = smallest) on the 16-bit scale.
constexpr int ExpandAlaw(int k)
{
    const int mantissa = k & 0x0F;
    const int segment = (k >> 4) & 0x07;
    return segment ? (2 * mantissa + 33) << (segment + 2) : (2 * mantissa + 1) << 3;
}

constexpr int ExpandMulaw(int k)
{
    constexpr int kBias = 0x84;
    return ((((k & 0x0F) << 3) + kBias) << ((k >> 4) & 0x07)) - kBias;
}

// Magnitude code for each 14-bit magnitude: the first code whose upper
// decision level lies above it.
template <typename Expand>
constexpr std::array<uint8_t, kSteps> BuildMagnitudeCodes(Expand expand)
{
    std::array<uint8_t, kSteps> codes{};
    int step = 0;
    for (int k = 0; k + 1 < kMagnitudes; ++k) {
        const int upper = (expand(k) + expand(k + 1) + 4) >> 3;
        for (; step < upper && step < kSteps; ++step)
            codes[size_t(step)] = uint8_t(k);
    }
    for (; step < kSteps; ++step)
        codes[size_t(step)] = uint8_t(kMagnitudes - 1);
    return codes;
}

constexpr auto kAlawCodes = BuildMagnitudeCodes(ExpandAlaw);
constexpr auto kMulawCodes = BuildMagnitudeCodes(ExpandMulaw);

// How a law stores a magnitude code: positive codes are k ^ mask, negative
// ones have the sign bit flipped as well (A-law also inverts the even bits).
struct Law {
    const std::array<uint8_t, kSteps>* codes;
    uint8_t mask;
};

constexpr Law kAlaw{&kAlawCodes, 0xD5};
constexpr Law kMulaw{&kMulawCodes, 0xFF};

uint8_t Compress(const Law& law, int16_t sample)
{
    // The 14-bit value, centred: 0 stands for the codes' zero.
    const int centred = ((int(sample) + 32768) >> 2) - kSteps;
    if (centred >= 0) return uint8_t((*law.codes)[size_t(centred)] ^ law.mask);
    const int magnitude = std::min(-centred, kSteps - 1);
    return uint8_t((*law.codes)[size_t(magnitude)] ^ law.mask ^ 0x80);
}

class G711Encoder final : public encode::BlockEncoder {
public:
    // Any run of frames codes on its own; 4096 frames keep the scratch small.
    G711Encoder(WaveFormat output, const Law& law) : BlockEncoder(std::move(output), 4096, 1), law_(law) {}

protected:
    Status EncodeFrames(std::span<const int16_t> samples, size_t frames, std::vector<uint8_t>& out) override
    {
        const size_t count = frames * Channels();
        const size_t start = out.size();
        out.resize(start + count);
        for (size_t i = 0; i < count; ++i)
            out[start + i] = Compress(law_, samples[i]);
        return Status::Ok();
    }
    Status Finish(std::vector<uint8_t>&) override { return Status::Ok(); }

private:
    Law law_;
};

std::unique_ptr<Encoder> CreateG711(const char* name, const Law& law, uint16_t tag, uint32_t rate, uint16_t channels,
                                    std::string* error)
{
    if (!encode::CheckRateAndChannels(name, rate, encode::kMinRate, encode::kMaxRate, channels, 2, error))
        return nullptr;
    WaveFormat f;
    f.formatTag = tag;
    f.channels = channels;
    f.sampleRate = rate;
    f.blockAlign = channels;
    f.bitsPerSample = 8;
    f.avgBytesPerSec = rate * channels;
    return std::make_unique<G711Encoder>(std::move(f), law);
}

}  // namespace

std::unique_ptr<Encoder> CreateAlawEncoder(uint32_t rate, uint16_t channels, std::string* error)
{
    return CreateG711("A-law", kAlaw, formattag::ALaw, rate, channels, error);
}

std::unique_ptr<Encoder> CreateMulawEncoder(uint32_t rate, uint16_t channels, std::string* error)
{
    return CreateG711("mu-law", kMulaw, formattag::MuLaw, rate, channels, error);
}

}  // namespace vek::codec
