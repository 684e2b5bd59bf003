// AC-3 through libavcodec's float encoder: the coded frames are stored as
// they come (an AC-3 elementary stream is a plain run of sync frames).
#include "codec/encode_perceptual_lavc.h"
#include "codec/encoders_perceptual.h"

#include <algorithm>
#include <array>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace vek::codec {

namespace {

using perceptual::SetError;

constexpr std::array<int32_t, 19> kBitrates = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                               192, 224, 256, 320, 384, 448, 512, 576, 640};

// Below about 16 kbit/s per coded channel the encoder cannot allocate the
// mantissa bits of a busy frame and fails in the middle of the stream.
constexpr int32_t kMinBitratePerChannel = 16;

constexpr uint32_t kLfe = 0x8;

std::string Hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

uint32_t DefaultMask(int32_t channels)
{
    static constexpr uint32_t kMasks[] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F};
    return kMasks[channels - 1];
}

bool CheckSettings(const Ac3Settings& s, std::string* error)
{
    if (s.sampleRate != 32000 && s.sampleRate != 44100 && s.sampleRate != 48000) {
        SetError(error, "AC-3: sample rate " + std::to_string(s.sampleRate) + " Hz (32000, 44100 or 48000 allowed)");
        return false;
    }
    if (s.channels < 1 || s.channels > 6) {
        SetError(error, "AC-3: " + std::to_string(s.channels) + " channels (1-6 allowed)");
        return false;
    }
    if (std::find(kBitrates.begin(), kBitrates.end(), s.bitrate) == kBitrates.end()) {
        SetError(error, "AC-3: " + std::to_string(s.bitrate) +
                            " kbit/s is not an AC-3 bitrate (32, 40, 48, 56, 64, "
                            "80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, "
                            "512, 576 or 640)");
        return false;
    }
    if (s.bitrate < kMinBitratePerChannel * s.channels) {
        SetError(error, "AC-3: " + std::to_string(s.bitrate) + " kbit/s is too low for " + std::to_string(s.channels) +
                            " channels (at least " + std::to_string(kMinBitratePerChannel * s.channels) + ")");
        return false;
    }
    return true;
}

// The layout for the settings: the default for the channel count, or the
// given mask (a left-only mono mask means the single front channel).
bool ChooseLayout(const Ac3Settings& s, uint32_t& layout, std::string* error)
{
    uint32_t mask = s.channelMask == 0 ? DefaultMask(s.channels) : s.channelMask;
    if (s.channels - ((mask & kLfe) ? 1 : 0) == 1 && (mask & ~kLfe) == 0x1) mask = (mask & kLfe) | 0x4;
    if (perceptual::SpeakerCount(mask) != s.channels) {
        SetError(error, "AC-3: channel mask " + Hex(s.channelMask) + " names " +
                            std::to_string(perceptual::SpeakerCount(mask)) + " speakers for " +
                            std::to_string(s.channels) + " channels");
        return false;
    }
    const AVCodec* codec = avcodec_find_encoder_by_name("ac3");
    bool known = !codec || !codec->ch_layouts;  // without a list the encoder decides
    for (const AVChannelLayout* l = codec ? codec->ch_layouts : nullptr; l && l->nb_channels; ++l)
        known = known || (l->order == AV_CHANNEL_ORDER_NATIVE && l->u.mask == mask);
    if (!known) {
        SetError(error, "AC-3: channel mask " + Hex(s.channelMask) + " is not an AC-3 channel layout");
        return false;
    }
    layout = mask;
    return true;
}

// AC-3 frames go to the stream unchanged.
class RawSink final : public perceptual::PacketSink {
public:
    Status Begin(const AVCodecContext&) override { return Status::Ok(); }
    Status Write(AVPacket& packet, std::vector<uint8_t>& out) override
    {
        out.insert(out.end(), packet.data, packet.data + packet.size);
        return Status::Ok();
    }
    Status End(std::vector<uint8_t>&) override { return Status::Ok(); }
};

}  // namespace

std::unique_ptr<Encoder> CreateAc3Encoder(const Ac3Settings& settings, std::string* error)
{
    uint32_t layout = 0;
    if (!CheckSettings(settings, error) || !ChooseLayout(settings, layout, error)) return nullptr;
    WaveFormat f;
    f.formatTag = formattag::Ac3Spdif;
    f.channels = uint16_t(settings.channels);
    f.sampleRate = uint32_t(settings.sampleRate);
    f.avgBytesPerSec = uint32_t(settings.bitrate) * 125;
    f.blockAlign = 1;
    f.bitsPerSample = 16;
    f.extra = {0, 0};
    perceptual::LavcSetup setup;
    setup.codecName = "ac3";
    setup.displayName = "AC-3";
    setup.sampleRate = settings.sampleRate;
    setup.layoutMask = layout;
    setup.bitRate = int64_t(settings.bitrate) * 1000;
    return perceptual::CreateFloatEncoder(std::move(f), setup, std::make_unique<RawSink>(), error);
}

}  // namespace vek::codec
