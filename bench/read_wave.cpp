// Reading a large 16-bit stereo 44100 Hz WAVE file as PCM through the audio
// file object, against the plain sequential read() of the same file from the
// page cache. The file (1 GiB of white noise by default) is made once and kept;
// it is read with read() in 1 MiB blocks (a first pass warms the cache, the
// second is measured), then opened by the audio file object and read to the
// end with ReadFileSample(44100). Printed: both throughputs and their ratio,
// the frames delivered against the file's, and the growth of the process's
// peak resident size over the read.
#include "pcm_read_common.h"

#include <cstdio>
#include <cstdlib>

namespace {

using namespace vekbench;

constexpr double kRatioTarget = 0.5;    // at least: our PCM throughput / read()'s
constexpr double kGrowthTargetMb = 64;  // at most: peak resident size growth over the read
constexpr uint32_t kRate = 44100;
constexpr size_t kHeaderBytes = 44;  // RIFF, fmt (16 bytes) and data chunk heads

struct BenchOptions {
    fs::path data = DefaultDataFolder();
    int mebibytes = 1024;  // audio bytes of the file, in MiB
};

bool ParseBenchOptions(int argc, char** argv, BenchOptions& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--data" && i + 1 < argc) {
            options.data = argv[++i];
            continue;
        }
        if (arg == "--mebibytes" && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            // A RIFF file holds less than 4 GiB.
            if (end && *end == 0 && value >= 1 && value <= 4000) {
                options.mebibytes = int(value);
                continue;
            }
        }
        std::fprintf(stderr,
                     "usage: %s [--data DIR] [--mebibytes N]\n"
                     "  --data DIR       folder for the test file (kept between runs; default %s)\n"
                     "  --mebibytes N    audio bytes of the test file in MiB, 1 to 4000 (default 1024)\n",
                     argv[0], DefaultDataFolder().c_str());
        return false;
    }
    return true;
}

// The RIFF header of the test file.
std::vector<uint8_t> WaveHeaderBytes(uint64_t dataBytes)
{
    std::vector<uint8_t> h;
    auto tag = [&h](const char* text) { h.insert(h.end(), text, text + 4); };
    tag("RIFF");
    Put32(h, uint32_t(dataBytes + kHeaderBytes - 8));
    tag("WAVE");
    tag("fmt ");
    Put32(h, 16);
    const WaveHeader format = PcmHeader(kRate, 2);
    Put16(h, format.formatTag);
    Put16(h, format.channels);
    Put32(h, format.sampleRate);
    Put32(h, format.avgBytesPerSec);
    Put16(h, format.blockAlign);
    Put16(h, format.bitsPerSample);
    tag("data");
    Put32(h, uint32_t(dataBytes));
    return h;
}

}  // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    if (!ParseBenchOptions(argc, argv, options)) return 2;
    NoiseFile file;
    file.dataBytes = uint64_t(options.mebibytes) << 20;
    file.header = WaveHeaderBytes(file.dataBytes);
    file.path = options.data / ("noise-" + std::to_string(options.mebibytes) + "MiB.wav");
    std::string error;
    if (!PrepareNoiseFile(file, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    ComSession com;
    if (!com.StartModules({"VekRorizIzud3.so", "VekConverter.so"}, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const std::string size = std::to_string(options.mebibytes) + " MiB WAVE";
    const double cached = MeasurePlainRead(file, size);
    if (cached <= 0) return 2;
    MeasureObjectRead(com, file, cached, "ReadFileSample(44100) " + size, kRatioTarget, kGrowthTargetMb);
    return 0;
}
