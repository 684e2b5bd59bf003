// Musepack stream version 7: filter bank, psychoacoustic model, scale
// factors and resolutions per band, Huffman-coded frames.
#include "codec/encode_block.h"
#include "codec/encoders_musepack.h"
#include "codec/mpc7_bitstream.h"
#include "codec/mpc7_filterbank.h"
#include "codec/mpc7_psymodel.h"
#include "codec/mpc7_quantise.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vek::codec {

namespace {

using namespace mpc7;

constexpr int64_t kFrameSamples = 1152;
// The model's FFT is centred on the input the frame's subband samples
// come from (the analysis window lags its input by about 240 samples).
constexpr int64_t kFftLead = 176;

// How far the quality moves the model's target (dB added to each band's
// signal-to-mask ratio), the least signal-to-noise ratio of a coded band,
// how far below the frame's mean band energy the noise of any band must
// stay, and the bandwidth.
struct QualityRule {
    double maskOffsetDb;
    double minimumSnrDb;
    double noiseFloorDb;
    double bandwidthHz;
};

QualityRule RuleOf(float quality)
{
    return {-9.0 + 2.4 * quality, 1.6 * quality, 12.0 + 1.6 * quality, 11000.0 + 1100.0 * quality};
}

class MusepackEncoder final : public Encoder {
public:
    explicit MusepackEncoder(const MusepackSettings& s, const WaveFormat& record)
        : settings_(s), rule_(RuleOf(s.quality)), output_(record), model_(uint32_t(s.sampleRate))
    {
        input_.sampleRate = uint32_t(s.sampleRate);
        input_.channels = uint16_t(s.channels);
        input_.sample = SampleFormat::F32;
        stream_.sampleRate = uint32_t(s.sampleRate);
        stream_.profile = MusepackProfile(s.quality);
        const double bandWidth = s.sampleRate / 64.0;
        stream_.maxBand = std::clamp(int(rule_.bandwidthHz / bandWidth), 1, 31);
    }

    const WaveFormat& OutputFormat() const override { return output_; }
    const PcmFormat& InputFormat() const override { return input_; }

    Status Encode(std::span<const uint8_t> pcm, std::vector<uint8_t>& out) override
    {
        Take(pcm);
        while (total_ > (frame_ + 1) * kFrameSamples)
            CodeFrame(FrameEnd::Inner);
        writer_.TakeWords(out);
        return Status::Ok();
    }

    Status Drain(std::vector<uint8_t>& out) override
    {
        partial_.clear();
        if (started_) {
            const int64_t frames = (total_ + kFrameSamples - 1) / kFrameSamples;
            const int64_t coded = (total_ + kFilterDelay + kFrameSamples - 1) / kFrameSamples;
            while (frame_ < coded) {
                CodeFrame(frame_ == frames - 1 ? FrameEnd::Last : FrameEnd::Inner);
            }
            writer_.TakeAll(out);
        }
        Restart();
        return Status::Ok();
    }

private:
    // The frame that holds the last input sample is followed by the number
    // of valid samples it holds (outside its length). A frame may follow it
    // that only carries the rest of the filter delay.
    enum class FrameEnd { Inner, Last };

    void Restart()
    {
        writer_.Clear();
        for (auto& f : analysis_)
            f.Reset();
        for (auto& c : pcm_)
            c.clear();
        scales_ = ScaleState{};
        base_ = 0;
        total_ = 0;
        frame_ = 0;
        started_ = false;
    }

    void Take(std::span<const uint8_t> bytes)
    {
        const size_t frameBytes = sizeof(float) * size_t(settings_.channels);
        partial_.insert(partial_.end(), bytes.begin(), bytes.end());
        const size_t frames = partial_.size() / frameBytes;
        if (frames == 0) return;
        if (!started_) {
            WriteStreamHeader(stream_, writer_);
            started_ = true;
        }
        for (size_t i = 0; i < frames; ++i) {
            for (int c = 0; c < settings_.channels; ++c) {
                float v;
                std::memcpy(&v, partial_.data() + i * frameBytes + size_t(c) * sizeof(float), sizeof v);
                pcm_[size_t(c)].push_back(std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f);
            }
        }
        partial_.erase(partial_.begin(), partial_.begin() + ptrdiff_t(frames * frameBytes));
        total_ += int64_t(frames);
    }

    float At(int c, int64_t position) const
    {
        if (position < base_ || position >= total_) return 0.0f;
        return pcm_[size_t(c)][size_t(position - base_)];
    }

    void CodeFrame(FrameEnd end)
    {
        const int channels = settings_.channels;
        const int64_t start = frame_ * kFrameSamples;
        std::array<std::array<float, kFrameSubbandSamples * kBands>, 2> subbands;  // [channel][t * 32 + band]
        std::array<std::array<float, 32>, 2> smr{};
        for (int c = 0; c < channels; ++c) {
            std::array<float, kBands> block;
            for (int t = 0; t < kFrameSubbandSamples; ++t) {
                for (int j = 0; j < kBands; ++j)
                    block[size_t(j)] = At(c, start + t * kBands + j);
                analysis_[size_t(c)].Analyse(
                    block, std::span<float, kBands>(&subbands[size_t(c)][size_t(t * kBands)], kBands));
            }
            std::array<float, kFftSize> window;
            for (int i = 0; i < kFftSize; ++i)
                window[size_t(i)] = At(c, start - kFftLead + i);
            model_.MaskRatios(window, smr[size_t(c)]);
        }
        if (channels == 1) {
            subbands[1] = subbands[0];
            smr[1] = smr[0];
        }
        // Noise spread evenly over the bands costs the fewest bits for a
        // given error: no band's noise may rise above this level, however
        // much its own signal would mask.
        double sum = 0.0;
        for (const auto& channel : subbands)
            for (float v : channel)
                sum += double(v) * v;
        noiseCeiling_ = sum / (2.0 * (stream_.maxBand + 1)) / std::pow(10.0, rule_.noiseFloorDb / 10.0);
        FrameCoding frame;
        for (int n = 0; n <= stream_.maxBand; ++n)
            CodeBand(n, subbands, smr, frame);

        BitWriter body;
        WriteFrame(frame, stream_.maxBand, scales_, body);
        const size_t bits = body.Bits();
        writer_.Put(uint32_t(bits), kFrameLengthBits);
        writer_.Append(body);
        if (end == FrameEnd::Last) {
            const int64_t rest = total_ % kFrameSamples;
            writer_.Put(uint32_t(rest == 0 ? kFrameSamples : rest), kLastFrameBits);
        }
        ++frame_;
        Discard();
    }

