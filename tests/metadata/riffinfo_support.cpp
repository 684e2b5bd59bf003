/*
 * Builds WAVE images and tag payloads byte by byte, takes them apart again, and runs python3 and
 * ffprobe as outside writer and reader. Payload builders feed Chunk, whose results List and Riff
 * join into containers; no state is shared between calls. DataPayload and InsertBeforeData both
 * find "data" through WalkChunks, so its pad byte rule decides where they cut or insert. The
 * Expect helpers at the end report through gtest and belong inside a running test.
 */
#include "riffinfo_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace riffsupport {

namespace fs = std::filesystem;

Bytes Terminated(const std::string& text) { return Image().Raw(text).U8(0).bytes; }

Bytes Concat(const std::vector<Bytes>& parts)
{
    Image image;
    for (const Bytes& part : parts)
        image.Raw(part);
    return image.bytes;
}

Bytes Chunk(const std::string& id, const Bytes& payload, bool pad)
{
    // Without the pad byte the next chunk starts right after an odd payload, off RIFF's even
    // alignment; the size field holds the unpadded length in both cases.
    if (pad) return Image().Chunk(id, payload).bytes;
    return Image().ChunkHeader(id, uint32_t(payload.size())).Raw(payload).bytes;
}

Bytes List(const std::string& type, const std::vector<Bytes>& chunks)
{
    return Chunk("LIST", Image().FourCc(type).Raw(Concat(chunks)).bytes);
}

Bytes Riff(const std::vector<Bytes>& chunks) { return Image::Riff("WAVE").Raw(Concat(chunks)).FixRiffSize().bytes; }

// For 44100 Hz, 2 channels and 16 bits the byte rate is 44100 * 2 * 16 / 8 = 176400 and the block
// size 4. The product is formed in 32 bits before the division, so it has to stay below 2^32.
Bytes PcmFormat(uint32_t rate, uint16_t channels, uint16_t bits)
{
    return Image()
        .Le16(1)
        .Le16(channels)
        .Le32(rate)
        .Le32(rate * channels * bits / 8)
        .Le16(uint16_t(channels * bits / 8))
        .Le16(bits)
        .bytes;
}

Bytes Audio(size_t bytes, uint32_t seed)
{
    Bytes out(bytes);
    // A linear congruential generator that wraps modulo 2^32. The output is its top byte, because
    // the low bits of such a generator repeat after short periods. A shorter request with the same
    // seed is a prefix of a longer one.
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& byte : out) {
        state = state * 1664525u + 1013904223u;
        byte = uint8_t(state >> 24);
    }
    return out;
}

Bytes CuePayload(const std::vector<uint32_t>& positions)
{
    Image cue;
    // The count takes 4 bytes and each point 24, so two positions give 52 bytes.
    cue.Le32(uint32_t(positions.size()));
    for (size_t i = 0; i < positions.size(); ++i)
        cue.Le32(uint32_t(i + 1)).Le32(positions[i]).FourCc("data").Le32(0).Le32(0).Le32(positions[i]);
    return cue.bytes;
}

Bytes CueTextPayload(uint32_t cueId, const std::string& text)
{
    return Image().Le32(cueId).Raw(Terminated(text)).bytes;
}

Bytes LtxtPayload(const LabelledText& item)
{
    Image ltxt;
    ltxt.Le32(item.cueId)
        .Le32(item.length)
        .FourCc("rgn ")
        .Le16(item.country)
        .Le16(item.language)
        .Le16(item.dialect)
        .Le16(item.codePage);
    // The fields above fill 20 bytes, so a header of 24 adds four zeros. The test also keeps the
    // unsigned subtraction from wrapping; a header below 20 does not shorten the payload.
    if (item.header > ltxt.size()) ltxt.Fill(item.header - ltxt.size(), 0);
    // An empty string still adds its zero byte, while nullopt adds nothing: 25 against 24 bytes
    // with the default header.
    if (item.text) ltxt.Raw(Terminated(*item.text));
    return ltxt.bytes;
}

