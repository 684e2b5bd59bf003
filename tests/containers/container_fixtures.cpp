#include "container_fixtures.h"

#include "support/run_tool.h"

#include <vekcom/fileapi.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace containers_test {

namespace fs = std::filesystem;

Bytes FmtPayload(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t byteRate, uint16_t blockAlign, uint16_t bits,
                 std::optional<uint16_t> extraSize, const Bytes& extra)
{
    Image image;
    image.Le16(tag).Le16(channels).Le32(rate).Le32(byteRate).Le16(blockAlign).Le16(bits);
    if (extraSize) image.Le16(*extraSize).Raw(extra);
    return image.bytes;
}

std::vector<ChunkView> ListChunks(const Bytes& image)
{
    std::vector<ChunkView> chunks;
    if (image.size() < 12) return chunks;
    const size_t end = std::min<size_t>(image.size(), size_t(8) + ReadLe32(image, 4));
    for (size_t at = 12; at + 8 <= end;) {
        ChunkView chunk{std::string(image.begin() + long(at), image.begin() + long(at) + 4), ReadLe32(image, at + 4),
                        at + 8};
        if (chunk.payloadOffset + chunk.size > end) break;
        chunks.push_back(chunk);
        at = chunk.payloadOffset + chunk.size + (chunk.size & 1);
    }
    return chunks;
}

const ChunkView* FindChunk(const std::vector<ChunkView>& chunks, const std::string& id)
{
    for (const auto& chunk : chunks)
        if (chunk.id == id) return &chunk;
    return nullptr;
}

FileHandleProbe::FileHandleProbe(const std::string& path, uint32_t access)
    : handle(CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)),
      opened(handle != INVALID_HANDLE_VALUE)
{}

FileHandleProbe::~FileHandleProbe()
{
    if (opened) CloseHandle(handle);
}

namespace {

// ffprobe's hex dump ("00000000: f407 0700 ...  text") back into bytes.
Bytes ParseHexDump(const std::string& dump)
{
    Bytes bytes;
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        // The hex part ends at the two blanks before the text column.
        std::string hex = line.substr(colon + 2, line.find("  ", colon + 2) - (colon + 2));
        std::string digits;
        for (char c : hex)
            if (c != ' ') digits += c;
        for (size_t i = 0; i + 1 < digits.size(); i += 2)
            bytes.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

uint64_t NumberField(const nlohmann::json& stream, const char* name)
{
    if (!stream.contains(name)) return 0;
    const auto& value = stream[name];
    return value.is_string() ? std::stoull(value.get<std::string>(), nullptr, 0) : value.get<uint64_t>();
}

}  // namespace

std::optional<ProbeInfo> Probe(const std::string& path)
{
    const vektest::ToolRun run = vektest::RunTool(
        {"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_streams", "-show_data", "-of", "json", path});
    if (!run.Succeeded()) return std::nullopt;
    const auto json = nlohmann::json::parse(run.out, nullptr, false);
    if (json.is_discarded() || !json.contains("streams") || json["streams"].empty()) return std::nullopt;
    const auto& stream = json["streams"][0];
    ProbeInfo info;
    info.codecTag = uint16_t(NumberField(stream, "codec_tag"));
    info.sampleRate = uint32_t(NumberField(stream, "sample_rate"));
    info.channels = uint16_t(NumberField(stream, "channels"));
    info.bitsPerSample = uint16_t(NumberField(stream, "bits_per_sample"));
    info.bitRate = NumberField(stream, "bit_rate");
    info.channelLayout = stream.value("channel_layout", "");
    info.extradata = ParseHexDump(stream.value("extradata", ""));
    return info;
}

std::optional<Bytes> ExtractStoredAudio(const std::string& path)
{
    const vektest::ToolRun run = vektest::RunTool(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-c", "copy", "-f", "data", "-"});
    if (!run.Succeeded()) return std::nullopt;
    return Bytes(run.out.begin(), run.out.end());
}

}  // namespace containers_test
