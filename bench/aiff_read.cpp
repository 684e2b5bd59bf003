// AIFF through the audio file object. As a whole process: `vekaudio info
// FILE` on a 10 s 16-bit stereo 44100 Hz AIFF file against `ffprobe -v error
// -show_streams FILE`, each run several times in turn, mean wall clock;
// ratio = ffprobe / vekaudio. Reading: a large 16-bit stereo AIFF file (1 GiB
// of white noise by default, made once and kept) read to its end with
// ReadFileSample(44100), whose samples reach the host byte-swapped into
// WAVE order, against the plain sequential read() of the same file from the
// page cache; ratio = our PCM throughput / read()'s.
#include "converter_common.h"

#include "containers/byte_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/resource.h>

namespace {

using namespace vekbench;

constexpr double kProcessTargetRatio = 10;  // at least, ffprobe's time / ours
constexpr double kReadTargetRatio = 0.5;    // at least, our PCM throughput / read()'s
constexpr double kGrowthTargetMb = 64;      // at most, peak resident size growth over the read
constexpr int kSeconds = 10;
constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrameBytes = 4;  // stereo 16-bit
// FORM head, COMM (18 bytes), SSND head with its offset and block size.
constexpr size_t kHeaderBytes = 12 + 8 + 18 + 16;
constexpr size_t kBlock = size_t(1) << 20;
constexpr LONG kFramesPerCall = 44100;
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

// ---------------------------------------------------------------- the large file

// White noise that depends on the offset alone, as the host receives it:
// the 8 bytes at PCM offset 8k are Noise(k), little-endian. The file holds
// the same samples big-endian.
uint64_t Noise(uint64_t k)
{
    uint64_t z = k + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Whole 8-byte words of noise; offset and count are multiples of 8.
void FillNoise(uint8_t* out, size_t count, uint64_t offset)
{
    for (size_t i = 0; i + 8 <= count; i += 8) {
        const uint64_t word = Noise((offset + i) / 8);
        for (int b = 0; b < 8; ++b)
            out[i + b] = uint8_t(word >> (8 * b));
    }
}

void SwapSamples(uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i + 1 < count; i += 2)
        std::swap(bytes[i], bytes[i + 1]);
}

bool MatchesNoise(const uint8_t* bytes, size_t count, uint64_t offset)
{
    uint8_t expected[4096];
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(count - done, sizeof expected);
        FillNoise(expected, n, offset + done);
        if (std::memcmp(expected, bytes + done, n) != 0) return false;
        done += n;
    }
    return true;
}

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

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool Close()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || close(fd) == 0;
    }

private:
    int fd_;
};

bool WriteAll(int fd, const uint8_t* bytes, size_t count)
{
    while (count > 0) {
        const ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= size_t(n);
    }
    return true;
}

bool IsTestFile(const fs::path& path, uint64_t dataBytes)
{
    std::error_code ec;
    if (fs::file_size(path, ec) != kHeaderBytes + dataBytes || ec) return false;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> head(kHeaderBytes + 16);
    if (!in.read(head.data(), std::streamsize(head.size()))) return false;
    const std::vector<uint8_t> expected = AiffHeaderBytes(dataBytes);
    std::vector<uint8_t> firstAudio(16);
    FillNoise(firstAudio.data(), firstAudio.size(), 0);
    SwapSamples(firstAudio.data(), firstAudio.size());
    return std::memcmp(head.data(), expected.data(), kHeaderBytes) == 0 &&
           std::memcmp(head.data() + kHeaderBytes, firstAudio.data(), firstAudio.size()) == 0;
}

