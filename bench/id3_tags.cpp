// ID3 tags: (a) reading the tags of an MP3 with a 4 KB ID3v2.3 tag in the
// process, the mean of many ReadId3Tags calls on the same file from the
// page cache; (b) rewriting the ID3v2 tag of a 100 MB MP3 (a new tag in
// front, the audio copied, synced and renamed over the original) against
// `cp` of the same file, the median of three runs of each (and, for what
// the save's sync costs, against `cp` followed by `sync` of the copy). The files are
// made in a temporary folder (ffmpeg makes the MPEG stream) and removed
// afterwards. Every read must give the tag's fields and every rewrite must
// leave the audio byte for byte the original's, or the line says failed.
//
//   bench_id3_tags [--rounds N] [--megabytes N]
#include "metadata/id3tags.h"
#include "metadata/tag_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr double kReadTargetUs = 20;
constexpr double kRewriteTargetRatio = 1.2;
constexpr size_t kTagBytes = 4096;
constexpr int kRewriteRuns = 3;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string Quote(const std::string& s)
{
    std::string quoted = "'";
    for (char c : s)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

Bytes ReadBytes(const std::string& path, size_t limit = SIZE_MAX)
{
    std::ifstream in(path, std::ios::binary);
    Bytes bytes;
    char block[1 << 16];
    while (bytes.size() < limit && in.read(block, sizeof block).gcount() > 0)
        bytes.insert(bytes.end(), block, block + in.gcount());
    if (bytes.size() > limit) bytes.resize(limit);
    return bytes;
}

void PutSyncsafe(Bytes& out, uint32_t value)
{
    for (int shift = 21; shift >= 0; shift -= 7)
        out.push_back(uint8_t((value >> shift) & 0x7F));
}

void PutFrame(Bytes& out, const char* id, const std::string& content)
{
    out.insert(out.end(), id, id + 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(content.size() >> shift));
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), content.begin(), content.end());
}

// A 2.3 tag of exactly kTagBytes: the twelve frames the tag object reads
// (a long comment among them, one text in UTF-16) and padding.
Bytes FourKilobyteTag()
{
    Bytes frames;
    const std::string utf16 = vek::ToUtf16WithBom(u"\u0422\u0435\u0441\u0442 title");
    PutFrame(frames, "TIT2", std::string(1, '\x01') + utf16);
    PutFrame(frames, "TPE1", std::string(1, '\0') + "An Artist");
    PutFrame(frames, "TALB", std::string(1, '\0') + "An Album");
    PutFrame(frames, "TRCK", std::string(1, '\0') + "7/12");
    PutFrame(frames, "TYER", std::string(1, '\0') + "2006");
    PutFrame(frames, "TCON", std::string(1, '\0') + "(13)");
    PutFrame(frames, "COMM", std::string("\0eng\0", 5) + std::string(3000, 'c'));
    PutFrame(frames, "TCOM", std::string(1, '\0') + "A Composer");
    PutFrame(frames, "WXXX", std::string("\0\0", 2) + "http://example.org/");
    PutFrame(frames, "TENC", std::string(1, '\0') + "An Encoder");
    PutFrame(frames, "TCOP", std::string(1, '\0') + "(c) Someone");
    PutFrame(frames, "TOPE", std::string(1, '\0') + "Someone Else");
    Bytes tag = {'I', 'D', '3', 3, 0, 0};
    PutSyncsafe(tag, uint32_t(kTagBytes - 10));
    tag.insert(tag.end(), frames.begin(), frames.end());
    tag.resize(kTagBytes, 0);
    return tag;
}

// An untagged MPEG stream of 60 s by ffmpeg; empty when it cannot be made.
Bytes MpegStream(const fs::path& folder)
{
    const std::string path = (folder / "unit.mp3").string();
    if (!Run("ffmpeg -nostdin -v error -y -f lavfi -i 'sine=frequency=440:duration=60' -ac 2 -c:a libmp3lame -b:a 128k "
             "-map_metadata -1 -id3v2_version 0 -write_id3v1 0 -write_xing 0 " +
             Quote(path)))
        return {};
    return ReadBytes(path);
}

bool WriteFile(const std::string& path, const Bytes& head, const Bytes& unit, int64_t total)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    for (int64_t written = 0; written < total; written += int64_t(unit.size()))
        out.write(reinterpret_cast<const char*>(unit.data()), std::streamsize(unit.size()));
    return bool(out);
}

size_t TagLength(const Bytes& bytes)
{
    if (bytes.size() < 10 || std::memcmp(bytes.data(), "ID3", 3) != 0) return 0;
    size_t size = 0;
    for (int i = 6; i < 10; ++i)
        size = size << 7 | (bytes[i] & 0x7F);
    return 10 + size;
}

