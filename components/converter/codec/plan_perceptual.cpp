// The checks and records of the perceptual encoders without their
// libraries. libavcodec's AC-3 and AAC encoders take the layouts listed here
// and every rate and bitrate the checks let through (the codec tests hold
// the lists against the library); AMR has fixed modes; Vorbis modes are
// libvorbisenc's to tell (vorbis_setup.cpp).
#include "codec/plan_perceptual.h"
#include "codec/encode_block.h"
#include "codec/encoder_plans.h"
#include "containers/byte_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>

namespace vek::codec {

namespace {

using encode::SetError;

std::string Hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

int SpeakerCount(uint32_t mask) { return std::popcount(mask); }

bool Listed(std::span<const uint32_t> list, uint32_t mask)
{
    return std::find(list.begin(), list.end(), mask) != list.end();
}

// ---------------------------------------------------------------- AC-3
constexpr std::array<int32_t, 19> kAc3Bitrates = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                                  192, 224, 256, 320, 384, 448, 512, 576, 640};

// Below about 16 kbit/s per coded channel the encoder cannot allocate the
// mantissa bits of a busy frame and fails in the middle of the stream.
constexpr int32_t kAc3MinBitratePerChannel = 16;

constexpr uint32_t kLfe = 0x8;

// The channel layouts of the AC-3 coding modes, with and without LFE, as
// the encoder lists them.
constexpr std::array<uint32_t, 16> kAc3Layouts = {0x4,  0x3, 0x103, 0x7,   0x603, 0x33,  0x107, 0x607,
                                                  0x37, 0xC, 0xB,   0x10B, 0xF,   0x10F, 0x60F, 0x3F};

uint32_t Ac3DefaultMask(int32_t channels)
{
    static constexpr uint32_t kMasks[] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F};
    return kMasks[channels - 1];
}

