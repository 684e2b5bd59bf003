// The Python package's read path as a whole process: Debian's python3
// iterating vekaudio.open(FILE) over every PCM block (through the dispatch
// client, ReadFileSample of one second per block) against ffmpeg decoding
// the same file to 16-bit PCM, for the test signal as WAVE, MP3 and Ogg
// Vorbis. The Python side must deliver exactly the frames the library
// describes; a run that does not prints `failed`.
#include "converter_common.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

using namespace vekbench;

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kPackageDir = VEK_BENCH_PYTHON_DIR;
constexpr double kTarget = 1.5;  // our time / ffmpeg's

// Reads every block and fails (status 3) unless the byte count is the
// frames the file describes times the frame size.
constexpr const char* kScript = "import sys, vekaudio\n"
                                "with vekaudio.open(sys.argv[1], as_numpy=False) as r:\n"
                                "    n = sum(len(b) for b in r)\n"
                                "    want = r.samples * r.channels * ((r.sample_size + 7) // 8)\n"
                                "print(n, 'bytes of', want, file=sys.stderr)\n"
                                "sys.exit(0 if n == want else 3)\n";

void Measure(const std::string& label, const fs::path& file, int runs)
{
    const std::vector<std::vector<std::string>> commands{
        {kPython, "-c", kScript, file.string()},
        {"ffmpeg", "-v", "error", "-i", file.string(), "-f", "s16le", "-y", "/dev/null"},
    };
    std::vector<double> means;
    std::string error;
    if (!TimeProcesses(commands, runs, means, error)) {
        PrintFailed(label, error);
        return;
    }
    PrintRatio(label, means[0], "ffmpeg", means[1], kTarget);
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    options.data = DefaultDataFolder();
    if (!ParseOptions(argc, argv, options)) return 2;
    if (!HaveTools({"ffmpeg"}) || access(kPython, X_OK) != 0) {
        std::fprintf(stderr, "bench_python_read: needs ffmpeg and %s\n", kPython);
        return 2;
    }
    Signal signal;
    std::string error;
    if (!PrepareSignal(options, signal, error)) {
        std::fprintf(stderr, "bench_python_read: %s\n", error.c_str());
        return 2;
    }
    const std::string length = LengthLabel(options.seconds);
    const fs::path mp3 = options.data / ("signal-" + std::to_string(options.seconds) + "s-192k.mp3");
    const fs::path ogg = options.data / ("signal-" + std::to_string(options.seconds) + "s-q5.ogg");
    if (!EncodeWithFfmpeg(signal.wav, {}, {"-c:a", "libmp3lame", "-b:a", "192k", "-f", "mp3"}, mp3, error) ||
        !EncodeWithFfmpeg(signal.wav, {}, {"-c:a", "libvorbis", "-q:a", "5", "-f", "ogg"}, ogg, error)) {
        std::fprintf(stderr, "bench_python_read: %s\n", error.c_str());
        return 2;
    }
    // The modules registered in the run's registry, which the interpreter
    // inherits with the package's folder.
    ComSession com;
    if (!com.StartModules({"VekRorizIzud3.so", "VekConverter.so"}, error)) {
        std::fprintf(stderr, "bench_python_read: %s\n", error.c_str());
        return 2;
    }
    setenv("PYTHONPATH", kPackageDir, 1);
    for (const fs::path& file : {signal.wav, mp3, ogg})
        WarmCache(file);
    const int runs = 3;
    Measure("python read WAVE " + length + " whole process", signal.wav, runs);
    Measure("python read MP3 192k " + length + " whole process", mp3, runs);
    Measure("python read Ogg Vorbis q5 " + length + " whole process", ogg, runs);
    return 0;
}
