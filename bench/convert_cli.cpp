// Whole-process conversions with the built tool against the usual command
// line tools on the same files: `vekaudio convert` WAVE to MP3 (lame),
// WAVE to Ogg Vorbis (oggenc), MP3 to WAVE (ffmpeg) and WAVE to WAVE (cp),
// one run each, ratio = our time / the reference's. Then the peak resident
// size of the tool converting a one-hour WAVE file. Every output, ours and
// the reference's, is checked with ffprobe (codec and duration) before a
// ratio is printed.
#include "converter_common.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace {

using namespace vekbench;

constexpr const char* kVekaudio = VEK_BENCH_VEKAUDIO;
constexpr double kRssTargetMb = 64;
constexpr double kDurationTolerance = 1.0;  // seconds between an output's duration and the input's
constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrameBytes = 4;  // stereo 16-bit

struct BenchOptions {
    fs::path data = DefaultDataFolder();
    int seconds = 600;       // the timed conversions
    int longSeconds = 3600;  // the file whose conversion's peak resident size is measured
};

bool ParseBenchOptions(int argc, char** argv, BenchOptions& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--data" && hasValue) {
            options.data = argv[++i];
        } else if (arg == "--seconds" && hasValue && ParseCount(argv[i + 1], 1, 3600, options.seconds)) {
            ++i;
        } else if (arg == "--long-seconds" && hasValue && ParseCount(argv[i + 1], 1, 4 * 3600, options.longSeconds)) {
            ++i;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--data DIR] [--seconds N] [--long-seconds N]\n"
                         "  --data DIR          folder for the test signal (kept between runs; default %s)\n"
                         "  --seconds N         length of the timed conversions' signal (1 to 3600, default 600)\n"
                         "  --long-seconds N    length of the file for the peak resident size (1 to 14400,\n"
                         "                      default 3600)\n",
                         argv[0], DefaultDataFolder().c_str());
            return false;
        }
    }
    return true;
}

uint64_t SizeOf(const fs::path& path)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : uint64_t(size);
}

// A finished child: its exit status, what it wrote to stdout (when asked
// for) and its peak resident size from wait4().
struct Run {
    bool started = false;
    int status = -1;  // -1 when killed by a signal
    double seconds = 0;
    long maxRssKb = 0;
    std::string output;
};

