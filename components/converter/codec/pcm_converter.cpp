// PcmConverter: sample-format conversion, channel mixing and resampling with
// libswresample. Packed 24-bit samples, which the library does not know, are
// widened to 32 bits on the way in and rounded back on the way out.
//
// Frame count: a run of input chunks in one format is a segment. A segment
// of N frames gives exactly round(N * outRate / inRate) frames: output beyond
// that is never emitted, and when the resampler's tail falls short at the
// end the rest is filled with silence. A format change ends a segment.
#include "codec/codec.h"
#include "codec/decode_support.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace vek::codec {

namespace {

using detail::UsableMask;

AVSampleFormat SwrFormat(SampleFormat f)
{
    switch (f) {
    case SampleFormat::U8: return AV_SAMPLE_FMT_U8;
    case SampleFormat::S16: return AV_SAMPLE_FMT_S16;
    case SampleFormat::S24:
    case SampleFormat::S32: return AV_SAMPLE_FMT_S32;
    case SampleFormat::F32: return AV_SAMPLE_FMT_FLT;
    case SampleFormat::F64: return AV_SAMPLE_FMT_DBL;
    }
    return AV_SAMPLE_FMT_S16;
}

AVChannelLayout LayoutOf(uint32_t mask, uint16_t channels)
{
    AVChannelLayout layout{};
    if (UsableMask(mask, channels))
        av_channel_layout_from_mask(&layout, mask);
    else
        av_channel_layout_default(&layout, channels);
    return layout;
}

uint32_t EffectiveMask(uint32_t mask, uint16_t channels)
{
    AVChannelLayout layout = LayoutOf(mask, channels);
    const uint32_t m = layout.order == AV_CHANNEL_ORDER_NATIVE ? uint32_t(layout.u.mask) : 0;
    av_channel_layout_uninit(&layout);
    return m;
}

void WidenS24(const uint8_t* in, size_t samples, int32_t* out)
{
    for (size_t i = 0; i < samples; ++i, in += 3)
        out[i] = int32_t((uint32_t(in[0]) << 8) | (uint32_t(in[1]) << 16) | (uint32_t(in[2]) << 24));
}

void NarrowToS24(const int32_t* in, size_t samples, uint8_t* out)
{
    for (size_t i = 0; i < samples; ++i, out += 3) {
        const int64_t v = std::min<int64_t>((int64_t(in[i]) + 128) >> 8, 0x7FFFFF);
        out[0] = uint8_t(v);
        out[1] = uint8_t(v >> 8);
        out[2] = uint8_t(v >> 16);
    }
}

class SwrPcmConverter final : public PcmConverter {
public:
    SwrPcmConverter(const PcmFormat& target, ResampleQuality quality) : target_(target), quality_(quality) {}
    ~SwrPcmConverter() override { swr_free(&swr_); }

    const PcmFormat& Target() const override { return target_; }

    Status Convert(const AudioChunk& in, std::vector<uint8_t>& out) override
    {
        const PcmFormat& f = in.format;
        if (f.channels == 0 || f.channels > detail::kMaxChannels)
            return Status::Error("unsupported input channel count " + std::to_string(f.channels));
        if (f.sampleRate < detail::kMinSampleRate || f.sampleRate > detail::kMaxSampleRate)
            return Status::Error("unsupported input sample rate " + std::to_string(f.sampleRate));
        if (in.data.size() % f.FrameBytes() != 0) return Status::Error("input is not a whole number of frames");
        if (!active_ || !detail::SameFormat(input_, f)) {
            Status s = FinishSegment(out);
            if (!s) return s;
            s = StartSegment(f);
            if (!s) return s;
        }
        const size_t frames = in.Frames();
        if (frames == 0) return Status::Ok();
        if (passthrough_) {
            out.insert(out.end(), in.data.begin(), in.data.end());
            return Status::Ok();
        }
        inFrames_ += int64_t(frames);
        const uint8_t* src = in.data.data();
        if (f.sample == SampleFormat::S24) {
            widened_.resize(frames * f.channels);
            WidenS24(src, frames * f.channels, widened_.data());
            src = reinterpret_cast<const uint8_t*>(widened_.data());
        }
        return Run(&src, int(frames), out);
    }

