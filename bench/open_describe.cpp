// Cost of opening and describing a file. In the process: the audio file
// object (created by ProgID, as a host does) opens a 10 s 16-bit stereo
// 44100 Hz WAVE file, its AudioInfo properties are read and the file is
// closed, many times over; the mean per round is the result. As a whole
// process: `vekaudio info FILE` against `ffprobe -v error -show_streams FILE`
// for that WAVE file and for the same signal as MP3 and as Ogg Vorbis, each
// run several times, mean wall clock; ratio = ffprobe / vekaudio.
#include "converter_common.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace vekbench;

constexpr double kInProcessTargetUs = 50;   // at most, per open + describe + close
constexpr double kProcessTargetRatio = 10;  // at least, ffprobe's time / ours
constexpr int kSeconds = 10;
constexpr const char* kVekaudio = VEK_BENCH_VEKAUDIO;

struct BenchOptions {
    fs::path data = DefaultDataFolder();
    int repeat = 2000;      // rounds in the process
    int runs = 20;          // runs of each whole process
    bool settings = false;  // also register VekFormatSettings.so, as a full install has it
};

bool ParseBenchOptions(int argc, char** argv, BenchOptions& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--data" && hasValue) {
            options.data = argv[++i];
        } else if (arg == "--repeat" && hasValue && ParseCount(argv[i + 1], 1, 1000000, options.repeat)) {
            ++i;
        } else if (arg == "--runs" && hasValue && ParseCount(argv[i + 1], 1, 1000, options.runs)) {
            ++i;
        } else if (arg == "--with-settings") {
            options.settings = true;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--data DIR] [--repeat N] [--runs N] [--with-settings]\n"
                         "  --data DIR        folder for the test signal (kept between runs; default %s)\n"
                         "  --repeat N        open + describe rounds in the process (default 2000)\n"
                         "  --runs N          runs of each whole process (default 20)\n"
                         "  --with-settings   also register VekFormatSettings.so, as a full install has it\n",
                         argv[0], DefaultDataFolder().c_str());
            return false;
        }
    }
    return true;
}

// Frees a BSTR the object handed out.
struct BstrHolder {
    BSTR text = nullptr;
    ~BstrHolder() { SysFreeString(text); }
};

struct VariantHolder {
    VARIANT value;
    VariantHolder() { VariantInit(&value); }
    ~VariantHolder() { VariantClear(&value); }
    int64_t Quantity() const { return value.vt == VT_I8 ? int64_t(value.llVal) : int64_t(value.lVal); }
};

// What one round learnt about the file; compared with what the file is.
struct Description {
    LONG sampleRate = 0, channels = 0, sampleSize = 0, formatTag = 0, blockAlign = 0, bitrate = 0;
    int64_t durationMs = 0, samples = 0, size = 0;
    size_t formatLength = 0;
};

// One round as a host describes a file: open, the AudioInfo properties a
// listing shows, close. Any failing call ends the round with its HRESULT.
HRESULT OpenAndDescribe(IRorizIzud3* audio, BSTR file, Description& d)
{
    HRESULT hr = audio->OpenFile(file);
    if (FAILED(hr)) return hr;
    vekcom::ComPtr<IAudioInfo> info;
    hr = audio->get_AudioInfo(info.Put());
    if (SUCCEEDED(hr) && !info) hr = E_POINTER;
    if (SUCCEEDED(hr)) {
        BstrHolder format;
        VariantHolder duration, samples, size;
        const HRESULT results[] = {
            info->get_SampleRate(&d.sampleRate), info->get_Channels(&d.channels),
            info->get_SampleSize(&d.sampleSize), info->get_FormatTag(&d.formatTag),
            info->get_BlockAlign(&d.blockAlign), info->get_Bitrate(&d.bitrate),
            info->get_Duration(&duration.value), info->get_Samples(&samples.value),
            info->get_Size(&size.value),         info->get_FormatString(&format.text),
        };
        for (HRESULT result : results)
            if (FAILED(result) && SUCCEEDED(hr)) hr = result;
        d.durationMs = duration.Quantity();
        d.samples = samples.Quantity();
        d.size = size.Quantity();
        d.formatLength = SysStringLen(format.text);
    }
    const HRESULT closed = audio->CloseFile();
    return FAILED(hr) ? hr : closed;
}

