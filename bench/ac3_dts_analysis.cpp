// Cost of the AC-3 and DTS frame walks on long files, and their frame
// counts next to ffprobe's packet counts.
//
//   bench_ac3_dts_analysis [--megabytes N]
//
// Builds a file of about N MB (256 by default) of each kind in the
// temporary folder by repeating a 20-second ffmpeg stream, and removes them
// afterwards. The files were just written, so they are read from the page
// cache: the times are those of the walks, not of the disk.
#include "analysers/ac3analyzer.h"
#include "analysers/dtsanalyzer.h"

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

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool Capture(const std::string& command, std::string& out)
{
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return false;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    return pclose(pipe) == 0;
}

// One ffmpeg stream of `codec` repeated to about `megabytes` MB. Empty on failure.
std::string BuildLongFile(const std::filesystem::path& folder, const std::string& name, const std::string& codec,
                          int64_t megabytes)
{
    const std::string unit = (folder / ("unit-" + name)).string();
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i "
                             "'aevalsrc=0.3*sin(2*PI*440*t)|0.2*sin(2*PI*660*t):s=48000:d=20' " +
                             codec + " '" + unit + "'";
    if (std::system((make + " >/dev/null 2>&1").c_str()) != 0) return "";
    std::ifstream in(unit, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) return "";
    const std::string path = (folder / name).string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (int64_t written = 0; written < (megabytes << 20); written += int64_t(bytes.size()))
        out.write(bytes.data(), std::streamsize(bytes.size()));
    return out ? path : "";
}

// ffprobe's packet count and its time; -1 packets when it did not run.
int64_t CountPackets(const std::string& path, double* seconds)
{
    const Clock::time_point start = Clock::now();
    std::string text;
    const bool ran = Capture("ffprobe -v error -count_packets -select_streams a:0 -show_entries "
                             "stream=nb_read_packets -of default=nw=1:nk=1 '" +
                                 path + "'",
                             text);
    *seconds = SecondsSince(start);
    return ran ? std::atoll(text.c_str()) : -1;
}

template <typename Analyzer>
void Measure(const char* kind, const std::string& path)
{
    const int64_t length = int64_t(std::filesystem::file_size(path));
    Analyzer analyzer;
    const Clock::time_point start = Clock::now();
    const bool ok = analyzer.Analyze(path);
    const double seconds = SecondsSince(start);
    double probeSeconds = 0;
    const int64_t packets = CountPackets(path, &probeSeconds);
    std::printf("%-5s %lld bytes: %s, %lld frames, %d Hz, %d channels, walk %.3f s (%.0f MB/s)\n", kind,
                (long long)length, ok ? "analysed" : "failed", (long long)analyzer.Frames(), analyzer.SampleRate(),
                analyzer.Channels(), seconds, double(length) / 1e6 / (seconds > 0 ? seconds : 1e-9));
    if (packets >= 0)
        std::printf("%-5s ffprobe -count_packets: %lld packets in %.3f s; ratios: frames / packets %.7f, "
                    "walk time / ffprobe time %.4f\n",
                    kind, (long long)packets, probeSeconds, double(analyzer.Frames()) / double(packets),
                    seconds / probeSeconds);
}

}  // namespace

int main(int argc, char** argv)
{
    int64_t megabytes = 256;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--megabytes") megabytes = std::atoll(argv[++i]);
    std::string pattern = (std::filesystem::temp_directory_path() / "vek-ac3dts-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const std::filesystem::path folder = pattern;
    const std::string ac3 = BuildLongFile(folder, "long.ac3", "-c:a ac3 -b:a 448k -f ac3", megabytes);
    const std::string dts = BuildLongFile(folder, "long.dts", "-c:a dca -strict -2 -f dts", megabytes);
    if (ac3.empty() || dts.empty()) {
        std::fprintf(stderr, "could not build the files (ffmpeg is needed)\n");
        std::filesystem::remove_all(folder);
        return 1;
    }
    Measure<vek::Ac3Analyzer>("AC-3", ac3);
    Measure<vek::DtsAnalyzer>("DTS", dts);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
