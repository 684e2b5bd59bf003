#include "converter_common.h"

#include "../description/formattags.h"
#include "containers/byte_reader.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

extern char** environ;

namespace vekbench {

namespace {

// Paths of the build this program belongs to, set by the build.
constexpr const char* kModuleDir = VEK_BENCH_MODULE_DIR;
constexpr const char* kRegsvr = VEK_BENCH_REGSVR;
constexpr const char* kDefaultData = VEK_BENCH_DATA_DIR;

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrameBytes = 4;  // stereo 16-bit

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct ArrayDestroyer {
    void operator()(SAFEARRAY* a) const { SafeArrayDestroy(a); }
};
using Array = std::unique_ptr<SAFEARRAY, ArrayDestroyer>;

// An unpaired surrogate becomes U+FFFD.
std::string Narrow(const char16_t* text, size_t length)
{
    if (length == 0 || length > size_t(INT32_MAX)) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, int(length), out.data(), n, nullptr, nullptr);
    return out;
}

bool IsExecutable(const fs::path& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec) && access(path.c_str(), X_OK) == 0;
}

bool OnPath(const std::string& name)
{
    if (name.find('/') != std::string::npos) return IsExecutable(name);
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty() && IsExecutable(fs::path(folder) / name)) return true;
        start = end + 1;
    }
    return false;
}

uint64_t SizeOf(const fs::path& path)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : uint64_t(size);
}

// Runs argv, writing to partial first and renaming it to target when the
// program succeeded.
bool MakeByRunning(std::vector<std::string> argv, const fs::path& target, std::string& error)
{
    const fs::path partial = target.string() + ".partial";
    argv.push_back(partial.string());
    const ProcessResult run = RunProcess(argv);
    std::error_code ec;
    if (!run.started || run.status != 0) {
        fs::remove(partial, ec);
        error = ProcessProblem(argv[0], run) + " while making " + target.filename().string();
        return false;
    }
    fs::rename(partial, target, ec);
    if (ec) {
        error = "cannot rename " + partial.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// Checks and counts one array that Convert returned.
bool TakeOutput(SAFEARRAY* array, StreamResult& result)
{
    if (!array) {
        result.error = "Convert succeeded but returned no array";
        return false;
    }
    VARTYPE type = VT_EMPTY;
    if (SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetVartype(array, &type)) || type != VT_UI1) {
        result.error = "Convert returned an array that is not a one-dimensional byte array";
        return false;
    }
    const size_t count = array->rgsabound[0].cElements;
    if (count == 0) return true;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) {
        result.error = "the output array cannot be accessed";
        return false;
    }
    const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), count);
    vek::ByteReader reader(bytes);
    WaveHeader h;
    uint16_t extraSize = 0;
    std::span<const uint8_t> extra;
    if (!reader.Read16(h.formatTag) || !reader.Read16(h.channels) || !reader.Read32(h.sampleRate) ||
        !reader.Read32(h.avgBytesPerSec) || !reader.Read16(h.blockAlign) || !reader.Read16(h.bitsPerSample) ||
        !reader.Read16(extraSize) || !reader.ReadBytes(extraSize, extra)) {
        SafeArrayUnaccessData(array);
        result.error = "Convert returned " + std::to_string(count) + " bytes, shorter than the header they begin with";
        return false;
    }
    if (!result.outputHeader) {
        h.extra.assign(extra.begin(), extra.end());
        result.outputHeader = std::move(h);
    }
    const size_t headerSize = reader.Offset();
    const size_t audio = count - headerSize;
    if (!result.sound && audio > 0) {
        // A few hundred bytes per array until one holds a non-zero byte:
        // enough to tell silence from sound without costing the measurement.
        const size_t probe = std::min<size_t>(audio, 256);
        const uint8_t* middle = bytes.data() + headerSize + (audio - probe) / 2;
        result.sound = std::any_of(middle, middle + probe, [](uint8_t b) { return b != 0; });
    }
    result.audioBytes += audio;
    SafeArrayUnaccessData(array);
    return true;
}

// One array of header + count bytes read from file.
Array ReadChunk(std::FILE* file, const std::vector<uint8_t>& header, size_t count, std::string& error)
{
    Array array(SafeArrayCreateVector(VT_UI1, 0, ULONG(header.size() + count)));
    void* data = nullptr;
    if (!array || FAILED(SafeArrayAccessData(array.get(), &data))) {
        error = "out of memory for an input array";
        return nullptr;
    }
    auto* bytes = static_cast<uint8_t*>(data);
    std::memcpy(bytes, header.data(), header.size());
    const size_t got = std::fread(bytes + header.size(), 1, count, file);
    SafeArrayUnaccessData(array.get());
    if (got != count) {
        error = "reading the input file failed";
        return nullptr;
    }
    return array;
}

