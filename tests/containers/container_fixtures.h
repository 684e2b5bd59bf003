// Shared pieces of the container tests beside tests/support (scratch
// folders, files, byte images): "fmt " payloads, an independent chunk
// lister for written files, a second opener of a file, and what ffprobe and
// ffmpeg make of a file.
#pragma once

#include "support/byte_image.h"
#include "support/files.h"
#include "support/scratch.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace containers_test {

using Bytes = std::vector<uint8_t>;
using Image = vektest::ByteImage;
using vektest::Ramp;
using vektest::ReadFileBytes;
using vektest::ReadLe16;
using vektest::ReadLe32;
using vektest::ScratchDir;
using vektest::WriteFileBytes;

// A "fmt " payload: the 16 bytes of the record, then the extra-size field
// and extra bytes when `extraSize` is given.
Bytes FmtPayload(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t byteRate, uint16_t blockAlign, uint16_t bits,
                 std::optional<uint16_t> extraSize = std::nullopt, const Bytes& extra = {});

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
