// Opening QuickTime, MP4, 3GPP and 3GPP2 movies: the first sound track,
// described by its format record and read through the movie reader. AAC
// tracks are described and decoded without the encoder delay their first
// edit skips, so that their audio starts where other players' does.
#include "audiofile/rorizizud3.h"
#include "description/formattags.h"
#include "description/stream_description.h"


namespace vek {

HRESULT RorizIzud3::OpenMovie(const std::string& path)
{
    const ErrorCode opened = movieFile_.Open(path, ShareFlags(uint32_t(fileShareMode_)));
    if (opened != errors::None) return Raise(opened);
    const int32_t track = movieFile_.FirstSoundTrack();
    if (track < 0 || !movieFile_.Tracks()[size_t(track)].hasSound) {
        movieFile_.Close();
        return Raise(errors::FileFormat);
    }
    movieFile_.UseTrack(track);
    audioTrackIndex_ = track;
    const TrackRecord& record = movieFile_.Tracks()[size_t(track)];
    movieReadAccess_.Start(record.primingSamples);
    sourceFormat_ = record.sound.format;
    const FamilyCode family = DescribeMovieStream(sourceFormat_, *stream_, record.totalSamples - record.primingSamples);
    // AAC sources leave the write converter as it is, as ADTS files do.
    if (sourceFormat_.FormatTag() != formattag::Aac) {
        HRESULT hr = SelectTargetFormat(writeConverter_.Get(), sourceFormat_);
        if (FAILED(hr)) return hr;
    }
    outputFamily_ = family;
    outputFormat_ = sourceFormat_;
    return S_OK;
}

}  // namespace vek
