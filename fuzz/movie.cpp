// Movies from memory: the input as a file image opened by MovieFile
// (OpenImage), then every track's tables and chunks checked, and the first
// sound track read whole, sought by bytes and by samples. Input: the image.
// Checked: chunks never reach past the image; a track's stream length is
// its chunks' bytes plus one ADTS header per packet; reads give no more than
// the stream and stop at its end; seeks stay inside the stream.
#include "fuzz_support.h"

#include "containers/moviefile.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

using namespace vek;

void CheckTracks(const MovieFile& movie, size_t imageSize)
{
    for (const TrackRecord& track : movie.Tracks()) {
        uint64_t bytes = 0, packets = 0;
        for (const ChunkEntry& chunk : track.chunks) {
            vekfuzz::Require(chunk.bytes == 0 || chunk.offset + chunk.bytes <= imageSize,
                             "a chunk reaches past the image");
            bytes += chunk.bytes;
            packets += chunk.packets;
        }
        vekfuzz::Require(bytes == track.mediaBytes, "the chunks do not add up to the media bytes");
        vekfuzz::Require(track.streamBytes == bytes + (track.sound.adts ? 7 * packets : 0),
                         "the stream is not the chunks and their headers");
        vekfuzz::Require(track.totalSamples >= 0, "a negative sample total");
    }
}

void CheckReads(MovieFile& movie)
{
    const uint64_t size = movie.DataSize();
    std::vector<uint8_t> buffer(1000);
    uint64_t read = 0;
    for (int i = 0; i < 10000; ++i) {
        const uint32_t next = movie.NextReadSize();
        const uint32_t got = movie.ReadTrackData(buffer.data(), uint32_t(buffer.size()));
        if (got == 0) break;
        vekfuzz::Require(next > 0, "data came after the last read size was 0");
        read += got;
        vekfuzz::Require(movie.Position() <= size && read <= size, "a read went past the stream");
    }
    for (uint64_t target : {uint64_t(0), size / 3, size + 5}) {
        movie.SeekTrackBytes(target);
        vekfuzz::Require(movie.Position() <= std::min(target, size), "a byte seek went past its target");
    }
    const int32_t track = movie.Track();
    const int64_t total = track >= 0 ? movie.Tracks()[size_t(track)].totalSamples : 0;
    for (int64_t sample : {int64_t(-5), int64_t(1), total / 2, total > INT64_MAX - 100 ? INT64_MAX : total + 100}) {
        if (const std::optional<int64_t> landed = movie.SeekTrackSample(sample))
            vekfuzz::Require(*landed >= 0 && *landed <= std::max<int64_t>(total, 0), "a sample seek left the track");
        vekfuzz::Require(movie.Position() <= size, "a sample seek left the stream");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> image(data, size);
    MovieFile movie;
    if (movie.OpenImage(image) != errors::None) {
        vekfuzz::Require(movie.Tracks().empty() || !movie.IsOpen(), "a refused movie kept its tracks open");
        return 0;
    }
    CheckTracks(movie, size);
    CheckReads(movie);
    return 0;
}
