// Cost of writing RIFF INFO tags and markers into a WAVE file whose tags
// follow the audio: the in-place rewrite touches only the end of the file,
// so its time must not grow with the audio. A 1 MB and a 100 MB 16-bit
// stereo file are written (and synced) once; then WriteRiffTags runs on
// each, alternating a large set of tags (every field, a long comment, 20
// markers) and a small one, so that every write grows or shrinks the file's
// end. Printed: the mean time of a write for both files and their ratio;
// then, for information, the whole-file rewrite taken when the tags stand
// before the audio (its time follows the audio's size).
//
//   bench_riff_tags [--folder DIR] [--rounds N]
//     --folder DIR   where the two files are made (removed afterwards;
//                    default the system's temporary folder)
//     --rounds N     timed writes per file (default 40)
#include "containers/byte_reader.h"
#include "metadata/riffinfo.h"
#include "metadata/rifftags.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kRatioTarget = 1.5;  // at most: 100 MB write time / 1 MB write time
constexpr int kRewriteRounds = 3;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A WAVE file of `audioBytes` bytes of 16-bit stereo 44100 Hz noise,
// optionally with a "LIST"/"INFO" chunk before the audio; synced, so that
// the timed writes do not pay for its pages.
bool MakeWave(const std::string& path, uint64_t audioBytes, bool infoBeforeData)
{
    vek::ByteWriter head;
    const std::vector<uint8_t> info = infoBeforeData
                                          ? std::vector<uint8_t>{'L', 'I', 'S', 'T', 16, 0, 0, 0, 'I', 'N', 'F', 'O',
                                                                 'I', 'A', 'R', 'T', 4,  0, 0, 0, 'o', 'l', 'd', 0}
                                          : std::vector<uint8_t>{};
    head.PutFourCc(vek::kChunkRiff);
    head.Put32(uint32_t(4 + 24 + info.size() + 8 + audioBytes));
    head.PutFourCc(vek::FourCc("WAVE"));
    head.PutFourCc(vek::FourCc("fmt "));
    head.Put32(16);
    head.Put16(1);
    head.Put16(2);
    head.Put32(44100);
    head.Put32(44100 * 4);
    head.Put16(4);
    head.Put16(16);
    head.PutBytes(info);
    head.PutFourCc(vek::FourCc("data"));
    head.Put32(uint32_t(audioBytes));

    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, head.Bytes().data(), head.Size()) == ssize_t(head.Size());
    std::vector<uint8_t> block(1 << 20);
    uint32_t state = 12345;
    for (uint64_t left = audioBytes; ok && left > 0;) {
        for (uint8_t& byte : block) {
            state = state * 1664525u + 1013904223u;
            byte = uint8_t(state >> 24);
        }
        const size_t n = size_t(std::min<uint64_t>(left, block.size()));
        ok = ::write(fd, block.data(), n) == ssize_t(n);
        left -= n;
    }
    ok = ok && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// FNV-1a of the audio bytes: they must not change.
uint64_t AudioHash(const std::string& path, uint64_t audioOffset, uint64_t audioBytes)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(audioOffset));
    std::vector<char> block(1 << 20);
    uint64_t hash = 1469598103934665603ull;
    for (uint64_t left = audioBytes; left > 0 && in;) {
        const size_t n = size_t(std::min<uint64_t>(left, block.size()));
        in.read(block.data(), std::streamsize(n));
        for (size_t i = 0; i < size_t(in.gcount()); ++i)
            hash = (hash ^ uint8_t(block[i])) * 1099511628211ull;
        left -= uint64_t(in.gcount());
        if (in.gcount() == 0) break;
    }
    return hash;
}

bool RiffSizeMatches(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    uint8_t head[8] = {};
    in.read(reinterpret_cast<char*>(head), 8);
    const std::optional<uint32_t> size = vek::Le32At(head, 4);
    return in && size && uint64_t(*size) + 8 == fs::file_size(path);
}

struct TagSets {
    vek::TagRecord large;
    vek::MarkerList largeMarkers;
    vek::TagRecord small;
    vek::MarkerList smallMarkers;
};

void FillTagSets(TagSets& sets)
{
    (void)sets.large.Reset();
    (void)sets.small.Reset();
    (void)sets.large.Title.Assign(std::u16string_view(u"A title for the benchmark"));
    (void)sets.large.Artist.Assign(std::u16string_view(u"Some Artist"));
    (void)sets.large.Album.Assign(std::u16string_view(u"Some Album"));
    (void)sets.large.Comments.Assign(std::u16string(2000, u'c'));
    (void)sets.large.Genre.Assign(std::u16string_view(u"Jazz"));
    sets.large.Track = 7;
    sets.large.Year = 2006;
    for (uint32_t i = 0; i < 20; ++i) {
        vek::Marker marker;
        marker.position = i * 44100;
        marker.length = 1000;
        marker.label = u"marker label";
        marker.note = u"a note";
        sets.largeMarkers.Insert(std::move(marker));
    }
    (void)sets.small.Artist.Assign(std::u16string_view(u"x"));
}

struct Measure {
    bool ok = false;
    double meanSeconds = 0;
    std::string fault;
};

