// Batch conversion with the built tool: `vekaudio convert -o OUT -j P` of a
// folder's worth of WAVE files to MP3 against the same encoder run by
// `xargs -P P lame` over the same files, and the tool's own scaling from one
// worker to P against perfect scaling (the physical limit). Every output of
// every timed run is checked (one MP3 a file, ffprobe's codec and duration
// of the first and the last) before a ratio is printed.
#include "converter_common.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

namespace {

using namespace vekbench;

constexpr const char* kVekaudio = VEK_BENCH_VEKAUDIO;
constexpr double kDurationTolerance = 1.0;  // seconds

struct BatchOptions {
    fs::path data = DefaultDataFolder();
    int files = 32;
    int seconds = 20;
    int jobs = 0;  // 0: the processors
};

bool ParseBatchOptions(int argc, char** argv, BatchOptions& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--data" && hasValue) {
            o.data = argv[++i];
        } else if (arg == "--files" && hasValue && ParseCount(argv[i + 1], 1, 4096, o.files)) {
            ++i;
        } else if (arg == "--seconds" && hasValue && ParseCount(argv[i + 1], 1, 600, o.seconds)) {
            ++i;
        } else if (arg == "--jobs" && hasValue && ParseCount(argv[i + 1], 1, 1024, o.jobs)) {
            ++i;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--data DIR] [--files N] [--seconds N] [--jobs N]\n"
                         "  --data DIR     folder for the test signal (kept between runs; default %s)\n"
                         "  --files N      WAVE files in the batch (default 32)\n"
                         "  --seconds N    length of each (default 20)\n"
                         "  --jobs N       conversions at once (default: the processors)\n",
                         argv[0], DefaultDataFolder().c_str());
            return false;
        }
    }
    if (o.jobs == 0) o.jobs = int(std::max(1u, std::thread::hardware_concurrency()));
    return true;
}

// "" when every input has its MP3 in out and the first and last are MP3 of
// the signal's length; the problem otherwise.
std::string CheckOutputs(const fs::path& out, int files, int seconds)
{
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(out, ec))
        if (entry.path().extension() == ".mp3") found.push_back(entry.path());
    if (int(found.size()) != files)
        return std::to_string(found.size()) + " MP3 files in " + out.string() + ", expected " + std::to_string(files);
    std::sort(found.begin(), found.end());
    for (const fs::path& file : {found.front(), found.back()}) {
        const std::string probe = file.string() + ".probe";
        const ProcessResult run =
            RunProcess({"sh", "-c",
                        "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name:format=duration -of "
                        "default=nw=1 \"$0\" > \"$1\"",
                        file.string(), probe});
        FILE* in = std::fopen(probe.c_str(), "r");
        char text[256] = {};
        const size_t n = in ? std::fread(text, 1, sizeof text - 1, in) : 0;
        if (in) std::fclose(in);
        fs::remove(probe, ec);
        const std::string fields(text, n);
        if (run.status != 0 || fields.find("codec_name=mp3") == std::string::npos)
            return file.string() + " is not MP3 by ffprobe";
        const size_t at = fields.find("duration=");
        const double duration = at == std::string::npos ? -1 : std::atof(fields.c_str() + at + 9);
        if (std::fabs(duration - seconds) > kDurationTolerance)
            return file.string() + " lasts " + std::to_string(duration) + " s, not " + std::to_string(seconds);
    }
    return "";
}

// One timed run of a batch into a fresh out folder, its outputs checked.
bool TimeBatch(const std::vector<std::string>& argv, const fs::path& out, int files, int seconds, double& time,
               std::string& problem)
{
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out, ec);
    const ProcessResult run = RunProcess(argv);
    if (!run.started || run.status != 0) {
        problem = ProcessProblem(argv[0], run);
        return false;
    }
    problem = CheckOutputs(out, files, seconds);
    time = run.seconds;
    return problem.empty();
}

}  // namespace

int main(int argc, char** argv)
{
    BatchOptions options;
    if (!ParseBatchOptions(argc, argv, options)) return 2;
    if (!HaveTools({"ffmpeg", "ffprobe", "lame", "xargs", "sh", kVekaudio})) return 2;
    Options signalOptions;
    signalOptions.data = options.data;
    signalOptions.seconds = options.seconds;
    Signal signal;
    std::string error;
    if (!PrepareSignal(signalOptions, signal, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    ComSession com;
    if (!com.StartModules({"VekRorizIzud3.so", "VekConverter.so", "VekFormatSettings.so"}, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    ScratchFolder scratch;
    if (scratch.path().empty()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 2;
    }
    // The batch: links to the one signal file, read from the page cache.
    const fs::path in = scratch.path() / "in";
    fs::create_directories(in);
    std::vector<std::string> inputs;
    for (int i = 0; i < options.files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "take%04d.wav", i);
        std::error_code ec;
        fs::create_hard_link(signal.wav, in / name, ec);
        if (ec) fs::copy_file(signal.wav, in / name, ec);
        inputs.push_back((in / name).string());
    }
    WarmCache(signal.wav);

    const std::string label = "batch " + std::to_string(options.files) + " x " + LengthLabel(options.seconds) +
                              " WAV->MP3 128k, " + std::to_string(options.jobs) + " at once";
    const fs::path ours = scratch.path() / "ours", theirs = scratch.path() / "theirs";
    auto batch = [&](int jobs) {
        std::vector<std::string> argv{kVekaudio, "convert", "-o", ours.string(),        "--format", "mp3:44100,128,2",
                                      "--ext",   ".mp3",    "-j", std::to_string(jobs), "--quiet"};
        argv.insert(argv.end(), inputs.begin(), inputs.end());
        return argv;
    };
    const std::vector<std::string> reference{"sh",
                                             "-c",
                                             "cd \"$0\" && ls *.wav | xargs -P \"$1\" -I{} sh -c 'lame --quiet -b 128 "
                                             "\"$0\" \"$1/${0%.wav}.mp3\"' {} \"$2\"",
                                             in.string(),
                                             std::to_string(options.jobs),
                                             theirs.string()};

    double vekTime = 0, lameTime = 0, serialTime = 0;
    std::string problem;
    if (!TimeBatch(batch(options.jobs), ours, options.files, options.seconds, vekTime, problem)) {
        PrintFailed(label, "vekaudio: " + problem);
        return 0;
    }
    if (!TimeBatch(reference, theirs, options.files, options.seconds, lameTime, problem)) {
        PrintFailed(label, "xargs lame: " + problem);
        return 0;
    }
    PrintRatio(label, vekTime, "xargs -P lame", lameTime, 1.05);

    if (!TimeBatch(batch(1), ours, options.files, options.seconds, serialTime, problem)) {
        PrintFailed(label + " scaling", "vekaudio -j 1: " + problem);
        return 0;
    }
    const double efficiency = serialTime / (vekTime * options.jobs);
    std::printf("%s scaling: -j 1 %.2f s, -j %d %.2f s, speed-up %.2f, efficiency %.2f of perfect scaling (target >= "
                "0.70)\n",
                label.c_str(), serialTime, options.jobs, vekTime, serialTime / vekTime, efficiency);
    return 0;
}
