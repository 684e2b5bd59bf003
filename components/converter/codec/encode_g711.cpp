// G.711 A-law and mu-law: one byte per sample, no blocks.
#include "codec/encode_lavc.h"
#include "codec/encoders.h"

namespace vek::codec {

namespace {

std::unique_ptr<Encoder> CreateG711(const char* name, const char* codec, uint16_t tag, uint32_t rate,
                                    uint16_t channels, std::string* error)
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
    return encode::CreateLavcEncoder(std::move(f), encode::LavcSetup{codec, {}, 1}, error);
}

}  // namespace

std::unique_ptr<Encoder> CreateAlawEncoder(uint32_t rate, uint16_t channels, std::string* error)
{
    return CreateG711("A-law", "pcm_alaw", kTagAlaw, rate, channels, error);
}

std::unique_ptr<Encoder> CreateMulawEncoder(uint32_t rate, uint16_t channels, std::string* error)
{
    return CreateG711("mu-law", "pcm_mulaw", kTagMulaw, rate, channels, error);
}

}  // namespace vek::codec
