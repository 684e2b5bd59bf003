// MPEG-1/2 layer II through twolame.
#include "codec/encode_mpeg_internal.h"
#include "codec/encoder_plans.h"
#include "codec/encoders_mpeg.h"

#include <twolame.h>

#include <algorithm>

namespace vek::codec {

namespace {

struct TwolameCloser {
    void operator()(twolame_options* g) const { twolame_close(&g); }
};
using TwolamePtr = std::unique_ptr<twolame_options, TwolameCloser>;

constexpr size_t kChunkFrames = 4608;
// A layer II frame is at most 1728 bytes (384 kbit/s at 32000 Hz); the
// output bound of a call leaves room for one more frame than its input fills.
constexpr size_t kFrameBound = 2048;
constexpr size_t kSamplesPerFrame = 1152;
// twolame ends a stream in at most a frame per flush call; more calls than
// this mean it is not ending.
constexpr int kMaxFlushCalls = 8;
// The analysis and synthesis filter banks delay the decoded signal by this
// many samples; that much silence after the input makes the last frames
// carry the input's end instead of leaving it inside the filters.
constexpr size_t kCodecDelay = 481;

TwolamePtr OpenTwolame(const Mp2Settings& s, std::string& reason)
{
    TwolamePtr g(twolame_init());
    if (!g) {
        reason = "twolame could not be initialised (out of memory)";
        return nullptr;
    }
    twolame_set_verbosity(g.get(), 0);
    twolame_set_in_samplerate(g.get(), int(s.sampleRate));
    twolame_set_out_samplerate(g.get(), int(s.sampleRate));
    twolame_set_num_channels(g.get(), s.channels);
    twolame_set_version(g.get(), s.sampleRate >= 32000 ? TWOLAME_MPEG1 : TWOLAME_MPEG2);
    twolame_set_mode(g.get(), TWOLAME_MPEG_mode(int32_t(mpeg::Mp2CodedMode(s))));
    twolame_set_bitrate(g.get(), s.bitrate);
    if (twolame_init_params(g.get()) != 0) {
        reason = "twolame refused the settings";
        return nullptr;
    }
    return g;
}

class TwolameEncoder final : public Encoder {
public:
    TwolameEncoder(const Mp2Settings& settings, TwolamePtr codec)
        : settings_(settings), codec_(std::move(codec)), output_(mpeg::Mp2Record(settings)), pcm_(settings.channels)
    {
        input_.sampleRate = settings.sampleRate;
        input_.channels = settings.channels;
        input_.sample = SampleFormat::S16;
    }

    const WaveFormat& OutputFormat() const override { return output_; }
    const PcmFormat& InputFormat() const override { return input_; }

    Status Encode(std::span<const uint8_t> pcm, std::vector<uint8_t>& out) override
    {
        if (pcm.empty()) return Status::Ok();
        if (!codec_) {
            std::string reason;
            codec_ = OpenTwolame(settings_, reason);
            if (!codec_) return Status::Error("MP2: " + reason);
        }
        pcm_.Take(pcm, samples_);
        framesCoded_ += samples_.size() / settings_.channels;
        return EncodeSamples(codec_.get(), samples_, out);
    }

    Status Drain(std::vector<uint8_t>& out) override
    {
        pcm_.Clear();
        if (!codec_) return Status::Ok();  // no stream since the last drain
        TwolamePtr codec = std::move(codec_);
        const bool coded = framesCoded_ > 0;
        framesCoded_ = 0;
        if (coded) {
            if (Status s = EncodeSamples(codec.get(), std::vector<int16_t>(kCodecDelay * settings_.channels, 0), out);
                !s)
                return s;
        }
        for (int i = 0; i < kMaxFlushCalls; ++i) {
            const size_t start = out.size();
            out.resize(start + kFrameBound);
            const int written = twolame_encode_flush(codec.get(), out.data() + start, int(kFrameBound));
            if (written < 0) {
                out.resize(start);
                return Status::Error("MP2: twolame failed to flush the stream (" + std::to_string(written) + ")");
            }
            out.resize(start + size_t(written));
            if (written == 0) return Status::Ok();
        }
        return Status::Error("MP2: twolame did not finish the stream");
    }

private:
    // Codes whole interleaved input frames.
    Status EncodeSamples(twolame_options* codec, const std::vector<int16_t>& samples, std::vector<uint8_t>& out) const
    {
        const size_t frames = samples.size() / settings_.channels;
        for (size_t at = 0; at < frames; at += kChunkFrames) {
            const size_t n = std::min(kChunkFrames, frames - at);
            const size_t capacity = (n / kSamplesPerFrame + 2) * kFrameBound;
            const size_t start = out.size();
            out.resize(start + capacity);
            const int written = twolame_encode_buffer_interleaved(codec, samples.data() + at * settings_.channels,
                                                                  int(n), out.data() + start, int(capacity));
            if (written < 0) {
                out.resize(start);
                return Status::Error("MP2: twolame failed to encode (" + std::to_string(written) + ")");
            }
            out.resize(start + size_t(written));
        }
        return Status::Ok();
    }

    Mp2Settings settings_;
    TwolamePtr codec_;        // null between a drain and the next stream
    size_t framesCoded_ = 0;  // input frames of the running stream
    WaveFormat output_;
    PcmFormat input_;
    mpeg::PcmInput pcm_;
    std::vector<int16_t> samples_;  // scratch: whole input frames
};

}  // namespace

std::unique_ptr<Encoder> CreateMp2Encoder(const Mp2Settings& settings, std::string* error)
{
    if (!PlanMp2Encoder(settings, error)) return nullptr;
    std::string reason;
    TwolamePtr codec = OpenTwolame(settings, reason);
    if (!codec) {
        mpeg::SetError(error, "MP2: " + reason);
        return nullptr;
    }
    return std::make_unique<TwolameEncoder>(settings, std::move(codec));
}

}  // namespace vek::codec