// Empty when the description matches the test signal, else what differs.
std::string Mismatch(const Description& d, int64_t frames)
{
    if (d.sampleRate != 44100 || d.channels != 2 || d.sampleSize != 16 || d.formatTag != 1 || d.blockAlign != 4)
        return "format " + std::to_string(d.sampleRate) + " Hz, " + std::to_string(d.channels) + " channels, " +
               std::to_string(d.sampleSize) + " bits, tag " + std::to_string(d.formatTag) + ", block align " +
               std::to_string(d.blockAlign) + " instead of 44100 Hz, 2, 16, 1, 4";
    if (d.samples != frames) return std::to_string(d.samples) + " samples, not " + std::to_string(frames);
    if (d.durationMs != frames * 1000 / 44100)
        return "duration " + std::to_string(d.durationMs) + " ms, not " + std::to_string(frames * 1000 / 44100);
    if (d.formatLength == 0) return "an empty format string";
    return {};
}

// Where a round's time goes, for the log: the same rounds with each part
// timed on its own (a separate loop, so that the clock calls stay out of
// the measurement above).
void NoteSplit(IRorizIzud3* audio, BSTR file, int rounds)
{
    double open = 0, describe = 0, close = 0;
    for (int i = 0; i < rounds; ++i) {
        Stopwatch opening;
        if (FAILED(audio->OpenFile(file))) return;
        open += opening.Seconds();
        Stopwatch describing;
        vekcom::ComPtr<IAudioInfo> info;
        Description d;
        BstrHolder format;
        VariantHolder duration, samples, size;
        if (SUCCEEDED(audio->get_AudioInfo(info.Put())) && info) {
            info->get_SampleRate(&d.sampleRate);
            info->get_Channels(&d.channels);
            info->get_SampleSize(&d.sampleSize);
            info->get_FormatTag(&d.formatTag);
            info->get_BlockAlign(&d.blockAlign);
            info->get_Bitrate(&d.bitrate);
            info->get_Duration(&duration.value);
            info->get_Samples(&samples.value);
            info->get_Size(&size.value);
            info->get_FormatString(&format.text);
        }
        describe += describing.Seconds();
        Stopwatch closing;
        audio->CloseFile();
        close += closing.Seconds();
    }
    char text[160];
    std::snprintf(text, sizeof text,
                  "split over %d rounds: OpenFile %.1f us, AudioInfo properties %.1f us, CloseFile %.1f us", rounds,
                  open / rounds * 1e6, describe / rounds * 1e6, close / rounds * 1e6);
    Note(text);
}

void MeasureInProcess(ComSession& com, const fs::path& wav, int64_t frames, int repeat, bool settings)
{
    const std::string label =
        "open+describe WAVE " + LengthLabel(kSeconds) + " in process" + (settings ? " (with settings module)" : "");
    vekcom::ComPtr<IRorizIzud3> audio;
    HRESULT hr = com.CreateByProgId(u"VekRorizIzud3.RorizIzud3", audio);
    if (FAILED(hr) || !audio) {
        PrintFailed(label, "creating the audio file object failed: " + HresultText(FAILED(hr) ? hr : E_POINTER));
        return;
    }
    BstrHolder file{NewPathString(wav)};
    if (!file.text) {
        PrintFailed(label, "the file name cannot be passed: out of memory or not UTF-8");
        return;
    }
    // A few untimed rounds load what the first open needs (the converter
    // module, the file's pages), which a host pays once.
    Description d;
    for (int i = 0; i < 10; ++i) {
        if (FAILED(hr = OpenAndDescribe(audio.Get(), file.text, d))) {
            PrintFailed(label, "a round failed: " + HresultText(hr));
            return;
        }
    }
    if (const std::string problem = Mismatch(d, frames); !problem.empty()) {
        PrintFailed(label, "the file was described as " + problem);
        return;
    }
    Stopwatch clock;
    for (int i = 0; i < repeat; ++i) {
        if (FAILED(hr = OpenAndDescribe(audio.Get(), file.text, d))) {
            PrintFailed(label, "round " + std::to_string(i) + " failed: " + HresultText(hr));
            return;
        }
    }
    const double meanUs = clock.Seconds() / repeat * 1e6;
    if (const std::string problem = Mismatch(d, frames); !problem.empty()) {
        PrintFailed(label, "the last round described the file as " + problem);
        return;
    }
    std::printf("%s: mean %.1f us over %d rounds (target <= %.0f us)\n", label.c_str(), meanUs, repeat,
                kInProcessTargetUs);
    std::fflush(stdout);
    NoteSplit(audio.Get(), file.text, std::max(1, repeat / 4));
}

