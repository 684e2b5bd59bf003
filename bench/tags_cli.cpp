// Whole-process tag reading: `vekaudio tags FILE` against `mutagen-inspect
// FILE` on the same MP3 with an ID3v2 tag, each run in turn so that a change
// in the machine's load touches both alike.
#include "converter_common.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace vekbench;

namespace {

constexpr const char* kVekaudio = VEK_BENCH_VEKAUDIO;
constexpr double kTargetRatio = 5.0;
constexpr int kRuns = 20;

}  // namespace

int main()
{
    if (!HaveTools({"ffmpeg", "mutagen-inspect", kVekaudio})) return 2;
    std::string error;
    ComSession com;
    if (!com.StartModules({"VekRorizIzud3.so", "VekConverter.so"}, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const fs::path folder = fs::temp_directory_path() / ("vek-tags-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path mp3 = folder / "tagged.mp3";
    const std::string label = "tags of an MP3 with an ID3v2 tag, whole process";
    const ProcessResult made = RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                           "sine=frequency=440:sample_rate=44100:duration=60", "-c:a", "libmp3lame",
                                           "-b:a", "128k", mp3.string()});
    const ProcessResult tagged = RunProcess({kVekaudio, "tags", mp3.string(), "--set", "Title=A title", "--set",
                                             "Artist=An artist", "--set", "Album=An album", "--set", "Year=2001",
                                             "--set", "Track=7", "--set", "Comments=" + std::string(2000, 'c')});
    std::vector<double> means;
    if (!made.started || made.status != 0)
        PrintFailed(label, ProcessProblem("ffmpeg", made));
    else if (!tagged.started || tagged.status != 0)
        PrintFailed(label, ProcessProblem("vekaudio tags --set", tagged));
    else if (!TimeProcesses({{kVekaudio, "tags", mp3.string()}, {"mutagen-inspect", mp3.string()}}, kRuns, means,
                            error))
        PrintFailed(label, error);
    else {
        const double ratio = means[0] > 0 ? means[1] / means[0] : 0;
        std::printf("%s: vekaudio %.2f ms, mutagen-inspect %.2f ms (mean of %d), ratio %.1f (target >= %.0f)\n",
                    label.c_str(), means[0] * 1e3, means[1] * 1e3, kRuns, ratio, kTargetRatio);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
