// Shared parts of the converter benchmarks: the command line, the test
// signal and its encodings, running and timing the reference tools, and
// driving the converter component through COM as the audio file object
// does (self-describing byte arrays of about one second each, then an empty
// array to drain).
#pragma once

#include <VekConverter.h>
#include <VekRorizIzud3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vekbench {

namespace fs = std::filesystem;

struct Options {
    fs::path data;      // where the test signal and its encodings are kept between runs
    int seconds = 600;  // length of the test signal
};

// Reads --data DIR and --seconds N (1 to 3600); prints the problem and
// returns false on a bad command line.
bool ParseOptions(int argc, char** argv, Options& options);

// "10 min" for whole minutes, "45 s" otherwise.
std::string LengthLabel(int seconds);

// The folder of the built modules, and the default folder for test data.
fs::path ModuleFolder();
fs::path DefaultDataFolder();

// Whether every named program is on PATH; names the missing ones on stderr.
bool HaveTools(const std::vector<std::string>& names);

class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double Seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

private:
    std::chrono::steady_clock::time_point start_;
};

struct ProcessResult {
    bool started = false;
    int status = -1;     // exit status; -1 when killed by a signal
    double seconds = 0;  // wall clock from spawn to exit
};

// Runs argv[0] (looked up on PATH) with stdin from /dev/null and its stdout
// sent to our stderr, so that only the benchmark's own lines reach stdout
// (or to /dev/null with discardOutput, for runs repeated only to be timed).
ProcessResult RunProcess(const std::vector<std::string>& argv, bool discardOutput = false);

// "tool exited with status 1" and the like, for a failed run.
std::string ProcessProblem(const std::string& tool, const ProcessResult& result);

// Mean wall clock of runs of each command, run in turn so that a change in
// the machine's load touches both alike; false with the reason when a run
// fails. A first, uncounted run of each warms the caches and shows its
// output in the log.
bool TimeProcesses(const std::vector<std::vector<std::string>>& commands, int runs, std::vector<double>& means,
                   std::string& error);

// A whole number of an option's value within low..high.
bool ParseCount(const char* text, int low, int high, int& value);

// The test signal: stereo 44100 Hz 16-bit, a tone per channel with pink
// noise, as headerless little-endian samples and as a WAVE file.
struct Signal {
    fs::path raw;
    fs::path wav;
    int64_t frames = 0;
};

// Makes the signal in options.data unless it is already there (with the
// right size); false with the reason otherwise.
bool PrepareSignal(const Options& options, Signal& signal, std::string& error);

// Makes target by running ffmpeg with these arguments after "-i INPUT" and
// before the output name, unless target exists already. The output goes to
// a temporary name first, so that an interrupted run never leaves a partial
// file that a later run would take as complete.
bool EncodeWithFfmpeg(const fs::path& input, const std::vector<std::string>& inputOptions,
                      const std::vector<std::string>& outputOptions, const fs::path& target, std::string& error);

// A folder of the benchmark's own under the temporary directory, removed
// with its contents.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The built modules registered into a registry file of this run, and COM
// initialised on the calling thread.
class ComSession {
public:
    ComSession() = default;
    ~ComSession();
    ComSession(const ComSession&) = delete;
    ComSession& operator=(const ComSession&) = delete;

    // Registers VekConverter.so (and VekFormatSettings.so when settings is
    // true) and loads the converter module once, so that no measurement
    // pays for the first load.
    bool Start(bool settings, std::string& error);
    // Registers the named modules of the build's module folder (no object is
    // created); processes started afterwards inherit the registry.
    bool StartModules(const std::vector<std::string>& modules, std::string& error);
    HRESULT CreateConverter(vekcom::ComPtr<IFormatConverter>& converter);

    template <class I>
    HRESULT CreateByProgId(const char16_t* progId, vekcom::ComPtr<I>& object)
    {
        CLSID clsid{};
        HRESULT hr = CLSIDFromProgID(progId, &clsid);
        if (FAILED(hr)) return hr;
        return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, vekcom::IidOf<I>(), object.PutVoid());
    }

private:
    ScratchFolder scratch_;
    std::string savedRegistry_;
    bool hadRegistry_ = false;
    bool initialised_ = false;
};

// "0x80040A01 (the converter's description)" for a failed call; takes the
// thread's error information.
std::string HresultText(HRESULT hr);

// A new BSTR with the path's UTF-8 name in UTF-16, for OpenFile; the caller
// frees it. Null when out of memory or the name is not UTF-8.
BSTR NewPathString(const fs::path& path);

// The wave format record that leads every array Convert takes and gives.
struct WaveHeader {
    uint16_t formatTag = 1;
    uint16_t channels = 2;
    uint32_t sampleRate = 44100;
    uint32_t avgBytesPerSec = 176400;
    uint16_t blockAlign = 4;
    uint16_t bitsPerSample = 16;
    std::vector<uint8_t> extra;

    size_t Size() const { return 18 + extra.size(); }
    void WriteTo(uint8_t* out) const;
};

WaveHeader PcmHeader(uint32_t rate, uint16_t channels);

// Adds a little-endian value to a byte vector.
void Put16(std::vector<uint8_t>& out, uint32_t value);
void Put32(std::vector<uint8_t>& out, uint32_t value);

// What streaming a file through a converter gave.
struct StreamResult {
    std::string error;                       // empty on success
    bool converterFailed = false;            // the error is a failing Convert (not our own input or output checks)
    uint64_t audioBytes = 0;                 // output bytes after the headers, all arrays
    std::optional<WaveHeader> outputHeader;  // of the first output array
    bool sound = false;                      // a probe in the middle of some output array found a non-zero byte
};

// Feeds the bytes of file from offset to its end to converter in arrays of
// header + at most chunk bytes, then drains with an empty array. Every
// output array is checked (one dimension, a complete header) and counted.
StreamResult StreamFile(IFormatConverter* converter, const fs::path& file, uint64_t offset, const WaveHeader& header,
                        size_t chunk);

// Reads the whole file once, so that neither side of a comparison pays for
// the first read from disk.
void WarmCache(const fs::path& file);

// The benchmark's result line: "LABEL: vek 3.21 s, TOOL 3.40 s, ratio 0.94 (target <= 1.00)".
void PrintRatio(const std::string& label, double ours, const std::string& tool, double theirs, double target);
// "LABEL: skipped (REASON)" / "LABEL: failed (REASON)".
void PrintSkipped(const std::string& label, const std::string& reason);
void PrintFailed(const std::string& label, const std::string& reason);

// Progress notes go to stderr, so that stdout holds the result lines alone.
void Note(const std::string& text);

// The start of every converter benchmark: options, the reference tools, the
// test signal and a COM session with the modules registered (withSettings:
// the format-settings module too). False after printing why to stderr.
bool StartConverterBenchmark(const char* program, int argc, char** argv, const std::vector<std::string>& tools,
                             bool withSettings, Options& options, Signal& signal, ComSession& com);

}  // namespace vekbench
