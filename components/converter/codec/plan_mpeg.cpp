// The checks and records of the MPEG encoders, without their libraries:
// twolame codes every layer II setting these checks let through, and lame
// codes a constant bitrate as asked; lame's own choices (presets, average
// and variable bitrates) are found by lame (lame_setup.cpp).
#include "codec/encode_mpeg_internal.h"
#include "codec/encoder_plans.h"
#include "containers/byte_reader.h"

namespace vek::codec {

namespace mpeg {

namespace {

std::string RateText(uint32_t rate) { return std::to_string(rate) + " Hz"; }

// What readers of the 0x0055 record take as the decoder's delay in samples.
constexpr uint16_t kRecordCodecDelay = 1393;

// The MPEG-1 record's head mode flags.
constexpr uint16_t kHeadStereo = 1, kHeadJointStereo = 2, kHeadDualChannel = 4, kHeadMono = 8;

uint16_t HeadMode(MpegChannelMode m)
{
    switch (m) {
    case MpegChannelMode::JointStereo: return kHeadJointStereo;
    case MpegChannelMode::DualChannel: return kHeadDualChannel;
    case MpegChannelMode::Mono: return kHeadMono;
    default: return kHeadStereo;
    }
}

bool ValidPreset(int32_t p) { return (p >= 410 && p <= 500 && p % 10 == 0) || (p >= 1000 && p <= 1007); }

// The first reason the layer III bitrates cannot be coded, or empty.
std::string CheckBitrates(const Mp3Settings& s, Version v)
{
    const auto table = Layer3Bitrates(v);
    const std::string where = std::string(VersionName(v)) + " layer III at " + RateText(s.sampleRate);
    const std::string allowed = " (allowed: " + JoinBitrates(table) + " kbit/s)";
    if (s.codingMethod == Mp3CodingMethod::Cbr) {
        if (!Contains(table, s.bitrate))
            return std::to_string(s.bitrate) + " kbit/s is not a bitrate of " + where + allowed;
        return {};
    }
    if (s.bitrate != 0 && !Contains(table, s.bitrate))
        return "minimum bitrate " + std::to_string(s.bitrate) + " kbit/s is not a bitrate of " + where + allowed;
    if (s.vbrBitrate != 0 && !Contains(table, s.vbrBitrate))
        return "maximum bitrate " + std::to_string(s.vbrBitrate) + " kbit/s is not a bitrate of " + where + allowed;
    if (s.bitrate != 0 && s.vbrBitrate != 0 && s.bitrate > s.vbrBitrate)
        return "minimum bitrate " + std::to_string(s.bitrate) + " kbit/s is above the maximum " +
               std::to_string(s.vbrBitrate) + " kbit/s";
    if (s.codingMethod == Mp3CodingMethod::Abr) {
        if (s.abrBitrate < table.front() || s.abrBitrate > table.back())
            return "ABR target " + std::to_string(s.abrBitrate) + " kbit/s is outside the " +
                   std::to_string(table.front()) + "-" + std::to_string(table.back()) + " kbit/s of " + where;
        if ((s.bitrate != 0 && s.abrBitrate < s.bitrate) || (s.vbrBitrate != 0 && s.abrBitrate > s.vbrBitrate))
            return "ABR target " + std::to_string(s.abrBitrate) +
                   " kbit/s lies outside the minimum and maximum bitrates";
    } else if (s.vbrQuality < 0 || s.vbrQuality > 9) {
        return "VBR quality " + std::to_string(s.vbrQuality) + " is outside 0-9";
    }
    return {};
}

std::string CheckFilter(const char* name, int32_t frequency, int32_t width, uint32_t rate)
{
    if (frequency < -1) return std::string(name) + " frequency " + std::to_string(frequency) + " Hz is negative";
    if (frequency > int64_t(rate / 2))
        return std::string(name) + " frequency " + std::to_string(frequency) + " Hz is above half the rate (" +
               std::to_string(rate / 2) + " Hz)";
    if (width < 0) return std::string(name) + " width " + std::to_string(width) + " Hz is negative";
    return {};
}

}  // namespace

std::string Mp2SettingsProblem(const Mp2Settings& s)
{
    if (s.channels != 1 && s.channels != 2) return std::to_string(s.channels) + " channels; layer II codes 1 or 2";
    const auto version = VersionOfRate(s.sampleRate);
    if (!version || *version == Version::Mpeg25)
        return RateText(s.sampleRate) + " is not a layer II sample rate (16000, 22050, 24000, 32000, 44100, 48000)";
    const int32_t mode = int32_t(s.channelMode);
    if (mode < -1 || mode > 3) return "channel mode " + std::to_string(mode) + " is unknown (-1-3)";
    const auto table = Layer2Bitrates(*version);
    const std::string where = std::string(VersionName(*version)) + " layer II at " + RateText(s.sampleRate);
    if (!Contains(table, s.bitrate))
        return std::to_string(s.bitrate) + " kbit/s is not a bitrate of " + where +
               " (allowed: " + JoinBitrates(table) + " kbit/s)";
    if (*version == Version::Mpeg1) {
        // MPEG-1 layer II leaves out the combinations whose bits per channel
        // are too few (two channels) or more than a channel can use (mono).
        const bool mono = Mp2CodedMode(s) == MpegChannelMode::Mono;
        const int32_t b = s.bitrate;
        if (!mono && (b == 32 || b == 48 || b == 56 || b == 80))
            return std::to_string(b) + " kbit/s is a mono-only bitrate of " + where;
        if (mono && b >= 224) return std::to_string(b) + " kbit/s is too high for mono in " + where;
    }
    return {};
}

MpegChannelMode Mp2CodedMode(const Mp2Settings& s)
{
    if (s.channels == 1) return MpegChannelMode::Mono;
    return s.channelMode == MpegChannelMode::Auto ? MpegChannelMode::Stereo : s.channelMode;
}

WaveFormat Mp2Record(const Mp2Settings& s)
{
    const MpegChannelMode mode = Mp2CodedMode(s);
    WaveFormat f;
    f.formatTag = formattag::Mpeg;
    f.channels = mode == MpegChannelMode::Mono ? 1 : 2;
    f.sampleRate = s.sampleRate;
    f.avgBytesPerSec = uint32_t(s.bitrate) * 125;
    f.blockAlign = 1;
    f.bitsPerSample = 0;
    ByteWriter extra;
    extra.Put16(2);                           // head layer: II
    extra.Put32(uint32_t(s.bitrate) * 1000);  // head bitrate, bit/s
    extra.Put16(HeadMode(mode));
    extra.Put16(1);  // head mode extension
    extra.Put16(1);  // head emphasis: none
    extra.Put16(0);  // head flags
    extra.Put32(0);  // presentation time stamp, low
    extra.Put32(0);  // and high
    f.extra = extra.Take();
    return f;
}

std::string Mp3SettingsProblem(const Mp3Settings& s)
{
    if (s.channels != 1 && s.channels != 2) return std::to_string(s.channels) + " channels; layer III codes 1 or 2";
    const auto version = VersionOfRate(s.sampleRate);
    if (!version)
        return RateText(s.sampleRate) +
               " is not a layer III sample rate (8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000)";
    if (s.preset != 0 && s.altPreset != 0) return "Preset and AltPreset cannot both be set";
    if (s.preset != 0 && !ValidPreset(s.preset))
        return "preset " + std::to_string(s.preset) + " is unknown (410-500 in steps of 10, or 1000-1007)";
    if (s.altPreset != 0 && (s.altPreset < 8 || s.altPreset > 320))
        return "AltPreset " + std::to_string(s.altPreset) + " is outside the ABR presets 8-320 kbit/s";
    if (s.preset == 0 && s.altPreset == 0) {
        const int32_t method = int32_t(s.codingMethod);
        if (method < 0 || method > 3) return "VBR coding method " + std::to_string(method) + " is unknown (0-3)";
        if (std::string reason = CheckBitrates(s, *version); !reason.empty()) return reason;
    }
    const int32_t mode = int32_t(s.channelMode);
    if (mode < -1 || mode > 3) return "stereo type " + std::to_string(mode) + " is unknown (-1-3)";
    if (s.encoderQuality < -1 || s.encoderQuality > 9)
        return "encoder quality " + std::to_string(s.encoderQuality) + " is outside 0-9";
    if (s.emphasis != 0 && s.emphasis != 1 && s.emphasis != 3)
        return "emphasis " + std::to_string(s.emphasis) + " is not 0 (none), 1 (50/15 us) or 3 (CCITT J.17)";
    const int32_t ath = int32_t(s.athMode);
    if (ath < 0 || ath > 3) return "ATH control mode " + std::to_string(ath) + " is unknown (0-3)";
    if (std::string r = CheckFilter("low-pass", s.lowPassFrequency, s.lowPassWidth, s.sampleRate); !r.empty()) return r;
    if (std::string r = CheckFilter("high-pass", s.highPassFrequency, s.highPassWidth, s.sampleRate); !r.empty())
        return r;
    if (s.lowPassFrequency > 0 && s.highPassFrequency > 0 && s.highPassFrequency >= s.lowPassFrequency)
        return "high-pass frequency " + std::to_string(s.highPassFrequency) +
               " Hz is not below the low-pass frequency " + std::to_string(s.lowPassFrequency) + " Hz";
    return {};
}

WaveFormat Layer3Record(uint32_t rate, uint16_t channels, uint32_t kbps)
{
    WaveFormat f;
    f.formatTag = formattag::MpegLayer3;
    f.channels = channels;
    f.sampleRate = rate;
    f.avgBytesPerSec = kbps * 125;
    f.blockAlign = 1;
    f.bitsPerSample = 0;
    uint32_t blockSize = kbps * 144000 / rate;
    if (rate < 32000) blockSize /= 2;  // 576-sample frames
    ByteWriter extra;
    extra.Put16(1);  // id: MPEG
    extra.Put32(2);  // flags: padding off
    extra.Put16(uint16_t(blockSize));
    extra.Put16(1);  // frames per block
    extra.Put16(kRecordCodecDelay);
    f.extra = extra.Take();
    return f;
}

std::optional<WaveFormat> Mp3ConstantBitrateRecord(const Mp3Settings& s)
{
    if (s.preset != 0 || s.altPreset != 0 || s.codingMethod != Mp3CodingMethod::Cbr) return std::nullopt;
    const bool mono = s.channels == 1 || s.channelMode == MpegChannelMode::Mono;
    return Layer3Record(s.sampleRate, mono ? 1 : 2, uint32_t(s.bitrate));
}

}  // namespace mpeg

Mp3Settings Mp3CbrSettings(uint32_t rate, int32_t bitrate, uint16_t channels)
{
    Mp3Settings s;
    s.sampleRate = rate;
    s.bitrate = bitrate;
    s.channels = channels;
    return s;
}

std::optional<WaveFormat> PlanMp2Encoder(const Mp2Settings& settings, std::string* error)
{
    if (std::string reason = mpeg::Mp2SettingsProblem(settings); !reason.empty()) {
        mpeg::SetError(error, "MP2: " + reason);
        return std::nullopt;
    }
    return mpeg::Mp2Record(settings);
}

}  // namespace vek::codec
