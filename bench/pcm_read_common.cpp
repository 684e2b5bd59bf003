#include "pcm_read_common.h"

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

namespace vekbench {

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrameBytes = 4;  // stereo 16-bit
constexpr size_t kBlock = size_t(1) << 20;
constexpr LONG kFramesPerCall = 44100;

uint8_t NoiseByte(uint64_t offset) { return uint8_t(Noise(offset / 8) >> (8 * (offset % 8))); }

void SwapSamples(uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i + 1 < count; i += 2)
        std::swap(bytes[i], bytes[i + 1]);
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

// The first noise bytes as the file stores them.
std::vector<uint8_t> StoredNoise(const NoiseFile& file, uint64_t offset, size_t count)
{
    std::vector<uint8_t> bytes(count);
    FillNoise(bytes.data(), count, offset);
    if (file.bigEndian) SwapSamples(bytes.data(), count);
    return bytes;
}

// Whether the file already is there, by its size, header and first audio.
bool IsNoiseFile(const NoiseFile& file)
{
    std::error_code ec;
    const size_t headerBytes = file.header.size();
    if (fs::file_size(file.path, ec) != headerBytes + file.dataBytes || ec) return false;
    std::ifstream in(file.path, std::ios::binary);
    std::vector<char> head(headerBytes + 16);
    if (!in.read(head.data(), std::streamsize(head.size()))) return false;
    const std::vector<uint8_t> firstAudio = StoredNoise(file, 0, 16);
    return std::memcmp(head.data(), file.header.data(), headerBytes) == 0 &&
           std::memcmp(head.data() + headerBytes, firstAudio.data(), firstAudio.size()) == 0;
}

// Written under a temporary name and renamed when complete, so that an
// interrupted run leaves nothing a later run would take for the file.
bool MakeNoiseFile(const NoiseFile& file, std::string& error)
{
    const fs::path partial = file.path.string() + ".partial";
    Note("making " + file.path.string());
    Descriptor out(open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    bool ok = out.get() >= 0 && WriteAll(out.get(), file.header.data(), file.header.size());
    std::vector<uint8_t> block(kBlock);
    for (uint64_t offset = 0; ok && offset < file.dataBytes; offset += block.size()) {
        const size_t n = size_t(std::min<uint64_t>(block.size(), file.dataBytes - offset));
        FillNoise(block.data(), n, offset);
        if (file.bigEndian) SwapSamples(block.data(), n);
        ok = WriteAll(out.get(), block.data(), n);
    }
    ok = out.Close() && ok;
    std::error_code ec;
    if (ok) fs::rename(partial, file.path, ec);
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

}  // namespace

void MeasureObjectRead(ComSession& com, const NoiseFile& file, double readBytesPerSecond, const std::string& label,
                       double ratioTarget, double growthTargetMb)
{
    const fs::path& path = file.path;
    const uint64_t fileFrames = file.dataBytes / kFrameBytes;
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
                label.c_str(), mbps, result.seconds, result.calls, ratio, ratioTarget);
    std::printf("%s frames: %" PRIu64 " delivered, file has %" PRIu64 " (%s)\n", label.c_str(), result.frames,
                fileFrames, result.frames == fileFrames ? "equal, as required" : "they differ");
    auto mb = [](long kb) { return double(kb) * 1024 / 1e6; };
    std::printf("%s peak RSS: %.1f MB before, %.1f MB after, growth %.1f MB (target <= %.0f MB)\n", label.c_str(),
                mb(result.peakBeforeKb), mb(result.peakAfterKb), mb(result.peakAfterKb - result.peakBeforeKb),
                growthTargetMb);
    std::fflush(stdout);
}

double MeasurePlainRead(const NoiseFile& file, const std::string& size)
{
    const uint64_t fileBytes = file.header.size() + file.dataBytes;
    const double warm = ReadThroughput(file.path, fileBytes);
    const double cached = ReadThroughput(file.path, fileBytes);
    if (warm <= 0 || cached <= 0) {
        std::fprintf(stderr, "cannot read %s to its end\n", file.path.c_str());
        return 0;
    }
    Note("read() first pass: " + std::to_string(int(warm / 1e6)) + " MB/s");
    std::printf("read() %s, 1 MiB blocks from the page cache: %.0f MB/s\n", size.c_str(), cached / 1e6);
    std::fflush(stdout);
    return cached;
}

bool PrepareNoiseFile(const NoiseFile& file, std::string& error)
{
    std::error_code ec;
    fs::create_directories(file.path.parent_path(), ec);
    if (ec) {
        error = "cannot create " + file.path.parent_path().string() + ": " + ec.message();
        return false;
    }
    return IsNoiseFile(file) || MakeNoiseFile(file, error);
}

uint64_t Noise(uint64_t k)
{
    uint64_t z = k + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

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

}  // namespace vekbench