bool ConvertOne(IFormatConverter* converter, SAFEARRAY* input, StreamResult& result)
{
    SAFEARRAY* raw = nullptr;
    const HRESULT hr = converter->Convert(input, &raw);
    Array output(raw);
    if (FAILED(hr)) {
        result.error = "Convert failed: " + HresultText(hr);
        result.converterFailed = true;
        return false;
    }
    return TakeOutput(output.get(), result);
}

}  // namespace

fs::path ModuleFolder() { return kModuleDir; }
fs::path DefaultDataFolder() { return kDefaultData; }

bool ParseOptions(int argc, char** argv, Options& options)
{
    options.data = kDefaultData;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--data" && i + 1 < argc) {
            options.data = argv[++i];
        } else if (arg == "--seconds" && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (!end || *end != 0 || value < 1 || value > 3600) {
                std::fprintf(stderr, "%s: --seconds takes a whole number from 1 to 3600\n", argv[0]);
                return false;
            }
            options.seconds = int(value);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--data DIR] [--seconds N]\n"
                         "  --data DIR    folder for the test signal and its encodings (kept between runs;\n"
                         "                default %s)\n"
                         "  --seconds N   length of the test signal (default 600)\n",
                         argv[0], kDefaultData);
            return false;
        }
    }
    return true;
}

std::string LengthLabel(int seconds)
{
    return seconds % 60 == 0 ? std::to_string(seconds / 60) + " min" : std::to_string(seconds) + " s";
}

bool HaveTools(const std::vector<std::string>& names)
{
    bool all = true;
    for (const auto& name : names) {
        if (OnPath(name)) continue;
        std::fprintf(stderr, "the reference tool %s is not installed (scripts/install-deps installs it)\n",
                     name.c_str());
        all = false;
    }
    return all;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, bool discardOutput)
{
    ProcessResult result;
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (auto& a : args)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (discardOutput)
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
    Stopwatch clock;
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return result;
    result.started = true;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return result;
    }
    result.seconds = clock.Seconds();
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string ProcessProblem(const std::string& tool, const ProcessResult& result)
{
    if (!result.started) return tool + " could not be started";
    if (result.status < 0) return tool + " was killed by a signal";
    return tool + " exited with status " + std::to_string(result.status);
}

bool TimeProcesses(const std::vector<std::vector<std::string>>& commands, int runs, std::vector<double>& means,
                   std::string& error)
{
    means.assign(commands.size(), 0);
    for (int i = -1; i < runs; ++i) {  // run -1 warms the caches and is not counted
        for (size_t c = 0; c < commands.size(); ++c) {
            const ProcessResult run = RunProcess(commands[c], i >= 0);
            if (!run.started || run.status != 0) {
                error = ProcessProblem(commands[c][0], run);
                return false;
            }
            if (i >= 0) means[c] += run.seconds / runs;
        }
    }
    return true;
}

bool ParseCount(const char* text, int low, int high, int& value)
{
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (!end || *end != 0 || parsed < low || parsed > high) return false;
    value = int(parsed);
    return true;
}

bool PrepareSignal(const Options& options, Signal& signal, std::string& error)
{
    std::error_code ec;
    fs::create_directories(options.data, ec);
    if (ec) {
        error = "cannot create " + options.data.string() + ": " + ec.message();
        return false;
    }
    const std::string base = "signal-" + std::to_string(options.seconds) + "s";
    signal.raw = options.data / (base + ".raw");
    signal.wav = options.data / (base + ".wav");
    signal.frames = int64_t(options.seconds) * kRate;
    const uint64_t rawBytes = uint64_t(signal.frames) * kFrameBytes;

    if (SizeOf(signal.raw) != rawBytes) {
        Note("making the test signal " + signal.raw.string());
        const std::string seconds = std::to_string(options.seconds);
        const std::string tone = ":sample_rate=44100:duration=" + seconds;
        const std::string noise = "anoisesrc=color=pink:amplitude=0.1:sample_rate=44100:duration=" + seconds;
        if (!MakeByRunning({"ffmpeg",
                            "-v",
                            "error",
                            "-nostdin",
                            "-f",
                            "lavfi",
                            "-i",
                            "sine=frequency=440" + tone,
                            "-f",
                            "lavfi",
                            "-i",
                            "sine=frequency=554.37" + tone,
                            "-f",
                            "lavfi",
                            "-i",
                            noise + ":seed=1",
                            "-f",
                            "lavfi",
                            "-i",
                            noise + ":seed=2",
                            "-filter_complex",
                            "[0:a][2:a]amix=inputs=2:normalize=0[l];[1:a][3:a]amix=inputs=2:normalize=0[r];"
                            "[l][r]join=inputs=2:channel_layout=stereo[out]",
                            "-map",
                            "[out]",
                            "-f",
                            "s16le",
                            "-ar",
                            "44100",
                            "-ac",
                            "2",
                            "-y"},
                           signal.raw, error))
            return false;
        if (SizeOf(signal.raw) != rawBytes) {
            error = "ffmpeg made " + std::to_string(SizeOf(signal.raw)) + " bytes of signal, not " +
                    std::to_string(rawBytes);
            return false;
        }
        fs::remove(signal.wav, ec);
    }
    if (SizeOf(signal.wav) <= rawBytes) {
        fs::remove(signal.wav, ec);
        if (!EncodeWithFfmpeg(signal.raw, {"-f", "s16le", "-ar", "44100", "-ac", "2"},
                              {"-c:a", "pcm_s16le", "-map_metadata", "-1", "-bitexact", "-f", "wav"}, signal.wav,
                              error))
            return false;
    }
    return true;
}

