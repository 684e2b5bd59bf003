// Cost of opening and describing an AVI file as a whole process: `vekaudio
// info FILE` against `ffprobe -v error -show_streams FILE` on a 10 s AVI
// file of MJPEG video (320x240, 25 frames a second) and 16-bit stereo PCM
// at 44100 Hz made by ffmpeg, each run several times in turn, mean wall
// clock; ratio = ffprobe / vekaudio.
#include "converter_common.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace vekbench;

constexpr double kProcessTargetRatio = 10;  // at least, ffprobe's time / ours
constexpr int kSeconds = 10;
constexpr const char* kVekaudio = VEK_BENCH_VEKAUDIO;

struct BenchOptions {
    fs::path data = DefaultDataFolder();
    int runs = 20;  // runs of each whole process
};

bool ParseBenchOptions(int argc, char** argv, BenchOptions& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        char* end = nullptr;
        if (arg == "--data" && i + 1 < argc) {
            options.data = argv[++i];
        } else if (arg == "--runs" && i + 1 < argc && (options.runs = int(std::strtol(argv[i + 1], &end, 10))) >= 1 &&
                   options.runs <= 1000 && end && *end == 0) {
            ++i;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--data DIR] [--runs N]\n"
                         "  --data DIR   folder for the test files (kept between runs; default %s)\n"
                         "  --runs N     runs of each whole process (default 20)\n",
                         argv[0], DefaultDataFolder().c_str());
            return false;
        }
    }
    return true;
}

// The AVI file, made from the signal unless it is there already.
bool PrepareAvi(const Signal& signal, const fs::path& avi, std::string& error)
{
    return EncodeWithFfmpeg(signal.wav, {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25"},
                            {"-map", "0:v", "-map", "1:a", "-t", std::to_string(kSeconds), "-c:v", "mjpeg", "-c:a",
                             "pcm_s16le", "-f", "avi"},
                            avi, error);
}

// Empty when vekaudio describes the file as what it is, else what differs.
std::string CheckDescription(const fs::path& avi, int64_t frames)
{
    const std::string command = std::string("'") + kVekaudio + "' info '" + avi.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "vekaudio could not be run";
    std::string output;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    if (pclose(pipe) != 0) return "vekaudio info failed: " + output;
    for (const std::string& line : {std::string("kind:          21"), std::string("sample rate:   44100 Hz"),
                                    std::string("format tag:    0x0001"), "samples:       " + std::to_string(frames)}) {
        if (output.find(line) == std::string::npos) return "no \"" + line + "\" in what vekaudio printed";
    }
    return {};
}

void MeasureProcesses(const fs::path& avi, int64_t frames, int runs)
{
    const std::string label = "info AVI " + LengthLabel(kSeconds) + " (MJPEG and PCM) whole process";
    if (const std::string problem = CheckDescription(avi, frames); !problem.empty()) {
        PrintFailed(label, problem);
        return;
    }
    std::vector<double> means;
    std::string error;
    if (!TimeProcesses({{kVekaudio, "info", avi.string()}, {"ffprobe", "-v", "error", "-show_streams", avi.string()}},
                       runs, means, error)) {
        PrintFailed(label, error);
        return;
    }
    const double ratio = means[0] > 0 ? means[1] / means[0] : 0;
    std::printf("%s: vekaudio %.2f ms, ffprobe %.2f ms (mean of %d), ratio %.1f (target >= %.0f)\n", label.c_str(),
                means[0] * 1e3, means[1] * 1e3, runs, ratio, kProcessTargetRatio);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    if (!ParseBenchOptions(argc, argv, options)) return 2;
    if (!HaveTools({"ffmpeg", "ffprobe", kVekaudio})) return 2;
    Options signalOptions;
    signalOptions.data = options.data;
    signalOptions.seconds = kSeconds;
    Signal signal;
    std::string error;
    const fs::path avi = options.data / ("signal-" + std::to_string(kSeconds) + "s-mjpeg.avi");
    if (!PrepareSignal(signalOptions, signal, error) || !PrepareAvi(signal, avi, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    ComSession com;
    if (!com.StartModules({"VekRorizIzud3.so", "VekConverter.so"}, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    WarmCache(avi);
    MeasureProcesses(avi, signal.frames, options.runs);
    return 0;
}
