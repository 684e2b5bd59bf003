// How the tag object describes the stream of a file whose tags it reads. Its
// rules differ in detail from the audio file object's (no bitrate range for
// container records, the minimum bitrate in the MPEG compression ratio, the
// file length as the size of stream kinds), and hosts compare what the two
// objects report, so each keeps its own.
#pragma once

#include "analysers/aacanalyzer.h"
#include "analysers/ac3analyzer.h"
#include "analysers/mpcanalyzer.h"
#include "analysers/mpeganalyzer.h"
#include "description/streaminfo.h"
#include "description/waveformat.h"

#include <cstdint>

namespace vek {

// A container's format record, with info.Samples holding the stored byte
// count on entry: rate, channels, bitrate, tag and block align from the
// record; sample size and a ratio of 1 for PCM; Samples turned into sample
// frames.
void DescribeRecordForTags(const WaveFormat& format, StreamInfo& info);

// A movie sound track's format record, with the track's own sample frames
// and stored bytes.
void DescribeMovieForTags(const WaveFormat& format, int64_t totalSamples, int64_t dataSize, StreamInfo& info);

// MPEG audio as the analyser measured it.
void DescribeMpegForTags(const MpegAnalyzer& analyzer, StreamInfo& info);

// Musepack as the analyser measured it: always stereo, at the header's rate;
// the file length as its size.
void DescribeMpcForTags(const MpcAnalyzer& analyzer, StreamInfo& info);

// An ADTS stream as the analyser measured it; Size and the bitrate count
// the bytes from the first frame on.
void DescribeAacForTags(const AacAnalyzer& analyzer, StreamInfo& info);

// AC-3 as the analyser measured it; the channel mask is left 0.
void DescribeAc3ForTags(const Ac3Analyzer& analyzer, StreamInfo& info);

// Ogg Vorbis from its stream information (nominal bitrate in kbit/s).
void DescribeVorbisForTags(int32_t sampleRate, int32_t channels, int32_t nominalBitrate, int64_t totalSamples,
                           int64_t fileLength, StreamInfo& info);

}  // namespace vek