bool EncodeWithFfmpeg(const fs::path& input, const std::vector<std::string>& inputOptions,
                      const std::vector<std::string>& outputOptions, const fs::path& target, std::string& error)
{
    if (SizeOf(target) > 0) return true;
    Note("making " + target.string());
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-nostdin"};
    argv.insert(argv.end(), inputOptions.begin(), inputOptions.end());
    argv.push_back("-i");
    argv.push_back(input.string());
    argv.insert(argv.end(), outputOptions.begin(), outputOptions.end());
    argv.push_back("-y");
    return MakeByRunning(argv, target, error);
}

ScratchFolder::ScratchFolder()
{
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "vekbench-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
}

ComSession::~ComSession()
{
    if (initialised_) {
        CoFreeUnusedLibraries();
        CoUninitialize();
    }
    if (hadRegistry_)
        setenv("VEK_COM_REGISTRY", savedRegistry_.c_str(), 1);
    else
        unsetenv("VEK_COM_REGISTRY");
}

bool ComSession::Start(bool settings, std::string& error)
{
    std::vector<std::string> modules{"VekConverter.so"};
    if (settings) modules.push_back("VekFormatSettings.so");
    if (!StartModules(modules, error)) return false;
    vekcom::ComPtr<IFormatConverter> first;
    const HRESULT hr = CreateConverter(first);
    if (FAILED(hr)) {
        error = "creating the converter failed: " + HresultText(hr);
        return false;
    }
    return true;
}

bool ComSession::StartModules(const std::vector<std::string>& modules, std::string& error)
{
    if (scratch_.path().empty()) {
        error = "cannot create a temporary folder for the registry";
        return false;
    }
    if (const char* saved = std::getenv("VEK_COM_REGISTRY")) {
        savedRegistry_ = saved;
        hadRegistry_ = true;
    }
    // The modules go into a registry of this run alone: a benchmark never
    // touches the user's registrations.
    setenv("VEK_COM_REGISTRY", (scratch_.path() / "registry").c_str(), 1);
    if (!IsExecutable(kRegsvr)) {
        error = std::string("the registration tool ") + kRegsvr + " is not built";
        return false;
    }
    for (const auto& name : modules) {
        const fs::path module = fs::path(kModuleDir) / name;
        std::error_code ec;
        if (!fs::is_regular_file(module, ec)) {
            error = module.string() + " is not built";
            return false;
        }
        const ProcessResult run = RunProcess({kRegsvr, "/s", module.string()});
        if (!run.started || run.status != 0) {
            error = "registering " + module.string() + " failed: " + ProcessProblem("vekregsvr", run);
            return false;
        }
    }
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) {
        error = "CoInitializeEx failed: " + HresultText(hr);
        return false;
    }
    initialised_ = true;
    return true;
}

HRESULT ComSession::CreateConverter(vekcom::ComPtr<IFormatConverter>& converter)
{
    return CoCreateInstance(CLSID_FormatConverter, nullptr, CLSCTX_INPROC_SERVER, IID_IFormatConverter,
                            converter.PutVoid());
}

std::string HresultText(HRESULT hr)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", unsigned(hr));
    std::string text = code;
    vekcom::ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) == S_OK && info) {
        BSTR description = nullptr;
        if (SUCCEEDED(info->GetDescription(&description)) && description && SysStringLen(description) > 0)
            text += " (" + Narrow(description, SysStringLen(description)) + ")";
        SysFreeString(description);
    }
    return text;
}

