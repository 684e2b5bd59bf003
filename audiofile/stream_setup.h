// How an opened stream is described: the source format record, the
// StreamInfo values and the codec family of each kind that the audio file
// object opens, and the matching choice of the write converter (so that a
// following create writes in the source's own format).
#pragma once

#include "analysers/vorbisinfo.h"
#include "audiofile/converter.h"
#include "audiofile/filekind.h"
#include "description/streaminfo.h"
#include "description/waveformat.h"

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
FamilyCode DescribeContainerStream(WaveFormat& format, StreamInfo& info);

// The headerless telephony kinds (VOX, G.721, G.723, G.726, G.723.1, G.729)
// of fileSize bytes with the kind's headerless settings.
FamilyCode DescribeTelephonyStream(FileKind kind, const HeaderlessSettings& settings, int64_t fileSize,
                                   WaveFormat& format, StreamInfo& info);
HRESULT SelectTelephonyOutput(IFormatConverter* converter, FileKind kind, const HeaderlessSettings& settings);

// A headerless raw file of fileSize bytes with the raw settings; Samples
// counts sample frames (whole blocks for the block codecs).
FamilyCode DescribeRawStream(const HeaderlessSettings& settings, int64_t fileSize, WaveFormat& format,
                             StreamInfo& info);
HRESULT SelectRawOutput(IFormatConverter* converter, const HeaderlessSettings& settings);

// DTS is not analysed: every file is described by one fixed setup.
FamilyCode DescribeDtsStream(WaveFormat& format, StreamInfo& info);
HRESULT SelectDtsOutput(IFormatConverter* converter);

FamilyCode DescribeOggStream(const VorbisInfo& vorbis, WaveFormat& format, StreamInfo& info);
HRESULT SelectOggOutput(IFormatConverter* converter, const VorbisInfo& vorbis);

}  // namespace vek