// Runs argv (looked up on PATH) with stdin from /dev/null; its stdout is
// captured when capture is true and goes to our stderr otherwise.
Run RunWithUsage(const std::vector<std::string>& argv, bool capture)
{
    Run run;
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (auto& a : args)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (capture && pipe2(pipeFds, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (capture)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    else
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
    Stopwatch clock;
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (capture) close(pipeFds[1]);
    if (rc != 0) {
        if (capture) close(pipeFds[0]);
        return run;
    }
    run.started = true;
    if (capture) {
        char block[4096];
        for (;;) {
            const ssize_t n = read(pipeFds[0], block, sizeof block);
            if (n > 0 && run.output.size() < (size_t(1) << 20))
                run.output.append(block, size_t(n));
            else if (n == 0 || (n < 0 && errno != EINTR))
                break;
        }
        close(pipeFds[0]);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) return run;
    }
    run.seconds = clock.Seconds();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.maxRssKb = usage.ru_maxrss;
    return run;
}

std::string RunProblem(const std::string& tool, const Run& run)
{
    ProcessResult result;
    result.started = run.started;
    result.status = run.status;
    return ProcessProblem(tool, result);
}

// Empty when ffprobe finds file's first audio stream in codec and lasting
// within a second of seconds; otherwise what is wrong.
std::string CheckOutput(const fs::path& file, const std::string& codec, double seconds)
{
    if (SizeOf(file) == 0) return file.filename().string() + " was not written";
    const Run probe =
        RunWithUsage({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                      "stream=codec_name:format=duration", "-of", "default=noprint_wrappers=1", file.string()},
                     true);
    if (!probe.started || probe.status != 0)
        return "ffprobe cannot read " + file.filename().string() + ": " + RunProblem("ffprobe", probe);
    std::string found;
    double duration = -1;
    size_t start = 0;
    while (start < probe.output.size()) {
        size_t end = probe.output.find('\n', start);
        if (end == std::string::npos) end = probe.output.size();
        const std::string line = probe.output.substr(start, end - start);
        if (line.rfind("codec_name=", 0) == 0) found = line.substr(11);
        if (line.rfind("duration=", 0) == 0) {
            char* stop = nullptr;
            const double value = std::strtod(line.c_str() + 9, &stop);
            if (stop && *stop == 0 && std::isfinite(value)) duration = value;
        }
        start = end + 1;
    }
    if (found != codec)
        return file.filename().string() + " holds " + (found.empty() ? "no audio stream" : found) + ", not " + codec;
    if (duration < 0) return "ffprobe reports no duration for " + file.filename().string();
    if (std::fabs(duration - seconds) > kDurationTolerance) {
        char text[160];
        std::snprintf(text, sizeof text, "%s lasts %.3f s, not %.0f s", file.filename().string().c_str(), duration,
                      seconds);
        return text;
    }
    return {};
}

struct Conversion {
    std::string label;
    std::vector<std::string> ours;  // the vekaudio command
    fs::path ourOutput;
    std::vector<std::string> theirs;  // the reference command
    fs::path theirOutput;
    std::string codec;  // what ffprobe must name in both outputs
    fs::path input;
    double target = 1.0;
};

// One run of each command (ours first), each on a warm input; both outputs
// are checked before the ratio is printed, and removed afterwards.
void Measure(const Conversion& c, double seconds)
{
    std::error_code ec;
    fs::remove(c.ourOutput, ec);
    fs::remove(c.theirOutput, ec);
    WarmCache(c.input);
    const Run ours = RunWithUsage(c.ours, false);
    WarmCache(c.input);
    const Run theirs = RunWithUsage(c.theirs, false);
    std::string problem;
    if (!ours.started || ours.status != 0) {
        PrintSkipped(c.label,
                     "vekaudio convert failed: " + RunProblem("vekaudio", ours) + "; its message is in the log");
    } else if (!(problem = CheckOutput(c.ourOutput, c.codec, seconds)).empty()) {
        PrintSkipped(c.label, "our output: " + problem);
    } else if (!theirs.started || theirs.status != 0) {
        PrintSkipped(c.label, "the reference failed: " + RunProblem(c.theirs[0], theirs));
    } else if (!(problem = CheckOutput(c.theirOutput, c.codec, seconds)).empty()) {
        PrintSkipped(c.label, "the reference's output: " + problem);
    } else {
        PrintRatio(c.label, ours.seconds, c.theirs[0], theirs.seconds, c.target);
    }
    fs::remove(c.ourOutput, ec);
    fs::remove(c.theirOutput, ec);
}

void PutText(std::vector<uint8_t>& out, const char* four) { out.insert(out.end(), four, four + 4); }

// A canonical 44-byte header of a 16-bit stereo 44100 Hz WAVE file with
// dataBytes of samples.
std::vector<uint8_t> WaveFileHeader(uint32_t dataBytes)
{
    std::vector<uint8_t> h;
    PutText(h, "RIFF");
    Put32(h, 36 + dataBytes);
    PutText(h, "WAVE");
    PutText(h, "fmt ");
    Put32(h, 16);
    Put16(h, 1);
    Put16(h, 2);
    Put32(h, kRate);
    Put32(h, kRate * kFrameBytes);
    Put16(h, kFrameBytes);
    Put16(h, 16);
    PutText(h, "data");
    Put32(h, dataBytes);
    return h;
}

// The long file: the signal's samples repeated until it lasts seconds,
// written under a temporary name and renamed when complete, and kept for
// later runs.
bool PrepareLongWave(const Signal& signal, const fs::path& folder, int seconds, fs::path& wav, std::string& error)
{
    const uint64_t dataBytes = uint64_t(seconds) * kRate * kFrameBytes;
    if (dataBytes > 0xFFFFFFFFull - 36) {
        error = "a WAVE file cannot hold " + std::to_string(seconds) + " s";
        return false;
    }
    wav = folder / ("repeated-" + std::to_string(seconds) + "s.wav");
    if (SizeOf(wav) == dataBytes + 44) return true;
    Note("making " + wav.string());
    const fs::path partial = wav.string() + ".partial";
    std::ifstream source(signal.raw, std::ios::binary);
    std::ofstream target(partial, std::ios::binary | std::ios::trunc);
    if (!source || !target) {
        error = "cannot read " + signal.raw.string() + " or write " + partial.string();
        return false;
    }
    const std::vector<uint8_t> header = WaveFileHeader(uint32_t(dataBytes));
    target.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    std::vector<char> block(size_t(1) << 20);
    for (uint64_t remaining = dataBytes; remaining > 0 && target;) {
        source.read(block.data(), std::streamsize(std::min<uint64_t>(block.size(), remaining)));
        const std::streamsize got = source.gcount();
        if (got <= 0) {  // end of the signal: start it again
            source.clear();
            source.seekg(0);
            if (!source) break;
            continue;
        }
        target.write(block.data(), got);
        remaining -= uint64_t(got);
    }
    target.close();
    std::error_code ec;
    if (!target || SizeOf(partial) != dataBytes + 44) {
        fs::remove(partial, ec);
        error = "writing " + partial.string() + " failed";
        return false;
    }
    fs::rename(partial, wav, ec);
    if (ec) {
        error = "renaming " + partial.string() + " failed: " + ec.message();
        return false;
    }
    return true;
}

// Converts the long file with the tool and prints its peak resident size;
// MP3 first, WAVE to WAVE when the MP3 conversion cannot be made.
void MeasurePeakRss(const fs::path& wav, int seconds, const fs::path& scratch)
{
    struct Attempt {
        std::string what;
        fs::path output;
        std::vector<std::string> extra;
        std::string codec;
    };
    const std::vector<Attempt> attempts{
        {"WAV->MP3 128k", scratch / "long.mp3", {"--format", "mp3:44100,128,2"}, "mp3"},
        {"WAV->WAV", scratch / "long.wav", {}, "pcm_s16le"},
    };
    std::string earlier;
    for (const Attempt& a : attempts) {
        const std::string label = "convert " + a.what + " " + LengthLabel(seconds) + " peak RSS";
        std::vector<std::string> argv{kVekaudio, "convert", wav.string(), a.output.string()};
        argv.insert(argv.end(), a.extra.begin(), a.extra.end());
        argv.push_back("--quiet");
        const Run run = RunWithUsage(argv, false);
        std::string problem;
        if (!run.started || run.status != 0)
            problem = "vekaudio convert failed: " + RunProblem("vekaudio", run);
        else
            problem = CheckOutput(a.output, a.codec, seconds);
        std::error_code ec;
        fs::remove(a.output, ec);
        if (problem.empty()) {
            std::printf("%s: %.1f MB in %.2f s%s (target <= %.0f MB)\n", label.c_str(),
                        double(run.maxRssKb) * 1024 / 1e6, run.seconds,
                        earlier.empty() ? "" : (" (the MP3 path failed: " + earlier + ")").c_str(), kRssTargetMb);
            std::fflush(stdout);
            return;
        }
        PrintSkipped(label, problem);
        earlier = problem;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    if (!ParseBenchOptions(argc, argv, options)) return 2;
    if (!HaveTools({"ffmpeg", "ffprobe", "lame", "oggenc", "cp", kVekaudio})) return 2;
    Options signalOptions;
    signalOptions.data = options.data;
    signalOptions.seconds = options.seconds;
    Signal signal;
    std::string error;
    if (!PrepareSignal(signalOptions, signal, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const fs::path mp3 = options.data / ("signal-" + std::to_string(options.seconds) + "s-128k.mp3");
    if (!EncodeWithFfmpeg(signal.wav, {}, {"-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3"}, mp3, error)) {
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
    const fs::path out = scratch.path();
    const std::string in = signal.wav.string();
    const std::string length = " " + LengthLabel(options.seconds);
    const std::vector<Conversion> conversions{
        {"convert WAV->MP3 128k" + length,
         {kVekaudio, "convert", in, (out / "ours.mp3").string(), "--format", "mp3:44100,128,2", "--quiet"},
         out / "ours.mp3",
         {"lame", "-b", "128", "--quiet", in, (out / "theirs.mp3").string()},
         out / "theirs.mp3",
         "mp3",
         signal.wav,
         1.05},
        {"convert WAV->Ogg Vorbis q 5" + length,
         {kVekaudio, "convert", in, (out / "ours.ogg").string(), "--format", "vorbis:44100,2,128,0,0,5", "--quiet"},
         out / "ours.ogg",
         {"oggenc", "-Q", "-q", "5", "-o", (out / "theirs.ogg").string(), in},
         out / "theirs.ogg",
         "vorbis",
         signal.wav,
         1.05},
        {"convert MP3->WAV" + length,
         {kVekaudio, "convert", mp3.string(), (out / "ours.wav").string(), "--format", "pcm:44100,2,16", "--quiet"},
         out / "ours.wav",
         {"ffmpeg", "-v", "error", "-i", mp3.string(), "-y", (out / "theirs.wav").string()},
         out / "theirs.wav",
         "pcm_s16le",
         mp3,
         1.0},
        {"convert WAV->WAV" + length,
         {kVekaudio, "convert", in, (out / "ours.wav").string(), "--quiet"},
         out / "ours.wav",
         {"cp", in, (out / "theirs.wav").string()},
         out / "theirs.wav",
         "pcm_s16le",
         signal.wav,
         2.0},
    };
    for (const Conversion& c : conversions)
        Measure(c, double(options.seconds));

    fs::path longWav;
    if (!PrepareLongWave(signal, options.data, options.longSeconds, longWav, error)) {
        PrintSkipped("convert " + LengthLabel(options.longSeconds) + " peak RSS", error);
        return 0;
    }
    WarmCache(longWav);
    MeasurePeakRss(longWav, options.longSeconds, out);
    return 0;
}