    Status Drain(std::vector<uint8_t>& out) override
    {
        Status s = FinishSegment(out);
        active_ = false;
        return s;
    }

    void Reset() override
    {
        swr_free(&swr_);
        carry_.clear();
        active_ = false;
        inFrames_ = outFrames_ = 0;
    }

private:
    Status StartSegment(const PcmFormat& f)
    {
        swr_free(&swr_);
        input_ = f;
        active_ = true;
        inFrames_ = outFrames_ = 0;
        // Same channel count and no layout asked for: channels keep their meaning.
        const bool sameChannels =
            f.channels == target_.channels &&
            (target_.channelMask == 0 ||
             EffectiveMask(f.channelMask, f.channels) == EffectiveMask(target_.channelMask, target_.channels));
        passthrough_ = sameChannels && f.sampleRate == target_.sampleRate && f.sample == target_.sample;
        if (passthrough_) return Status::Ok();
        AVChannelLayout inLayout = LayoutOf(f.channelMask, f.channels);
        AVChannelLayout outLayout =
            sameChannels ? LayoutOf(f.channelMask, f.channels) : LayoutOf(target_.channelMask, target_.channels);
        const bool high = quality_ == ResampleQuality::High;
        Status s = Open(inLayout, outLayout, high ? Engine::Soxr : Engine::Standard);
        if (!s && high && f.sampleRate != target_.sampleRate) s = Open(inLayout, outLayout, Engine::LongFilter);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        return s;
    }

    // High quality: the SoX resampler when the library has it, else the
    // built-in one with a long filter. Standard: the built-in defaults.
    enum class Engine { Soxr, LongFilter, Standard };
    Status Open(AVChannelLayout& inLayout, AVChannelLayout& outLayout, Engine engine)
    {
        swr_free(&swr_);
        if (swr_alloc_set_opts2(&swr_, &outLayout, SwrFormat(target_.sample), int(target_.sampleRate), &inLayout,
                                SwrFormat(input_.sample), int(input_.sampleRate), 0, nullptr) < 0)
            return Status::Error("cannot set up the PCM converter");
        if (input_.sampleRate != target_.sampleRate && engine != Engine::Standard) {
            if (engine == Engine::Soxr) {
                av_opt_set_int(swr_, "resampler", SWR_ENGINE_SOXR, 0);
                av_opt_set_int(swr_, "precision", 20, 0);
            } else {
                av_opt_set_int(swr_, "resampler", SWR_ENGINE_SWR, 0);
                av_opt_set_int(swr_, "filter_size", 64, 0);
                av_opt_set_int(swr_, "phase_shift", 10, 0);
                av_opt_set_double(swr_, "cutoff", 0.97, 0);
            }
        }
        if (swr_init(swr_) < 0) {
            swr_free(&swr_);
            return Status::Error("cannot set up the PCM converter");
        }
        return Status::Ok();
    }

    int64_t TargetFrames() const
    {
        const __int128 num = __int128(inFrames_) * target_.sampleRate * 2 + input_.sampleRate;
        return int64_t(num / (__int128(input_.sampleRate) * 2));
    }