BSTR NewPathString(const fs::path& path)
{
    const std::string name = path.string();
    if (name.empty() || name.size() > size_t(INT32_MAX)) return nullptr;
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), int(name.size()), nullptr, 0);
    if (n <= 0) return nullptr;
    BSTR text = SysAllocStringLen(nullptr, UINT(n));
    if (text && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), int(name.size()), text, n) != n) {
        SysFreeString(text);
        return nullptr;
    }
    return text;
}

void WaveHeader::WriteTo(uint8_t* out) const
{
    vek::ByteWriter bytes;
    bytes.Put16(formatTag);
    bytes.Put16(channels);
    bytes.Put32(sampleRate);
    bytes.Put32(avgBytesPerSec);
    bytes.Put16(blockAlign);
    bytes.Put16(bitsPerSample);
    bytes.Put16(uint16_t(extra.size()));
    bytes.PutBytes(extra);
    std::memcpy(out, bytes.Bytes().data(), bytes.Size());
}

WaveHeader PcmHeader(uint32_t rate, uint16_t channels)
{
    WaveHeader h;
    h.formatTag = vek::formattag::Pcm;
    h.channels = channels;
    h.sampleRate = rate;
    h.blockAlign = uint16_t(channels * 2);
    h.avgBytesPerSec = rate * h.blockAlign;
    h.bitsPerSample = 16;
    return h;
}

void Put16(std::vector<uint8_t>& out, uint32_t value)
{
    out.resize(out.size() + 2);
    vek::StoreLe16At(out, out.size() - 2, uint16_t(value));
}

void Put32(std::vector<uint8_t>& out, uint32_t value)
{
    out.resize(out.size() + 4);
    vek::StoreLe32At(out, out.size() - 4, value);
}

StreamResult StreamFile(IFormatConverter* converter, const fs::path& file, uint64_t offset, const WaveHeader& header,
                        size_t chunk)
{
    StreamResult result;
    if (header.extra.size() > 0xFFFF || chunk == 0 || chunk > (size_t(1) << 30)) {
        result.error = "the input header or chunk size is out of range";
        return result;
    }
    std::vector<uint8_t> headerBytes(header.Size());
    header.WriteTo(headerBytes.data());
    File input(std::fopen(file.c_str(), "rb"));
    const uint64_t size = SizeOf(file);
    if (!input || offset > size || fseeko(input.get(), off_t(offset), SEEK_SET) != 0) {
        result.error = "cannot read " + file.string();
        return result;
    }
    for (uint64_t remaining = size - offset; remaining > 0;) {
        const size_t count = size_t(std::min<uint64_t>(chunk, remaining));
        Array array = ReadChunk(input.get(), headerBytes, count, result.error);
        if (!array || !ConvertOne(converter, array.get(), result)) return result;
        remaining -= count;
    }
    Array empty(SafeArrayCreateVector(VT_UI1, 0, 0));
    if (!empty) {
        result.error = "out of memory for the draining array";
        return result;
    }
    ConvertOne(converter, empty.get(), result);
    return result;
}

void WarmCache(const fs::path& file)
{
    File input(std::fopen(file.c_str(), "rb"));
    if (!input) return;
    std::vector<char> block(size_t(1) << 20);
    while (std::fread(block.data(), 1, block.size(), input.get()) == block.size()) {
    }
}

void PrintRatio(const std::string& label, double ours, const std::string& tool, double theirs, double target)
{
    const double ratio = theirs > 0 ? ours / theirs : 0;
    std::printf("%s: vek %.2f s, %s %.2f s, ratio %.2f (target <= %.2f)\n", label.c_str(), ours, tool.c_str(), theirs,
                ratio, target);
    std::fflush(stdout);
}

void PrintSkipped(const std::string& label, const std::string& reason)
{
    std::printf("%s: skipped (%s)\n", label.c_str(), reason.c_str());
    std::fflush(stdout);
}

void PrintFailed(const std::string& label, const std::string& reason)
{
    std::printf("%s: failed (%s)\n", label.c_str(), reason.c_str());
    std::fflush(stdout);
}

void Note(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

bool StartConverterBenchmark(const char* program, int argc, char** argv, const std::vector<std::string>& tools,
                             bool withSettings, Options& options, Signal& signal, ComSession& com)
{
    if (!ParseOptions(argc, argv, options) || !HaveTools(tools)) return false;
    std::string error;
    if (!PrepareSignal(options, signal, error)) {
        std::fprintf(stderr, "%s: the test signal cannot be made: %s\n", program, error.c_str());
        return false;
    }
    if (!com.Start(withSettings, error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return false;
    }
    return true;
}

}  // namespace vekbench
