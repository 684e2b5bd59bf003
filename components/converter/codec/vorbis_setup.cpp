#include "codec/vorbis_setup.h"

#include "codec/encode_block.h"
#include "codec/encoder_plans.h"

#include <algorithm>

namespace vek::codec {

bool SetUpVorbisInfo(vorbis_info& vi, int channels, int rate, const perceptual::VorbisMode& mode, std::string& why)
{
    const int rc = mode.byQuality
                       ? vorbis_encode_init_vbr(&vi, channels, rate, mode.quality)
                       : vorbis_encode_init(&vi, channels, rate, mode.maxBitrate, mode.nominalBitrate, mode.minBitrate);
    if (rc != 0) {
        why = rc == OV_EIMPL ? "the Vorbis encoder has no mode for these settings"
                             : "the Vorbis encoder refused the settings (" + std::to_string(rc) + ")";
        return false;
    }
    return true;
}

std::optional<WaveFormat> PlanVorbisEncoder(const VorbisSettings& settings, std::string* error)
{
    const std::optional<perceptual::VorbisMode> mode = perceptual::ChooseVorbisMode(settings, error);
    if (!mode) return std::nullopt;
    vorbis_info vi;
    vorbis_info_init(&vi);
    std::string why;
    const bool set = SetUpVorbisInfo(vi, settings.channels, settings.sampleRate, *mode, why);
    const long nominal = vi.bitrate_nominal;
    vorbis_info_clear(&vi);
    if (!set) {
        encode::SetError(error, "Ogg Vorbis: " + why + " (" + std::to_string(settings.sampleRate) + " Hz, " +
                                    std::to_string(settings.channels) + " channels)");
        return std::nullopt;
    }
    WaveFormat record = perceptual::VorbisRecord(settings);
    // The byte rate is the stream's nominal bitrate.
    record.avgBytesPerSec = uint32_t(std::max(0L, nominal) / 8);
    return record;
}

}  // namespace vek::codec