    // Converts (or with no input, flushes). Output that runs ahead of the
    // segment's frame count waits in carry_ for the input that earns it.
    Status Run(const uint8_t** src, int frames, std::vector<uint8_t>& out)
    {
        const int room = swr_get_out_samples(swr_, frames);
        if (room < 0) return Status::Error("PCM conversion failed");
        const size_t frameBytes = target_.FrameBytes();
        const bool narrow = target_.sample == SampleFormat::S24;
        if (!narrow && carry_.empty()) return RunDirect(src, frames, room, out);
        const size_t swrFrameBytes = narrow ? 4 * size_t(target_.channels) : frameBytes;
        converted_.resize(size_t(room) * swrFrameBytes);
        uint8_t* dst = converted_.data();
        const int got = swr_convert(swr_, &dst, room, src, frames);
        if (got < 0) return Status::Error("PCM conversion failed");
        const size_t at = carry_.size();
        carry_.resize(at + size_t(got) * frameBytes);
        if (narrow)
            NarrowToS24(reinterpret_cast<const int32_t*>(converted_.data()), size_t(got) * target_.channels,
                        carry_.data() + at);
        else if (got > 0)
            std::memcpy(carry_.data() + at, converted_.data(), size_t(got) * frameBytes);
        const int64_t carried = int64_t(carry_.size() / frameBytes);
        const int64_t emit = std::clamp<int64_t>(TargetFrames() - outFrames_, 0, carried);
        out.insert(out.end(), carry_.begin(), carry_.begin() + ptrdiff_t(size_t(emit) * frameBytes));
        carry_.erase(carry_.begin(), carry_.begin() + ptrdiff_t(size_t(emit) * frameBytes));
        outFrames_ += emit;
        return Status::Ok();
    }

    // The common case, straight into the caller's buffer: only output beyond
    // the frame count goes to carry_.
    Status RunDirect(const uint8_t** src, int frames, int room, std::vector<uint8_t>& out)
    {
        const size_t frameBytes = target_.FrameBytes();
        const size_t at = out.size();
        out.resize(at + size_t(room) * frameBytes);
        uint8_t* dst = out.data() + at;
        const int got = swr_convert(swr_, &dst, room, src, frames);
        if (got < 0) {
            out.resize(at);
            return Status::Error("PCM conversion failed");
        }
        const int64_t emit = std::clamp<int64_t>(TargetFrames() - outFrames_, 0, got);
        carry_.assign(out.begin() + ptrdiff_t(at + size_t(emit) * frameBytes),
                      out.begin() + ptrdiff_t(at + size_t(got) * frameBytes));
        out.resize(at + size_t(emit) * frameBytes);
        outFrames_ += emit;
        return Status::Ok();
    }

    Status FinishSegment(std::vector<uint8_t>& out)
    {
        if (!active_ || passthrough_ || !swr_) return Status::Ok();
        for (int guard = 0; guard < 64 && outFrames_ < TargetFrames(); ++guard) {
            const int64_t before = outFrames_;
            Status s = Run(nullptr, 0, out);
            if (!s) return s;
            if (outFrames_ == before) break;
        }
        const int64_t missing = TargetFrames() - outFrames_;
        if (missing > 0) {
            const uint8_t silence = target_.sample == SampleFormat::U8 ? 0x80 : 0;
            out.insert(out.end(), size_t(missing) * target_.FrameBytes(), silence);
        }
        swr_free(&swr_);
        carry_.clear();  // output beyond the segment's length
        active_ = false;
        inFrames_ = outFrames_ = 0;
        return Status::Ok();
    }

    PcmFormat target_;
    PcmFormat input_;
    bool active_ = false;
    bool passthrough_ = false;
    SwrContext* swr_ = nullptr;
    int64_t inFrames_ = 0;   // input frames of the segment
    int64_t outFrames_ = 0;  // output frames emitted for it
    ResampleQuality quality_;
    std::vector<int32_t> widened_;
    std::vector<uint8_t> converted_;
    std::vector<uint8_t> carry_;
};

}  // namespace

std::unique_ptr<PcmConverter> CreatePcmConverter(const PcmFormat& target, std::string* error, ResampleQuality quality)
{
    if (!detail::CheckPcmTarget(target, error)) return nullptr;
    return std::make_unique<SwrPcmConverter>(target, quality);
}

}  // namespace vek::codec
