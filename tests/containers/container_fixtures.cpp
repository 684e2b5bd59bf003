#include "container_fixtures.h"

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

ScratchDir::ScratchDir()
{
    std::string pattern = (fs::temp_directory_path() / "vekcontainers-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("no scratch folder");
    dir_ = pattern;
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

void WriteFileBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint16_t Le16(const Bytes& bytes, size_t at) { return uint16_t(bytes.at(at) | (bytes.at(at + 1) << 8)); }

uint32_t Le32(const Bytes& bytes, size_t at)
{
    return uint32_t(bytes.at(at)) | uint32_t(bytes.at(at + 1)) << 8 | uint32_t(bytes.at(at + 2)) << 16 |
           uint32_t(bytes.at(at + 3)) << 24;
}

Image& Image::Raw(const std::string& text)
{
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
}

Image& Image::Raw(const Bytes& data)
{
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
}

Image& Image::U16(uint16_t value)
{
    bytes.push_back(uint8_t(value));
    bytes.push_back(uint8_t(value >> 8));
    return *this;
}

Image& Image::U32(uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(uint8_t(value >> (8 * i)));
    return *this;
}

Image& Image::Chunk(const std::string& id, const Bytes& payload)
{
    Header(id, uint32_t(payload.size())).Raw(payload);
    if (payload.size() & 1)
        bytes.push_back(0);
    return *this;
}

Image Image::Riff(const std::string& form)
{
    Image image;
    image.Header("RIFF", 0).Raw(form);
    return image;
}

Image& Image::FixRiffSize()
{
    const uint32_t size = uint32_t(bytes.size() - 8);
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = uint8_t(size >> (8 * i));
    return *this;
}

Bytes FmtPayload(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t byteRate, uint16_t blockAlign,
                 uint16_t bits, std::optional<uint16_t> extraSize, const Bytes& extra)
{
    Image image;
    image.U16(tag).U16(channels).U32(rate).U32(byteRate).U16(blockAlign).U16(bits);
    if (extraSize)
        image.U16(*extraSize).Raw(extra);
    return image.bytes;
}

Bytes Ramp(size_t length, uint8_t start)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = uint8_t(start + i);
    return bytes;
}

std::vector<ChunkView> ListChunks(const Bytes& image)
{
    std::vector<ChunkView> chunks;
    if (image.size() < 12)
        return chunks;
    const size_t end = std::min<size_t>(image.size(), size_t(8) + Le32(image, 4));
    for (size_t at = 12; at + 8 <= end;) {
        ChunkView chunk{std::string(image.begin() + long(at), image.begin() + long(at) + 4), Le32(image, at + 4),
                        at + 8};
        if (chunk.payloadOffset + chunk.size > end)
            break;
        chunks.push_back(chunk);
        at = chunk.payloadOffset + chunk.size + (chunk.size & 1);
    }
    return chunks;
}

const ChunkView* FindChunk(const std::vector<ChunkView>& chunks, const std::string& id)
{
    for (const auto& chunk : chunks)
        if (chunk.id == id)
            return &chunk;
    return nullptr;
}

FileHandleProbe::FileHandleProbe(const std::string& path, uint32_t access)
    : handle(CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr)),
      opened(handle != INVALID_HANDLE_VALUE)
{
}

FileHandleProbe::~FileHandleProbe()
{
    if (opened)
        CloseHandle(handle);
}

bool RunCommand(const std::string& command, std::string* out)
{
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return false;
    std::string text;
    char buffer[65536];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, got);
    const int status = pclose(pipe);
    if (out)
        *out = std::move(text);
    return status == 0;
}

std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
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
        if (colon == std::string::npos)
            continue;
        // The hex part ends at the two blanks before the text column.
        std::string hex = line.substr(colon + 2, line.find("  ", colon + 2) - (colon + 2));
        std::string digits;
        for (char c : hex)
            if (c != ' ')
                digits += c;
        for (size_t i = 0; i + 1 < digits.size(); i += 2)
            bytes.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

uint64_t NumberField(const nlohmann::json& stream, const char* name)
{
    if (!stream.contains(name))
        return 0;
    const auto& value = stream[name];
    return value.is_string() ? std::stoull(value.get<std::string>(), nullptr, 0) : value.get<uint64_t>();
}

}  // namespace

std::optional<ProbeInfo> Probe(const std::string& path)
{
    std::string out;
    if (!RunCommand("ffprobe -v error -select_streams a:0 -show_streams -show_data -of json " + Quote(path), &out))
        return std::nullopt;
    const auto json = nlohmann::json::parse(out, nullptr, false);
    if (json.is_discarded() || !json.contains("streams") || json["streams"].empty())
        return std::nullopt;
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
    std::string out;
    if (!RunCommand("ffmpeg -nostdin -v error -i " + Quote(path) + " -map 0:a:0 -c copy -f data -", &out))
        return std::nullopt;
    return Bytes(out.begin(), out.end());
}

}  // namespace containers_test
