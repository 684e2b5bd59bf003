// The checks and record of the Musepack encoder, without the encoder.
#include "codec/encode_block.h"
#include "codec/encoders_musepack.h"

#include <cmath>

namespace vek::codec {

int MusepackProfile(float quality) { return 5 + int(std::lround(quality)); }

int32_t MusepackNominalBitrate(float quality)
{
    // The encoder's rates on a tone with pink noise at 44100 Hz stereo (the
    // benchmark's signal), rounded; other signals take more or less.
    static constexpr int32_t kKbps[11] = {21, 59, 102, 115, 136, 155, 175, 200, 226, 255, 291};
    return kKbps[MusepackProfile(quality) - 5];
}

std::optional<WaveFormat> PlanMusepackEncoder(const MusepackSettings& s, std::string* error)
{
    if (s.sampleRate != 44100 && s.sampleRate != 48000 && s.sampleRate != 37800 && s.sampleRate != 32000) {
        encode::SetError(error, "Musepack: sample rate " + std::to_string(s.sampleRate) +
                                    " Hz (44100, 48000, 37800 or 32000 allowed)");
        return std::nullopt;
    }
    if (s.channels != 1 && s.channels != 2) {
        encode::SetError(error, "Musepack: " + std::to_string(s.channels) + " channels (1 or 2 allowed)");
        return std::nullopt;
    }
    if (!(s.quality >= 0.0f && s.quality <= 10.0f)) {
        encode::SetError(error, "Musepack: quality " + std::to_string(s.quality) + " (0 to 10 allowed)");
        return std::nullopt;
    }
    WaveFormat f;
    f.formatTag = formattag::Musepack;
    f.channels = 2;  // the stream always codes two channels
    f.sampleRate = uint32_t(s.sampleRate);
    f.avgBytesPerSec = uint32_t(MusepackNominalBitrate(s.quality)) * 125;
    f.blockAlign = 1;
    f.bitsPerSample = 16;
    return f;
}

}  // namespace vek::codec
