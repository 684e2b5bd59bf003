// AC-3 through libavcodec's float encoder: the coded frames are stored as
// they come (an AC-3 elementary stream is a plain run of sync frames).
#include "codec/encode_perceptual_lavc.h"
#include "codec/encoder_plans.h"
#include "codec/encoders_perceptual.h"
#include "codec/plan_perceptual.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vek::codec {

namespace {

// AC-3 frames go to the stream unchanged.
class RawSink final : public perceptual::PacketSink {
public:
    Status Begin(const AVCodecContext&) override { return Status::Ok(); }
    Status Write(AVPacket& packet, std::vector<uint8_t>& out) override
    {
        out.insert(out.end(), packet.data, packet.data + packet.size);
        return Status::Ok();
    }
    Status End(std::vector<uint8_t>&) override { return Status::Ok(); }
};

}  // namespace

std::unique_ptr<Encoder> CreateAc3Encoder(const Ac3Settings& settings, std::string* error)
{
    const std::optional<uint32_t> layout = perceptual::Ac3Layout(settings, error);
    std::optional<WaveFormat> record = layout ? PlanAc3Encoder(settings, error) : std::nullopt;
    if (!record) return nullptr;
    perceptual::LavcSetup setup;
    setup.codecName = "ac3";
    setup.displayName = "AC-3";
    setup.sampleRate = settings.sampleRate;
    setup.layoutMask = *layout;
    setup.bitRate = int64_t(settings.bitrate) * 1000;
    return perceptual::CreateFloatEncoder(std::move(*record), setup, std::make_unique<RawSink>(), error);
}

}  // namespace vek::codec
