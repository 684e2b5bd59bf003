#include "analysers/vorbisinfo.h"

#include "containers/byte_source.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

namespace vek {

namespace {

struct VorbisFileCloser {
    void operator()(OggVorbis_File* file) const
    {
        ov_clear(file);
        delete file;
    }
};
using VorbisFilePtr = std::unique_ptr<OggVorbis_File, VorbisFileCloser>;

// libvorbisfile's stream callbacks over a cursor; the source stays the
// caller's, so there is no close callback.
size_t ReadCallback(void* buffer, size_t size, size_t count, void* cursor)
{
    if (size == 0 || count > std::numeric_limits<size_t>::max() / size) return 0;
    const size_t got = static_cast<SourceCursor*>(cursor)->Read({static_cast<uint8_t*>(buffer), size * count});
    return got / size;
}

int SeekCallback(void* cursor, ogg_int64_t offset, int whence)
{
    return static_cast<SourceCursor*>(cursor)->Seek(int64_t(offset), whence) ? 0 : -1;
}

long TellCallback(void* cursor) { return long(static_cast<SourceCursor*>(cursor)->Tell()); }

int32_t KilobitsOf(double bitsPerSecond)
{
    if (!(bitsPerSecond > 0)) return 0;
    const double kbit = bitsPerSecond / 1000.0;
    return kbit >= 2147483647.0 ? 2147483647 : int32_t(kbit);
}

// The links' sample frames in units of `rate`: each link's count scaled by
// `rate` over its own rate, rounded to the nearest frame.
int64_t TotalAtRate(OggVorbis_File* vorbis, long rate)
{
    __int128 total = 0;
    const long links = ov_streams(vorbis);
    for (long link = 0; link < links; ++link) {
        const ogg_int64_t frames = ov_pcm_total(vorbis, int(link));
        const vorbis_info* info = ov_info(vorbis, int(link));
        if (frames <= 0 || !info || info->rate <= 0) continue;
        total += (__int128(frames) * rate * 2 + info->rate) / (__int128(info->rate) * 2);
    }
    return total > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max() : int64_t(total);
}

}  // namespace

std::optional<VorbisInfo> ReadVorbisInfo(ByteSource& source)
{
    VorbisInfo result;
    result.fileLength = std::max<int64_t>(source.Size(), 0);

    SourceCursor cursor(source);
    VorbisFilePtr vorbis(new OggVorbis_File{});
    const ov_callbacks callbacks{ReadCallback, SeekCallback, nullptr, TellCallback};
    // On failure the library has cleared the record; clearing it again is
    // harmless.
    if (ov_open_callbacks(&cursor, vorbis.get(), nullptr, 0, callbacks) != 0) return std::nullopt;
    const vorbis_info* info = ov_info(vorbis.get(), -1);
    if (!info || info->rate <= 0 || info->channels <= 0) return std::nullopt;
    result.sampleRate = info->rate > 2147483647L ? 2147483647 : int32_t(info->rate);
    result.channels = info->channels > 32767 ? int16_t(32767) : int16_t(info->channels);
    result.nominalBitrate = KilobitsOf(double(info->bitrate_nominal));
    if (result.nominalBitrate == 0) result.nominalBitrate = KilobitsOf(double(ov_bitrate(vorbis.get(), -1)));
    if (vorbis->dataoffsets && vorbis->dataoffsets[0] > 0 && vorbis->dataoffsets[0] <= result.fileLength)
        result.headerBytes = int64_t(vorbis->dataoffsets[0]);
    if (ov_seekable(vorbis.get())) result.totalSamples = TotalAtRate(vorbis.get(), info->rate);
    return result;
}

std::optional<VorbisInfo> ReadVorbisInfo(const std::string& path)
{
    StdioSource source(path);
    if (!source.IsOpen()) return std::nullopt;
    return ReadVorbisInfo(source);
}

}  // namespace vek
