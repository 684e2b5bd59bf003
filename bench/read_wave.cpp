// Reading a large 16-bit stereo 44100 Hz WAVE file as PCM through the audio
// file object, against the plain sequential read() of the same file from the
// page cache. The file (1 GiB of white noise by default) is made once and kept;
// it is read with read() in 1 MiB blocks (a first pass warms the cache, the
// second is measured), then opened by the audio file object and read to the
// end with ReadFileSample(44100). Printed: both throughputs and their ratio,
// the frames delivered against the file's, and the growth of the process's
// peak resident size over the read.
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

constexpr double kRatioTarget = 0.5;    // at least: our PCM throughput / read()'s
constexpr double kGrowthTargetMb = 64;  // at most: peak resident size growth over the read
constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrameBytes = 4;  // stereo 16-bit
constexpr size_t kHeaderBytes = 44;  // RIFF, fmt (16 bytes) and data chunk heads
constexpr size_t kBlock = size_t(1) << 20;
constexpr LONG kFramesPerCall = 44100;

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

// ---------------------------------------------------------------- the test file

// The audio is white noise that depends on the byte offset alone: the 8
// bytes at data offset 8k are Noise(k), little-endian. Any delivered block
// can then be checked against its offset without a second copy of the file.
uint64_t Noise(uint64_t k)
{
    uint64_t z = k + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint8_t NoiseByte(uint64_t offset) { return uint8_t(Noise(offset / 8) >> (8 * (offset % 8))); }

void FillNoise(uint8_t* out, size_t count, uint64_t offset)
{
    size_t i = 0;
    for (; i < count && (offset + i) % 8 != 0; ++i)
        out[i] = NoiseByte(offset + i);
    for (; i + 8 <= count; i += 8) {
        const uint64_t word = Noise((offset + i) / 8);
        for (int b = 0; b < 8; ++b)
            out[i + b] = uint8_t(word >> (8 * b));
    }
    for (; i < count; ++i)
        out[i] = NoiseByte(offset + i);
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

// Closes a descriptor when it goes out of scope.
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
    // Closes now; false when closing reports a failed write.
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

// Whether path already is the test file of that length (its size and head).
bool IsTestFile(const fs::path& path, uint64_t dataBytes)
{
    std::error_code ec;
    if (fs::file_size(path, ec) != kHeaderBytes + dataBytes || ec) return false;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> head(kHeaderBytes + 16);
    if (!in.read(head.data(), std::streamsize(head.size()))) return false;
    const std::vector<uint8_t> expected = WaveHeaderBytes(dataBytes);
    std::vector<uint8_t> firstAudio(16);
    FillNoise(firstAudio.data(), firstAudio.size(), 0);
    return std::memcmp(head.data(), expected.data(), kHeaderBytes) == 0 &&
           std::memcmp(head.data() + kHeaderBytes, firstAudio.data(), firstAudio.size()) == 0;
}

// Writes the test file under a temporary name and renames it when complete,
// so that an interrupted run leaves nothing a later run would take for it.
bool MakeTestFile(const fs::path& path, uint64_t dataBytes, std::string& error)
{
    const fs::path partial = path.string() + ".partial";
    Note("making " + path.string());
    Descriptor out(open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    bool ok = out.get() >= 0;
    const std::vector<uint8_t> header = WaveHeaderBytes(dataBytes);
    ok = ok && WriteAll(out.get(), header.data(), header.size());
    std::vector<uint8_t> block(kBlock);
    for (uint64_t offset = 0; ok && offset < dataBytes; offset += block.size()) {
        const size_t n = size_t(std::min<uint64_t>(block.size(), dataBytes - offset));
        FillNoise(block.data(), n, offset);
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

bool PrepareTestFile(const BenchOptions& options, fs::path& path, uint64_t& dataBytes, std::string& error)
{
    dataBytes = uint64_t(options.mebibytes) << 20;
    std::error_code ec;
    fs::create_directories(options.data, ec);
    if (ec) {
        error = "cannot create " + options.data.string() + ": " + ec.message();
        return false;
    }
    path = options.data / ("noise-" + std::to_string(options.mebibytes) + "MiB.wav");
    return IsTestFile(path, dataBytes) || MakeTestFile(path, dataBytes, error);
}

// ---------------------------------------------------------------- measurements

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

// The process's peak resident size so far, in kB.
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

// Fields of a head the caller has checked is there.
uint16_t Get16(const uint8_t* p) { return vek::Le16At({p, 2}, 0).value_or(0); }
uint32_t Get32(const uint8_t* p) { return vek::Le32At({p, 4}, 0).value_or(0); }

struct ReadResult {
    std::string error;    // empty when every array was as expected
    uint64_t frames = 0;  // frames delivered
    uint64_t calls = 0;
    double seconds = 0;  // inside ReadFileSample and destroying its arrays
    long peakBeforeKb = 0, peakAfterKb = 0;
};

// Checks one array of ReadFileSample: the 16-bit stereo 44100 Hz PCM header
// and whole frames that continue the file's audio at frames.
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
        problem = "audio that differs from the file's in the block from frame " + std::to_string(result.frames);
    SafeArrayUnaccessData(array);
    if (!problem.empty()) {
        result.error = problem;
        return false;
    }
    frames = audio / kFrameBytes;
    return true;
}

// Reads the open file to its end. Only the calls and the destruction of
// their arrays are timed; checking the audio between them is not.
void ReadToEnd(IRorizIzud3* audio, uint64_t fileFrames, ReadResult& result)
{
    // More calls than the file can fill means the stream does not end.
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
        if (!array) return;  // the end of the stream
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

void MeasureObject(ComSession& com, const fs::path& path, uint64_t dataBytes, double readBytesPerSecond,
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
                label.c_str(), mbps, result.seconds, result.calls, ratio, kRatioTarget);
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
    fs::path path;
    uint64_t dataBytes = 0;
    std::string error;
    if (!PrepareTestFile(options, path, dataBytes, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    ComSession com;
    if (!com.StartModules({"VekRorizIzud3.so", "VekConverter.so"}, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const std::string size = std::to_string(options.mebibytes) + " MiB WAVE";
    const uint64_t fileBytes = kHeaderBytes + dataBytes;
    // The first pass may come from the disk; the second is the page cache's speed.
    const double warm = ReadThroughput(path, fileBytes);
    const double cached = ReadThroughput(path, fileBytes);
    if (warm <= 0 || cached <= 0) {
        std::fprintf(stderr, "cannot read %s to its end\n", path.c_str());
        return 2;
    }
    Note("read() first pass: " + std::to_string(int(warm / 1e6)) + " MB/s");
    std::printf("read() %s, 1 MiB blocks from the page cache: %.0f MB/s\n", size.c_str(), cached / 1e6);
    std::fflush(stdout);
    MeasureObject(com, path, dataBytes, cached, "ReadFileSample(44100) " + size);
    return 0;
}
