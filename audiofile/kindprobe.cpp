#include "audiofile/kindprobe.h"

#include "containers/qcpfile.h"
#include "containers/riffwavefile.h"

#include <vekcom/stringapiset.h>

#include <array>
#include <exception>

namespace vek {

namespace {

constexpr uint16_t kTagMpeg = 0x0050;
constexpr uint16_t kTagMpegLayer3 = 0x0055;

// A RIFF WAVE file; MPEG audio in a WAVE wrapper is read as the MPEG stream
// it holds once this build reads MPEG, and described as WAVE until then.
std::optional<FileKind> ProbeRiffWave(const std::string& path)
{
    RiffWaveFile probe;
    if (!probe.Open(path.c_str(), openmode::Read, 0)) return std::nullopt;
    const uint16_t tag = probe.Format().FormatTag();
    probe.Close(0);
    const bool mpeg = tag == kTagMpeg || tag == kTagMpegLayer3;
    return mpeg && CanReadKind(filekind::MpegLayer3) ? filekind::MpegLayer3 : filekind::RiffWave;
}

std::optional<FileKind> ProbeQcp(const std::string& path)
{
    if (!CanReadKind(filekind::Qcp)) return std::nullopt;
    QcpFile probe;
    if (!probe.Open(path.c_str(), openmode::Read, 0)) return std::nullopt;
    probe.Close(0);
    return filekind::Qcp;
}

// AIFF/AIFC (23) and AU (24) are recognised by the AIFF reader, QuickTime
// family files with a sound track (25) by the movie parser; neither is part
// of this build, so these probes recognise nothing yet.
std::optional<FileKind> ProbeAiff(const std::string&) { return std::nullopt; }
std::optional<FileKind> ProbeMovie(const std::string&) { return std::nullopt; }

using Probe = std::optional<FileKind> (*)(const std::string&);
constexpr std::array<Probe, 4> kProbes{ProbeRiffWave, ProbeQcp, ProbeAiff, ProbeMovie};

}  // namespace

FileKind ProbeKind(const std::string& path, FileKind kind)
{
    for (Probe probe : kProbes) {
        try {
            if (std::optional<FileKind> found = probe(path)) kind = *found;
        } catch (const std::exception&) {
            // A probe that faults recognises nothing.
        }
    }
    return kind;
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

std::optional<std::string> NarrowFileName(BSTR name)
{
    const UINT length = SysStringLen(name);
    if (length == 0) return std::string();
    for (UINT i = 0; i < length; ++i)
        if (name[i] == 0) return std::nullopt;
    if (length > 0x3FFFFFFF) return std::nullopt;
    const int needed = WideCharToMultiByte(CP_UTF8, 0, name, int(length), nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return std::nullopt;
    std::string narrow(size_t(needed), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, name, int(length), narrow.data(), needed, nullptr, nullptr) != needed)
        return std::nullopt;
    return narrow;
}

}  // namespace vek
