#include "metadata/tagkinds.h"

#include "containers/aifffile.h"
#include "containers/moviefile.h"
#include "containers/riffwavefile.h"
#include "description/formattags.h"

#include <array>
#include <optional>

namespace vek {

namespace {

struct TagKindRow {
    const char* extension;
    FileKind kind;
};

constexpr std::array<TagKindRow, 32> kTagKinds{{
    {".wav", filekind::RiffWave},     {".mp3", filekind::MpegLayer3},
    {".mp2", filekind::MpegLayer12},  {".mp1", filekind::MpegLayer12},
    {".mpeg", filekind::MpegLayer12}, {".ogg", filekind::OggVorbis},
    {".vox", filekind::Vox},          {".g721", filekind::G721},
    {".g723", filekind::G723},        {".g726", filekind::G726},
    {".g7231", filekind::G7231},      {".g729", filekind::G729},
    {".spx", filekind::Speex},        {".mpc", filekind::Musepack},
    {".mp+", filekind::Musepack},     {".ac3", filekind::Ac3},
    {".avi", filekind::Avi},          {".pcm", filekind::Raw},
    {".raw", filekind::Raw},          {".dat", filekind::Raw},
    {".gsm", filekind::Raw},          {".adpcm", filekind::Raw},
    {".aiff", filekind::Aiff},        {".aif", filekind::Aiff},
    {".aifc", filekind::Aiff},        {".au", filekind::Au},
    {".mov", filekind::QuickTime},    {".3gp", filekind::QuickTime},
    {".mp4", filekind::QuickTime},    {".aac", filekind::Aac},
    {".amr", filekind::Amr},          {".wma", filekind::Wma},
}};

std::optional<FileKind> ProbeRiffWave(const std::string& path, bool forWriting)
{
    RiffWaveFile probe;
    if (!probe.Open(path.c_str(), openmode::Read, 0)) return std::nullopt;
    const uint16_t tag = probe.Format().FormatTag();
    probe.Close(0);
    // MPEG audio in a WAVE wrapper carries ID3 tags when read, but is written
    // with the RIFF chunks of any WAVE file.
    if (!forWriting && (tag == formattag::MpegLayer3 || tag == formattag::Mpeg)) return filekind::MpegLayer3;
    return filekind::RiffWave;
}

// AIFF, AIFC and AU files alike are kind 23 to the tag object.
std::optional<FileKind> ProbeAiff(const std::string& path)
{
    AiffFile probe;
    if (!probe.Open(path.c_str(), openmode::Read, 0)) return std::nullopt;
    probe.Close();
    return filekind::Aiff;
}

}  // namespace

FileKind TagKindOfName(std::string_view name, bool wmaComponentHeld)
{
    const std::string extension = ExtensionOf(name);
    for (const TagKindRow& row : kTagKinds) {
        if (extension != row.extension) continue;
        if (row.kind == filekind::Wma && !wmaComponentHeld) break;
        return row.kind;
    }
    return filekind::Raw;
}

FileKind ProbeTagKind(const std::string& path, FileKind kind, bool forWriting)
{
    if (std::optional<FileKind> found = ProbeRiffWave(path, forWriting)) kind = *found;
    if (std::optional<FileKind> found = ProbeAiff(path)) kind = *found;
    if (ProbeMovie(path)) kind = filekind::QuickTime;
    return kind;
}

}  // namespace vek
