// GSM 6.10 in the WAVE packing (libgsm's WAV49 option): two 260-bit frames
// of 160 samples share one 65-byte block.
#include "codec/encode_block.h"
#include "codec/encoder_plans.h"
#include "codec/encoders.h"

#include <algorithm>
#include <array>

extern "C" {
#include <gsm.h>
}

namespace vek::codec {

namespace {

constexpr uint16_t kGsmBlockBytes = 65;
constexpr uint16_t kGsmBlockSamples = 320;
constexpr size_t kGsmFrameSamples = 160;
constexpr size_t kGsmFirstFrameBytes = 32;  // the first frame of a block ends mid-byte in the second's

struct GsmDeleter {
    void operator()(gsm_state* g) const { gsm_destroy(g); }
};
using GsmPtr = std::unique_ptr<gsm_state, GsmDeleter>;

GsmPtr OpenGsm()
{
    GsmPtr g(gsm_create());
    int wav49 = 1;
    if (g && gsm_option(g.get(), GSM_OPT_WAV49, &wav49) < 0) g.reset();
    return g;
}

class GsmEncoder final : public encode::BlockEncoder {
public:
    GsmEncoder(WaveFormat output, GsmPtr gsm)
        : BlockEncoder(std::move(output), kGsmBlockSamples, kGsmBlockSamples), gsm_(std::move(gsm))
    {}

protected:
    Status EncodeFrames(std::span<const int16_t> samples, size_t frames, std::vector<uint8_t>& out) override
    {
        if (!gsm_) return Status::Error("GSM 6.10: encoder could not be reopened");
        // libgsm reads its input through a non-const pointer.
        std::array<gsm_signal, kGsmFrameSamples> frame;
        for (size_t at = 0; at < frames; at += kGsmBlockSamples) {
            const size_t start = out.size();
            out.resize(start + kGsmBlockBytes);
            std::copy_n(samples.data() + at, kGsmFrameSamples, frame.data());
            gsm_encode(gsm_.get(), frame.data(), out.data() + start);
            std::copy_n(samples.data() + at + kGsmFrameSamples, kGsmFrameSamples, frame.data());
            gsm_encode(gsm_.get(), frame.data(), out.data() + start + kGsmFirstFrameBytes);
        }
        return Status::Ok();
    }

    Status Finish(std::vector<uint8_t>&) override
    {
        gsm_ = OpenGsm();
        return gsm_ ? Status::Ok() : Status::Error("GSM 6.10: encoder could not be reopened");
    }

private:
    GsmPtr gsm_;
};

}  // namespace

std::unique_ptr<Encoder> CreateGsmEncoder(uint32_t rate, std::string* error)
{
    std::optional<WaveFormat> record = PlanGsmEncoder(rate, error);
    if (!record) return nullptr;
    GsmPtr gsm = OpenGsm();
    if (!gsm) {
        encode::SetError(error, "GSM 6.10: cannot create the encoder");
        return nullptr;
    }
    return std::make_unique<GsmEncoder>(std::move(*record), std::move(gsm));
}

}  // namespace vek::codec
