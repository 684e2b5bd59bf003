// Cost of describing a long ADTS AAC file, the frame walk to its end: the
// analyser in the process against `ffprobe -count_frames` on the same
// file, about 1 GB of one ffmpeg stream repeated (made in a temporary
// folder and removed afterwards), with the process's peak resident size
// from getrusage. The frame counts must agree.
#include "analysers/aacanalyzer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kTargetRatio = 3;    // at least, ffprobe's time / ours
constexpr double kTargetPeakMb = 16;  // at most, the process's peak resident size
constexpr int64_t kDefaultMegabytes = 1024;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double PeakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) * 1024 / 1e6;  // ru_maxrss is in KiB
}

std::string Quote(const std::string& s)
{
    std::string quoted = "'";
    for (char c : s)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// About `megabytes` MiB of one 60 s ffmpeg stream repeated; whole frames
// only, since each copy is a whole stream. Empty on failure.
std::string BuildLongFile(const fs::path& folder, int64_t megabytes)
{
    const std::string unit = (folder / "unit.aac").string();
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i "
                             "'aevalsrc=0.3*sin(2*PI*440*t)|0.2*sin(2*PI*660*t):s=44100:d=60' -c:a aac -b:a 128k "
                             "-f adts " +
                             Quote(unit);
    if (std::system((make + " >/dev/null 2>&1").c_str()) != 0) return "";
    std::ifstream in(unit, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) return "";
    const std::string path = (folder / "long.aac").string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (int64_t written = 0; written < (megabytes << 20); written += int64_t(bytes.size()))
        out.write(bytes.data(), std::streamsize(bytes.size()));
    return out ? path : "";
}

// ffprobe's decoded frame count and its time; -1 frames on failure.
int64_t FfprobeFrames(const std::string& path, double& seconds)
{
    const Clock::time_point start = Clock::now();
    FILE* pipe = popen(("ffprobe -v error -count_frames -select_streams a:0 -show_entries stream=nb_read_frames "
                        "-of default=nw=1:nk=1 " +
                        Quote(path) + " 2>/dev/null")
                           .c_str(),
                       "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[256];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    const bool ran = pclose(pipe) == 0;
    seconds = SecondsSince(start);
    return ran && !text.empty() ? std::atoll(text.c_str()) : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    int64_t megabytes = kDefaultMegabytes;
    if (argc == 3 && std::string(argv[1]) == "--mebibytes") megabytes = std::atoll(argv[2]);
    if (megabytes < 1 || megabytes > 4000 || (argc != 1 && argc != 3)) {
        std::fprintf(stderr, "usage: %s [--mebibytes N]  (file size, default 1024)\n", argv[0]);
        return 2;
    }
    std::error_code ec;
    const fs::path folder = fs::temp_directory_path() / ("vekbench-aac-" + std::to_string(getpid()));
    fs::create_directories(folder, ec);
    const std::string path = BuildLongFile(folder, megabytes);
    if (path.empty()) {
        std::fprintf(stderr, "could not make the test file with ffmpeg\n");
        fs::remove_all(folder, ec);
        return 2;
    }
    const double peakBefore = PeakRssMb();
    // The first walk warms the page cache; the second is timed.
    vek::AacAnalyzer warm;
    warm.Analyze(path);
    vek::AacAnalyzer analyzer;
    const Clock::time_point start = Clock::now();
    const bool analysed = analyzer.Analyze(path);
    const double ours = SecondsSince(start);
    const double peak = PeakRssMb();
    double theirs = 0;
    const int64_t probed = FfprobeFrames(path, theirs);
    fs::remove_all(folder, ec);

    const std::string label = "describe ADTS " + std::to_string(megabytes) + " MiB (frame walk)";
    if (!analysed || probed < 0 || analyzer.Frames() != probed) {
        std::printf("%s: failed (analyser %s, %lld frames; ffprobe %lld frames)\n", label.c_str(),
                    analysed ? "ok" : "refused", (long long)analyzer.Frames(), (long long)probed);
        return 1;
    }
    const double ratio = ours > 0 ? theirs / ours : 0;
    std::printf("%s: analyser %.3f s, ffprobe -count_frames %.3f s, ratio %.1f (target >= %.0f); %lld frames, equal\n",
                label.c_str(), ours, theirs, ratio, kTargetRatio, (long long)probed);
    std::printf("%s peak RSS: %.1f MB before the walks, %.1f MB after (target <= %.0f MB)\n", label.c_str(), peakBefore,
                peak, kTargetPeakMb);
    return 0;
}
