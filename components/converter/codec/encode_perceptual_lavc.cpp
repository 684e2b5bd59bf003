#include "codec/encode_perceptual_lavc.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
}

namespace vek::codec::perceptual {

void SetError(std::string* error, std::string message)
{
    if (error) *error = std::move(message);
}

std::string AvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

int SpeakerCount(uint64_t mask) { return std::popcount(mask); }

float FiniteSample(float v) { return std::isfinite(v) ? v : 0.0f; }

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
struct DictDeleter {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};
using ContextPtr = std::unique_ptr<AVCodecContext, ContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

ContextPtr OpenContext(const AVCodec* codec, const LavcSetup& setup, std::string& why)
{
    ContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) {
        why = "out of memory";
        return nullptr;
    }
    ctx->sample_rate = setup.sampleRate;
    ctx->time_base = AVRational{1, setup.sampleRate};
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    int rc = av_channel_layout_from_mask(&ctx->ch_layout, setup.layoutMask);
    if (rc < 0) {
        why = "channel layout: " + AvError(rc);
        return nullptr;
    }
    if (setup.bitRate > 0) {
        ctx->bit_rate = setup.bitRate;
    } else {
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        ctx->global_quality = int(std::lround(setup.quality * FF_QP2LAMBDA));
    }
    ctx->cutoff = setup.cutoff;
    AVDictionary* raw = nullptr;
    for (const auto& [name, value] : setup.options)
        av_dict_set(&raw, name, value, 0);
    rc = avcodec_open2(ctx.get(), codec, &raw);
    std::unique_ptr<AVDictionary, DictDeleter> rest(raw);
    if (rc < 0) {
        why = AvError(rc);
        return nullptr;
    }
    if (av_dict_count(rest.get()) != 0) {
        why = std::string("option ") + av_dict_get(rest.get(), "", nullptr, AV_DICT_IGNORE_SUFFIX)->key + " not taken";
        return nullptr;
    }
    if (ctx->frame_size <= 0) {
        why = "the codec reports no frame size";
        return nullptr;
    }
    return ctx;
}

class FloatEncoder final : public Encoder {
public:
    FloatEncoder(WaveFormat output, const LavcSetup& setup, const AVCodec* codec, std::unique_ptr<PacketSink> sink)
        : output_(std::move(output)), setup_(setup), codec_(codec), sink_(std::move(sink)), packet_(av_packet_alloc())
    {
        input_.sampleRate = output_.sampleRate;
        input_.channels = output_.channels;
        input_.sample = SampleFormat::F32;
        input_.channelMask = uint32_t(setup_.layoutMask);
    }

    const WaveFormat& OutputFormat() const override { return output_; }
    const PcmFormat& InputFormat() const override { return input_; }

    // Opens a codec for a new stream and tells the sink.
    Status Start()
    {
        ctx_.reset();
        if (!packet_) return Failure("start", AVERROR(ENOMEM));
        std::string why;
        ContextPtr ctx = OpenContext(codec_, setup_, why);
        if (!ctx) return Status::Error(Name() + ": cannot open the encoder: " + why);
        FramePtr frame(av_frame_alloc());
        if (!frame) return Failure("start", AVERROR(ENOMEM));
        frame->format = ctx->sample_fmt;
        frame->nb_samples = ctx->frame_size;
        frame->sample_rate = ctx->sample_rate;
        int rc = av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
        if (rc >= 0) rc = av_frame_get_buffer(frame.get(), 0);
        if (rc < 0) return Failure("frame allocation", rc);
        Status status = sink_->Begin(*ctx);
        if (!status) return status;
        ctx_ = std::move(ctx);
        frame_ = std::move(frame);
        pts_ = 0;
        inputBytes_ = 0;
        startError_.clear();
        return Status::Ok();
    }

    Status Encode(std::span<const uint8_t> pcm, std::vector<uint8_t>& out) override
    {
        if (!ctx_) return Status::Error(Name() + ": the encoder could not be reopened: " + startError_);
        held_.insert(held_.end(), pcm.begin(), pcm.end());
        inputBytes_ += pcm.size();
        return CodeHeld(false, out);
    }

