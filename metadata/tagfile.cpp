// GetAudioInformation and SetAudioInformation: the file's kind, the
// description of its stream and its tags read or written in the tag format
// of that kind. Every reader and writer lives for the one call.
#include "metadata/tagobject.h"

#include "analysers/aacanalyzer.h"
#include "analysers/ac3analyzer.h"
#include "analysers/mpcanalyzer.h"
#include "analysers/mpeganalyzer.h"
#include "containers/aifffile.h"
#include "containers/aviaudioreader.h"
#include "containers/kindprobe.h"
#include "containers/moviefile.h"
#include "containers/riffwavefile.h"
#include "description/formatstring.h"
#include "description/scaling.h"
#include "description/tag_description.h"
#include "metadata/id3tags.h"
#include "metadata/movie_tag_record.h"
#include "metadata/oggtags.h"
#include "metadata/rifftags.h"
#include "metadata/safe_save.h"
#include "metadata/tagkinds.h"
#include "metadata/wmatags.h"

#include <algorithm>
#include <exception>
#include <new>

namespace vek {

namespace {

// The ID3 version Musepack files carry.
constexpr int kMusepackId3Version = 1;

}  // namespace

HRESULT AudioFileInformation3::GetAudioInformation(BSTR FileName, VARIANT_BOOL* Result)
{
    if (!Result) return E_POINTER;
    *Result = VARIANT_FALSE;
    HRESULT hr = Reset();
    if (FAILED(hr)) return hr;
    const std::optional<std::string> path = NarrowFileName(FileName);
    if (!path || path->empty()) return S_OK;
    componentFailure_ = S_OK;
    try {
        const FileKind kind = ProbeTagKind(*path, TagKindOfName(*path, bool(wmaTags_)), false);
        if (!ReadFileOfKind(kind, *path)) return FAILED(componentFailure_) ? componentFailure_ : S_OK;
        hr = FinishDescription();
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    } catch (const std::exception&) {
        // Whatever a reader met that it did not expect: the file is not read.
        return S_OK;
    }
    if (FAILED(hr)) return hr;
    *Result = VARIANT_TRUE;
    return S_OK;
}

HRESULT AudioFileInformation3::SetAudioInformation(BSTR FileName, VARIANT_BOOL* Result)
{
    if (!Result) return E_POINTER;
    *Result = VARIANT_FALSE;
    const std::optional<std::string> path = NarrowFileName(FileName);
    if (!path || path->empty()) return S_OK;
    componentFailure_ = S_OK;
    try {
        const FileKind kind = ProbeTagKind(*path, TagKindOfName(*path, bool(wmaTags_)), true);
        // A read-only file is written all the same, and keeps its protection.
        ReadOnlyLift lift(*path);
        if (WriteFileOfKind(kind, *path)) *Result = VARIANT_TRUE;
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    } catch (const std::exception&) {
        // A writer that failed unexpectedly wrote nothing that counts.
    }
    return FAILED(componentFailure_) ? componentFailure_ : S_OK;
}

bool AudioFileInformation3::ReadFileOfKind(FileKind kind, const std::string& path)
{
    StreamInfo& info = *stream_;
    switch (kind) {
    case filekind::RiffWave: {
        RiffWaveFile file;
        if (!file.Open(path.c_str(), openmode::Read, 0)) return false;
        info.Samples = file.DataSize();
        DescribeRecordForTags(file.Format(), info);
        info.Size = file.DataSize();
        file.Close(0);
        // A file without tag chunks, or with damaged ones, is still described.
        ReadRiffTags(path, tags_, markers_);
        return true;
    }
    case filekind::MpegLayer3:
    case filekind::MpegLayer12: {
        MpegAnalyzer analyzer;
        const int mode = mp3FastAnalysis_ ? MpegAnalyzer::kModeFast : MpegAnalyzer::kModeExact;
        if (!analyzer.Analyze(path, mode)) return false;
        DescribeMpegForTags(analyzer, info);
        ReadId3Tags(path, mp3TagInfoVersion_, tags_);
        return true;
    }
    case filekind::OggVorbis: {
        VorbisStreamFacts facts;
        if (!ReadVorbisComments(path, facts, tags_)) return false;
        DescribeVorbisForTags(facts.sampleRate, facts.channels, facts.nominalBitrate, facts.totalSamples,
                              facts.fileLength, info);
        return true;
    }
    case filekind::Aiff:
    case filekind::Au: {
        // Described only: these files carry no tags the object reads.
        AiffFile file;
        if (!file.Open(path.c_str(), openmode::Read, 0)) return false;
        info.Samples = file.DataSize();
        DescribeRecordForTags(file.Format(), info);
        info.Size = file.DataSize();
        file.Close();
        return true;
    }
    case filekind::Avi: {
        // Described by the bytes of its first audio stream, as the audio
        // file object counts them; AVI files carry no tags read here.
        AviAudioReader reader;
        if (!reader.Open(path.c_str(), openmode::Read, 0)) return false;
        info.Samples = reader.DataSize();
        DescribeRecordForTags(reader.Format(), info);
        info.Size = reader.DataSize();
        reader.Close();
        return true;
    }
    case filekind::Musepack: {
        MpcAnalyzer analyzer;
        if (!analyzer.Analyze(path)) return false;
        DescribeMpcForTags(analyzer, info);
        ReadId3Tags(path, kMusepackId3Version, tags_);
        return true;
    }
    case filekind::Aac: {
        // Described only: ADTS streams carry no tags the object reads.
        AacAnalyzer analyzer;
        if (!analyzer.Analyze(path)) return false;
        DescribeAacForTags(analyzer, info);
        return true;
    }
    case filekind::Ac3: {
        // Described only: AC-3 streams carry no tags.
        Ac3Analyzer analyzer;
        if (!analyzer.Analyze(path)) return false;
        DescribeAc3ForTags(analyzer, info);
        return true;
    }
    case filekind::QuickTime:
    case filekind::ThreeGpp:
    case filekind::ThreeGpp2:
    case filekind::Mpeg4: {
        // Described by the first sound track.
        MovieFile movie;
        const ErrorCode opened = movie.Open(path, 0);
        if (opened != errors::None) return Raise(opened), false;
        const int32_t track = movie.FirstSoundTrack();
        if (track < 0 || !movie.Tracks()[size_t(track)].hasSound) return false;
        const TrackRecord& record = movie.Tracks()[size_t(track)];
        DescribeMovieForTags(record.sound.format, record.totalSamples - record.primingSamples,
                             int64_t(record.mediaBytes), info);
        // The movie's text items; a movie without them has an empty record.
        MovieTags items;
        return !ReadMovieTags(path, items) || SUCCEEDED(CopyMovieTags(items, tags_));
    }
    case filekind::Wma:
        componentFailure_ = ReadWmaTags(wmaTags_.Get(), path, info, tags_, markers_);
        return componentFailure_ == S_OK;
    default: return true;  // a kind without a reader: described as nothing
    }
}

bool AudioFileInformation3::WriteFileOfKind(FileKind kind, const std::string& path)
{
    switch (kind) {
    case filekind::RiffWave: return WriteRiffTags(path, tags_, markers_);
    case filekind::MpegLayer3:
    case filekind::MpegLayer12:
        // The ID3v2 writer takes a negative number as 0, and so does the record.
        if (mp3TagInfoVersion_ == 2) {
            tags_.Year = std::max(tags_.Year, 0);
            tags_.Track = std::max(tags_.Track, 0);
        }
        return WriteId3Tags(path, mp3TagInfoVersion_, tags_);
    case filekind::OggVorbis: return WriteVorbisComments(path, tags_);
    case filekind::Musepack: return WriteId3Tags(path, kMusepackId3Version, tags_);
    case filekind::Wma:
        componentFailure_ = WriteWmaTags(wmaTags_.Get(), path, tags_, markers_);
        return componentFailure_ == S_OK;
    default: return false;  // no tag format of this kind is written
    }
}

HRESULT AudioFileInformation3::FinishDescription()
{
    StreamInfo& info = *stream_;
    BSTR text = nullptr;
    const HRESULT hr = BuildFormatString(info, &text);
    if (FAILED(hr)) return hr == E_OUTOFMEMORY ? OutOfMemory() : hr;
    info.FormatString.Reset(text);
    if (info.SampleRate != 0) info.Duration = ScaleOrZero(info.Samples, 1000, info.SampleRate);
    return S_OK;
}

}  // namespace vek
