#include "codec/encode_lavc.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
}

namespace vek::codec::encode {

namespace {

struct ContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using ContextPtr = std::unique_ptr<AVCodecContext, ContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// Frames handed to a codec that takes any frame count, per call.
constexpr int kVariablePiece = 4096;

std::string AvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

struct DictDeleter {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

ContextPtr OpenContext(const AVCodec* codec, const WaveFormat& output, const LavcSetup& setup, std::string& why)
{
    ContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) {
        why = "out of memory";
        return nullptr;
    }
    ctx->sample_rate = int(output.sampleRate);
    ctx->time_base = AVRational{1, int(output.sampleRate)};
    av_channel_layout_default(&ctx->ch_layout, output.channels);
    ctx->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    // The codecs are exact at any rate; libavcodec only frowns on rates other
    // than their telephony standard.
    ctx->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    AVDictionary* raw = nullptr;
    for (const auto& [name, value] : setup.options)
        av_dict_set_int(&raw, name, value, 0);
    int rc = avcodec_open2(ctx.get(), codec, &raw);
    std::unique_ptr<AVDictionary, DictDeleter> rest(raw);
    if (rc < 0) {
        why = AvError(rc);
        return nullptr;
    }
    if (av_dict_count(rest.get()) != 0) {
        why = std::string("option ") + av_dict_get(rest.get(), "", nullptr, AV_DICT_IGNORE_SUFFIX)->key + " not taken";
        return nullptr;
    }
    return ctx;
}

class LavcEncoder final : public BlockEncoder {
public:
    // The stored format's blocks are the unit of input; a codec frame of
    // several blocks is collected here.
    LavcEncoder(WaveFormat output, const LavcSetup& setup, const AVCodec* codec, ContextPtr ctx)
        : BlockEncoder(std::move(output), setup.padFrames, setup.padFrames), setup_(setup), codec_(codec),
          ctx_(std::move(ctx)), frame_(av_frame_alloc()), packet_(av_packet_alloc())
    {}

    bool Ready() const { return ctx_ && frame_ && packet_; }

protected:
    Status EncodeFrames(std::span<const int16_t> samples, size_t frames, std::vector<uint8_t>& out) override
    {
        if (!ctx_) return Status::Error(std::string(setup_.codecName) + ": encoder could not be reopened");
        if (ctx_->frame_size <= 0) return SendVariable(samples.data(), frames, out);
        // A fixed-frame codec takes whole frames only (one shorter frame may
        // end the stream): collect up to its frame size.
        pending_.insert(pending_.end(), samples.begin(), samples.begin() + ptrdiff_t(frames * Channels()));
        const size_t frameSamples = size_t(ctx_->frame_size) * Channels();
        size_t done = 0;
        for (; pending_.size() - done >= frameSamples; done += frameSamples) {
            Status status = SendPiece(pending_.data() + done, size_t(ctx_->frame_size), out);
            if (!status) return status;
        }
        pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(done));
        return Status::Ok();
    }

    Status Finish(std::vector<uint8_t>& out) override
    {
        if (!ctx_) return Status::Error(std::string(setup_.codecName) + ": encoder could not be reopened");
        Status status = Status::Ok();
        if (!pending_.empty()) status = SendPiece(pending_.data(), pending_.size() / Channels(), out);
        pending_.clear();
        if (status) {
            int rc = avcodec_send_frame(ctx_.get(), nullptr);
            status = rc < 0 ? Failure("flush", rc) : Collect(out);
        }
        // A drained libavcodec encoder takes no more input: the next stream
        // gets a fresh one.
        std::string why;
        ctx_ = OpenContext(codec_, OutputFormat(), setup_, why);
        if (!ctx_ && status) return Status::Error(std::string(setup_.codecName) + ": reopen failed: " + why);
        return status;
    }

private:
    Status Failure(const char* step, int rc) const
    {
        return Status::Error(std::string(setup_.codecName) + " " + step + " failed: " + AvError(rc));
    }

    Status SendVariable(const int16_t* samples, size_t frames, std::vector<uint8_t>& out)
    {
        for (size_t done = 0; done < frames;) {
            const size_t n = std::min(size_t(kVariablePiece), frames - done);
            Status status = SendPiece(samples + done * Channels(), n, out);
            if (!status) return status;
            done += n;
        }
        return Status::Ok();
    }

    Status SendPiece(const int16_t* samples, size_t frames, std::vector<uint8_t>& out)
    {
        av_frame_unref(frame_.get());
        frame_->format = ctx_->sample_fmt;
        frame_->nb_samples = int(frames);
        frame_->sample_rate = ctx_->sample_rate;
        int rc = av_channel_layout_copy(&frame_->ch_layout, &ctx_->ch_layout);
        if (rc >= 0) rc = av_frame_get_buffer(frame_.get(), 0);
        if (rc < 0) return Failure("frame allocation", rc);
        const size_t channels = Channels();
        if (av_sample_fmt_is_planar(ctx_->sample_fmt)) {
            for (size_t ch = 0; ch < channels; ++ch) {
                auto* plane = reinterpret_cast<int16_t*>(frame_->extended_data[ch]);
                for (size_t i = 0; i < frames; ++i)
                    plane[i] = samples[i * channels + ch];
            }
        } else {
            std::copy_n(samples, frames * channels, reinterpret_cast<int16_t*>(frame_->data[0]));
        }
        frame_->pts = pts_;
        pts_ += int64_t(frames);
        rc = avcodec_send_frame(ctx_.get(), frame_.get());
        if (rc < 0) return Failure("encode", rc);
        return Collect(out);
    }

    Status Collect(std::vector<uint8_t>& out)
    {
        for (;;) {
            int rc = avcodec_receive_packet(ctx_.get(), packet_.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return Status::Ok();
            if (rc < 0) return Failure("encode", rc);
            out.insert(out.end(), packet_->data, packet_->data + packet_->size);
            av_packet_unref(packet_.get());
        }
    }

    LavcSetup setup_;
    const AVCodec* codec_;
    ContextPtr ctx_;
    FramePtr frame_;
    PacketPtr packet_;
    int64_t pts_ = 0;
    std::vector<int16_t> pending_;  // samples short of a codec frame
};

}  // namespace

std::unique_ptr<Encoder> CreateLavcEncoder(WaveFormat output, const LavcSetup& setup, std::string* error)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(setup.codecName);
    if (!codec) {
        SetError(error, std::string("the ") + setup.codecName + " encoder is not available in this libavcodec");
        return nullptr;
    }
    if (codec->sample_fmts && codec->sample_fmts[0] != AV_SAMPLE_FMT_S16 &&
        codec->sample_fmts[0] != AV_SAMPLE_FMT_S16P) {
        SetError(error, std::string(setup.codecName) + ": encoder does not take 16-bit samples");
        return nullptr;
    }
    std::string why;
    ContextPtr ctx = OpenContext(codec, output, setup, why);
    if (!ctx) {
        SetError(error, std::string(setup.codecName) + ": cannot open the encoder: " + why);
        return nullptr;
    }
    if (ctx->frame_size > 0 && size_t(ctx->frame_size) % setup.padFrames != 0 &&
        !(codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
        SetError(error, std::string(setup.codecName) + ": codec frames do not fit the format's blocks");
        return nullptr;
    }
    auto encoder = std::make_unique<LavcEncoder>(std::move(output), setup, codec, std::move(ctx));
    if (!encoder->Ready()) {
        SetError(error, std::string(setup.codecName) + ": out of memory");
        return nullptr;
    }
    return encoder;
}

}  // namespace vek::codec::encode
