// Writing a movie: `vekaudio convert` of the 10-minute WAVE signal into an
// AAC .m4a (128k) against `ffmpeg -c:a aac -b:a 128k` into the same kind, as
// whole processes, mean of several runs each (ratio = ours / ffmpeg's).
// Both outputs are checked with ffprobe (AAC, duration within a second of
// the signal's) before the ratio is printed.
#include "converter_common.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace vekbench;

constexpr const char* kVekaudio = VEK_BENCH_VEKAUDIO;
constexpr double kTarget = 1.05;

// ffprobe's codec name and duration of the file's first audio stream, as
// "codec duration"; empty when ffprobe cannot read it.
std::string ProbeCodecAndDuration(const fs::path& file)
{
    const std::string command = "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name:format=duration "
                                "-of default=noprint_wrappers=1:nokey=1 '" +
                                file.string() + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string output;
    char block[256];
    for (size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;)
        output.append(block, n);
    pclose(pipe);
    return output;
}

std::string CheckOutput(const fs::path& file, double seconds)
{
    const std::string probe = ProbeCodecAndDuration(file);
    const size_t newline = probe.find('\n');
    if (newline == std::string::npos) return "ffprobe cannot read " + file.filename().string();
    if (probe.substr(0, newline) != "aac") return file.filename().string() + " holds no AAC stream";
    const double duration = std::strtod(probe.c_str() + newline + 1, nullptr);
    if (!std::isfinite(duration) || std::fabs(duration - seconds) > 1.0)
        return file.filename().string() + " lasts " + std::to_string(duration) + " s";
    return {};
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    int runs = 3;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--runs" && i + 1 < argc && ParseCount(argv[i + 1], 1, 100, runs))
            ++i;
        else
            rest.push_back(argv[i]);
    }
    if (!ParseOptions(int(rest.size()), rest.data(), options)) return 2;
    if (!HaveTools({"ffmpeg", "ffprobe", kVekaudio})) return 2;
    Signal signal;
    std::string error;
    if (!PrepareSignal(options, signal, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    // The tool is started by the benchmark and inherits the run's registry.
    ComSession com;
    if (!com.StartModules({"VekRorizIzud3.so", "VekConverter.so", "VekFormatSettings.so"}, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    ScratchFolder scratch;
    if (scratch.path().empty()) {
        std::fprintf(stderr, "cannot create a temporary folder for the outputs\n");
        return 2;
    }
    const fs::path ours = scratch.path() / "ours.m4a", theirs = scratch.path() / "theirs.m4a";
    const std::string in = signal.wav.string();
    const std::string label = "write AAC 128k .m4a " + LengthLabel(options.seconds);
    WarmCache(signal.wav);
    std::vector<double> means;
    if (!TimeProcesses({{kVekaudio, "convert", in, ours.string(), "--format", "aac:44100,2,128", "--quiet"},
                        {"ffmpeg", "-v", "error", "-y", "-i", in, "-c:a", "aac", "-b:a", "128k", theirs.string()}},
                       runs, means, error)) {
        PrintSkipped(label, error);
        return 0;
    }
    std::string problem = CheckOutput(ours, double(options.seconds));
    if (problem.empty()) problem = CheckOutput(theirs, double(options.seconds));
    if (!problem.empty()) {
        PrintFailed(label, problem);
        return 0;
    }
    PrintRatio(label, means[0], "ffmpeg", means[1], kTarget);
    return 0;
}