// Whether the file after its tag is byte for byte the original after its
// own, compared in blocks.
bool AudioEqual(const std::string& original, const std::string& rewritten)
{
    std::ifstream a(original, std::ios::binary), b(rewritten, std::ios::binary);
    const size_t skipA = TagLength(ReadBytes(original, 10)), skipB = TagLength(ReadBytes(rewritten, 10));
    if (skipB == 0) return false;
    a.seekg(std::streamoff(skipA));
    b.seekg(std::streamoff(skipB));
    std::vector<char> x(1 << 20), y(1 << 20);
    for (;;) {
        const std::streamsize n = a.read(x.data(), std::streamsize(x.size())).gcount();
        const std::streamsize m = b.read(y.data(), std::streamsize(y.size())).gcount();
        if (n != m || std::memcmp(x.data(), y.data(), size_t(n)) != 0) return false;
        if (n == 0) return true;
    }
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BenchRead(const std::string& path, int rounds)
{
    const char* label = "read ID3v2 4 KB tag in process";
    vek::TagRecord tags;
    if (!vek::ReadId3Tags(path, 2, tags) || tags.Title.View() != u"\u0422\u0435\u0441\u0442 title" ||
        tags.Comments.Length() != 3000 || tags.Year != 2006 || tags.Track != 7) {
        std::printf("%s: failed (the tag does not read as written)\n", label);
        return;
    }
    int wrong = 0;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        tags.Reset();
        if (!vek::ReadId3Tags(path, 2, tags) || tags.Track != 7) ++wrong;
    }
    const double meanUs = SecondsSince(start) * 1e6 / rounds;
    if (wrong) {
        std::printf("%s: failed (%d of %d reads wrong)\n", label, wrong, rounds);
        return;
    }
    std::printf("%s: mean %.1f us over %d rounds (target <= %.0f us)\n", label, meanUs, rounds, kReadTargetUs);
}

void BenchRewrite(const fs::path& folder, const std::string& path, int64_t megabytes)
{
    char label[96];
    std::snprintf(label, sizeof label, "rewrite ID3v2 tag of a %lld MB MP3", (long long)megabytes);
    const std::string pristine = (folder / "pristine.mp3").string();
    const std::string copy = (folder / "copy.mp3").string();
    if (!Run("cp " + Quote(path) + " " + Quote(pristine))) {
        std::printf("%s: failed (cannot copy the file)\n", label);
        return;
    }
    vek::TagRecord tags;
    tags.Reset();
    std::vector<double> ours, cp, cpSync;
    for (int run = 0; run < kRewriteRuns; ++run) {
        fs::remove(copy);
        Clock::time_point start = Clock::now();
        const bool copied = Run("cp " + Quote(path) + " " + Quote(copy));
        cp.push_back(SecondsSince(start));
        fs::remove(copy);
        start = Clock::now();
        const bool synced = Run("cp " + Quote(path) + " " + Quote(copy) + " && sync " + Quote(copy));
        cpSync.push_back(SecondsSince(start));
        const std::string title = "run " + std::to_string(run);
        tags.Title.Assign(std::u16string(title.begin(), title.end()));
        start = Clock::now();
        const bool written = vek::WriteId3Tags(path, 2, tags);
        ours.push_back(SecondsSince(start));
        if (!copied || !synced || !written) {
            std::printf("%s: failed (%s)\n", label, copied && synced ? "WriteId3Tags failed" : "cp failed");
            return;
        }
        if (!AudioEqual(pristine, path)) {
            std::printf("%s: failed (the audio after the tag differs from the original's)\n", label);
            return;
        }
    }
    const double mine = Median(ours), reference = Median(cp);
    std::printf("%s: vek %.3f s, cp %.3f s (median of %d), ratio %.2f (target <= %.2f)\n", label, mine, reference,
                kRewriteRuns, mine / reference, kRewriteTargetRatio);
    // The save syncs its file before the rename; cp does not.
    const double durable = Median(cpSync);
    std::printf("%s: vek %.3f s, cp + sync of the copy %.3f s (median of %d), ratio %.2f (no target)\n", label, mine,
                durable, kRewriteRuns, mine / durable);
    fs::remove(copy);
    fs::remove(pristine);
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 20000;
    int64_t megabytes = 100;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--megabytes" && i + 1 < argc) {
            megabytes = std::max<int64_t>(1, std::atoll(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--megabytes N]\n", argv[0]);
            return 2;
        }
    }
    std::string pattern = (fs::temp_directory_path() / "vek-id3-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 2;
    const fs::path folder = pattern;
    const Bytes unit = MpegStream(folder);
    if (unit.empty()) {
        std::fprintf(stderr, "bench_id3_tags: ffmpeg could not make the MPEG stream\n");
        fs::remove_all(folder);
        return 2;
    }
    const Bytes tag = FourKilobyteTag();
    const std::string small = (folder / "small.mp3").string();
    const std::string large = (folder / "large.mp3").string();
    if (!WriteFile(small, tag, unit, int64_t(unit.size())) || !WriteFile(large, tag, unit, megabytes * 1000000)) {
        std::fprintf(stderr, "bench_id3_tags: cannot write the test files in %s\n", folder.c_str());
        fs::remove_all(folder);
        return 2;
    }
    std::fprintf(stderr, "files: %s (%zu bytes), %s (%lld bytes)\n", small.c_str(), size_t(fs::file_size(small)),
                 large.c_str(), (long long)fs::file_size(large));
    BenchRead(small, rounds);
    BenchRewrite(folder, large, megabytes);
    fs::remove_all(folder);
    return 0;
}