bool CheckAc3(const Ac3Settings& s, std::string* error)
{
    if (s.sampleRate != 32000 && s.sampleRate != 44100 && s.sampleRate != 48000) {
        SetError(error, "AC-3: sample rate " + std::to_string(s.sampleRate) + " Hz (32000, 44100 or 48000 allowed)");
        return false;
    }
    if (s.channels < 1 || s.channels > 6) {
        SetError(error, "AC-3: " + std::to_string(s.channels) + " channels (1-6 allowed)");
        return false;
    }
    if (std::find(kAc3Bitrates.begin(), kAc3Bitrates.end(), s.bitrate) == kAc3Bitrates.end()) {
        SetError(error, "AC-3: " + std::to_string(s.bitrate) +
                            " kbit/s is not an AC-3 bitrate (32, 40, 48, 56, 64, "
                            "80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, "
                            "512, 576 or 640)");
        return false;
    }
    if (s.bitrate < kAc3MinBitratePerChannel * s.channels) {
        SetError(error, "AC-3: " + std::to_string(s.bitrate) + " kbit/s is too low for " + std::to_string(s.channels) +
                            " channels (at least " + std::to_string(kAc3MinBitratePerChannel * s.channels) + ")");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- AAC
constexpr std::array<int32_t, 13> kAacRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                               22050, 16000, 12000, 11025, 8000,  7350};

// An AAC frame holds at most 6144 bits per channel (the decoder's buffer).
constexpr int64_t kMaxBitsPerChannelFrame = 6144;
constexpr int kFrameSamples = 1024;

constexpr int32_t kMinQuality = 10;
constexpr int32_t kMaxQuality = 500;

// The ADTS profile field is the object type minus one.
constexpr uint16_t kProfileLowComplexity = 1;

// The layouts the encoder codes: the seven channel configurations and the
// ones it carries in a program configuration element.
constexpr std::array<uint32_t, 26> kAacLayouts = {0x3,   0x4,   0x7,   0xB,   0xF,   0x33,  0x37,  0x3F,  0xFF,
                                                  0x103, 0x107, 0x10F, 0x137, 0x13F, 0x603, 0x607, 0x60F, 0x637,
                                                  0x63F, 0x6C3, 0x6C7, 0x6CB, 0x6CF, 0x707, 0x70F, 0x737};

int FrequencyIndex(int32_t rate)
{
    for (size_t i = 0; i < kAacRates.size(); ++i)
        if (kAacRates[i] == rate) return int(i);
    return -1;
}

bool CheckAacType(int32_t type, std::string* error)
{
    if (type == 0 || type == 2) return true;
    static constexpr const char* kNames[] = {nullptr, "Main", nullptr, "SSR", "LTP"};
    if (type == 1 || type == 3 || type == 4)
        SetError(error, std::string("AAC: object type ") + std::to_string(type) + " (" + kNames[type] +
                            ") is not supported; only Low Complexity (2)");
    else
        SetError(error, "AAC: unknown object type " + std::to_string(type) + "; only Low Complexity (2)");
    return false;
}

bool CheckAac(const AacSettings& s, std::string* error)
{
    if (FrequencyIndex(s.sampleRate) < 0) {
        SetError(error, "AAC: sample rate " + std::to_string(s.sampleRate) +
                            " Hz is not an AAC rate (7350, 8000, 11025, 12000, 16000, 22050, 24000, 32000, "
                            "44100, 48000, 64000, 88200 or 96000)");
        return false;
    }
    if (s.channels < 1 || s.channels > 8) {
        SetError(error, "AAC: " + std::to_string(s.channels) + " channels (1-8 allowed)");
        return false;
    }
    const int64_t maxKbps = kMaxBitsPerChannelFrame * s.sampleRate / kFrameSamples * s.channels / 1000;
    if (s.bitrate < 0 || s.bitrate > maxKbps) {
        SetError(error, "AAC: bitrate " + std::to_string(s.bitrate) + " kbit/s is outside 1-" +
                            std::to_string(maxKbps) + " kbit/s for " + std::to_string(s.channels) + " channels at " +
                            std::to_string(s.sampleRate) + " Hz (0 selects quality VBR)");
        return false;
    }
    if (s.bitrate == 0 && (s.quality < kMinQuality || s.quality > kMaxQuality)) {
        SetError(error, "AAC: quality " + std::to_string(s.quality) + " is outside " + std::to_string(kMinQuality) +
                            "-" + std::to_string(kMaxQuality) + " (used because the bitrate is 0)");
        return false;
    }
    if (s.bandwidth < 0 || s.bandwidth > s.sampleRate / 2) {
        SetError(error, "AAC: bandwidth " + std::to_string(s.bandwidth) + " Hz is outside 0-" +
                            std::to_string(s.sampleRate / 2) + " Hz");
        return false;
    }
    return CheckAacType(s.type, error);
}

// The ADTS channel configuration of a layout; 0 when the layout is carried
// by a program configuration element.
int ChannelConfiguration(uint32_t layout)
{
    static constexpr uint32_t kConfigLayouts[] = {0x4, 0x3, 0x7, 0x107, 0x37, 0x3F, 0x63F};
    for (size_t i = 0; i < std::size(kConfigLayouts); ++i)
        if (kConfigLayouts[i] == layout) return int(i) + 1;
    return 0;
}

// The 7-byte ADTS header (MPEG-4, no CRC, buffer fullness 0x7FF: variable
// rate, one raw data block).
std::array<uint8_t, 7> AdtsHeader(int frequencyIndex, int channelConfig, unsigned frameLength)
{
    const unsigned fullness = 0x7FF;
    return {0xFF,
            0xF1,
            uint8_t((kProfileLowComplexity << 6) | (frequencyIndex << 2) | (channelConfig >> 2)),
            uint8_t(((channelConfig & 3) << 6) | ((frameLength >> 11) & 3)),
            uint8_t(frameLength >> 3),
            uint8_t(((frameLength & 7) << 5) | (fullness >> 6)),
            uint8_t((fullness & 0x3F) << 2)};
}

// ---------------------------------------------------------------- AMR
// Bit rates of the codec modes, bit/s.
constexpr std::array<uint32_t, 8> kNarrowRates = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
constexpr std::array<uint32_t, 9> kWideRates = {6600, 8850, 12650, 14250, 15850, 18250, 19850, 23050, 23850};

// ---------------------------------------------------------------- Vorbis
// The fixed extra bytes of the Ogg Vorbis format record.
constexpr std::array<uint8_t, 8> kVorbisRecordExtra = {0x00, 0x00, 0x01, 0x02, 0x02, 0x20, 0x17, 0x07};

}  // namespace

