// GSM 6.10 in the WAVE packing: two 260-bit frames in one 65-byte block.
#include "codec/encode_lavc.h"
#include "codec/encoders.h"

namespace vek::codec {

namespace {
constexpr uint16_t kGsmBlockBytes = 65;
constexpr uint16_t kGsmBlockSamples = 320;
constexpr uint32_t kGsmMaxRate = 48000;
}  // namespace

std::unique_ptr<Encoder> CreateGsmEncoder(uint32_t rate, std::string* error)
{
    if (!encode::CheckRateAndChannels("GSM 6.10", rate, encode::kMinRate, kGsmMaxRate, 1, 1, error)) return nullptr;
    WaveFormat f;
    f.formatTag = kTagGsm610;
    f.channels = 1;
    f.sampleRate = rate;
    f.blockAlign = kGsmBlockBytes;
    f.bitsPerSample = 0;
    // 1625 at 8000 Hz, 2239 at 11025, 4478 at 22050, 8957 at 44100.
    f.avgBytesPerSec = uint32_t(uint64_t(rate) * kGsmBlockBytes / kGsmBlockSamples);
    encode::Append16(f.extra, kGsmBlockSamples);
    return encode::CreateLavcEncoder(std::move(f), encode::LavcSetup{"libgsm_ms", {}, kGsmBlockSamples}, error);
}

}  // namespace vek::codec
