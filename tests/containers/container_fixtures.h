// Shared pieces of the container tests: a scratch folder, byte images of
// RIFF files built by hand (independent of the code under test), an
// independent chunk lister for written files, and the reference tools
// (ffmpeg, sox, ffprobe) run as commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace containers_test {

using Bytes = std::vector<uint8_t>;

// A folder of its own under the temporary directory, removed afterwards.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
};

void WriteFileBytes(const std::string& path, const Bytes& bytes);
Bytes ReadFileBytes(const std::string& path);

uint16_t Le16(const Bytes& bytes, size_t at);
uint32_t Le32(const Bytes& bytes, size_t at);

// Little-endian images of RIFF files.
struct Image {
    Bytes bytes;
    Image& Raw(const std::string& text);
    Image& Raw(const Bytes& data);
    Image& U16(uint16_t value);
    Image& U32(uint32_t value);
    // A chunk header whose size need not match what follows.
    Image& Header(const std::string& id, uint32_t size) { return Raw(id).U32(size); }
    // A well-formed chunk with its pad byte.
    Image& Chunk(const std::string& id, const Bytes& payload);
    // "RIFF", the size of what follows (or `size`), and the form type.
    static Image Riff(const std::string& form = "WAVE");
    // Sets the RIFF size to the image's length - 8.
    Image& FixRiffSize();
};

// A "fmt " payload: the 16 bytes of the record, then the extra-size field
// and extra bytes when `extraSize` is given.
Bytes FmtPayload(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t byteRate, uint16_t blockAlign,
                 uint16_t bits, std::optional<uint16_t> extraSize = std::nullopt, const Bytes& extra = {});

// Bytes 0, 1, 2... of the given length.
Bytes Ramp(size_t length, uint8_t start = 0);

// One chunk of a RIFF image, found by walking the bytes.
struct ChunkView {
    std::string id;
    uint32_t size = 0;
    size_t payloadOffset = 0;
};
// The sub-chunks of the image's "RIFF" chunk, in order (stops at a chunk
// that runs past the bytes).
std::vector<ChunkView> ListChunks(const Bytes& image);
const ChunkView* FindChunk(const std::vector<ChunkView>& chunks, const std::string& id);

// A second opener of a file through the platform's file API, sharing
// everything itself, so that only the first opener's share mode decides.
struct FileHandleProbe {
    FileHandleProbe(const std::string& path, uint32_t access);
    ~FileHandleProbe();
    FileHandleProbe(const FileHandleProbe&) = delete;
    FileHandleProbe& operator=(const FileHandleProbe&) = delete;
    void* handle;
    bool opened;
};

// Runs a shell command; its standard output into `out`. True on exit 0.
bool RunCommand(const std::string& command, std::string* out = nullptr);
std::string Quote(const std::string& text);

// What ffprobe says of a file's first audio stream.
struct ProbeInfo {
    uint16_t codecTag = 0;
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    uint16_t bitsPerSample = 0;
    uint64_t bitRate = 0;
    std::string channelLayout;
    Bytes extradata;
};
std::optional<ProbeInfo> Probe(const std::string& path);

// The stored audio bytes as ffmpeg copies them out of the container.
std::optional<Bytes> ExtractStoredAudio(const std::string& path);

}  // namespace containers_test