    Status Drain(std::vector<uint8_t>& out) override
    {
        if (!ctx_) return Status::Error(Name() + ": the encoder could not be reopened: " + startError_);
        Status status = CodeHeld(true, out);
        held_.clear();
        // A codec without a flush (AC-3) still delays its output by its
        // initial padding: silent frames carry the input's last samples out.
        const bool flushes = (codec_->capabilities & AV_CODEC_CAP_DELAY) != 0;
        const int64_t inputFrames = int64_t(inputBytes_ / FrameBytes());
        while (status && !flushes && inputFrames > 0 && pts_ < inputFrames + ctx_->initial_padding)
            status = SendFrame(nullptr, 0, out);
        if (status) {
            int rc = avcodec_send_frame(ctx_.get(), nullptr);
            status = rc < 0 ? Failure("flush", rc) : Collect(out);
        }
        if (status) status = sink_->End(out);
        // A drained libavcodec encoder takes no more input: the next stream
        // gets a fresh one.
        Status restart = Start();
        if (!restart) startError_ = restart.message;
        return status;
    }

private:
    std::string Name() const { return setup_.displayName; }
    size_t FrameBytes() const { return sizeof(float) * input_.channels; }

    Status Failure(const char* step, int rc) const
    {
        return Status::Error(Name() + " " + step + " failed: " + AvError(rc));
    }

    // Codes the whole codec frames held and, at the end of the stream, the
    // partial one after them. What was handed to the codec leaves the
    // buffer, also when the codec fails on it.
    Status CodeHeld(bool last, std::vector<uint8_t>& out)
    {
        const size_t size = size_t(ctx_->frame_size);
        const size_t frames = held_.size() / FrameBytes();
        size_t done = 0;
        Status status = Status::Ok();
        while (status && (frames - done >= size || (last && done < frames))) {
            const size_t n = std::min(size, frames - done);
            status = SendFrame(held_.data() + done * FrameBytes(), n, out);
            done += n;
        }
        held_.erase(held_.begin(), held_.begin() + std::ptrdiff_t(done * FrameBytes()));
        if (last) held_.clear();  // less than one sample frame
        return status;
    }

    // Codes one codec frame from `frames` (at most a codec frame)
    // interleaved input frames; the rest of the codec frame is silence.
    Status SendFrame(const uint8_t* bytes, size_t frames, std::vector<uint8_t>& out)
    {
        int rc = av_frame_make_writable(frame_.get());
        if (rc < 0) return Failure("frame allocation", rc);
        const size_t channels = input_.channels;
        const size_t size = size_t(ctx_->frame_size);
        scratch_.resize(size * channels);
        std::fill(scratch_.begin(), scratch_.end(), 0.0f);
        frames = std::min(frames, size);
        if (frames > 0) std::memcpy(scratch_.data(), bytes, frames * channels * sizeof(float));
        for (size_t ch = 0; ch < channels; ++ch) {
            auto* plane = reinterpret_cast<float*>(frame_->extended_data[ch]);
            for (size_t i = 0; i < size; ++i)
                plane[i] = FiniteSample(scratch_[i * channels + ch]);
        }
        frame_->nb_samples = int(size);
        frame_->pts = pts_;
        pts_ += int64_t(size);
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
            Status status = sink_->Write(*packet_, out);
            av_packet_unref(packet_.get());
            if (!status) return status;
        }
    }

    WaveFormat output_;
    PcmFormat input_;
    LavcSetup setup_;
    const AVCodec* codec_;
    std::unique_ptr<PacketSink> sink_;
    ContextPtr ctx_;
    FramePtr frame_;
    PacketPtr packet_;
    int64_t pts_ = 0;             // frames handed to the codec in this stream
    uint64_t inputBytes_ = 0;     // bytes of input in this stream
    std::vector<uint8_t> held_;   // input bytes not yet coded
    std::vector<float> scratch_;  // one codec frame, interleaved
    std::string startError_;      // why the last reopen failed
};

}  // namespace

std::unique_ptr<Encoder> CreateFloatEncoder(WaveFormat output, const LavcSetup& setup, std::unique_ptr<PacketSink> sink,
                                            std::string* error)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(setup.codecName);
    if (!codec) {
        SetError(error, std::string("the ") + setup.codecName + " encoder is not available in this libavcodec");
        return nullptr;
    }
    bool planarFloat = false;
    for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
        planarFloat = planarFloat || *f == AV_SAMPLE_FMT_FLTP;
    if (!planarFloat) {
        SetError(error, std::string(setup.displayName) + ": the encoder does not take planar float samples");
        return nullptr;
    }
    auto encoder = std::make_unique<FloatEncoder>(std::move(output), setup, codec, std::move(sink));
    Status status = encoder->Start();
    if (!status) {
        SetError(error, status.message);
        return nullptr;
    }
    return encoder;
}

}  // namespace vek::codec::perceptual