// Mean time of `rounds` in-place writes, alternating the two sets.
Measure TimeInPlace(const std::string& path, uint64_t audioBytes, int rounds, TagSets& sets)
{
    Measure result;
    const uint64_t audioOffset = 44;
    const uint64_t before = AudioHash(path, audioOffset, audioBytes);
    // The first write puts the tags behind the audio; the timed ones replace them.
    if (!vek::WriteRiffTags(path, sets.large, sets.largeMarkers)) {
        result.fault = "the first write failed";
        return result;
    }
    double total = 0;
    for (int i = 0; i < rounds; ++i) {
        const bool large = i % 2 == 1;
        const auto start = Clock::now();
        const bool written = large ? vek::WriteRiffTags(path, sets.large, sets.largeMarkers)
                                   : vek::WriteRiffTags(path, sets.small, sets.smallMarkers);
        total += SecondsSince(start);
        if (!written) {
            result.fault = "write " + std::to_string(i + 1) + " failed";
            return result;
        }
    }
    if (AudioHash(path, audioOffset, audioBytes) != before)
        result.fault = "the audio bytes changed";
    else if (!RiffSizeMatches(path))
        result.fault = "the RIFF size is not the file's length - 8";
    result.ok = result.fault.empty();
    result.meanSeconds = total / rounds;
    return result;
}

// Mean time of whole-file rewrites: the file is made anew with its INFO
// chunk before the audio for every round (not timed).
Measure TimeRewrite(const std::string& path, uint64_t audioBytes, TagSets& sets)
{
    Measure result;
    double total = 0;
    for (int i = 0; i < kRewriteRounds; ++i) {
        if (!MakeWave(path, audioBytes, true)) {
            result.fault = "the file could not be made";
            return result;
        }
        const auto start = Clock::now();
        const bool written = vek::WriteRiffTags(path, sets.small, sets.smallMarkers);
        total += SecondsSince(start);
        if (!written) {
            result.fault = "the rewrite failed";
            return result;
        }
    }
    if (!RiffSizeMatches(path)) result.fault = "the RIFF size is not the file's length - 8";
    result.ok = result.fault.empty();
    result.meanSeconds = total / kRewriteRounds;
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    fs::path folder = fs::temp_directory_path();
    int rounds = 40;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--folder" && i + 1 < argc) {
            folder = argv[++i];
        } else if (arg == "--rounds" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            rounds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--folder DIR] [--rounds N]\n", argv[0]);
            return 2;
        }
    }
    const fs::path work = folder / ("vek-bench-riff-tags-" + std::to_string(getpid()));
    std::error_code error;
    fs::create_directories(work, error);
    if (error) {
        std::fprintf(stderr, "cannot make %s: %s\n", work.c_str(), error.message().c_str());
        return 2;
    }
    TagSets sets;
    FillTagSets(sets);

    struct Size {
        const char* name;
        uint64_t bytes;
        Measure inPlace;
        Measure rewrite;
    };
    Size sizes[] = {{"1 MB", 1000000, {}, {}}, {"100 MB", 100000000, {}, {}}};
    int status = 0;
    for (Size& size : sizes) {
        const std::string path = (work / (std::string("song-") + size.name + ".wav")).string();
        std::fprintf(stderr, "making the %s file in %s\n", size.name, work.c_str());
        if (!MakeWave(path, size.bytes, false)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            status = 2;
            break;
        }
        size.inPlace = TimeInPlace(path, size.bytes, rounds, sets);
        if (size.inPlace.ok)
            std::printf("riff tags write %s WAVE, tags behind the audio: mean %.3f ms over %d writes\n", size.name,
                        size.inPlace.meanSeconds * 1e3, rounds);
        else
            std::printf("riff tags write %s WAVE, tags behind the audio: failed (%s)\n", size.name,
                        size.inPlace.fault.c_str());
        size.rewrite = TimeRewrite(path, size.bytes, sets);
        fs::remove(path, error);
    }
    if (status == 0) {
        if (sizes[0].inPlace.ok && sizes[1].inPlace.ok) {
            const double ratio = sizes[1].inPlace.meanSeconds / sizes[0].inPlace.meanSeconds;
            std::printf("riff tags write 100 MB / 1 MB WAVE: %.3f ms / %.3f ms, ratio %.2f (target <= %.2f)\n",
                        sizes[1].inPlace.meanSeconds * 1e3, sizes[0].inPlace.meanSeconds * 1e3, ratio, kRatioTarget);
        } else {
            std::printf("riff tags write 100 MB / 1 MB WAVE: skipped (a write failed)\n");
        }
        for (const Size& size : sizes) {
            if (size.rewrite.ok)
                std::printf(
                    "riff tags rewrite %s WAVE, tags before the audio (copies it, no target): mean %.3f ms over %d\n",
                    size.name, size.rewrite.meanSeconds * 1e3, kRewriteRounds);
            else
                std::printf("riff tags rewrite %s WAVE, tags before the audio: failed (%s)\n", size.name,
                            size.rewrite.fault.c_str());
        }
    }
    fs::remove_all(work, error);
    return status;
}
