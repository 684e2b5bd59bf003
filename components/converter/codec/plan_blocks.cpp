// The records of the block and sample coders: Microsoft and IMA ADPCM, GSM
// 6.10, the G.726 family, G.729 and VOX. Their settings are checked by
// rate and channel ranges alone; the libraries behind them take every
// setting these ranges let through.
#include "codec/encode_block.h"
#include "codec/encoder_plans.h"
#include "containers/byte_reader.h"

#include <array>

namespace vek::codec {

namespace {

// Block size per channel: 256 bytes up to 11025 Hz, 512 at 22050 Hz, 1024
// at 44100 Hz; any other rate takes the block of the nearest of those rates
// (8000 Hz counts with 11025 Hz).
uint16_t BlockBytesPerChannel(uint32_t rate)
{
    if (rate <= 16537) return 256;
    if (rate <= 33075) return 512;
    return 1024;
}

// Byte rates that the standard records carry for the standard rates;
// index 0 mono, 1 stereo. Zero: compute from the block.
struct StandardRate {
    uint32_t rate;
    std::array<uint32_t, 2> msAdpcm;
    uint32_t imaPerChannel;
};
constexpr std::array<StandardRate, 4> kStandardRates{{
    {8000, {4096, 8152}, 4055},
    {11025, {5644, 11289}, 5588},
    {22050, {11155, 22311}, 11100},
    {44100, {22179, 44359}, 22125},
}};

const StandardRate* FindStandardRate(uint32_t rate)
{
    for (const auto& r : kStandardRates)
        if (r.rate == rate) return &r;
    return nullptr;
}

uint32_t ByteRateOfBlocks(uint32_t rate, uint32_t blockAlign, uint32_t samplesPerBlock)
{
    return uint32_t(uint64_t(rate) * blockAlign / samplesPerBlock);
}

// The seven predictor coefficient pairs every Microsoft ADPCM stream declares.
constexpr std::array<std::array<int16_t, 2>, 7> kMsCoefficients{{
    {256, 0},
    {512, -256},
    {0, 0},
    {192, 64},
    {240, 0},
    {460, -208},
    {392, -232},
}};

WaveFormat MsAdpcmRecord(uint32_t rate, uint16_t channels)
{
    WaveFormat f;
    f.formatTag = formattag::MsAdpcm;
    f.channels = channels;
    f.sampleRate = rate;
    f.blockAlign = uint16_t(BlockBytesPerChannel(rate) * channels);
    f.bitsPerSample = 4;
    // A block header holds two whole samples per channel (7 bytes); the rest
    // are 4-bit codes.
    const uint16_t samplesPerBlock = uint16_t((f.blockAlign - 7 * channels) * 8 / (4 * channels) + 2);
    const StandardRate* standard = FindStandardRate(rate);
    f.avgBytesPerSec =
        standard ? standard->msAdpcm[channels - 1] : ByteRateOfBlocks(rate, f.blockAlign, samplesPerBlock);
    ByteWriter extra;
    extra.Put16(samplesPerBlock);
    extra.Put16(uint16_t(kMsCoefficients.size()));
    for (const auto& pair : kMsCoefficients) {
        extra.Put16(uint16_t(pair[0]));
        extra.Put16(uint16_t(pair[1]));
    }
    f.extra = extra.Take();
    return f;
}

// The IMA ADPCM extra data: the samples per block alone.
std::vector<uint8_t> SamplesPerBlockExtra(uint16_t samplesPerBlock)
{
    ByteWriter extra;
    extra.Put16(samplesPerBlock);
    return extra.Take();
}

WaveFormat ImaWaveRecord(uint32_t rate, uint16_t channels)
{
    WaveFormat f;
    f.formatTag = formattag::ImaAdpcm;
    f.channels = channels;
    f.sampleRate = rate;
    f.blockAlign = uint16_t(BlockBytesPerChannel(rate) * channels);
    f.bitsPerSample = 4;
    // A block header holds one whole sample per channel (4 bytes).
    const uint16_t samplesPerBlock = uint16_t((f.blockAlign - 4 * channels) * 8 / (4 * channels) + 1);
    const StandardRate* standard = FindStandardRate(rate);
    f.avgBytesPerSec =
        standard ? standard->imaPerChannel * channels : ByteRateOfBlocks(rate, f.blockAlign, samplesPerBlock);
    f.extra = SamplesPerBlockExtra(samplesPerBlock);
    return f;
}

// QuickTime IMA4: per channel a 34-byte packet (2-byte predictor and step
// index, 32 bytes of 64 codes); the packets of one instant follow each other
// channel by channel.
constexpr uint16_t kIma4PacketBytes = 34;
constexpr uint16_t kIma4PacketSamples = 64;

WaveFormat ImaQuickTimeRecord(uint32_t rate, uint16_t channels)
{
    WaveFormat f;
    f.formatTag = formattag::QuickTimeIma4;
    f.channels = channels;
    f.sampleRate = rate;
    f.blockAlign = uint16_t(kIma4PacketBytes * channels);
    f.bitsPerSample = 4;
    f.avgBytesPerSec = uint32_t((uint64_t(rate) * f.blockAlign * 2 + kIma4PacketSamples) / (2 * kIma4PacketSamples));
    f.extra = SamplesPerBlockExtra(kIma4PacketSamples);
    return f;
}

bool CheckAdpcm(const char* name, uint32_t rate, uint16_t channels, std::string* error)
{
    return encode::CheckRateAndChannels(name, rate, encode::kMinRate, encode::kMaxRate, channels, 2, error);
}

// GSM 6.10 in the WAVE packing: two 260-bit frames of 160 samples share
// one 65-byte block.
constexpr uint16_t kGsmBlockBytes = 65;
constexpr uint16_t kGsmBlockSamples = 320;
constexpr uint32_t kGsmMaxRate = 48000;

constexpr uint32_t kG726MaxRate = 48000;

// The record: block align 4 x code size bytes (32 samples; G.721 declares
// 4 bytes, 8 samples), extra data as each tag defines it. The byte rate is
// the stream's true one, rate x code size / 8, so that a reader's duration
// from the byte count is right.
std::optional<WaveFormat> G72xRecord(const char* name, uint16_t tag, uint32_t rate, uint16_t codeSize,
                                     uint16_t blockAlign, std::string* error)
{
    if (!encode::CheckRateAndChannels(name, rate, encode::kMinRate, kG726MaxRate, 1, 1, error)) return std::nullopt;
    WaveFormat f;
    f.formatTag = tag;
    f.channels = 1;
    f.sampleRate = rate;
    f.blockAlign = blockAlign;
    f.bitsPerSample = codeSize;
    f.avgBytesPerSec = uint32_t(uint64_t(rate) * codeSize / 8);
    ByteWriter extra;
    if (tag == formattag::G721) {
        extra.Put16(4);
    } else {
        // G.723 and G.726: a 16-bit 0, then the code size.
        extra.Put16(0);
        extra.Put16(codeSize);
    }
    f.extra = extra.Take();
    return f;
}

// G.729: 80 samples give a 10-byte frame.
constexpr uint32_t kG729Rate = 8000;
constexpr uint32_t kG729FrameBytes = 10;
constexpr uint32_t kG729FrameSamples = 80;

}  // namespace

std::optional<WaveFormat> PlanAdpcmMsEncoder(uint32_t rate, uint16_t channels, std::string* error)
{
    if (!CheckAdpcm("Microsoft ADPCM", rate, channels, error)) return std::nullopt;
    return MsAdpcmRecord(rate, channels);
}

std::optional<WaveFormat> PlanAdpcmImaEncoder(uint32_t rate, uint16_t channels, int32_t platform, std::string* error)
{
    if (!CheckAdpcm("IMA ADPCM", rate, channels, error)) return std::nullopt;
    if (platform == 2) return ImaWaveRecord(rate, channels);
    if (platform == 1) return ImaQuickTimeRecord(rate, channels);
    encode::SetError(error, "IMA ADPCM: platform " + std::to_string(platform) +
                                " is unknown (1 QuickTime IMA4, 2 WAVE blocks)");
    return std::nullopt;
}

std::optional<WaveFormat> PlanGsmEncoder(uint32_t rate, std::string* error)
{
    if (!encode::CheckRateAndChannels("GSM 6.10", rate, encode::kMinRate, kGsmMaxRate, 1, 1, error))
        return std::nullopt;
    WaveFormat f;
    f.formatTag = formattag::Gsm610;
    f.channels = 1;
    f.sampleRate = rate;
    f.blockAlign = kGsmBlockBytes;
    f.bitsPerSample = 0;
    // 1625 at 8000 Hz, 2239 at 11025, 4478 at 22050, 8957 at 44100.
    f.avgBytesPerSec = uint32_t(uint64_t(rate) * kGsmBlockBytes / kGsmBlockSamples);
    ByteWriter extra;
    extra.Put16(kGsmBlockSamples);
    f.extra = extra.Take();
    return f;
}

std::optional<WaveFormat> PlanG721Encoder(uint32_t rate, std::string* error)
{
    return G72xRecord("G.721", formattag::G721, rate, 4, 4, error);
}

std::optional<WaveFormat> PlanG723Encoder(uint32_t rate, int32_t codeSize, std::string* error)
{
    if (codeSize != 3 && codeSize != 5) {
        encode::SetError(error, "G.723: code size " + std::to_string(codeSize) + " bits (3 or 5 allowed)");
        return std::nullopt;
    }
    return G72xRecord("G.723", formattag::G723, rate, uint16_t(codeSize), uint16_t(4 * codeSize), error);
}

std::optional<WaveFormat> PlanG726Encoder(uint32_t rate, int32_t codeSize, std::string* error)
{
    if (codeSize < 2 || codeSize > 5) {
        encode::SetError(error, "G.726: code size " + std::to_string(codeSize) + " bits (2-5 allowed)");
        return std::nullopt;
    }
    return G72xRecord("G.726", formattag::G726, rate, uint16_t(codeSize), uint16_t(4 * codeSize), error);
}

std::optional<WaveFormat> PlanG729Encoder(uint32_t rate, std::string* error)
{
    if (rate != kG729Rate) {
        encode::SetError(error, "G.729: sample rate " + std::to_string(rate) + " Hz (only 8000 Hz is defined)");
        return std::nullopt;
    }
    WaveFormat f;
    f.formatTag = formattag::G729;
    f.channels = 1;
    f.sampleRate = rate;
    // Bits and block align as the headerless G.729 record declares them; the
    // byte rate is the stream's true one (10 bytes per 80 samples).
    f.bitsPerSample = 16;
    f.blockAlign = 2;
    f.avgBytesPerSec = uint32_t(uint64_t(rate) * kG729FrameBytes / kG729FrameSamples);
    return f;
}

std::optional<WaveFormat> PlanVoxEncoder(uint32_t rate, std::string* error)
{
    if (!encode::CheckRateAndChannels("VOX", rate, encode::kMinRate, encode::kMaxRate, 1, 1, error))
        return std::nullopt;
    WaveFormat f;
    f.formatTag = formattag::DialogicOki;
    f.channels = 1;
    f.sampleRate = rate;
    f.blockAlign = 4;
    f.bitsPerSample = 4;
    // The true byte rate (two samples per byte), so that a duration taken
    // from the byte count is right.
    f.avgBytesPerSec = rate / 2;
    return f;
}

}  // namespace vek::codec
