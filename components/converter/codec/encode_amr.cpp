// AMR narrow band through opencore-amrnb and AMR wide band through
// vo-amrwbenc. Both libraries emit storage-format frames: a
// table-of-contents byte, then the speech bits.
#include "codec/encode_block.h"
#include "codec/encode_perceptual_lavc.h"
#include "codec/encoder_plans.h"
#include "codec/encoders_perceptual.h"

extern "C" {
#include <opencore-amrnb/interf_enc.h>
#include <vo-amrwbenc/enc_if.h>
}

namespace vek::codec {

namespace {

using perceptual::SetError;

// The largest storage frame: the wide-band 23.85 kbit/s frame (61 bytes).
constexpr size_t kMaxFrameBytes = 64;

struct Variant {
    bool wide = false;
    size_t frameSamples = 0;  // 20 ms
    // How late a decoder gives the input back: the 5 ms look-ahead, and in
    // wide band also the filters of its 12.8 kHz core.
    size_t delaySamples = 0;
};

// The codec state of one variant; a fresh one starts each stream.
class AmrCodec {
public:
    explicit AmrCodec(bool wide) : wide_(wide) { Open(); }
    ~AmrCodec() { Close(); }
    AmrCodec(const AmrCodec&) = delete;
    AmrCodec& operator=(const AmrCodec&) = delete;

    bool Ready() const { return state_ != nullptr; }

    void Restart()
    {
        Close();
        Open();
    }

    // Codes one 20 ms frame; the byte count written, or a negative number.
    int EncodeFrame(int mode, const int16_t* samples, uint8_t* frame)
    {
        if (wide_) return E_IF_encode(state_, mode, samples, frame, 0);
        return Encoder_Interface_Encode(state_, static_cast<enum Mode>(mode), samples, frame, 0);
    }

private:
    void Open() { state_ = wide_ ? E_IF_init() : Encoder_Interface_init(0); }
    void Close()
    {
        if (!state_) return;
        if (wide_)
            E_IF_exit(state_);
        else
            Encoder_Interface_exit(state_);
        state_ = nullptr;
    }

    bool wide_;
    void* state_ = nullptr;
};

class AmrEncoder final : public encode::BlockEncoder {
public:
    AmrEncoder(WaveFormat output, Variant variant, int mode)
        : BlockEncoder(std::move(output), variant.frameSamples, variant.frameSamples, variant.delaySamples),
          variant_(variant), mode_(mode), codec_(variant.wide)
    {}

    bool Ready() const { return codec_.Ready(); }

protected:
    Status EncodeFrames(std::span<const int16_t> samples, size_t frames, std::vector<uint8_t>& out) override
    {
        uint8_t frame[kMaxFrameBytes];
        for (size_t at = 0; at < frames; at += variant_.frameSamples) {
            const int n = codec_.EncodeFrame(mode_, samples.data() + at, frame);
            if (n <= 0 || size_t(n) > sizeof frame) return Status::Error("AMR: the encoder failed on a frame");
            out.insert(out.end(), frame, frame + n);
        }
        return Status::Ok();
    }

    Status Finish(std::vector<uint8_t>&) override
    {
        codec_.Restart();
        return codec_.Ready() ? Status::Ok() : Status::Error("AMR: the encoder could not be restarted");
    }

private:
    Variant variant_;
    int mode_;
    AmrCodec codec_;
};

}  // namespace

std::unique_ptr<Encoder> CreateAmrEncoder(const AmrSettings& settings, std::string* error)
{
    std::optional<WaveFormat> record = PlanAmrEncoder(settings, error);
    if (!record) return nullptr;
    const Variant variant = settings.sampleRate == 16000 ? Variant{true, 320, 95} : Variant{false, 160, 40};
    auto encoder = std::make_unique<AmrEncoder>(std::move(*record), variant, settings.mode);
    if (!encoder->Ready()) {
        SetError(error, "AMR: the encoder could not be created");
        return nullptr;
    }
    return encoder;
}

}  // namespace vek::codec