// A file of the signal for the whole-process runs: the WAVE file itself,
// or the signal encoded by ffmpeg.
struct DescribedFile {
    const char* kind;  // "WAVE", "MP3", "Ogg Vorbis"
    fs::path path;
};

void MeasureProcesses(const DescribedFile& file, int runs, bool settings)
{
    const std::string label = std::string("info ") + file.kind + " " + LengthLabel(kSeconds) + " whole process" +
                              (settings ? " (with settings module)" : "");
    std::vector<double> means;
    std::string error;
    const std::string path = file.path.string();
    if (!TimeProcesses({{kVekaudio, "info", path}, {"ffprobe", "-v", "error", "-show_streams", path}}, runs, means,
                       error)) {
        PrintFailed(label, error);
        return;
    }
    const double ratio = means[0] > 0 ? means[1] / means[0] : 0;
    std::printf("%s: vekaudio %.2f ms, ffprobe %.2f ms (mean of %d), ratio %.1f (target >= %.0f)\n", label.c_str(),
                means[0] * 1e3, means[1] * 1e3, runs, ratio, kProcessTargetRatio);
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
    ComSession com;
    std::vector<std::string> modules{"VekRorizIzud3.so", "VekConverter.so"};
    if (options.settings) modules.push_back("VekFormatSettings.so");
    if (!com.StartModules(modules, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    WarmCache(signal.wav);
    MeasureInProcess(com, signal.wav, signal.frames, options.repeat, options.settings);
    // The compressed files: describing them must not cost the codecs'
    // loading (the converter chooses the source's format without them).
    std::vector<DescribedFile> files{{"WAVE", signal.wav}};
    const std::string stem = "signal-" + std::to_string(kSeconds) + "s";
    const struct {
        const char* kind;
        const char* name;
        std::vector<std::string> ffmpeg;
    } encodings[] = {
        {"MP3", "-128k.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3"}},
        {"Ogg Vorbis", "-q4.ogg", {"-c:a", "libvorbis", "-q:a", "4", "-f", "ogg"}},
    };
    for (const auto& e : encodings) {
        DescribedFile file{e.kind, options.data / (stem + e.name)};
        if (!EncodeWithFfmpeg(signal.wav, {}, e.ffmpeg, file.path, error)) {
            PrintFailed(std::string("info ") + e.kind + " " + LengthLabel(kSeconds) + " whole process",
                        "the test file cannot be made: " + error);
            continue;
        }
        WarmCache(file.path);
        files.push_back(file);
    }
    for (const DescribedFile& file : files)
        MeasureProcesses(file, options.runs, options.settings);
    // For the log: the same process without the audio file object, which
    // tells the tool's own start from what creating the object loads.
    std::vector<double> bare;
    if (TimeProcesses({{kVekaudio, "--version"}}, options.runs, bare, error)) {
        char text[120];
        std::snprintf(text, sizeof text, "vekaudio --version (no object created): %.2f ms (mean of %d)", bare[0] * 1e3,
                      options.runs);
        Note(text);
    }
    return 0;
}
