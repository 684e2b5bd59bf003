// The ITU G.726 ADPCM family: G.721 (32 kbit/s), G.723 (24 and 40 kbit/s)
// and G.726 (16 to 40 kbit/s) at 8000 Hz, one code of 2-5 bits per sample.
#include "codec/encode_lavc.h"
#include "codec/encoders.h"
#include "containers/byte_reader.h"

namespace vek::codec {

namespace {

constexpr uint32_t kG726MaxRate = 48000;

// The record: block align 4 x code size bytes (32 samples; G.721 declares
// 4 bytes, 8 samples), extra data as each tag defines it. The byte rate is
// the stream's true one, rate x code size / 8, so that a reader's duration
// from the byte count is right.
WaveFormat G72xRecord(uint16_t tag, uint32_t rate, uint16_t codeSize, uint16_t blockAlign)
{
    WaveFormat f;
    f.formatTag = tag;
    f.channels = 1;
    f.sampleRate = rate;
    f.blockAlign = blockAlign;
    f.bitsPerSample = codeSize;
    f.avgBytesPerSec = uint32_t(uint64_t(rate) * codeSize / 8);
    return f;
}

// The G.723 and G.726 extra data: a 16-bit 0, then the code size.
std::vector<uint8_t> CodeSizeExtra(uint16_t codeSize)
{
    ByteWriter extra;
    extra.Put16(0);
    extra.Put16(codeSize);
    return extra.Take();
}

std::unique_ptr<Encoder> CreateG72x(const char* name, WaveFormat record, std::string* error)
{
    if (!encode::CheckRateAndChannels(name, record.sampleRate, encode::kMinRate, kG726MaxRate, 1, 1, error))
        return nullptr;
    const size_t blockSamples = size_t(record.blockAlign) * 8 / record.bitsPerSample;
    // libavcodec's "g726" encoder packs codes from the most significant bit.
    encode::LavcSetup setup{"g726", {{"code_size", record.bitsPerSample}}, blockSamples};
    return encode::CreateLavcEncoder(std::move(record), setup, error);
}

}  // namespace

std::unique_ptr<Encoder> CreateG721Encoder(uint32_t rate, std::string* error)
{
    WaveFormat f = G72xRecord(formattag::G721, rate, 4, 4);
    ByteWriter extra;
    extra.Put16(4);
    f.extra = extra.Take();
    return CreateG72x("G.721", std::move(f), error);
}

std::unique_ptr<Encoder> CreateG723Encoder(uint32_t rate, int32_t codeSize, std::string* error)
{
    if (codeSize != 3 && codeSize != 5) {
        encode::SetError(error, "G.723: code size " + std::to_string(codeSize) + " bits (3 or 5 allowed)");
        return nullptr;
    }
    WaveFormat f = G72xRecord(formattag::G723, rate, uint16_t(codeSize), uint16_t(4 * codeSize));
    f.extra = CodeSizeExtra(uint16_t(codeSize));
    return CreateG72x("G.723", std::move(f), error);
}

std::unique_ptr<Encoder> CreateG726Encoder(uint32_t rate, int32_t codeSize, std::string* error)
{
    if (codeSize < 2 || codeSize > 5) {
        encode::SetError(error, "G.726: code size " + std::to_string(codeSize) + " bits (2-5 allowed)");
        return nullptr;
    }
    WaveFormat f = G72xRecord(formattag::G726, rate, uint16_t(codeSize), uint16_t(4 * codeSize));
    f.extra = CodeSizeExtra(uint16_t(codeSize));
    return CreateG72x("G.726", std::move(f), error);
}

}  // namespace vek::codec
