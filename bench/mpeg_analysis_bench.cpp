// Cost of the MPEG analysis on a long file, and the exact walk's frame count
// next to ffprobe's.
//
//   bench_mpeg_analysis_bench [file.mp3 | --megabytes N]
//
// Without a file it builds one of about N MB (1024 by default) in the
// temporary folder by repeating a 60-second lame stream, and removes it
// afterwards. The file was just written, so it is read from the page cache:
// the times are those of the analysis, not of the disk.
#include "analysers/mpeganalyzer.h"
#include "analysers/mpegheader.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string Quote(const std::string& s)
{
    std::string quoted = "'";
    for (char c : s)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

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

// A file of about `megabytes` MB: one lame stream repeated. Empty on failure.
std::string BuildLongFile(const std::filesystem::path& folder, int64_t megabytes)
{
    const std::string wav = (folder / "source.wav").string();
    const std::string unit = (folder / "unit.mp3").string();
    const std::string tone = "0.3*sin(2*PI*440*t)*(1+sin(2*PI*0.7*t))/2+0.05*(random(0)-0.5)";
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i " +
                             Quote("aevalsrc=exprs=" + tone + "|" + tone + "*0.8:s=44100:d=60") + " -c:a pcm_s16le " +
                             Quote(wav) + " && lame --quiet -b 128 " + Quote(wav) + " " + Quote(unit);
    if (std::system((make + " >/dev/null 2>&1").c_str()) != 0) return "";
    std::ifstream in(unit, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) return "";
    const std::string path = (folder / "long.mp3").string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const int64_t target = megabytes << 20;
    for (int64_t written = 0; written < target; written += int64_t(bytes.size()))
        out.write(bytes.data(), std::streamsize(bytes.size()));
    return out ? path : "";
}

struct ProbeCount {
    bool ok = false;
    int64_t frames = 0, packets = 0;
    double seconds = 0;
};

ProbeCount CountWithFfprobe(const std::string& path, const char* what)
{
    ProbeCount count;
    const Clock::time_point start = Clock::now();
    std::string text;
    const bool ran = Capture(std::string("ffprobe -v error ") + what +
                                 " -select_streams a:0 -show_entries stream=nb_read_frames,nb_read_packets "
                                 "-of default=nw=1 " +
                                 Quote(path),
                             text);
    count.seconds = SecondsSince(start);
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    const auto number = [&](const char* key) {
        const auto it = values.find(key);
        return it == values.end() ? int64_t(-1) : std::atoll(it->second.c_str());
    };
    count.frames = number("nb_read_frames");
    count.packets = number("nb_read_packets");
    count.ok = ran;
    return count;
}

void Report(const char* stage, const vek::MpegAnalyzer& a, int64_t bytesRead, double seconds, int64_t fileLength)
{
    std::printf("%-6s %8.3f s  read %12lld bytes (%.6f of the file, %.0f MB/s)  frames %lld  samples %lld  "
                "bitrate %d/%d/%d kbit/s\n",
                stage, seconds, (long long)bytesRead, double(bytesRead) / double(fileLength),
                double(bytesRead) / 1e6 / (seconds > 0 ? seconds : 1e-9), (long long)a.frames,
                (long long)a.sampleFrames, a.minimumBitrate, a.averageBitrate, a.maximumBitrate);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string path;
    int64_t megabytes = 1024;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--megabytes" && i + 1 < argc) {
            megabytes = std::atoll(argv[++i]);
        } else {
            path = arg;
        }
    }
    std::filesystem::path folder;
    if (path.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vek-mpeg-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return 1;
        folder = pattern;
        std::printf("building a %lld MB file...\n", (long long)megabytes);
        path = BuildLongFile(folder, megabytes);
        if (path.empty()) {
            std::fprintf(stderr, "could not build the file (ffmpeg and lame are needed)\n");
            std::filesystem::remove_all(folder);
            return 1;
        }
    }
    std::error_code ec;
    const int64_t fileLength = int64_t(std::filesystem::file_size(path, ec));
    if (ec || fileLength <= 0) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    std::printf("file %s, %lld bytes\n", path.c_str(), (long long)fileLength);

    vek::MpegAnalyzer fast;
    Clock::time_point start = Clock::now();
    const bool fastOk = fast.Analyze(path, vek::MpegAnalyzer::kModeFast);
    const double fastSeconds = SecondsSince(start);
    vek::MpegAnalyzer exact;
    start = Clock::now();
    const bool exactOk = exact.Analyze(path, vek::MpegAnalyzer::kModeExact);
    const double exactSeconds = SecondsSince(start);
    if (!fastOk || !exactOk) {
        std::fprintf(stderr, "no MPEG audio stream found\n");
        return 1;
    }
    std::printf("stream: %d Hz, channel code %d, layer %d, version %d, first frame at %lld\n", exact.sampleRate,
                exact.channels, exact.layer, exact.version, (long long)exact.firstFrameOffset);
    Report("fast", fast, fast.bytesRead, fastSeconds, fileLength);
    // The exact run repeats the fast scan first; its walk alone:
    Report("exact", exact, exact.bytesRead - fast.bytesRead, exactSeconds, fileLength);
    std::printf("exact walk resynchronisations: %lld\n", (long long)exact.resyncs);

    const ProbeCount packets = CountWithFfprobe(path, "-count_packets");
    const ProbeCount decoded = CountWithFfprobe(path, "-count_frames");
    const int samplesPerFrame = vek::mpeg::SamplesPerFrame(exact.layer, exact.version);
    const int64_t walkedFrames = exact.sampleFrames / samplesPerFrame;
    if (packets.ok && decoded.ok) {
        std::printf("ffprobe -count_packets: %lld packets in %.3f s\n", (long long)packets.packets, packets.seconds);
        std::printf("ffprobe -count_frames:  %lld frames in %.3f s\n", (long long)decoded.frames, decoded.seconds);
        std::printf("ratios: walk frames / ffprobe frames %.7f, walk frames / ffprobe packets %.7f, "
                    "fast estimate / ffprobe frames %.5f\n",
                    double(walkedFrames) / double(decoded.frames), double(walkedFrames) / double(packets.packets),
                    double(fast.sampleFrames) / samplesPerFrame / double(decoded.frames));
        std::printf("ratios: exact time / ffprobe -count_packets time %.4f, / ffprobe -count_frames time %.4f\n",
                    exactSeconds / packets.seconds, exactSeconds / decoded.seconds);
    } else {
        std::printf("ffprobe not available: no comparison\n");
    }
    std::printf("ratios: fast bytes / file %.6f, exact walk bytes / file %.6f, fast time / exact time %.6f\n",
                double(fast.bytesRead) / double(fileLength),
                double(exact.bytesRead - fast.bytesRead) / double(fileLength), fastSeconds / exactSeconds);
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    return 0;
}
