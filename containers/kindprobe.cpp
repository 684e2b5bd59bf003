#include "containers/kindprobe.h"

#include "containers/aifffile.h"
#include "containers/qcpfile.h"
#include "containers/riffwavefile.h"
#include "description/formattags.h"

#include <vekcom/stringapiset.h>

#include <array>
#include <exception>

namespace vek {

namespace {

FileKind KindOfWaveTag(uint16_t tag)
{
    const bool mpeg = tag == formattag::Mpeg || tag == formattag::MpegLayer3;
    return mpeg && CanReadKind(filekind::MpegLayer3) ? filekind::MpegLayer3 : filekind::RiffWave;
}

// The probe as it reads when the open's own mode or share flags cannot open
// the file: read-only, a container of its own, closed again.
std::optional<FileKind> ProbeRiffWaveAside(const std::string& path)
{
    RiffWaveFile probe;
    if (!probe.Open(path.c_str(), openmode::Read, 0)) return std::nullopt;
    const uint16_t tag = probe.Format().FormatTag();
    probe.Close(0);
    return KindOfWaveTag(tag);
}

// A RIFF WAVE file; MPEG audio in a WAVE wrapper is read as the MPEG stream
// it holds once this build reads MPEG, and described as WAVE until then. A
// file that opens but is no WAVE is no WAVE whatever the mode: the same
// bytes are read.
std::optional<FileKind> ProbeRiffWave(const std::string& path, const ProbeTarget& target)
{
    switch (target.wave.TryOpen(path.c_str(), target.mode, target.share)) {
    case RiffFormFile::OpenResult::Opened: return KindOfWaveTag(target.wave.Format().FormatTag());
    case RiffFormFile::OpenResult::WrongLayout: return std::nullopt;
    default: return ProbeRiffWaveAside(path);
    }
}

std::optional<FileKind> ProbeQcp(const std::string& path, const ProbeTarget&)
{
    if (!CanReadKind(filekind::Qcp)) return std::nullopt;
    QcpFile probe;
    if (!probe.Open(path.c_str(), openmode::Read, 0)) return std::nullopt;
    probe.Close(0);
    return filekind::Qcp;
}

// AIFF/AIFC (23) or AU (24), whatever the name says.
std::optional<FileKind> ProbeAiff(const std::string& path, const ProbeTarget&)
{
    if (!CanReadKind(filekind::Aiff)) return std::nullopt;
    AiffFile probe;
    if (!probe.Open(path.c_str(), openmode::Read, 0)) return std::nullopt;
    const aiff::Container container = probe.ContainerKind();
    probe.Close();
    return container == aiff::Container::Au ? filekind::Au : filekind::Aiff;
}

// QuickTime family files with a sound track (25) are recognised by the
// movie parser, which is not part of this build yet.
std::optional<FileKind> ProbeMovie(const std::string&, const ProbeTarget&) { return std::nullopt; }

// The probes after the WAVE one run while its container may hold the file
// in the open's share mode: one that opens the file by name must share with
// that handle or close it first.
using Probe = std::optional<FileKind> (*)(const std::string&, const ProbeTarget&);
constexpr std::array<Probe, 4> kProbes{ProbeRiffWave, ProbeQcp, ProbeAiff, ProbeMovie};

}  // namespace

FileKind ProbeKind(const std::string& path, FileKind kind, const ProbeTarget& target)
{
    for (Probe probe : kProbes) {
        try {
            if (std::optional<FileKind> found = probe(path, target)) kind = *found;
        } catch (const std::exception&) {
            // A probe that faults recognises nothing.
        }
    }
    // Only an open of a RIFF WAVE reads through the container.
    if (kind != filekind::RiffWave) target.wave.Close(0);
    return kind;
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