namespace perceptual {

std::optional<uint32_t> Ac3Layout(const Ac3Settings& s, std::string* error)
{
    if (!CheckAc3(s, error)) return std::nullopt;
    // The default for the channel count, or the given mask (a left-only
    // mono mask means the single front channel).
    uint32_t mask = s.channelMask == 0 ? Ac3DefaultMask(s.channels) : s.channelMask;
    if (s.channels - ((mask & kLfe) ? 1 : 0) == 1 && (mask & ~kLfe) == 0x1) mask = (mask & kLfe) | 0x4;
    if (SpeakerCount(mask) != s.channels) {
        SetError(error, "AC-3: channel mask " + Hex(s.channelMask) + " names " + std::to_string(SpeakerCount(mask)) +
                            " speakers for " + std::to_string(s.channels) + " channels");
        return std::nullopt;
    }
    if (!Listed(kAc3Layouts, mask)) {
        SetError(error, "AC-3: channel mask " + Hex(s.channelMask) + " is not an AC-3 channel layout");
        return std::nullopt;
    }
    return mask;
}

uint32_t AacLayout(const AacSettings& s)
{
    if (s.channelMask != 0) return s.channelMask;
    // Only the layouts of six or more channels have a variant with and
    // without an LFE.
    switch (s.channels) {
    case 1: return 0x4;
    case 2: return 0x3;
    case 3: return 0x7;
    case 4: return 0x107;
    case 5: return 0x37;
    case 6: return s.lfe ? 0x3F : 0x137;
    case 7: return s.lfe ? 0x13F : 0x637;
    default: return s.lfe ? 0x63F : 0x737;
    }
}

std::optional<VorbisMode> ChooseVorbisMode(const VorbisSettings& s, std::string* error)
{
    if (s.sampleRate < 1000 || s.sampleRate > 384000) {
        SetError(error, "Ogg Vorbis: sample rate " + std::to_string(s.sampleRate) + " Hz is outside 1000-384000 Hz");
        return std::nullopt;
    }
    if (s.channels < 1 || s.channels > 8) {
        SetError(error, "Ogg Vorbis: " + std::to_string(s.channels) + " channels (1-8 allowed)");
        return std::nullopt;
    }
    if (s.quality < -1 || s.quality > 10) {
        SetError(error, "Ogg Vorbis: quality " + std::to_string(s.quality) + " is outside -1..10");
        return std::nullopt;
    }
    VorbisMode mode;
    if (s.quality != -1) {
        mode.byQuality = true;
        mode.quality = float(s.quality) / 10.0f;
        return mode;
    }
    if (s.nominalBitrate < 0 || s.minBitrate < 0 || s.maxBitrate < 0) {
        SetError(error, "Ogg Vorbis: a bitrate is negative");
        return std::nullopt;
    }
    // Bitrates beyond 2 Gbit/s cannot be meant and would overflow.
    constexpr int32_t kMaxKbps = 2000000;
    if (s.nominalBitrate > kMaxKbps || s.minBitrate > kMaxKbps || s.maxBitrate > kMaxKbps) {
        SetError(error, "Ogg Vorbis: a bitrate is beyond any Vorbis mode");
        return std::nullopt;
    }
    if (s.nominalBitrate == 0 && s.minBitrate == 0 && s.maxBitrate == 0) {
        SetError(error, "Ogg Vorbis: neither a quality (0-10) nor a bitrate is given");
        return std::nullopt;
    }
    if ((s.minBitrate && s.nominalBitrate && s.minBitrate > s.nominalBitrate) ||
        (s.maxBitrate && s.nominalBitrate && s.maxBitrate < s.nominalBitrate) ||
        (s.minBitrate && s.maxBitrate && s.minBitrate > s.maxBitrate)) {
        SetError(error, "Ogg Vorbis: the bitrates are not ordered minimum <= nominal <= maximum");
        return std::nullopt;
    }
    auto bps = [](int32_t kbps) { return kbps ? long(kbps) * 1000 : -1L; };
    mode.nominalBitrate = bps(s.nominalBitrate);
    mode.minBitrate = bps(s.minBitrate);
    mode.maxBitrate = bps(s.maxBitrate);
    return mode;
}

WaveFormat VorbisRecord(const VorbisSettings& s)
{
    WaveFormat f;
    f.formatTag = formattag::OggVorbis;
    f.channels = uint16_t(s.channels);
    f.sampleRate = uint32_t(s.sampleRate);
    f.blockAlign = 1;
    f.bitsPerSample = 16;
    f.extra.assign(kVorbisRecordExtra.begin(), kVorbisRecordExtra.end());
    return f;
}

}  // namespace perceptual

