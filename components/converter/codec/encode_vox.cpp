// Dialogic OKI ADPCM (VOX): 12-bit samples coded as 4-bit steps, two codes
// per byte with the earlier sample in the high nibble. The stream has no
// header and no blocks; coder and decoder both start from predictor 0 and
// the smallest step.
#include "codec/encode_block.h"
#include "codec/encoder_plans.h"
#include "codec/encoders.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace vek::codec {

namespace {

constexpr std::array<int16_t, 49> kOkiSteps{16,  17,  19,  21,  23,  25,   28,   31,   34,   37,  41,  45,  50,
                                            55,  60,  66,  73,  80,  88,   97,   107,  118,  130, 143, 157, 173,
                                            190, 209, 230, 253, 279, 307,  337,  371,  408,  449, 494, 544, 598,
                                            658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};
constexpr std::array<int8_t, 8> kOkiIndexShift{-1, -1, -1, -1, 2, 4, 6, 8};
constexpr int kOkiMin = -2048;
constexpr int kOkiMax = 2047;

// The OKI coder's state; Reconstruct is exactly what a decoder computes, so
// coder and decoder stay in step.
struct OkiState {
    int predictor = 0;
    int stepIndex = 0;

    int Reconstruct(int code) const
    {
        const int step = kOkiSteps[size_t(stepIndex)];
        const int diff = ((2 * (code & 7) + 1) * step) >> 3;
        return std::clamp((code & 8) ? predictor - diff : predictor + diff, kOkiMin, kOkiMax);
    }

    // Picks the code whose reconstruction comes nearest the 12-bit target.
    int Encode(int target)
    {
        int best = 0;
        int bestError = -1;
        for (int code = 0; code < 16; ++code) {
            const int error = std::abs(Reconstruct(code) - target);
            if (bestError < 0 || error < bestError) {
                best = code;
                bestError = error;
            }
        }
        predictor = Reconstruct(best);
        stepIndex = std::clamp(stepIndex + kOkiIndexShift[size_t(best & 7)], 0, int(kOkiSteps.size()) - 1);
        return best;
    }
};

int To12Bit(int16_t sample) { return std::clamp((int(sample) + 8) >> 4, kOkiMin, kOkiMax); }

class VoxEncoder final : public encode::BlockEncoder {
public:
    // Codes go out by the record's 4-byte blocks (8 samples).
    explicit VoxEncoder(WaveFormat output) : BlockEncoder(std::move(output), 8, 8) {}

protected:
    Status EncodeFrames(std::span<const int16_t> samples, size_t frames, std::vector<uint8_t>& out) override
    {
        for (size_t i = 0; i + 1 < frames; i += 2) {
            const int high = state_.Encode(To12Bit(samples[i]));
            const int low = state_.Encode(To12Bit(samples[i + 1]));
            out.push_back(uint8_t((high << 4) | low));
        }
        return Status::Ok();
    }

    Status Finish(std::vector<uint8_t>&) override
    {
        state_ = OkiState{};
        return Status::Ok();
    }

private:
    OkiState state_;
};

}  // namespace

std::unique_ptr<Encoder> CreateVoxEncoder(uint32_t rate, std::string* error)
{
    std::optional<WaveFormat> record = PlanVoxEncoder(rate, error);
    if (!record) return nullptr;
    return std::make_unique<VoxEncoder>(std::move(*record));
}

}  // namespace vek::codec
