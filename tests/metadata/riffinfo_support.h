// Helpers of the RIFF tag tests beside tests/support (scratch folders,
// files, tool runs, byte images): WAVE images built by hand (chunks, lists,
// cue points and adtl items laid out here, independently of the library's
// builders), a small chunk walker to look into files, and what outside tools
// (Python's wave module, ffprobe) make and read.
#pragma once

#include "interfaces/bstr.h"
#include "metadata/markerlist.h"
#include "metadata/tagrecord.h"
#include "support/byte_image.h"
#include "support/files.h"
#include "support/media_tools.h"
#include "support/run_tool.h"
#include "support/scratch.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace riffsupport {

using Image = vektest::ByteImage;
using vektest::Bytes;
using vektest::ReadFileBytes;
using vektest::ReadLe32;
using vektest::RunTool;
using vektest::ScratchDir;
using vektest::WriteFileBytes;

// Text and its zero byte (the text items of INFO and adtl).
Bytes Terminated(const std::string& text);
// The parts one after another.
Bytes Concat(const std::vector<Bytes>& parts);

// A chunk: id, size, payload and (unless left out) the pad byte of an odd
// size.
Bytes Chunk(const std::string& id, const Bytes& payload, bool pad = true);
// "LIST" of a type holding the given chunks.
Bytes List(const std::string& type, const std::vector<Bytes>& chunks);
// "RIFF"/"WAVE" around chunks, its size the bytes that follow it.
Bytes Riff(const std::vector<Bytes>& chunks);
// A 16-byte PCM "fmt " payload.
Bytes PcmFormat(uint32_t rate, uint16_t channels, uint16_t bits);
// Deterministic 16-bit audio bytes.
Bytes Audio(size_t bytes, uint32_t seed = 1);

// A standard "cue " payload: point i (1-based) at each position, in "data".
Bytes CuePayload(const std::vector<uint32_t>& positions);
// "labl" or "note": cue point id, text, zero byte.
Bytes CueTextPayload(uint32_t cueId, const std::string& text);
// "ltxt" with the header of this layout (24 bytes) or the usual 20.
struct LabelledText {
    uint32_t cueId = 0;
    uint32_t length = 0;
    uint16_t country = 0, language = 0, dialect = 0, codePage = 0;
    std::optional<std::string> text;  // with its zero byte when present
    size_t header = 24;
};
Bytes LtxtPayload(const LabelledText& item);

// One top-level chunk of a file as the test walker sees it.
struct FoundChunk {
    std::string id;
    std::string listType;
    size_t offset = 0;  // of the head
    uint32_t size = 0;
};
// The chunks of a "RIFF" image in order; a nonzero byte where a pad byte
// should be is taken as the next chunk.
std::vector<FoundChunk> WalkChunks(const Bytes& file);
// The payload of the first "data" chunk (cut to the file).
Bytes DataPayload(const Bytes& file);
// The image with the chunks placed right before "data" or after the last
// chunk, the RIFF size fixed.
Bytes InsertBeforeData(const Bytes& file, const std::vector<Bytes>& chunks);
Bytes Append(const Bytes& file, const std::vector<Bytes>& chunks);

// A 16-bit PCM file written by Python's wave module (deterministic audio of
// `frames` frames); false when python3 is missing or fails.
bool WriteWithPythonWave(const std::string& path, uint32_t rate, int channels, int frames);
// The format tags ffprobe reports (key as it prints it after "TAG:").
std::optional<std::map<std::string, std::string>> ProbeTags(const std::string& path);

// The names of the files in a folder, sorted.
std::vector<std::string> FileNames(const ScratchDir& folder);

std::u16string Text(const vek::Bstr& field);

// Expects read's ten text fields to equal written's, and the markers read
// to equal the written ones in order, every field of each.
void ExpectSameTexts(const vek::TagRecord& read, const vek::TagRecord& written);
void ExpectSameMarkers(const vek::MarkerList& read, const vek::MarkerList& written);
void SetText(vek::Bstr& field, std::u16string_view text);

}  // namespace riffsupport