std::optional<WaveFormat> PlanAc3Encoder(const Ac3Settings& settings, std::string* error)
{
    if (!perceptual::Ac3Layout(settings, error)) return std::nullopt;
    WaveFormat f;
    f.formatTag = formattag::Ac3Spdif;
    f.channels = uint16_t(settings.channels);
    f.sampleRate = uint32_t(settings.sampleRate);
    f.avgBytesPerSec = uint32_t(settings.bitrate) * 125;
    f.blockAlign = 1;
    f.bitsPerSample = 16;
    f.extra = {0, 0};
    return f;
}

std::optional<WaveFormat> PlanAacEncoder(const AacSettings& settings, std::string* error)
{
    if (!CheckAac(settings, error)) return std::nullopt;
    const uint32_t layout = perceptual::AacLayout(settings);
    if (SpeakerCount(layout) != settings.channels) {
        SetError(error, "AAC: channel mask " + Hex(layout) + " names " + std::to_string(SpeakerCount(layout)) +
                            " speakers for " + std::to_string(settings.channels) + " channels");
        return std::nullopt;
    }
    if (!Listed(kAacLayouts, layout)) {
        SetError(error, "AAC: channel mask " + Hex(layout) + " is not a layout the encoder takes");
        return std::nullopt;
    }
    const int frequencyIndex = FrequencyIndex(settings.sampleRate);
    WaveFormat f;
    f.formatTag = formattag::Aac;
    f.channels = uint16_t(settings.channels);
    f.sampleRate = uint32_t(settings.sampleRate);
    f.avgBytesPerSec = uint32_t(settings.bitrate) * 125;
    f.blockAlign = 1;
    f.bitsPerSample = 16;
    ByteWriter extra;
    extra.Put16(uint16_t(layout));  // speaker mask
    extra.Put16(0);
    extra.Put16(0);
    extra.Put16(kProfileLowComplexity);  // ADTS profile
    const auto header = AdtsHeader(frequencyIndex, ChannelConfiguration(layout), 0);
    extra.PutBytes(header);
    f.extra = extra.Take();
    return f;
}

std::optional<WaveFormat> PlanAmrEncoder(const AmrSettings& settings, std::string* error)
{
    bool wide = false;
    if (settings.sampleRate == 16000) {
        wide = true;
    } else if (settings.sampleRate != 8000) {
        SetError(error, "AMR: sample rate " + std::to_string(settings.sampleRate) +
                            " Hz (8000 for narrow band, 16000 for wide band)");
        return std::nullopt;
    }
    const size_t modes = wide ? kWideRates.size() : kNarrowRates.size();
    if (settings.mode < 0 || size_t(settings.mode) >= modes) {
        SetError(error, std::string("AMR: mode ") + std::to_string(settings.mode) + " is not a " +
                            (wide ? "wide-band mode (0-8)" : "narrow-band mode (0-7)"));
        return std::nullopt;
    }
    const uint32_t bitRate = wide ? kWideRates[size_t(settings.mode)] : kNarrowRates[size_t(settings.mode)];
    WaveFormat f;
    f.formatTag = formattag::Amr;
    f.channels = 1;
    f.sampleRate = uint32_t(settings.sampleRate);
    f.avgBytesPerSec = bitRate / 8;
    f.blockAlign = 64;
    f.bitsPerSample = 16;
    ByteWriter extra;
    extra.Put16(uint16_t(settings.mode));
    f.extra = extra.Take();
    return f;
}

}  // namespace vek::codec
