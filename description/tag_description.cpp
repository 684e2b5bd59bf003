#include "description/tag_description.h"

#include "description/formattags.h"
#include "description/scaling.h"

#include <algorithm>

namespace vek {

namespace {

// Sample formats whose stored bits are the PCM bits: the plain and the
// extensible record, and the tag counted like PCM.
bool IsSampleFormat(uint16_t tag) { return formattag::IsIntegerPcm(tag) || tag == formattag::PcmLike; }

// 16-bit PCM of the stream's rate and channels, in kbit/s, against bitrate.
double KilobitRatio(int64_t sampleRate, int64_t channels, double bitrate)
{
    return bitrate != 0 ? (double(sampleRate * 2 * channels) / 125.0) / bitrate : 0.0;
}

}  // namespace

void DescribeRecordForTags(const WaveFormat& format, StreamInfo& info)
{
    const uint16_t tag = format.FormatTag();
    const int64_t rate = format.SampleRate(), channels = format.Channels(), avgBytes = format.AvgBytesPerSec();
    info.SampleRate = int32_t(std::min<int64_t>(rate, INT32_MAX));
    info.Channels = int32_t(channels);
    info.Bitrate = double(avgBytes) / 125.0;
    info.FormatTag = tag;
    info.BlockAlign = format.BlockAlign();
    const bool samples = IsSampleFormat(tag);
    info.SampleSize = samples ? format.BitsPerSample() : 16;
    if (samples)
        info.CompressRate = 1.0;
    else if (avgBytes != 0)
        info.CompressRate = double(rate * 2 * channels) / double(avgBytes);
    // Compressed bytes first become the bytes of the same audio as 16-bit PCM.
    if (!samples && avgBytes != 0) info.Samples = ScaleOrZero(info.Samples, rate * 2 * channels, avgBytes);
    const int64_t frameBytes = (channels * info.SampleSize) / 8;
    if (frameBytes != 0) info.Samples /= frameBytes;
}

void DescribeMovieForTags(const WaveFormat& format, int64_t totalSamples, int64_t dataSize, StreamInfo& info)
{
    info.Samples = 0;
    DescribeRecordForTags(format, info);
    info.Samples = totalSamples;
    info.Size = dataSize;
}

void DescribeMpegForTags(const MpegAnalyzer& analyzer, StreamInfo& info)
{
    info.SampleRate = analyzer.sampleRate;
    info.Channels = std::min(analyzer.channels, 2);
    info.Bitrate = analyzer.minimumBitrate;
    info.MaxBitrate = analyzer.maximumBitrate;
    info.AverageBitrate = analyzer.averageBitrate;
    info.SampleSize = 16;
    info.BlockAlign = 1;
    info.CompressRate = KilobitRatio(info.SampleRate, info.Channels, info.Bitrate);
    info.Samples = analyzer.version > 1 ? analyzer.frames * 1152 / 2 : analyzer.frames * 1152;
    // The length an information frame declares outranks the fast estimate,
    // as it does for the audio file object.
    if (!analyzer.walked && analyzer.declaredSamples >= 0) info.Samples = analyzer.declaredSamples;
    info.Size = analyzer.dataLength;
    // Layer I has no tag of its own here.
    info.FormatTag = analyzer.layer == 3 ? formattag::MpegLayer3 : analyzer.layer == 2 ? formattag::Mpeg : 0;
}

void DescribeMpcForTags(const MpcAnalyzer& analyzer, StreamInfo& info)
{
    info.SampleRate = analyzer.SampleRate();
    info.Channels = 2;
    info.Bitrate = analyzer.Bitrate();
    info.SampleSize = 16;
    info.BlockAlign = 1;
    info.CompressRate = KilobitRatio(info.SampleRate, info.Channels, info.Bitrate);
    info.Samples = analyzer.TotalSamples();
    info.Size = analyzer.FileLength();
    info.FormatTag = formattag::Musepack;
}

void DescribeAacForTags(const AacAnalyzer& analyzer, StreamInfo& info)
{
    info.SampleRate = analyzer.SampleRate();
    info.Channels = analyzer.Channels();
    info.SampleSize = 16;
    info.BlockAlign = 1;
    info.FormatTag = formattag::Aac;
    info.Samples = analyzer.Samples();
    info.Size = analyzer.StreamLength();
    info.Bitrate = info.Samples > 0 ? double(info.Size * info.SampleRate * 8 / info.Samples) / 1000.0 : 0.0;
    info.CompressRate = KilobitRatio(info.SampleRate, info.Channels, info.Bitrate);
}

void DescribeAc3ForTags(const Ac3Analyzer& analyzer, StreamInfo& info)
{
    info.SampleRate = analyzer.SampleRate();
    info.Channels = analyzer.Channels();
    info.Bitrate = analyzer.MinimumBitrate();
    info.MaxBitrate = analyzer.MaximumBitrate();
    info.AverageBitrate = analyzer.AverageBitrate();
    info.SampleSize = 16;
    info.BlockAlign = 1;
    // 0 for a file without frames rather than a division by 0.
    info.CompressRate = KilobitRatio(info.SampleRate, info.Channels, info.Bitrate);
    info.Samples = analyzer.Samples();
    info.Size = analyzer.FileLength();
    info.FormatTag = formattag::Ac3Spdif;
}

void DescribeVorbisForTags(int32_t sampleRate, int32_t channels, int32_t nominalBitrate, int64_t totalSamples,
                           int64_t fileLength, StreamInfo& info)
{
    info.SampleRate = sampleRate;
    info.Channels = channels;
    info.Bitrate = nominalBitrate;
    info.SampleSize = 16;
    info.BlockAlign = 1;
    info.CompressRate = KilobitRatio(sampleRate, channels, nominalBitrate);
    info.FormatTag = formattag::OggVorbis;
    info.Size = fileLength;
    info.Samples = totalSamples;
}

}  // namespace vek
