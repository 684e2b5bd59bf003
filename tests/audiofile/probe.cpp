#include "probe.h"

#include <filesystem>
#include <sstream>

namespace audiotest {

std::map<std::string, std::string> Ffprobe(const std::string& path, const std::vector<std::string>& inputArgs)
{
    static int counter = 0;
    const std::string out = Scratch() + "/probe-" + std::to_string(++counter) + ".txt";
    std::vector<std::string> args{"ffprobe", "-v", "error", "-count_packets", "-select_streams", "a:0"};
    args.insert(args.end(), inputArgs.begin(), inputArgs.end());
    for (const char* a : {"-show_entries",
                          "stream=codec_name,sample_rate,channels,nb_read_packets,duration_ts,bit_rate,"
                          "bits_per_sample:format=format_name,duration",
                          "-of", "default=nw=1"})
        args.emplace_back(a);
    args.push_back(path);
    std::map<std::string, std::string> values;
    if (Run(args, out) != 0) return values;
    const std::vector<uint8_t> bytes = ReadFileBytes(out);
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return values;
}

int64_t ProbeNumber(const std::map<std::string, std::string>& probe, const std::string& key)
{
    const auto it = probe.find(key);
    if (it == probe.end()) return 0;
    try {
        return std::stoll(it->second);
    } catch (const std::exception&) {
        return 0;
    }
}

std::string SweepWave()
{
    return Media("sweep.wav", "sox -n -r 44100 -c 2 -b 16 OUT synth 2 sine 200-4000 sine 660 gain -3");
}

std::vector<uint8_t> WaveAudio(const std::string& path)
{
    const std::vector<uint8_t> file = ReadFileBytes(path);
    const RiffLayout layout = ReadRiffLayout(file);
    if (layout.dataOffset == 0 || layout.dataOffset > file.size()) return {};
    const size_t end = std::min(file.size(), layout.dataOffset + size_t(layout.dataSize));
    return std::vector<uint8_t>(file.begin() + ptrdiff_t(layout.dataOffset), file.begin() + ptrdiff_t(end));
}

int64_t FileSize(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : int64_t(size);
}

}  // namespace audiotest
