// CreateFile of a movie (.mov, .3gp, .3g2, .mp4, .m4a): one sound track,
// track 0, whose format is declared with the first block that carries audio.
#include "audiofile/rorizizud3.h"

namespace vek {

HRESULT RorizIzud3::CreateMovieFile(FileKind kind, const std::string& path)
{
    audioTrackIndex_ = 0;
    // The brand follows the kind: 2 QuickTime, 3 3GPP, 4 3GPP2, 5 MP4.
    if (!movieWriter_.CreateMovie(path, movie::BrandKind(kind - 23))) return Raise(errors::FileAccess);
    return S_OK;
}

}  // namespace vek