// Written under a temporary name and renamed when complete.
bool MakeTestFile(const fs::path& path, uint64_t dataBytes, std::string& error)
{
    const fs::path partial = path.string() + ".partial";
    Note("making " + path.string());
    Descriptor out(open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    bool ok = out.get() >= 0;
    const std::vector<uint8_t> header = AiffHeaderBytes(dataBytes);
    ok = ok && WriteAll(out.get(), header.data(), header.size());
    std::vector<uint8_t> block(kBlock);
    for (uint64_t offset = 0; ok && offset < dataBytes; offset += block.size()) {
        const size_t n = size_t(std::min<uint64_t>(block.size(), dataBytes - offset));
        FillNoise(block.data(), n, offset);
        SwapSamples(block.data(), n);
        ok = WriteAll(out.get(), block.data(), n);
    }
    ok = out.Close() && ok;
    std::error_code ec;
    if (ok) fs::rename(partial, path, ec);
    if (!ok || ec) {
        error = "cannot write " + partial.string() + ": " + (ec ? ec.message() : std::strerror(errno));
        fs::remove(partial, ec);
        return false;
    }
    return true;
}

// Bytes per second of one sequential pass with read() in 1 MiB blocks; 0
// when the file cannot be read to its end.
double ReadThroughput(const fs::path& path, uint64_t expectedBytes)
{
    Descriptor in(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return 0;
    std::vector<uint8_t> block(kBlock);
    uint64_t total = 0;
    Stopwatch clock;
    for (;;) {
        const ssize_t n = read(in.get(), block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += uint64_t(n);
    }
    const double seconds = clock.Seconds();
    return total == expectedBytes && seconds > 0 ? double(total) / seconds : 0;
}

long PeakResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct ArrayDestroyer {
    void operator()(SAFEARRAY* a) const { SafeArrayDestroy(a); }
};
using Array = std::unique_ptr<SAFEARRAY, ArrayDestroyer>;

struct BstrHolder {
    BSTR text = nullptr;
    ~BstrHolder() { SysFreeString(text); }
};

uint16_t Get16(const uint8_t* p) { return vek::Le16At({p, 2}, 0).value_or(0); }
uint32_t Get32(const uint8_t* p) { return vek::Le32At({p, 4}, 0).value_or(0); }

struct ReadResult {
    std::string error;
    uint64_t frames = 0;
    uint64_t calls = 0;
    double seconds = 0;  // inside ReadFileSample and destroying its arrays
    long peakBeforeKb = 0, peakAfterKb = 0;
};

// One array: a 16-bit stereo 44100 Hz PCM head and whole frames that
// continue the noise at the frames delivered so far.
bool CheckArray(SAFEARRAY* array, ReadResult& result, size_t& frames)
{
    VARTYPE type = VT_EMPTY;
    if (SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetVartype(array, &type)) || type != VT_UI1) {
        result.error = "an array that is not a one-dimensional byte array";
        return false;
    }
    const size_t count = array->rgsabound[0].cElements;
    void* data = nullptr;
    if (count < 18 || FAILED(SafeArrayAccessData(array, &data))) {
        result.error = "an array of " + std::to_string(count) + " bytes, shorter than its header";
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    const size_t head = 18 + size_t(Get16(bytes + 16));
    const bool pcm = Get16(bytes) == 1 && Get16(bytes + 2) == 2 && Get32(bytes + 4) == kRate &&
                     Get16(bytes + 12) == kFrameBytes && Get16(bytes + 14) == 16;
    const size_t audio = count >= head ? count - head : 0;
    std::string problem;
    if (!pcm || head > count)
        problem = "an array whose header is not 16-bit stereo 44100 Hz PCM";
    else if (audio % kFrameBytes != 0)
        problem = "an array of " + std::to_string(audio) + " audio bytes, not whole frames";
    else if (!MatchesNoise(bytes + head, audio, result.frames * kFrameBytes))
        problem = "samples that differ from the file's in the block from frame " + std::to_string(result.frames);
    SafeArrayUnaccessData(array);
    if (!problem.empty()) {
        result.error = problem;
        return false;
    }
    frames = audio / kFrameBytes;
    return true;
}

void ReadToEnd(IRorizIzud3* audio, uint64_t fileFrames, ReadResult& result)
{
    const uint64_t maxCalls = fileFrames / kFramesPerCall + 3;
    bool shortSeen = false;
    while (result.calls < maxCalls) {
        SAFEARRAY* raw = nullptr;
        Stopwatch clock;
        const HRESULT hr = audio->ReadFileSample(kFramesPerCall, &raw);
        result.seconds += clock.Seconds();
        ++result.calls;
        Array array(raw);
        if (FAILED(hr)) {
            result.error =
                "ReadFileSample failed after frame " + std::to_string(result.frames) + ": " + HresultText(hr);
            return;
        }
        if (!array) return;
        size_t frames = 0;
        if (!CheckArray(array.get(), result, frames)) return;
        if (frames == 0) return;
        if (shortSeen || frames > size_t(kFramesPerCall)) {
            result.error = "an array of " + std::to_string(frames) + " frames after frame " +
                           std::to_string(result.frames) + (shortSeen ? " followed a short one" : "");
            return;
        }
        shortSeen = frames < size_t(kFramesPerCall);
        result.frames += frames;
        Stopwatch destroying;
        array.reset();
        result.seconds += destroying.Seconds();
    }
    result.error = "the stream did not end after " + std::to_string(result.calls) + " calls";
}

void MeasureRead(ComSession& com, const fs::path& path, uint64_t dataBytes, double readBytesPerSecond,
                 const std::string& label)
{
    const uint64_t fileFrames = dataBytes / kFrameBytes;
    vekcom::ComPtr<IRorizIzud3> audio;
    HRESULT hr = com.CreateByProgId(u"VekRorizIzud3.RorizIzud3", audio);
    if (FAILED(hr) || !audio) {
        PrintFailed(label, "creating the audio file object failed: " + HresultText(FAILED(hr) ? hr : E_POINTER));
        return;
    }
    BstrHolder name{NewPathString(path)};
    if (!name.text) {
        PrintFailed(label, "the file name cannot be passed: out of memory or not UTF-8");
        return;
    }
    if (FAILED(hr = audio->OpenFile(name.text))) {
        PrintFailed(label, "OpenFile failed: " + HresultText(hr));
        return;
    }
    ReadResult result;
    result.peakBeforeKb = PeakResidentKb();
    ReadToEnd(audio.Get(), fileFrames, result);
    result.peakAfterKb = PeakResidentKb();
    audio->CloseFile();
    if (!result.error.empty()) {
        PrintFailed(label, result.error);
        return;
    }
    const double mbps = result.seconds > 0 ? double(result.frames * kFrameBytes) / result.seconds / 1e6 : 0;
    const double ratio = readBytesPerSecond > 0 ? mbps * 1e6 / readBytesPerSecond : 0;
    std::printf("%s: %.0f MB/s of PCM in %.3f s (%" PRIu64 " calls), ratio %.2f to read() (target >= %.2f)\n",
                label.c_str(), mbps, result.seconds, result.calls, ratio, kReadTargetRatio);
    std::printf("%s frames: %" PRIu64 " delivered, file has %" PRIu64 " (%s)\n", label.c_str(), result.frames,
                fileFrames, result.frames == fileFrames ? "equal, as required" : "they differ");
    auto mb = [](long kb) { return double(kb) * 1024 / 1e6; };
    std::printf("%s peak RSS: %.1f MB before, %.1f MB after, growth %.1f MB (target <= %.0f MB)\n", label.c_str(),
                mb(result.peakBeforeKb), mb(result.peakAfterKb), mb(result.peakAfterKb - result.peakBeforeKb),
                kGrowthTargetMb);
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
    if (!PrepareSignal(signalOptions, signal, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const fs::path small = options.data / ("signal-" + std::to_string(kSeconds) + "s.aiff");
    if (!EncodeWithFfmpeg(signal.wav, {}, {"-c:a", "pcm_s16be", "-f", "aiff"}, small, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const uint64_t dataBytes = uint64_t(options.mebibytes) << 20;
    const fs::path large = options.data / ("noise-" + std::to_string(options.mebibytes) + "MiB.aiff");
    if (!IsTestFile(large, dataBytes) && !MakeTestFile(large, dataBytes, error)) {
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
    const uint64_t fileBytes = kHeaderBytes + dataBytes;
    const double warm = ReadThroughput(large, fileBytes);
    const double cached = ReadThroughput(large, fileBytes);
    if (warm <= 0 || cached <= 0) {
        std::fprintf(stderr, "cannot read %s to its end\n", large.c_str());
        return 2;
    }
    Note("read() first pass: " + std::to_string(int(warm / 1e6)) + " MB/s");
    std::printf("read() %s, 1 MiB blocks from the page cache: %.0f MB/s\n", size.c_str(), cached / 1e6);
    std::fflush(stdout);
    MeasureRead(com, large, dataBytes, cached, "ReadFileSample(44100) " + size);
    return 0;
}
