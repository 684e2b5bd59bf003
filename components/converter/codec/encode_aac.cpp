// AAC Low Complexity through libavcodec's encoder, framed as ADTS by
// libavformat's ADTS muxer writing into memory (the muxer also carries the
// program configuration element of layouts without a channel configuration).
#include "codec/encode_perceptual_lavc.h"
#include "codec/encoder_plans.h"
#include "codec/encoders_perceptual.h"
#include "codec/plan_perceptual.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace vek::codec {

namespace {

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
    std::optional<WaveFormat> record = PlanAacEncoder(settings, error);
    if (!record) return nullptr;
    perceptual::LavcSetup setup;
    setup.codecName = "aac";
    setup.displayName = "AAC";
    setup.sampleRate = settings.sampleRate;
    setup.layoutMask = perceptual::AacLayout(settings);
    setup.bitRate = int64_t(settings.bitrate) * 1000;
    setup.quality = settings.quality / 100.0;
    setup.cutoff = settings.bandwidth;
    setup.options = {{"aac_tns", settings.tns ? "1" : "0"}};
    return perceptual::CreateFloatEncoder(std::move(*record), setup, std::make_unique<AdtsSink>(), error);
}

}  // namespace vek::codec
