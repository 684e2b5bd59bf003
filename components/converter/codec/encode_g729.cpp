// G.729 (CS-ACELP, 8 kbit/s) through libbcg729: 80 samples give 10 bytes.
#include "codec/encode_block.h"
#include "codec/encoder_plans.h"
#include "codec/encoders.h"

extern "C" {
#include <bcg729/encoder.h>
}

namespace vek::codec {

namespace {

constexpr size_t kG729FrameSamples = 80;
constexpr uint8_t kG729FrameBytes = 10;
// The coder's 5 ms look-ahead: a decoder gives the input back this late.
constexpr size_t kG729LookAhead = 40;

struct ChannelDeleter {
    void operator()(bcg729EncoderChannelContextStruct* c) const { closeBcg729EncoderChannel(c); }
};
using ChannelPtr = std::unique_ptr<bcg729EncoderChannelContextStruct, ChannelDeleter>;

// Without voice activity detection every frame is a full 10-byte frame, so
// the stream keeps a fixed byte rate and every frame decodes alone.
ChannelPtr OpenChannel() { return ChannelPtr(initBcg729EncoderChannel(0)); }

class G729Encoder final : public encode::BlockEncoder {
public:
    G729Encoder(WaveFormat output, ChannelPtr channel)
        : BlockEncoder(std::move(output), kG729FrameSamples, kG729FrameSamples, kG729LookAhead),
          channel_(std::move(channel))
    {}

protected:
    Status EncodeFrames(std::span<const int16_t> samples, size_t frames, std::vector<uint8_t>& out) override
    {
        if (!channel_) return Status::Error("G.729: encoder could not be reopened");
        uint8_t frame[kG729FrameBytes];
        for (size_t at = 0; at < frames; at += kG729FrameSamples) {
            uint8_t length = 0;
            bcg729Encoder(channel_.get(), samples.data() + at, frame, &length);
            if (length != kG729FrameBytes)
                return Status::Error("G.729: encoder returned a frame of " + std::to_string(length) + " bytes");
            out.insert(out.end(), frame, frame + kG729FrameBytes);
        }
        return Status::Ok();
    }

    Status Finish(std::vector<uint8_t>&) override
    {
        // The next stream starts from the initial predictor state.
        channel_ = OpenChannel();
        return channel_ ? Status::Ok() : Status::Error("G.729: encoder could not be reopened");
    }

private:
    ChannelPtr channel_;
};

}  // namespace

std::unique_ptr<Encoder> CreateG729Encoder(uint32_t rate, std::string* error)
{
    std::optional<WaveFormat> record = PlanG729Encoder(rate, error);
    if (!record) return nullptr;
    ChannelPtr channel = OpenChannel();
    if (!channel) {
        encode::SetError(error, "G.729: cannot create the encoder");
        return nullptr;
    }
    return std::make_unique<G729Encoder>(std::move(*record), std::move(channel));
}

}  // namespace vek::codec
