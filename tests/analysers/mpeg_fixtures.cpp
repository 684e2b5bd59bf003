#include "mpeg_fixtures.h"

#include "support/byte_image.h"
#include "support/media_tools.h"
#include "support/run_tool.h"
#include "support/scratch.h"

#include <filesystem>
#include <stdexcept>

namespace vek::mpegtest {

std::string TempPath(const std::string& name) { return vektest::ProgramScratch("vek-mpeg").Path(name); }

bool HaveTools()
{
    static const bool have = vektest::HaveTool("lame") && vektest::HaveTool("twolame") && vektest::HaveTool("ffmpeg") &&
                             vektest::HaveTool("ffprobe");
    return have;
}

std::string WriteTemp(const std::string& name, const Bytes& data)
{
    const std::string path = TempPath(name);
    WriteFileBytes(path, data);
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
    const vektest::ToolRun run =
        vektest::RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                          "aevalsrc=exprs=" + exprs + ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds),
                          "-c:a", "pcm_s16le", path});
    return run.Succeeded() ? path : std::string();
}

Probe ProbeFile(const std::string& path)
{
    Probe probe;
    const vektest::StreamProbe stream = vektest::ProbeStream(
        path, {.streamEntries = "sample_rate,channels,nb_read_frames", .options = {"-count_frames"}});
    if (!stream.ran) return probe;
    const auto packets = vektest::ProbePackets(path);
    if (!packets) return probe;
    for (const vektest::Packet& packet : *packets) {
        probe.packetSizes.push_back(packet.size);
        probe.packetOffsets.push_back(packet.offset);
    }
    try {
        probe.sampleRate = std::stoi(stream.stream.at("sample_rate"));
        probe.channels = std::stoi(stream.stream.at("channels"));
        probe.frames = std::stoll(stream.stream.at("nb_read_frames"));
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
    return vektest::ByteImage().Frame(header, length, fill).bytes;
}

Bytes Id3v2Tag(uint32_t bodySize)
{
    Bytes tag = {'I', 'D', '3', 3, 0, 0};
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.push_back(uint8_t((bodySize >> shift) & 0x7F));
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
    for (size_t i = 0; i + 1 < sizeof title; ++i)
        tag[3 + i] = uint8_t(title[i]);
    tag[127] = 12;  // genre
    return tag;
}

}  // namespace vek::mpegtest
