// Reading movies: a 10-minute AAC .m4a (ffmpeg's, 128k, with the movie
// header at the end and with it in front) described as a whole process
// (`vekaudio info` against `ffprobe -show_streams`) and in the process
// (OpenFile, the sample count, CloseFile), converted to WAVE (`vekaudio
// convert` against `ffmpeg -i X out.wav`), and the peak resident size of
// the process reading a one-hour .m4a to its end with ReadFileSample.
#include "converter_common.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace vekbench;

constexpr double kProcessTargetRatio = 10;  // at least, ffprobe's time / ours
constexpr double kInProcessTargetUs = 200;
constexpr double kConvertTargetRatio = 1.0;  // at most, ours / ffmpeg's
constexpr double kRssTargetMb = 64;
constexpr int kLongSeconds = 3600;
constexpr const char* kVekaudio = VEK_BENCH_VEKAUDIO;

struct BstrText {
    BSTR text = nullptr;
    ~BstrText() { SysFreeString(text); }
};

double PeakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) * 1024 / 1e6;
}

bool MakeMovie(const fs::path& wav, const fs::path& out, bool faststart, std::string& error)
{
    std::vector<std::string> options{"-c:a", "aac", "-b:a", "128k", "-f", "ipod"};
    if (faststart) options.insert(options.end(), {"-movflags", "+faststart"});
    return EncodeWithFfmpeg(wav, {}, options, out, error);
}

// The sample frames the object reports for the file; -1 when it fails.
int64_t OpenAndCount(IRorizIzud3* audio, BSTR file)
{
    if (FAILED(audio->OpenFile(file))) return -1;
    vekcom::ComPtr<IAudioInfo> info;
    VARIANT samples;
    VariantInit(&samples);
    int64_t count = -1;
    LONG rate = 0;
    if (SUCCEEDED(audio->get_AudioInfo(info.Put())) && info && SUCCEEDED(info->get_SampleRate(&rate)) &&
        SUCCEEDED(info->get_Samples(&samples)))
        count = samples.vt == VT_I8 ? int64_t(samples.llVal) : int64_t(samples.lVal);
    VariantClear(&samples);
    audio->CloseFile();
    return rate == 44100 ? count : -1;
}

void MeasureInProcess(ComSession& com, const fs::path& movie, const std::string& label, int64_t frames)
{
    vekcom::ComPtr<IRorizIzud3> audio;
    HRESULT hr = com.CreateByProgId(u"VekRorizIzud3.RorizIzud3", audio);
    BstrText file{NewPathString(movie)};
    if (FAILED(hr) || !audio || !file.text) {
        PrintFailed(label, "creating the audio file object failed: " + HresultText(FAILED(hr) ? hr : E_POINTER));
        return;
    }
    for (int i = 0; i < 10; ++i)
        OpenAndCount(audio.Get(), file.text);
    const int rounds = 500;
    int64_t counted = 0;
    Stopwatch clock;
    for (int i = 0; i < rounds; ++i)
        counted = OpenAndCount(audio.Get(), file.text);
    const double meanUs = clock.Seconds() / rounds * 1e6;
    // ffmpeg's decode length: every packet's frames but the priming.
    if (counted < frames || counted > frames + 2048) {
        PrintFailed(label,
                    "described with " + std::to_string(counted) + " samples, the signal has " + std::to_string(frames));
        return;
    }
    std::printf("%s: mean %.1f us over %d rounds (target <= %.0f us)\n", label.c_str(), meanUs, rounds,
                kInProcessTargetUs);
    std::fflush(stdout);
}

void MeasureInfo(const fs::path& movie, const std::string& label)
{
    std::vector<double> means;
    std::string error;
    if (!TimeProcesses(
            {{kVekaudio, "info", movie.string()}, {"ffprobe", "-v", "error", "-show_streams", movie.string()}}, 20,
            means, error)) {
        PrintFailed(label, error);
        return;
    }
    std::printf("%s: vekaudio %.2f ms, ffprobe %.2f ms (mean of 20), ratio %.1f (target >= %.0f)\n", label.c_str(),
                means[0] * 1e3, means[1] * 1e3, means[0] > 0 ? means[1] / means[0] : 0, kProcessTargetRatio);
    std::fflush(stdout);
}

// The sample frames of a WAVE file as ffprobe counts them; -1 on failure.
int64_t WaveFrames(const fs::path& wav)
{
    const std::string command =
        "ffprobe -v error -show_entries stream=duration_ts -of default=nw=1:nk=1 '" + wav.string() + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char text[64] = {};
    const size_t got = std::fread(text, 1, sizeof text - 1, pipe);
    const bool ran = pclose(pipe) == 0;
    return ran && got > 0 ? std::atoll(text) : -1;
}

