#include "description/filekind.h"

#include <array>

namespace vek {

namespace {

constexpr const char* kWave[] = {".wav", ".tlt"};
constexpr const char* kMp3[] = {".mp3"};
constexpr const char* kMpeg12[] = {".mp2", ".mp1", ".mpeg"};
constexpr const char* kOgg[] = {".ogg"};
constexpr const char* kVox[] = {".vox"};
constexpr const char* kG721[] = {".g721"};
constexpr const char* kG723[] = {".g723"};
constexpr const char* kG726[] = {".g726"};
constexpr const char* kG7231[] = {".g7231"};
constexpr const char* kG729[] = {".g729"};
constexpr const char* kSpeex[] = {".spx"};
constexpr const char* kMusepack[] = {".mpc", ".mp+"};
constexpr const char* kAc3[] = {".ac3"};
constexpr const char* kDts[] = {".dts"};
constexpr const char* kAvi[] = {".avi"};
constexpr const char* kRaw[] = {".pcm", ".raw", ".dat", ".gsm", ".adpcm"};
constexpr const char* kAiff[] = {".aiff", ".aif", ".aifc"};
constexpr const char* kAu[] = {".au"};
constexpr const char* kMov[] = {".mov"};
constexpr const char* k3gp[] = {".3gp"};
constexpr const char* k3g2[] = {".3g2"};
constexpr const char* kMp4[] = {".mp4", ".m4a"};
constexpr const char* kAac[] = {".aac"};
constexpr const char* kAmr[] = {".amr", ".awb"};
constexpr const char* kWma[] = {".wma"};
constexpr const char* kQcp[] = {".qcp"};
constexpr const char* kTmp[] = {".tmp"};
constexpr const char* kLpcm[] = {".lpcm"};

// The kinds this build opens are marked readable and those it creates
// writable. WMA files are read and written only through the WMA components,
// whose presence `vekaudio formats` reports apart. A family is readable when
// the converter decodes it (all but WMA, which has a component of its own),
// writable when the converter encodes it and a created file can hold it.
constexpr std::array<FileKindEntry, 28> kKinds{{
    {filekind::RiffWave, "RIFF WAVE", kWave, false, true, true},
    {filekind::MpegLayer3, "MPEG audio layer 3", kMp3, false, true, true},
    {filekind::MpegLayer12, "MPEG audio layers 1 and 2", kMpeg12, false, true, true},
    {filekind::OggVorbis, "Ogg Vorbis", kOgg, false, true, true},
    {filekind::Vox, "headerless VOX (Dialogic ADPCM)", kVox, false, true, true},
    {filekind::G721, "headerless G.721", kG721, false, true, true},
    {filekind::G723, "headerless G.723", kG723, false, true, true},
    {filekind::G726, "headerless G.726", kG726, false, true, true},
    {filekind::G7231, "headerless G.723.1", kG7231, false, true, false},
    {filekind::G729, "headerless G.729", kG729, false, true, true},
    {filekind::Speex, "Speex", kSpeex, false, true, false},
    {filekind::Musepack, "Musepack", kMusepack, false, true, true},
    {filekind::Ac3, "AC-3", kAc3, false, true, true},
    {filekind::Dts, "DTS", kDts, false, true, false},
    {filekind::Avi, "AVI (audio stream)", kAvi, false, true, false},
    {filekind::Raw, "headerless raw audio", kRaw, false, true, true},
    {filekind::Aiff, "AIFF and AIFC", kAiff, false, true, true},
    {filekind::Au, "AU", kAu, false, true, true},
    {filekind::QuickTime, "QuickTime movie", kMov, false, true, true},
    {filekind::ThreeGpp, "3GPP", k3gp, false, true, true},
    {filekind::ThreeGpp2, "3GPP2", k3g2, false, true, true},
    {filekind::Mpeg4, "MPEG-4", kMp4, false, true, true},
    {filekind::Aac, "AAC elementary stream", kAac, false, true, true},
    {filekind::Amr, "AMR", kAmr, false, true, true},
    {filekind::Wma, "WMA", kWma, true, false, false},
    {filekind::Qcp, "QCP (RIFF QLCM)", kQcp, false, true, false},
    {filekind::FormatPrefixed, "format-prefixed file", kTmp, false, false, true},
    {filekind::Lpcm, "plain LPCM file", kLpcm, false, false, true},
}};

constexpr std::array<FamilyEntry, 23> kFamilies{{
    {family::Generic, "generic codec (full format record)", true, true},
    {family::MpegLayer3, "MPEG layer 3", true, true},
    {family::MpegLayer12, "MPEG layers 1 and 2", true, true},
    {family::OggVorbis, "Ogg Vorbis", true, true},
    {family::Vox, "VOX", true, true},
    {family::G721, "G.721", true, true},
    {family::G723, "G.723", true, true},
    {family::G726, "G.726", true, true},
    {family::G7231, "G.723.1", true, false},
    {family::G729, "G.729", true, true},
    {family::Musepack, "Musepack", true, true},
    {family::Ac3, "AC-3", true, true},
    {family::MsAdpcm, "Microsoft ADPCM", true, true},
    {family::ImaAdpcm, "IMA ADPCM", true, true},
    {family::ALaw, "A-law", true, true},
    {family::MuLaw, "mu-law", true, true},
    {family::Gsm610, "GSM 6.10", true, true},
    {family::Pcm, "PCM", true, true},
    {family::Dts, "DTS", true, false},
    {family::Aac, "AAC", true, true},
    {family::Amr, "AMR", true, true},
    {family::Qcp, "QCP", true, false},
    {family::Wma, "WMA", false, false},
}};

const char* Capability(bool can, const char* word) { return can ? word : "-"; }

}  // namespace

std::span<const FileKindEntry> FileKindTable() { return kKinds; }

bool CanReadKind(FileKind code)
{
    for (const FileKindEntry& kind : kKinds)
        if (kind.code == code) return kind.canRead;
    return false;
}
std::span<const FamilyEntry> FamilyTable() { return kFamilies; }

std::string ExtensionOf(std::string_view name)
{
    size_t slash = name.rfind('/');
    std::string_view component = slash == std::string_view::npos ? name : name.substr(slash + 1);
    size_t dot = component.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string extension(component.substr(dot));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return extension;
}

FileKind DetectKindByName(std::string_view name, bool wmaComponentHeld)
{
    const std::string extension = ExtensionOf(name);
    if (extension.empty()) return filekind::Raw;
    for (const FileKindEntry& kind : kKinds) {
        if (kind.needsWmaComponent && !wmaComponentHeld) continue;
        for (const char* candidate : kind.extensions) {
            if (extension == candidate) return kind.code;
        }
    }
    return filekind::Raw;
}

const char16_t* FormatPrefix(FileKind kind, bool opening)
{
    switch (kind) {
    case filekind::Raw: return u"RAW: ";
    case filekind::Aiff: return u"AIFC: ";
    case filekind::Au: return u"AU: ";
    case filekind::Avi: return u"AVI: ";
    case filekind::QuickTime: return opening ? u"MOV: " : u"";
    case filekind::Wma: return opening ? u"WMA: " : u"";
    default: return u"";
    }
}

std::string DescribeFormats()
{
    std::string text;
    for (const FileKindEntry& kind : kKinds) {
        text += "kind\t" + std::to_string(kind.code) + '\t' + kind.name + '\t';
        for (size_t i = 0; i < kind.extensions.size(); ++i) {
            if (i) text += ' ';
            text += kind.extensions[i];
        }
        text += '\t';
        text += Capability(kind.canRead, "read");
        text += '\t';
        text += Capability(kind.canWrite, "write");
        text += '\n';
    }
    for (const FamilyEntry& entry : kFamilies) {
        text += "family\t" + std::to_string(entry.code) + '\t' + entry.name + '\t' + Capability(entry.canRead, "read") +
                '\t' + Capability(entry.canWrite, "write") + '\n';
    }
    return text;
}

}  // namespace vek
