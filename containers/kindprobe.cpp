#include "containers/kindprobe.h"

#include "containers/aifffile.h"
#include "containers/moviefile.h"
#include "containers/qcpfile.h"
#include "containers/riffwavefile.h"
#include "description/formattags.h"

#include <vekcom/stringapiset.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <exception>
#include <span>
#include <string_view>
#include <vector>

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

// QuickTime family files with a sound track, whatever their name: 25.
std::optional<FileKind> ProbeMovieKind(const std::string& path, const ProbeTarget&)
{
    if (!ProbeMovie(path)) return std::nullopt;
    return filekind::QuickTime;
}

// The probes after the WAVE one run while its container may hold the file
// in the open's share mode: one that opens the file by name must share with
// that handle or close it first.
using Probe = std::optional<FileKind> (*)(const std::string&, const ProbeTarget&);
struct ProbeRow {
    Probe probe;
    // Whether the probe can recognise a file that starts with these bytes
    // (the first 12, fewer for a shorter file).
    bool (*mayRecognise)(std::span<const uint8_t> head);
};

bool StartsWith(std::span<const uint8_t> head, size_t at, std::string_view text)
{
    return head.size() >= at + text.size() && std::equal(text.begin(), text.end(), head.begin() + ptrdiff_t(at));
}
bool IsRiffFamily(std::span<const uint8_t> head)
{
    return StartsWith(head, 0, "RIFF") || StartsWith(head, 0, "RF64") || StartsWith(head, 0, "BW64");
}
// Four characters that could be a chunk id before the form the RIFF walks
// search for.
bool MayBeChunkId(std::span<const uint8_t> head)
{
    if (head.size() < 8) return false;
    return std::all_of(head.begin(), head.begin() + 4, [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
}
bool MayBeWave(std::span<const uint8_t> head) { return IsRiffFamily(head) || MayBeChunkId(head); }
bool MayBeQcp(std::span<const uint8_t> head)
{
    // A file whose first form is "WAVE" is read as WAVE.
    return IsRiffFamily(head) ? !StartsWith(head, 8, "WAVE") : MayBeChunkId(head);
}
bool MayBeAiff(std::span<const uint8_t> head) { return StartsWith(head, 0, "FORM") || StartsWith(head, 0, ".snd"); }
bool Always(std::span<const uint8_t>) { return true; }

constexpr std::array<ProbeRow, 4> kProbes{{
    {ProbeRiffWave, MayBeWave},
    {ProbeQcp, MayBeQcp},
    {ProbeAiff, MayBeAiff},
    {ProbeMovieKind, Always},
}};

// The first bytes of the file, read aside without share checks (a peek that
// only spares the probes that cannot match their opens; each probe still
// opens the file as its container does). Nothing when it cannot be read.
std::optional<std::vector<uint8_t>> PeekHead(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return std::nullopt;
    std::vector<uint8_t> head(12);
    const ssize_t got = ::pread(descriptor, head.data(), head.size(), 0);
    ::close(descriptor);
    if (got < 0) return std::nullopt;
    head.resize(size_t(got));
    return head;
}

}  // namespace

FileKind ProbeKind(const std::string& path, FileKind kind, const ProbeTarget& target)
{
    const std::optional<std::vector<uint8_t>> head = PeekHead(path);
    for (const ProbeRow& row : kProbes) {
        if (head && !row.mayRecognise(*head)) continue;
        const Probe probe = row.probe;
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
