#include "riffinfo_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace riffsupport {

namespace fs = std::filesystem;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Terminated(const std::string& text)
{
    Bytes bytes = ToBytes(text);
    bytes.push_back(0);
    return bytes;
}

Bytes Concat(const std::vector<Bytes>& parts)
{
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

void PutLe16(Bytes& out, uint16_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void PutLe32(Bytes& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

uint32_t Le32(const Bytes& bytes, size_t at)
{
    return uint32_t(bytes.at(at)) | uint32_t(bytes.at(at + 1)) << 8 | uint32_t(bytes.at(at + 2)) << 16 |
           uint32_t(bytes.at(at + 3)) << 24;
}

Bytes Chunk(const std::string& id, const Bytes& payload, bool pad)
{
    Bytes out = ToBytes(id.substr(0, 4));
    PutLe32(out, uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    if (pad && payload.size() % 2 != 0) out.push_back(0);
    return out;
}

Bytes List(const std::string& type, const std::vector<Bytes>& chunks)
{
    return Chunk("LIST", Concat({ToBytes(type), Concat(chunks)}));
}

Bytes Riff(const std::vector<Bytes>& chunks)
{
    const Bytes body = Concat(chunks);
    Bytes out = ToBytes("RIFF");
    PutLe32(out, uint32_t(body.size() + 4));
    const Bytes wave = ToBytes("WAVE");
    out.insert(out.end(), wave.begin(), wave.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes PcmFormat(uint32_t rate, uint16_t channels, uint16_t bits)
{
    Bytes out;
    PutLe16(out, 1);
    PutLe16(out, channels);
    PutLe32(out, rate);
    PutLe32(out, rate * channels * bits / 8);
    PutLe16(out, uint16_t(channels * bits / 8));
    PutLe16(out, bits);
    return out;
}

Bytes Audio(size_t bytes, uint32_t seed)
{
    Bytes out(bytes);
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& byte : out) {
        state = state * 1664525u + 1013904223u;
        byte = uint8_t(state >> 24);
    }
    return out;
}

Bytes CuePayload(const std::vector<uint32_t>& positions)
{
    Bytes out;
    PutLe32(out, uint32_t(positions.size()));
    for (size_t i = 0; i < positions.size(); ++i) {
        PutLe32(out, uint32_t(i + 1));
        PutLe32(out, positions[i]);
        const Bytes data = ToBytes("data");
        out.insert(out.end(), data.begin(), data.end());
        PutLe32(out, 0);
        PutLe32(out, 0);
        PutLe32(out, positions[i]);
    }
    return out;
}

Bytes CueTextPayload(uint32_t cueId, const std::string& text)
{
    Bytes out;
    PutLe32(out, cueId);
    const Bytes body = Terminated(text);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes LtxtPayload(const LabelledText& item)
{
    Bytes out;
    PutLe32(out, item.cueId);
    PutLe32(out, item.length);
    const Bytes purpose = ToBytes("rgn ");
    out.insert(out.end(), purpose.begin(), purpose.end());
    PutLe16(out, item.country);
    PutLe16(out, item.language);
    PutLe16(out, item.dialect);
    PutLe16(out, item.codePage);
    out.resize(std::max(out.size(), item.header), 0);
    if (item.text) {
        const Bytes body = Terminated(*item.text);
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

std::vector<FoundChunk> WalkChunks(const Bytes& file)
{
    std::vector<FoundChunk> chunks;
    size_t at = 12;
    while (at + 8 <= file.size()) {
        FoundChunk chunk;
        chunk.id = std::string(file.begin() + long(at), file.begin() + long(at) + 4);
        chunk.size = Le32(file, at + 4);
        chunk.offset = at;
        if (chunk.id == "LIST" && chunk.size >= 4 && at + 12 <= file.size())
            chunk.listType = std::string(file.begin() + long(at) + 8, file.begin() + long(at) + 12);
        chunks.push_back(chunk);
        at += 8 + size_t(chunk.size);
        // A pad byte is zero; a letter there is the next chunk's id.
        if (chunk.size % 2 != 0 && at < file.size() && file[at] == 0) ++at;
    }
    return chunks;
}

Bytes DataPayload(const Bytes& file)
{
    for (const FoundChunk& chunk : WalkChunks(file)) {
        if (chunk.id != "data") continue;
        const size_t begin = chunk.offset + 8;
        const size_t end = std::min(file.size(), begin + chunk.size);
        return Bytes(file.begin() + long(begin), file.begin() + long(end));
    }
    return {};
}

namespace {

Bytes WithRiffSize(Bytes file)
{
    const uint32_t size = uint32_t(file.size() - 8);
    for (int i = 0; i < 4; ++i) file[4 + i] = uint8_t(size >> (8 * i));
    return file;
}

}  // namespace

Bytes InsertBeforeData(const Bytes& file, const std::vector<Bytes>& chunks)
{
    for (const FoundChunk& chunk : WalkChunks(file)) {
        if (chunk.id != "data") continue;
        Bytes out(file.begin(), file.begin() + long(chunk.offset));
        const Bytes added = Concat(chunks);
        out.insert(out.end(), added.begin(), added.end());
        out.insert(out.end(), file.begin() + long(chunk.offset), file.end());
        return WithRiffSize(out);
    }
    return file;
}

Bytes Append(const Bytes& file, const std::vector<Bytes>& chunks)
{
    Bytes out = file;
    if (out.size() % 2 != 0) out.push_back(0);
    const Bytes added = Concat(chunks);
    out.insert(out.end(), added.begin(), added.end());
    return WithRiffSize(out);
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool HasTool(const std::string& name) { return RunTool("command -v " + Quote(name)); }

std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool RunTool(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool Capture(const std::string& command, std::string& out)
{
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return false;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    return pclose(pipe) == 0;
}

bool WriteWithPythonWave(const std::string& path, uint32_t rate, int channels, int frames)
{
    const std::string script =
        "import sys, wave, struct\n"
        "path, rate, channels, frames = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])\n"
        "w = wave.open(path, 'wb')\n"
        "w.setnchannels(channels); w.setsampwidth(2); w.setframerate(rate)\n"
        "w.writeframes(b''.join(struct.pack('<h', ((i * 7919) % 65536) - 32768) for i in range(frames * channels)))\n"
        "w.close()\n";
    return RunTool("python3 -c " + Quote(script) + " " + Quote(path) + " " + std::to_string(rate) + " " +
               std::to_string(channels) + " " + std::to_string(frames));
}

std::optional<std::map<std::string, std::string>> ProbeTags(const std::string& path)
{
    std::string out;
    if (!Capture("ffprobe -v error -show_entries format_tags -of default=noprint_wrappers=1 " + Quote(path), out))
        return std::nullopt;
    std::map<std::string, std::string> tags;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("TAG:", 0) != 0) continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        tags[line.substr(4, equals - 4)] = line.substr(equals + 1);
    }
    return tags;
}

std::optional<Bytes> DecodeWithFfmpeg(const std::string& path)
{
    std::string out;
    if (!Capture("ffmpeg -nostdin -v error -i " + Quote(path) + " -f s16le -", out)) return std::nullopt;
    return ToBytes(out);
}

TempFolder::TempFolder(const std::string& name)
    : folder_(fs::temp_directory_path() / ("vek-riff-" + std::to_string(getpid()) + "-" + name))
{
    fs::remove_all(folder_);
    fs::create_directories(folder_);
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

std::vector<std::string> TempFolder::Files() const
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::u16string Text(const vek::Bstr& field) { return std::u16string(field.View()); }

void SetText(vek::Bstr& field, std::u16string_view text) { (void)field.Assign(text); }

}  // namespace riffsupport
