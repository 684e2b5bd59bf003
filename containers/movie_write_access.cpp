/*
 * Hands coded audio blocks to a movie's sound track and works out how many samples each block
 * adds. NeedsHeader asks for a format until the track has one, WriteHeader declares it if the
 * brand can hold it, and Write then passes the bytes on with their sample count. Without a
 * declared format, Write stores nothing.
 */
#include "containers/movie_write_access.h"

#include "description/formattags.h"

namespace vek {

namespace {

constexpr int32_t kSoundTrack = 2;

}  // namespace

int64_t MovieBlockSamples(const WaveFormat& format, movie::BrandKind kind, uint64_t bytes)
{
    const uint16_t tag = format.FormatTag();
    const uint16_t blockAlign = format.BlockAlign();
    if (movie::CountsFrames(format, kind)) return 0;  // counted frame by frame
    if (tag == formattag::Amr) {
        const std::optional<uint32_t> size = movie::AmrModeFrameSize(format);
        return size ? int64_t(bytes / *size * movie::AmrFrameSamples(format)) : 0;
    }
    if (tag == formattag::QuickTimeIma4) {
        // A packet takes 34 bytes per channel and gives 64 samples: 680 stereo bytes are 10
        // packets of 68, so 640 samples.
        const uint64_t packet = 34u * format.Channels();
        return packet ? int64_t(bytes / packet * 64) : 0;
    }
    // Whole blocks of a block codec, or whole frames of PCM-like formats.
    const uint16_t perBlock = movie::SamplesPerBlock(format);
    if (blockAlign > 0) return int64_t(bytes / blockAlign * perBlock);
    // The product is taken in 128 bits because bytes times the sample rate can outgrow 64.
    if (format.AvgBytesPerSec() > 0)
        return int64_t((unsigned __int128)bytes * format.SampleRate() / format.AvgBytesPerSec());
    return 0;
}

bool MovieWriteAccess::NeedsHeader() const
{
    if (!writer_.IsOpen()) return false;
    const WaveFormat* format = writer_.TrackFormat(kTrack);
    return !format || format->FormatTag() == 0;
}

bool MovieWriteAccess::WriteHeader(const WaveFormat& format)
{
    if (!Holds(format)) return false;
    writer_.SetTrackFormat(kTrack, kSoundTrack, format);
    return true;
}

bool MovieWriteAccess::Holds(const WaveFormat& format) const { return movie::HoldsFormat(format, writer_.Brand()); }

int64_t MovieWriteAccess::Write(std::span<const uint8_t> audio)
{
    const WaveFormat* format = writer_.TrackFormat(kTrack);
    if (!format) return 0;
    return writer_.WriteTrackData(kTrack, audio, MovieBlockSamples(*format, writer_.Brand(), audio.size()));
}

}  // namespace vek
