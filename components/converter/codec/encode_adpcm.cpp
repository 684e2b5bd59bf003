// Microsoft ADPCM and IMA ADPCM (WAVE blocks and QuickTime IMA4 packets).
#include "codec/encode_lavc.h"
#include "codec/encoders.h"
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

size_t SamplesPerBlockOf(const WaveFormat& f) { return Le16At(f.extra, 0).value_or(0); }

}  // namespace

std::unique_ptr<Encoder> CreateAdpcmMsEncoder(uint32_t rate, uint16_t channels, std::string* error)
{
    if (!CheckAdpcm("Microsoft ADPCM", rate, channels, error)) return nullptr;
    WaveFormat record = MsAdpcmRecord(rate, channels);
    encode::LavcSetup setup{"adpcm_ms", {{"block_size", record.blockAlign}}, SamplesPerBlockOf(record)};
    return encode::CreateLavcEncoder(std::move(record), setup, error);
}

std::unique_ptr<Encoder> CreateAdpcmImaEncoder(uint32_t rate, uint16_t channels, int32_t platform, std::string* error)
{
    if (!CheckAdpcm("IMA ADPCM", rate, channels, error)) return nullptr;
    if (platform == 2) {
        WaveFormat record = ImaWaveRecord(rate, channels);
        encode::LavcSetup setup{"adpcm_ima_wav", {{"block_size", record.blockAlign}}, SamplesPerBlockOf(record)};
        return encode::CreateLavcEncoder(std::move(record), setup, error);
    }
    if (platform == 1) {
        encode::LavcSetup setup{"adpcm_ima_qt", {}, kIma4PacketSamples};
        return encode::CreateLavcEncoder(ImaQuickTimeRecord(rate, channels), setup, error);
    }
    encode::SetError(error, "IMA ADPCM: platform " + std::to_string(platform) +
                                " is unknown (1 QuickTime IMA4, 2 WAVE blocks)");
    return nullptr;
}

}  // namespace vek::codec
