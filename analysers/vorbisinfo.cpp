#include "analysers/vorbisinfo.h"

#include <vorbis/vorbisfile.h>

#include <cstdio>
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

// libvorbisfile's stdio callbacks, spelled out so that the file is ours to
// open (ov_fopen would keep the name's meaning to itself).
size_t ReadCallback(void* buffer, size_t size, size_t count, void* source)
{
    return std::fread(buffer, size, count, static_cast<FILE*>(source));
}

int SeekCallback(void* source, ogg_int64_t offset, int whence)
{
    return fseeko(static_cast<FILE*>(source), off_t(offset), whence);
}

int CloseCallback(void* source) { return std::fclose(static_cast<FILE*>(source)); }

long TellCallback(void* source) { return long(ftello(static_cast<FILE*>(source))); }

int64_t FileLength(FILE* file)
{
    if (fseeko(file, 0, SEEK_END) != 0) return 0;
    const off_t length = ftello(file);
    fseeko(file, 0, SEEK_SET);
    return length > 0 ? int64_t(length) : 0;
}

int32_t KilobitsOf(double bitsPerSecond)
{
    if (!(bitsPerSecond > 0)) return 0;
    const double kbit = bitsPerSecond / 1000.0;
    return kbit >= 2147483647.0 ? 2147483647 : int32_t(kbit);
}

}  // namespace

std::optional<VorbisInfo> ReadVorbisInfo(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return std::nullopt;
    VorbisInfo result;
    result.fileLength = FileLength(file);

    VorbisFilePtr vorbis(new OggVorbis_File{});
    const ov_callbacks callbacks{ReadCallback, SeekCallback, CloseCallback, TellCallback};
    if (ov_open_callbacks(file, vorbis.get(), nullptr, 0, callbacks) != 0) {
        // On failure the library has cleared the record (clearing it again is
        // harmless) and leaves the file to the caller.
        std::fclose(file);
        return std::nullopt;
    }
    const vorbis_info* info = ov_info(vorbis.get(), -1);
    if (!info || info->rate <= 0 || info->channels <= 0) return std::nullopt;
    result.sampleRate = info->rate > 2147483647L ? 2147483647 : int32_t(info->rate);
    result.channels = info->channels > 32767 ? int16_t(32767) : int16_t(info->channels);
    result.nominalBitrate = KilobitsOf(double(info->bitrate_nominal));
    if (result.nominalBitrate == 0) result.nominalBitrate = KilobitsOf(double(ov_bitrate(vorbis.get(), -1)));
    if (vorbis->dataoffsets && vorbis->dataoffsets[0] > 0 && vorbis->dataoffsets[0] <= result.fileLength)
        result.headerBytes = int64_t(vorbis->dataoffsets[0]);
    const ogg_int64_t total = ov_pcm_total(vorbis.get(), -1);
    result.totalSamples = total > 0 ? int64_t(total) : 0;
    return result;
}

}  // namespace vek
