// Microsoft ADPCM and IMA ADPCM (WAVE blocks and QuickTime IMA4 packets)
// through libavcodec; their records are planned in plan_blocks.cpp.
#include "codec/encode_lavc.h"
#include "codec/encoder_plans.h"
#include "codec/encoders.h"
#include "containers/byte_reader.h"

namespace vek::codec {

namespace {

constexpr uint16_t kIma4PacketSamples = 64;

size_t SamplesPerBlockOf(const WaveFormat& f) { return Le16At(f.extra, 0).value_or(0); }

}  // namespace

std::unique_ptr<Encoder> CreateAdpcmMsEncoder(uint32_t rate, uint16_t channels, std::string* error)
{
    std::optional<WaveFormat> record = PlanAdpcmMsEncoder(rate, channels, error);
    if (!record) return nullptr;
    encode::LavcSetup setup{"adpcm_ms", {{"block_size", record->blockAlign}}, SamplesPerBlockOf(*record)};
    return encode::CreateLavcEncoder(std::move(*record), setup, error);
}

std::unique_ptr<Encoder> CreateAdpcmImaEncoder(uint32_t rate, uint16_t channels, int32_t platform, std::string* error)
{
    std::optional<WaveFormat> record = PlanAdpcmImaEncoder(rate, channels, platform, error);
    if (!record) return nullptr;
    if (platform == 2) {
        encode::LavcSetup setup{"adpcm_ima_wav", {{"block_size", record->blockAlign}}, SamplesPerBlockOf(*record)};
        return encode::CreateLavcEncoder(std::move(*record), setup, error);
    }
    encode::LavcSetup setup{"adpcm_ima_qt", {}, kIma4PacketSamples};
    return encode::CreateLavcEncoder(std::move(*record), setup, error);
}

}  // namespace vek::codec
