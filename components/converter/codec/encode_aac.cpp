// AAC Low Complexity through libavcodec's encoder, framed as ADTS by
// libavformat's ADTS muxer writing into memory (the muxer also carries the
// program configuration element of layouts without a channel configuration).
#include "codec/encode_perceptual_lavc.h"
#include "codec/encoders_perceptual.h"
#include "containers/byte_reader.h"

#include <array>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace vek::codec {

namespace {

using perceptual::SetError;

constexpr std::array<int32_t, 13> kRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                            22050, 16000, 12000, 11025, 8000,  7350};

// An AAC frame holds at most 6144 bits per channel (the decoder's buffer).
constexpr int64_t kMaxBitsPerChannelFrame = 6144;
constexpr int kFrameSamples = 1024;

constexpr int32_t kMinQuality = 10;
constexpr int32_t kMaxQuality = 500;

// The ADTS profile field is the object type minus one.
constexpr uint16_t kProfileLowComplexity = 1;

std::string Hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

int FrequencyIndex(int32_t rate)
{
    for (size_t i = 0; i < kRates.size(); ++i)
        if (kRates[i] == rate) return int(i);
    return -1;
}

bool CheckType(int32_t type, std::string* error)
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

bool CheckSettings(const AacSettings& s, std::string* error)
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
    return CheckType(s.type, error);
}

// The layout by channel count; only the layouts of six or more channels have
// a variant with and without an LFE.
uint32_t ChooseLayout(const AacSettings& s)
{
    if (s.channelMask != 0) return s.channelMask;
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

// Frames the packets as ADTS through the muxer, collecting its output.
class AdtsSink final : public perceptual::PacketSink {
public:
    ~AdtsSink() override { Close(); }

    Status Begin(const AVCodecContext& codec) override
    {
        Close();
        int rc = avformat_alloc_output_context2(&format_, nullptr, "adts", nullptr);
        if (rc < 0 || !format_) return Failure("muxer", rc < 0 ? rc : AVERROR(ENOMEM));
        constexpr int kBufferSize = 4096;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
        if (buffer) io_ = avio_alloc_context(buffer, kBufferSize, 1, this, nullptr, &AdtsSink::Collect, nullptr);
        if (!io_) {
            av_free(buffer);
            return Failure("muxer", AVERROR(ENOMEM));
        }
        format_->pb = io_;
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        AVStream* stream = avformat_new_stream(format_, nullptr);
        if (!stream) return Failure("muxer", AVERROR(ENOMEM));
        rc = avcodec_parameters_from_context(stream->codecpar, &codec);
        if (rc < 0) return Failure("muxer", rc);
        stream->time_base = codec.time_base;
        codecTimeBase_ = codec.time_base;
        rc = avformat_write_header(format_, nullptr);
        if (rc < 0) return Failure("muxer header", rc);
        return Status::Ok();
    }

    Status Write(AVPacket& packet, std::vector<uint8_t>& out) override
    {
        packet.stream_index = 0;
        av_packet_rescale_ts(&packet, codecTimeBase_, format_->streams[0]->time_base);
        int rc = av_write_frame(format_, &packet);
        if (rc < 0) return Failure("muxing", rc);
        return Deliver(out);
    }

    Status End(std::vector<uint8_t>& out) override
    {
        int rc = av_write_trailer(format_);
        if (rc < 0) return Failure("muxer trailer", rc);
        Status status = Deliver(out);
        Close();
        return status;
    }

private:
    static Status Failure(const char* step, int rc)
    {
        return Status::Error(std::string("AAC: ADTS ") + step + " failed: " + perceptual::AvError(rc));
    }

    static int Collect(void* opaque, uint8_t* data, int size)
    {
        auto* self = static_cast<AdtsSink*>(opaque);
        self->pending_.insert(self->pending_.end(), data, data + size);
        return size;
    }

    Status Deliver(std::vector<uint8_t>& out)
    {
        avio_flush(io_);
        if (io_->error < 0) return Failure("output", io_->error);
        out.insert(out.end(), pending_.begin(), pending_.end());
        pending_.clear();
        return Status::Ok();
    }

    void Close()
    {
        if (io_) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
        if (format_) {
            format_->pb = nullptr;
            avformat_free_context(format_);
            format_ = nullptr;
        }
        pending_.clear();
    }

    AVFormatContext* format_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVRational codecTimeBase_{1, 1};
    std::vector<uint8_t> pending_;  // muxer output not yet handed out
};

}  // namespace

std::unique_ptr<Encoder> CreateAacEncoder(const AacSettings& settings, std::string* error)
{
    if (!CheckSettings(settings, error)) return nullptr;
    const uint32_t layout = ChooseLayout(settings);
    if (perceptual::SpeakerCount(layout) != settings.channels) {
        SetError(error, "AAC: channel mask " + Hex(layout) + " names " +
                            std::to_string(perceptual::SpeakerCount(layout)) + " speakers for " +
                            std::to_string(settings.channels) + " channels");
        return nullptr;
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

    perceptual::LavcSetup setup;
    setup.codecName = "aac";
    setup.displayName = "AAC";
    setup.sampleRate = settings.sampleRate;
    setup.layoutMask = layout;
    setup.bitRate = int64_t(settings.bitrate) * 1000;
    setup.quality = settings.quality / 100.0;
    setup.cutoff = settings.bandwidth;
    setup.options = {{"aac_tns", settings.tns ? "1" : "0"}};
    std::string why;
    auto encoder = perceptual::CreateFloatEncoder(std::move(f), setup, std::make_unique<AdtsSink>(), &why);
    if (!encoder) {
        SetError(error, why.find("Invalid argument") != std::string::npos && settings.channelMask != 0
                            ? "AAC: channel mask " + Hex(layout) + " is not a layout the encoder takes (" + why + ")"
                            : why);
    }
    return encoder;
}

}  // namespace vek::codec
