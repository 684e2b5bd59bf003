// How an opened stream is described: the source format record, the
// StreamInfo values and the codec family of each kind of stream, from what
// its container or analyser found. The audio file object and the tag object
// describe files with these same calls.
#pragma once

#include "analysers/aacanalyzer.h"
#include "analysers/ac3analyzer.h"
#include "analysers/amranalyzer.h"
#include "analysers/dtsanalyzer.h"
#include "analysers/mpcanalyzer.h"
#include "analysers/mpeganalyzer.h"
#include "analysers/speexinfo.h"
#include "analysers/vorbisinfo.h"
#include "description/filekind.h"
#include "description/streaminfo.h"
#include "description/waveformat.h"

#include <cstdint>
#include <optional>

namespace vek {

// Settings that SetFormat... calls store and that opening or creating a
// headerless file reads; they outlive open, create and close.
struct HeaderlessSettings {
    int32_t amrKind = 1;  // 1 narrow band, 2 wide band
    int32_t rawType = 1;  // 1 PCM, 2 A-law, 3 mu-law, 4 GSM 6.10, 5 MS ADPCM, 6 and 7 IMA ADPCM
    int32_t rawSampleRate = 44100;
    int32_t rawChannels = 2;
    int32_t rawSampleSize = 16;
    int32_t g726SampleRate = 8000;
    int32_t g726CodeSize = 3;
    int32_t g723SampleRate = 8000;
    int32_t g723CodeSize = 3;
    int32_t g721SampleRate = 8000;
    int32_t g729SampleRate = 8000;
    int32_t voxSampleRate = 8000;
    int32_t aifcType = 1;
    int32_t aifcSampleRate = 44100;
    int32_t aifcChannels = 2;
    int32_t aifcSampleSize = 16;
};

// A container's format record (RIFF WAVE and the other container kinds):
// fills the description from format and turns info.Samples, which holds the
// stored byte count on entry, into sample frames. The channel mask inside an
// extensible record is normalised in place. Returns the source's family.
//
// Compressed streams (not G.711) are counted by the sample count of a
// "fact" chunk when the container has one (factSamples, not 0), else by
// their byte rate.
// Microsoft and IMA ADPCM in blocks of a valid block align and samples per
// block get the byte rate their blocks give (some writers store a fixed
// 16000 whatever the rate), and a fact count beyond the blocks the data
// holds (a truncated file) gives way to them.
FamilyCode DescribeContainerStream(WaveFormat& format, StreamInfo& info,
                                   std::optional<uint32_t> factSamples = std::nullopt);

// The headerless telephony kinds (VOX, G.721, G.723, G.726, G.723.1, G.729)
// of fileSize bytes with the kind's headerless settings. G.723.1 frames
// vary in length: its Samples stay 0 for the caller to count.
FamilyCode DescribeTelephonyStream(FileKind kind, const HeaderlessSettings& settings, int64_t fileSize,
                                   WaveFormat& format, StreamInfo& info);

// The sample rate of a headerless telephony kind under the settings
// (G.723.1 runs at 8000 Hz only).
int32_t TelephonyRate(FileKind kind, const HeaderlessSettings& settings);

// A headerless raw file of fileSize bytes with the raw settings; Samples
// counts sample frames (whole blocks for the block codecs).
FamilyCode DescribeRawStream(const HeaderlessSettings& settings, int64_t fileSize, WaveFormat& format,
                             StreamInfo& info);

// What a description of a DTS stream keeps of the analyser's findings.
struct DtsFacts {
    int32_t sampleRate = 0;
    int32_t channels = 0;
    uint32_t channelMask = 0;
    double bitrate = 0;  // kbit/s: the frames' own, else measured over them
    int64_t samples = 0;
};

DtsFacts DtsFactsOf(const DtsAnalyzer& analyzer);

// The source record (tag 8, two zero extra bytes), the description and the
// family of a DTS stream, from its core frame headers.
FamilyCode DescribeDtsStream(const DtsFacts& facts, WaveFormat& format, StreamInfo& info);

FamilyCode DescribeOggStream(const VorbisInfo& vorbis, WaveFormat& format, StreamInfo& info);

// An Ogg Speex stream: the record of tag 0xA109 (no extra bytes; the
// decoder reads the stream's own header pages) and the description from its
// header and last page. Speex has no family of its own.
FamilyCode DescribeSpeexStream(const SpeexInfo& speex, WaveFormat& format, StreamInfo& info);

// What a description of MPEG audio keeps of the analyser's findings.
struct MpegFacts {
    int32_t sampleRate = 0;
    int32_t channelCode = 0;  // 1 mono, 2 stereo or dual channel, 3 joint stereo
    int32_t minimumBitrate = 0;
    int32_t maximumBitrate = 0;
    int32_t averageBitrate = 0;
    int32_t layer = 0;
    int32_t version = 0;
    int64_t frames = 0;  // nominal frames of 1152 sample frames (576 for MPEG-2 and 2.5)
    int64_t firstFrameOffset = -1;
    // The decoded length the stream's information frame declares, taken
    // when the frames were not walked; -1 otherwise.
    int64_t declaredSamples = -1;
    // Where reading starts: the first frame, or the information frame just
    // before it, so that the decoder reads the delay and padding it gives.
    int64_t dataOffset = -1;
};

MpegFacts MpegFactsOf(const MpegAnalyzer& analyzer);

// The source record, the description and the family of an MPEG audio
// stream; the bitrate of the records is the stream's minimum.
FamilyCode DescribeMpegStream(const MpegFacts& facts, WaveFormat& format, StreamInfo& info);

// What a description of an AMR stream keeps of the analyser's findings.
struct AmrFacts {
    int32_t sampleRate = 0;
    int32_t bitsPerSecond = 0;  // of the codec mode
    int32_t mode = 0;
    int64_t samples = 0;
    // The length of every frame when all are alike (the unit a byte seek
    // lands on), else 1.
    uint16_t blockAlign = 1;
};

AmrFacts AmrFactsOf(const AmrAnalyzer& analyzer);

// The source record (tag 0x0136, the mode as its extra data), the
// description and the family of an AMR stream.
FamilyCode DescribeAmrStream(const AmrFacts& facts, WaveFormat& format, StreamInfo& info);

// What a description of a Musepack stream keeps of the analyser's findings.
struct MpcFacts {
    float quality = 0.0f;
    int32_t bitrate = 0;  // kbit/s
    int32_t sampleRate = 0;
    int64_t totalSamples = 0;
    int64_t dataOffset = 0;  // the "MP+" header, where the decoder starts
};

MpcFacts MpcFactsOf(const MpcAnalyzer& analyzer);

// The source record (tag 0x0888, no extra bytes: the decoder reads the
// stream's own header), the description and the family of a Musepack
// stream: always stereo, at the rate its header gives.
FamilyCode DescribeMusepackStream(const MpcFacts& facts, WaveFormat& format, StreamInfo& info);

// The source record (tag 0xA106: info's current ChannelsMask, two zeros and
// the profile as 16-bit values, then the ADTS header template), the
// description and the family of an ADTS stream; the bitrate is that of the
// bytes from the first frame on.
FamilyCode DescribeAacStream(const AacAnalyzer& analyzer, WaveFormat& format, StreamInfo& info);

// What a description of an AC-3 stream keeps of the analyser's findings.
struct Ac3Facts {
    int32_t sampleRate = 0;
    int32_t channels = 0;
    uint32_t channelMask = 0;
    int32_t minimumBitrate = 0;  // kbit/s
    int32_t maximumBitrate = 0;
    int32_t averageBitrate = 0;  // not measured: 0
    int64_t frames = 0;
};

Ac3Facts Ac3FactsOf(const Ac3Analyzer& analyzer);

// The source record (tag 0x0092, two zero extra bytes), the description and
// the family of an AC-3 stream; the bitrate of the record is the minimum.
FamilyCode DescribeAc3Stream(const Ac3Facts& facts, WaveFormat& format, StreamInfo& info);

// A QCP file's format record: the description by its rate, channels, tag,
// block align and byte rate; info.Samples is left to the caller.
FamilyCode DescribeQcpStream(const WaveFormat& format, StreamInfo& info);

// A movie sound track's format record, described as a container's record
// is; Samples is the track's own count of sample frames.
FamilyCode DescribeMovieStream(WaveFormat& format, StreamInfo& info, int64_t totalSamples);

}  // namespace vek
