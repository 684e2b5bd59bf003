// AIFF through the audio file object. As a whole process: `vekaudio info
// FILE` on a 10 s 16-bit stereo 44100 Hz AIFF file against `ffprobe -v error
// -show_streams FILE`, each run several times in turn, mean wall clock;
// ratio = ffprobe / vekaudio. Reading: a large 16-bit stereo AIFF file (1 GiB
// of white noise by default, made once and kept) read to its end with
// ReadFileSample(44100), whose samples reach the host byte-swapped into
// WAVE order, against the plain sequential read() of the same file from the
// page cache; ratio = our PCM throughput / read()'s.
#include "pcm_read_common.h"

#include "containers/byte_reader.h"

#include <cstdio>
#include <cstdlib>

namespace {

using namespace vekbench;

constexpr double kProcessTargetRatio = 10;  // at least, ffprobe's time / ours
constexpr double kReadTargetRatio = 0.5;    // at least, our PCM throughput / read()'s
constexpr double kGrowthTargetMb = 64;      // at most, peak resident size growth over the read
constexpr int kSeconds = 10;
constexpr uint32_t kFrameBytes = 4;  // stereo 16-bit
// FORM head, COMM (18 bytes), SSND head with its offset and block size.
constexpr size_t kHeaderBytes = 12 + 8 + 18 + 16;
constexpr const char* kVekaudio = VEK_BENCH_VEKAUDIO;

struct BenchOptions {
    fs::path data = DefaultDataFolder();
    int runs = 20;         // runs of each whole process
    int mebibytes = 1024;  // audio bytes of the large file, in MiB
};

bool ParseBenchOptions(int argc, char** argv, BenchOptions& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--data" && hasValue) {
            options.data = argv[++i];
        } else if (arg == "--runs" && hasValue && ParseCount(argv[i + 1], 1, 1000, options.runs)) {
            ++i;
        } else if (arg == "--mebibytes" && hasValue && ParseCount(argv[i + 1], 1, 4000, options.mebibytes)) {
            // The 32-bit chunk sizes hold less than 4 GiB.
            ++i;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--data DIR] [--runs N] [--mebibytes N]\n"
                         "  --data DIR       folder for the test files (kept between runs; default %s)\n"
                         "  --runs N         runs of each whole process (default 20)\n"
                         "  --mebibytes N    audio bytes of the large file in MiB, 1 to 4000 (default 1024)\n",
                         argv[0], DefaultDataFolder().c_str());
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- whole processes

void MeasureProcesses(const fs::path& aiff, int runs)
{
    const std::string label = "info AIFF " + LengthLabel(kSeconds) + " whole process";
    std::vector<double> means;
    std::string error;
    if (!TimeProcesses({{kVekaudio, "info", aiff.string()}, {"ffprobe", "-v", "error", "-show_streams", aiff.string()}},
                       runs, means, error)) {
        PrintFailed(label, error);
        return;
    }
    const double ratio = means[0] > 0 ? means[1] / means[0] : 0;
    std::printf("%s: vekaudio %.2f ms, ffprobe %.2f ms (mean of %d), ratio %.1f (target >= %.0f)\n", label.c_str(),
                means[0] * 1e3, means[1] * 1e3, runs, ratio, kProcessTargetRatio);
    std::fflush(stdout);
}

// The FORM header of the large file.
std::vector<uint8_t> AiffHeaderBytes(uint64_t dataBytes)
{
    vek::ByteWriter w;
    w.PutFourCc(vek::FourCc("FORM"));
    w.Put32Be(uint32_t(dataBytes + kHeaderBytes - 8));
    w.PutFourCc(vek::FourCc("AIFF"));
    w.PutFourCc(vek::FourCc("COMM"));
    w.Put32Be(18);
    w.Put16Be(2);
    w.Put32Be(uint32_t(dataBytes / kFrameBytes));
    w.Put16Be(16);
    // 44100 as an 80-bit float.
    for (uint8_t b : {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0})
        w.Put8(b);
    w.PutFourCc(vek::FourCc("SSND"));
    w.Put32Be(uint32_t(dataBytes + 8));
    w.Put32Be(0);
    w.Put32Be(0);
    return w.Take();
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
    if (!PrepareSignal(signalOptions, signal, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const fs::path small = options.data / ("signal-" + std::to_string(kSeconds) + "s.aiff");
    if (!EncodeWithFfmpeg(signal.wav, {}, {"-c:a", "pcm_s16be", "-f", "aiff"}, small, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    NoiseFile large;
    large.dataBytes = uint64_t(options.mebibytes) << 20;
    large.header = AiffHeaderBytes(large.dataBytes);
    large.path = options.data / ("noise-" + std::to_string(options.mebibytes) + "MiB.aiff");
    large.bigEndian = true;
    if (!PrepareNoiseFile(large, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    ComSession com;
    if (!com.StartModules({"VekRorizIzud3.so", "VekConverter.so"}, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    WarmCache(small);
    MeasureProcesses(small, options.runs);

    const std::string size = std::to_string(options.mebibytes) + " MiB AIFF";
    const double cached = MeasurePlainRead(large, size);
    if (cached <= 0) return 2;
    MeasureObjectRead(com, large, cached, "ReadFileSample(44100) " + size, kReadTargetRatio, kGrowthTargetMb);
    return 0;
}