    void CodeBand(int n, const std::array<std::array<float, kFrameSubbandSamples * kBands>, 2>& subbands,
                  const std::array<std::array<float, 32>, 2>& smr, FrameCoding& frame) const
    {
        std::array<std::array<float, kFrameSubbandSamples>, 2> y;
        std::array<double, 2> energy{};
        for (int c = 0; c < 2; ++c)
            for (int t = 0; t < kFrameSubbandSamples; ++t) {
                y[size_t(c)][size_t(t)] = subbands[size_t(c)][size_t(t * kBands + n)];
                energy[size_t(c)] += double(y[size_t(c)][size_t(t)]) * y[size_t(c)][size_t(t)];
            }
        std::array<double, 2> allowed;
        for (int c = 0; c < 2; ++c)
            allowed[size_t(c)] = AllowedNoise(energy[size_t(c)], smr[size_t(c)][size_t(n)]);

        std::array<std::array<float, kFrameSubbandSamples>, 2> ms;
        std::array<double, 2> msEnergy{};
        for (int t = 0; t < kFrameSubbandSamples; ++t) {
            ms[0][size_t(t)] = 0.5f * (y[0][size_t(t)] + y[1][size_t(t)]);
            ms[1][size_t(t)] = 0.5f * (y[0][size_t(t)] - y[1][size_t(t)]);
            msEnergy[0] += double(ms[0][size_t(t)]) * ms[0][size_t(t)];
            msEnergy[1] += double(ms[1][size_t(t)]) * ms[1][size_t(t)];
        }
        // Mid/side pays when one of the two is much weaker than either side.
        const bool midSide =
            std::min(msEnergy[0], msEnergy[1]) < 0.3 * std::min(energy[0], energy[1]) || settings_.channels == 1;
        frame.midSide[size_t(n)] = midSide;
        // A band both channels mask needs no bits, whichever way it is coded.
        if (allowed[0] >= energy[0] && allowed[1] >= energy[1]) return;
        if (midSide) {
            // Noise in mid and side adds up in both outputs.
            const double each = std::min(allowed[0], allowed[1]) / 2.0;
            for (int c = 0; c < 2; ++c)
                ChooseResolution(ms[size_t(c)], each, frame.band[size_t(c)][size_t(n)]);
        } else {
            for (int c = 0; c < 2; ++c)
                ChooseResolution(y[size_t(c)], allowed[size_t(c)], frame.band[size_t(c)][size_t(n)]);
        }
    }

    // The squared error a band may carry: its energy below the masking
    // threshold as the quality shifts it, and never above the frame's noise
    // ceiling; everything when fully masked (below the threshold in quiet
    // too: no ceiling makes an inaudible band worth bits).
    double AllowedNoise(double energy, float smrDb) const
    {
        const double target = smrDb + rule_.maskOffsetDb;
        if (target <= 0.0) return energy;
        return std::min(energy / std::pow(10.0, std::max(target, rule_.minimumSnrDb) / 10.0), noiseCeiling_);
    }

    // Input before the next frame's model window is no longer needed.
    void Discard()
    {
        const int64_t keep = std::max<int64_t>(0, frame_ * kFrameSamples - kFftLead);
        if (keep <= base_) return;
        const size_t drop = size_t(std::min(keep, total_) - base_);
        for (int c = 0; c < settings_.channels; ++c)
            pcm_[size_t(c)].erase(pcm_[size_t(c)].begin(), pcm_[size_t(c)].begin() + ptrdiff_t(drop));
        base_ += int64_t(drop);
    }

    MusepackSettings settings_;
    QualityRule rule_;
    WaveFormat output_;
    PcmFormat input_;
    StreamSettings stream_;
    PsychoModel model_;
    std::array<AnalysisFilterbank, 2> analysis_;
    ScaleState scales_;
    BitWriter writer_;
    std::vector<uint8_t> partial_;           // bytes of an incomplete input frame
    std::array<std::vector<float>, 2> pcm_;  // input from base_ on, per channel
    int64_t base_ = 0;
    int64_t total_ = 0;  // input samples of the running stream
    int64_t frame_ = 0;  // the next frame to code
    bool started_ = false;
    double noiseCeiling_ = 0.0;  // of the frame being coded
};

}  // namespace

std::unique_ptr<Encoder> CreateMusepackEncoder(const MusepackSettings& settings, std::string* error)
{
    const std::optional<WaveFormat> record = PlanMusepackEncoder(settings, error);
    if (!record) return nullptr;
    return std::make_unique<MusepackEncoder>(settings, *record);
}

}  // namespace vek::codec
