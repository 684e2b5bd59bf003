// The ITU G.726 ADPCM family: G.721 (32 kbit/s), G.723 (24 and 40 kbit/s)
// and G.726 (16 to 40 kbit/s) at 8000 Hz, one code of 2-5 bits per sample.
#include "codec/encode_lavc.h"
#include "codec/encoder_plans.h"
#include "codec/encoders.h"

namespace vek::codec {

namespace {

std::unique_ptr<Encoder> CreateG72x(std::optional<WaveFormat> record, std::string* error)
{
    if (!record) return nullptr;
    const size_t blockSamples = size_t(record->blockAlign) * 8 / record->bitsPerSample;
    // libavcodec's "g726" encoder packs codes from the most significant bit.
    encode::LavcSetup setup{"g726", {{"code_size", record->bitsPerSample}}, blockSamples};
    return encode::CreateLavcEncoder(std::move(*record), setup, error);
}

}  // namespace

std::unique_ptr<Encoder> CreateG721Encoder(uint32_t rate, std::string* error)
{
    return CreateG72x(PlanG721Encoder(rate, error), error);
}

std::unique_ptr<Encoder> CreateG723Encoder(uint32_t rate, int32_t codeSize, std::string* error)
{
    return CreateG72x(PlanG723Encoder(rate, codeSize, error), error);
}

std::unique_ptr<Encoder> CreateG726Encoder(uint32_t rate, int32_t codeSize, std::string* error)
{
    return CreateG72x(PlanG726Encoder(rate, codeSize, error), error);
}

}  // namespace vek::codec
