#include "probe.h"

#include "support/media_tools.h"

#include <filesystem>

namespace audiotest {

std::map<std::string, std::string> Ffprobe(const std::string& path, const std::vector<std::string>& inputArgs)
{
    const vektest::StreamProbe probe = vektest::ProbeStream(
        path, {.streamEntries = "codec_name,sample_rate,channels,nb_read_packets,duration_ts,bit_rate,bits_per_sample",
               .formatEntries = "format_name,duration",
               .inputArgs = inputArgs,
               .options = {"-count_packets"}});
    std::map<std::string, std::string> values = probe.stream;
    values.insert(probe.format.begin(), probe.format.end());
    return values;
}

int64_t ProbeNumber(const std::map<std::string, std::string>& probe, const std::string& key)
{
    return vektest::FieldNumber(probe, key);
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
