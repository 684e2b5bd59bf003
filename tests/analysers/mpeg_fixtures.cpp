#include "mpeg_fixtures.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace vek::mpegtest {

namespace {

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vek-mpeg-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempFolder()
    {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

const std::string& TempDir()
{
    static TempFolder folder;
    if (folder.Path().empty()) throw std::runtime_error("no temporary folder");
    return folder.Path();
}

bool Capture(const std::string& command, std::string& out)
{
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return false;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    return pclose(pipe) == 0;
}

}  // namespace

std::string TempPath(const std::string& name) { return TempDir() + "/" + name; }

std::string Quote(const std::string& s)
{
    std::string quoted = "'";
    for (char c : s) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool RunCommand(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool HaveTools()
{
    static const bool have = RunCommand("command -v lame") && RunCommand("command -v twolame") && RunCommand("command -v ffmpeg") &&
                             RunCommand("command -v ffprobe");
    return have;
}

Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

std::string WriteTemp(const std::string& name, const Bytes& data)
{
    const std::string path = TempPath(name);
    WriteBytes(path, data);
    return path;
}

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

std::string MakeSource(int rate, int channels, double seconds)
{
    const std::string name = "source-" + std::to_string(rate) + "-" + std::to_string(channels) + "-" +
                             std::to_string(int(seconds * 1000)) + ".wav";
    const std::string path = TempPath(name);
    if (std::filesystem::exists(path)) return path;
    const std::string tone = "0.3*sin(2*PI*440*t)*(1+sin(2*PI*0.7*t))/2+0.05*(random(0)-0.5)";
    const std::string exprs = channels == 1 ? tone : tone + "|" + tone + "*0.8";
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i " +
                                Quote("aevalsrc=exprs=" + exprs + ":s=" + std::to_string(rate) +
                                      ":d=" + std::to_string(seconds)) +
                                " -c:a pcm_s16le " + Quote(path);
    return RunCommand(command) ? path : std::string();
}

Probe ProbeFile(const std::string& path)
{
    Probe probe;
    std::string stream;
    if (!Capture("ffprobe -v error -count_frames -select_streams a:0 -show_entries "
                 "stream=sample_rate,channels,nb_read_frames -of default=nw=1 " + Quote(path),
                 stream))
        return probe;
    std::map<std::string, std::string> values;
    std::istringstream lines(stream);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    std::string packets;
    if (!Capture("ffprobe -v error -select_streams a:0 -show_entries packet=pos,size -of csv=p=0 " + Quote(path),
                 packets))
        return probe;
    std::istringstream rows(packets);
    for (std::string row; std::getline(rows, row);) {
        const size_t comma = row.find(',');
        if (comma == std::string::npos) continue;
        probe.packetSizes.push_back(std::stoll(row.substr(0, comma)));
        probe.packetOffsets.push_back(std::stoll(row.substr(comma + 1)));
    }
    try {
        probe.sampleRate = std::stoi(values.at("sample_rate"));
        probe.channels = std::stoi(values.at("channels"));
        probe.frames = std::stoll(values.at("nb_read_frames"));
        probe.ok = true;
    } catch (const std::exception&) {
        probe.ok = false;
    }
    return probe;
}

uint32_t HeaderWord(int versionField, int layer, int bitrateIndex, int rateIndex, bool padding, int channelMode)
{
    return 0xFFE00000u | uint32_t(versionField & 3) << 19 | uint32_t((4 - layer) & 3) << 17 | 1u << 16 |
           uint32_t(bitrateIndex & 15) << 12 | uint32_t(rateIndex & 3) << 10 | uint32_t(padding ? 1 : 0) << 9 |
           uint32_t(channelMode & 3) << 6;
}

void PutBig32(Bytes& to, size_t at, uint32_t value)
{
    to.at(at) = uint8_t(value >> 24);
    to.at(at + 1) = uint8_t(value >> 16);
    to.at(at + 2) = uint8_t(value >> 8);
    to.at(at + 3) = uint8_t(value);
}

Bytes Frame(uint32_t header, size_t length, uint8_t fill)
{
    Bytes frame(length, fill);
    PutBig32(frame, 0, header);
    return frame;
}

Bytes Id3v2Tag(uint32_t bodySize)
{
    Bytes tag = {'I', 'D', '3', 3, 0, 0};
    for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(uint8_t((bodySize >> shift) & 0x7F));
    tag.resize(10 + bodySize, 0);
    return tag;
}

Bytes Id3v1Tag()
{
    Bytes tag(128, 0);
    tag[0] = 'T';
    tag[1] = 'A';
    tag[2] = 'G';
    const char title[] = "Test title";
    for (size_t i = 0; i + 1 < sizeof title; ++i) tag[3 + i] = uint8_t(title[i]);
    tag[127] = 12;  // genre
    return tag;
}

}  // namespace vek::mpegtest