void MeasureConvert(const fs::path& movie, const fs::path& scratch, const std::string& label)
{
    const fs::path ours = scratch / "ours.wav", theirs = scratch / "theirs.wav";
    std::vector<double> means;
    std::string error;
    if (!TimeProcesses({{kVekaudio, "convert", movie.string(), ours.string(), "--format", "pcm:44100,2,16", "--quiet"},
                        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", movie.string(), theirs.string()}},
                       3, means, error)) {
        PrintFailed(label, error);
        return;
    }
    const int64_t oursFrames = WaveFrames(ours), theirsFrames = WaveFrames(theirs);
    std::error_code ec;
    fs::remove(ours, ec);
    fs::remove(theirs, ec);
    if (oursFrames <= 0 || oursFrames != theirsFrames) {
        PrintFailed(label, "the WAVE files differ in length: " + std::to_string(oursFrames) + " and " +
                               std::to_string(theirsFrames) + " frames");
        return;
    }
    std::printf("%s: vekaudio %.2f s, ffmpeg %.2f s (mean of 3), ratio %.2f (target <= %.2f); %lld frames each\n",
                label.c_str(), means[0], means[1], means[1] > 0 ? means[0] / means[1] : 0, kConvertTargetRatio,
                (long long)oursFrames);
    std::fflush(stdout);
}

void MeasurePeakRss(ComSession& com, const fs::path& movie, const std::string& label)
{
    vekcom::ComPtr<IRorizIzud3> audio;
    BstrText file{NewPathString(movie)};
    if (FAILED(com.CreateByProgId(u"VekRorizIzud3.RorizIzud3", audio)) || !audio || !file.text ||
        FAILED(audio->OpenFile(file.text))) {
        PrintFailed(label, "the one-hour movie could not be opened");
        return;
    }
    const double before = PeakRssMb();
    int64_t bytes = 0;
    Stopwatch clock;
    for (;;) {
        SAFEARRAY* array = nullptr;
        if (FAILED(audio->ReadFileSample(44100, &array)) || !array) break;
        bytes += int64_t(array->rgsabound[0].cElements);
        SafeArrayDestroy(array);
    }
    const double seconds = clock.Seconds();
    audio->CloseFile();
    const double after = PeakRssMb();
    std::printf("%s: %.1f MB before the open, %.1f MB after reading %.0f MB of PCM in %.1f s (target <= %.0f MB)\n",
                label.c_str(), before, after, double(bytes) / 1e6, seconds, kRssTargetMb);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    options.data = DefaultDataFolder();
    if (!ParseOptions(argc, argv, options)) return 2;
    if (!HaveTools({"ffmpeg", "ffprobe", kVekaudio})) return 2;
    Signal signal;
    std::string error;
    const std::string length = LengthLabel(options.seconds);
    const fs::path tail = options.data / ("signal-" + std::to_string(options.seconds) + "s-128k.m4a");
    const fs::path front = options.data / ("signal-" + std::to_string(options.seconds) + "s-128k-faststart.m4a");
    const fs::path hour = options.data / "sine-3600s-128k.m4a";
    if (!PrepareSignal(options, signal, error) || !MakeMovie(signal.wav, tail, false, error) ||
        !MakeMovie(signal.wav, front, true, error) ||
        !EncodeWithFfmpeg("sine=frequency=440:sample_rate=44100:duration=" + std::to_string(kLongSeconds),
                          {"-f", "lavfi"}, {"-ac", "2", "-c:a", "aac", "-b:a", "128k", "-f", "ipod"}, hour, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    ComSession com;
    if (!com.StartModules({"VekRorizIzud3.so", "VekConverter.so"}, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    ScratchFolder scratch;
    for (const auto& [movie, what] : {std::pair{tail, "header last"}, std::pair{front, "header first"}}) {
        WarmCache(movie);
        const std::string name = std::string(".m4a AAC 128k ") + length + " (" + what + ")";
        MeasureInfo(movie, "info " + name + " whole process");
        MeasureInProcess(com, movie, "open+describe " + name + " in process", signal.frames);
    }
    MeasureConvert(tail, scratch.path(), "convert " + std::string(".m4a AAC 128k ") + length + " to WAV");
    WarmCache(hour);
    MeasurePeakRss(com, hour, "read .m4a AAC 128k 60 min to its end peak RSS");
    return 0;
}
