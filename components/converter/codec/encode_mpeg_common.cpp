#include "codec/encode_mpeg_internal.h"
#include "codec/encoders_mpeg.h"

#include "description/mpeglabels.h"

#include <cstdio>

namespace vek::codec {

namespace mpeg {

void PcmInput::Take(std::span<const uint8_t> bytes, std::vector<int16_t>& samples)
{
    // The held bytes and the new ones form one run; its whole frames become
    // samples and its tail (less than a frame) is held.
    const size_t frameBytes = size_t(channels_) * 2;
    const size_t held = partial_.size();
    const size_t whole = (held + bytes.size()) / frameBytes * frameBytes;
    auto byteAt = [&](size_t i) { return i < held ? partial_[i] : bytes[i - held]; };
    samples.clear();
    samples.reserve(whole / 2);
    for (size_t i = 0; i < whole; i += 2)
        samples.push_back(int16_t(uint16_t(byteAt(i) | (uint16_t(byteAt(i + 1)) << 8))));
    if (whole == 0) {
        partial_.insert(partial_.end(), bytes.begin(), bytes.end());
    } else {
        // whole >= held: a run with a whole frame covers the held bytes.
        partial_.assign(bytes.begin() + ptrdiff_t(whole - held), bytes.end());
    }
}

}  // namespace mpeg

std::string DescribeMpegOutput(const WaveFormat& format)
{
    std::string out;
    if (format.formatTag == formattag::MpegLayer3)
        out = MpegLayer3Name(int32_t(format.sampleRate));
    else if (format.formatTag == formattag::Mpeg)
        out = "MPEG layer-1,2: ";
    char piece[64];
    if (format.sampleRate != 0) {
        std::snprintf(piece, sizeof piece, "%u Hz, ", unsigned(format.sampleRate));
        out += piece;
    }
    if (format.channels == 1)
        out += " Mono, ";
    else if (format.channels == 2)
        out += " Stereo, ";
    else
        out += " Channels " + std::to_string(format.channels) + " ( ), ";
    if (format.avgBytesPerSec != 0) {
        std::snprintf(piece, sizeof piece, "%.2f kbps; ", double(format.avgBytesPerSec) / 125.0);
        out += piece;
    }
    return out;
}

}  // namespace vek::codec