std::vector<FoundChunk> WalkChunks(const Bytes& file)
{
    std::vector<FoundChunk> chunks;
    // Skips "RIFF", its size and "WAVE" without checking them.
    size_t at = 12;
    while (at + 8 <= file.size()) {
        FoundChunk chunk;
        chunk.id = std::string(file.begin() + long(at), file.begin() + long(at) + 4);
        chunk.size = ReadLe32(file, at + 4);
        chunk.offset = at;
        if (chunk.id == "LIST" && chunk.size >= 4 && at + 12 <= file.size())
            chunk.listType = std::string(file.begin() + long(at) + 8, file.begin() + long(at) + 12);
        chunks.push_back(chunk);
        // A size running past the end is still recorded as claimed; the position then lies beyond
        // the file and the loop ends.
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

Bytes InsertBeforeData(const Bytes& file, const std::vector<Bytes>& chunks)
{
    for (const FoundChunk& chunk : WalkChunks(file)) {
        if (chunk.id != "data") continue;
        Image out;
        out.Raw(std::span(file).first(chunk.offset)).Raw(Concat(chunks)).Raw(std::span(file).subspan(chunk.offset));
        return out.FixRiffSize().bytes;
    }
    // Without a "data" chunk the image comes back unchanged, its RIFF size included.
    return file;
}

Bytes Append(const Bytes& file, const std::vector<Bytes>& chunks)
{
    Image out{file};
    // The first added chunk has to start at an even offset.
    if (out.size() % 2 != 0) out.U8(0);
    return out.Raw(Concat(chunks)).FixRiffSize().bytes;
}

bool WriteWithPythonWave(const std::string& path, uint32_t rate, int channels, int frames)
{
    // Samples step by 7919 modulo 65536 and are shifted into -32768..32767, the range '<h' can
    // pack: -32768, -24849 and so on.
    const std::string script =
        "import sys, wave, struct\n"
        "path, rate, channels, frames = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])\n"
        "w = wave.open(path, 'wb')\n"
        "w.setnchannels(channels); w.setsampwidth(2); w.setframerate(rate)\n"
        "w.writeframes(b''.join(struct.pack('<h', ((i * 7919) % 65536) - 32768) for i in range(frames * channels)))\n"
        "w.close()\n";
    return RunTool(
               {"python3", "-c", script, path, std::to_string(rate), std::to_string(channels), std::to_string(frames)})
        .Succeeded();
}

std::optional<std::map<std::string, std::string>> ProbeTags(const std::string& path)
{
    const vektest::ToolRun run =
        RunTool({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "default=noprint_wrappers=1", path});
    // nullopt means that ffprobe did not succeed; a file without tags gives an empty map.
    if (!run.Succeeded()) return std::nullopt;
    std::map<std::string, std::string> tags;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("TAG:", 0) != 0) continue;
        // Only the first '=' splits the line: "TAG:artist=A=b" has it at 10, giving the key
        // "artist" and the value "A=b".
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        tags[line.substr(4, equals - 4)] = line.substr(equals + 1);
    }
    return tags;
}

std::vector<std::string> FileNames(const ScratchDir& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.Folder()))
        names.push_back(entry.path().filename().string());
    // directory_iterator yields entries in no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

std::u16string Text(const vek::Bstr& field) { return std::u16string(field.View()); }

void SetText(vek::Bstr& field, std::u16string_view text) { (void)field.Assign(text); }

void ExpectSameTexts(const vek::TagRecord& read, const vek::TagRecord& written)
{
    using vek::TagRecord;
    // Track and Year are not compared here; callers check them on their own.
    for (auto field :
         {&TagRecord::Title, &TagRecord::Artist, &TagRecord::Album, &TagRecord::Comments, &TagRecord::Copyright,
          &TagRecord::Composer, &TagRecord::URL, &TagRecord::EncodedBy, &TagRecord::Genre, &TagRecord::OriginalArtist})
        EXPECT_EQ(Text(read.*field), Text(written.*field));
}

void ExpectSameMarkers(const vek::MarkerList& read, const vek::MarkerList& written)
{
    // Stops this function before want could run past the end of a shorter list. It does not stop
    // the calling test.
    ASSERT_EQ(read.Count(), written.Count());
    auto want = written.begin();
    for (const vek::Marker& marker : read) {
        EXPECT_EQ(marker.position, want->position);
        EXPECT_EQ(marker.length, want->length);
        EXPECT_EQ(marker.label, want->label);
        EXPECT_EQ(marker.note, want->note);
        EXPECT_EQ(marker.text, want->text);
        EXPECT_EQ(marker.country, want->country);
        EXPECT_EQ(marker.language, want->language);
        EXPECT_EQ(marker.dialect, want->dialect);
        EXPECT_EQ(marker.codePage, want->codePage);
        ++want;
    }
}

}  // namespace riffsupport
