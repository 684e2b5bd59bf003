#include "codec/decode_support.h"

#include <algorithm>
#include <bit>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace vek::codec {

void QuietCodecLibraries() { av_log_set_level(AV_LOG_ERROR); }

}  // namespace vek::codec

namespace vek::codec::detail {

// ---------------------------------------------------------------- libavcodec
SampleFormat FromAvSampleFormat(AVSampleFormat f, bool* ok)
{
    *ok = true;
    switch (av_get_packed_sample_fmt(f)) {
    case AV_SAMPLE_FMT_U8: return SampleFormat::U8;
    case AV_SAMPLE_FMT_S16: return SampleFormat::S16;
    case AV_SAMPLE_FMT_S32: return SampleFormat::S32;
    case AV_SAMPLE_FMT_FLT: return SampleFormat::F32;
    case AV_SAMPLE_FMT_DBL: return SampleFormat::F64;
    default: *ok = false; return SampleFormat::S16;
    }
}

AvDecoder::~AvDecoder()
{
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&ctx_);
}

std::unique_ptr<AvDecoder> AvDecoder::Open(const AvParams& p, std::string* error)
{
    const AVCodec* codec = avcodec_find_decoder(p.codec);
    if (!codec) {
        Fail(error, std::string("decoder not available: ") + avcodec_get_name(p.codec));
        return nullptr;
    }
    std::unique_ptr<AvDecoder> d(new AvDecoder());
    d->ctx_ = avcodec_alloc_context3(codec);
    d->packet_ = av_packet_alloc();
    d->frame_ = av_frame_alloc();
    if (!d->ctx_ || !d->packet_ || !d->frame_) {
        Fail(error, "out of memory");
        return nullptr;
    }
    AVCodecContext* c = d->ctx_;
    c->sample_rate = p.sampleRate;
    if (p.channels > 0) {
        if (p.channelMask && std::popcount(p.channelMask) == p.channels)
            av_channel_layout_from_mask(&c->ch_layout, p.channelMask);
        else
            av_channel_layout_default(&c->ch_layout, p.channels);
    }
    c->bits_per_coded_sample = p.bitsPerCodedSample;
    c->block_align = p.blockAlign;
    c->bit_rate = p.bitRate;
    if (!p.extradata.empty()) {
        c->extradata = static_cast<uint8_t*>(av_mallocz(p.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!c->extradata) {
            Fail(error, "out of memory");
            return nullptr;
        }
        std::memcpy(c->extradata, p.extradata.data(), p.extradata.size());
        c->extradata_size = int(p.extradata.size());
    }
    if (avcodec_open2(c, codec, nullptr) < 0) {
        Fail(error, std::string("cannot open decoder ") + codec->name);
        return nullptr;
    }
    return d;
}

Status AvDecoder::Send(std::span<const uint8_t> data, ChunkSink& sink)
{
    if (data.empty()) return Status::Ok();
    if (av_new_packet(packet_, int(data.size())) < 0) return Status::Error("out of memory");
    std::memcpy(packet_->data, data.data(), data.size());
    const int rc = avcodec_send_packet(ctx_, packet_);
    av_packet_unref(packet_);
    if (rc == AVERROR(ENOMEM)) return Status::Error("out of memory");
    // Any other refusal (invalid or unsupported frame) skips the packet.
    return Receive(sink);
}

Status AvDecoder::Flush(ChunkSink& sink)
{
    Status s = Status::Ok();
    if (avcodec_send_packet(ctx_, nullptr) >= 0) s = Receive(sink);
    avcodec_flush_buffers(ctx_);
    return s;
}

void AvDecoder::Reset() { avcodec_flush_buffers(ctx_); }

Status AvDecoder::Receive(ChunkSink& sink)
{
    for (;;) {
        const int rc = avcodec_receive_frame(ctx_, frame_);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return Status::Ok();
        if (rc == AVERROR(ENOMEM)) return Status::Error("out of memory");
        if (rc < 0) return Status::Ok();  // a frame the decoder gave up on
        Status s = EmitFrame(*frame_, sink);
        av_frame_unref(frame_);
        if (!s) return s;
    }
}

namespace {
template <size_t N>
void Interleave(const AVFrame& f, int channels, uint8_t* out)
{
    const size_t frames = size_t(f.nb_samples);
    for (int c = 0; c < channels; ++c) {
        const uint8_t* src = f.extended_data[c];
        uint8_t* dst = out + size_t(c) * N;
        for (size_t i = 0; i < frames; ++i)
            std::memcpy(dst + i * N * channels, src + i * N, N);
    }
}
}  // namespace

Status AvDecoder::EmitFrame(const AVFrame& f, ChunkSink& sink)
{
    const int channels = f.ch_layout.nb_channels;
    if (f.nb_samples <= 0 || channels <= 0) return Status::Ok();
    bool ok = false;
    PcmFormat fmt;
    fmt.sample = FromAvSampleFormat(AVSampleFormat(f.format), &ok);
    if (!ok) return Status::Error("decoder produced an unsupported sample format");
    fmt.sampleRate = uint32_t(f.sample_rate > 0 ? f.sample_rate : ctx_->sample_rate);
    // A frame without a usable rate (a reserved rate index in a damaged
    // header) or with absurd channels cannot be played: skipped.
    if (fmt.sampleRate == 0 || fmt.sampleRate > kMaxSampleRate || channels > 255) return Status::Ok();
    fmt.channels = uint16_t(channels);
    // Mono and stereo have one layout each: the mask is left at the default.
    if (f.ch_layout.order == AV_CHANNEL_ORDER_NATIVE && channels > 2)
        fmt.channelMask = UsableMask(uint32_t(f.ch_layout.u.mask & 0x3FFFF), fmt.channels);
    const size_t bytes = BytesPerSample(fmt.sample);
    uint8_t* out = sink.Reserve(fmt, size_t(f.nb_samples));
    if (!av_sample_fmt_is_planar(AVSampleFormat(f.format)) || channels == 1) {
        std::memcpy(out, f.extended_data[0], size_t(f.nb_samples) * bytes * size_t(channels));
        return Status::Ok();
    }
    switch (bytes) {
    case 1: Interleave<1>(f, channels, out); break;
    case 2: Interleave<2>(f, channels, out); break;
    case 4: Interleave<4>(f, channels, out); break;
    default: Interleave<8>(f, channels, out); break;
    }
    return Status::Ok();
}

// ---------------------------------------------------------------- parser + decoder
AvParsedDecoder::~AvParsedDecoder()
{
    if (parser_) av_parser_close(parser_);
    avcodec_free_context(&parserContext_);
}

std::unique_ptr<AvParsedDecoder> AvParsedDecoder::Open(const AvParams& params, std::string* error)
{
    std::unique_ptr<AvParsedDecoder> d(new AvParsedDecoder());
    d->params_ = params;
    d->decoder_ = AvDecoder::Open(params, error);
    if (!d->decoder_) return nullptr;
    d->parser_ = av_parser_init(params.codec);
    d->parserContext_ = avcodec_alloc_context3(nullptr);
    if (!d->parserContext_) {
        Fail(error, "out of memory");
        return nullptr;
    }
    d->parserContext_->codec_type = AVMEDIA_TYPE_AUDIO;
    d->parserContext_->codec_id = params.codec;
    if (!d->parser_) {
        Fail(error, std::string("no frame parser for ") + avcodec_get_name(params.codec));
        return nullptr;
    }
    return d;
}

Status AvParsedDecoder::Decode(std::span<const uint8_t> input, ChunkSink& sink)
{
    if (!parser_ && !(parser_ = av_parser_init(params_.codec))) return Status::Error("out of memory");
    // Parsers read a little past their input: each slice is copied into a
    // buffer with libavcodec's zeroed padding behind it.
    constexpr size_t kSlice = 1 << 16;
    while (!input.empty()) {
        const size_t n = std::min(input.size(), kSlice);
        slice_.assign(n + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::memcpy(slice_.data(), input.data(), n);
        input = input.subspan(n);
        const uint8_t* data = slice_.data();
        size_t left = n;
        while (left > 0) {
            uint8_t* frame = nullptr;
            int frameSize = 0;
            const int used = av_parser_parse2(parser_, parserContext_, &frame, &frameSize, data, int(left),
                                              AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used < 0) return Status::Error("frame parser failed");
            data += used;
            left -= size_t(used);
            sinceFrame_ += size_t(used);
            if (frameSize > 0) {
                sinceFrame_ = 0;
                Status s = decoder_->Send({frame, size_t(frameSize)}, sink);
                if (!s) return s;
            } else if (sinceFrame_ > kMaxFrameSearch) {
                // The parser keeps everything it has not matched to a frame:
                // after this much without one the bytes are junk and dropped.
                av_parser_close(parser_);
                parser_ = av_parser_init(params_.codec);
                if (!parser_) return Status::Error("out of memory");
                sinceFrame_ = 0;
            }
            if (used == 0 && frameSize == 0) break;  // guards a loop; parsers always take input
        }
    }
    return Status::Ok();
}

Status AvParsedDecoder::Drain(ChunkSink& sink)
{
    uint8_t* frame = nullptr;
    int frameSize = 0;
    if (parser_)
        av_parser_parse2(parser_, parserContext_, &frame, &frameSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    Status s = Status::Ok();
    if (frameSize > 0) s = decoder_->Send({frame, size_t(frameSize)}, sink);
    Status f = decoder_->Flush(sink);
    Reset();
    return s ? f : s;
}

void AvParsedDecoder::Reset()
{
    sinceFrame_ = 0;
    decoder_->Reset();
    if (parser_) av_parser_close(parser_);
    parser_ = av_parser_init(params_.codec);
}

}  // namespace vek::codec::detail
