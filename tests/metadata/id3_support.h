// Shared pieces of the ID3 tests beside tests/support (scratch folders,
// files, tool runs, byte images): hand-built tag images (made here,
// independent of the code under test), an untagged MP3 made by ffmpeg, what
// mutagen (through Debian's own python3) and ffprobe read of a file, and
// plain copies of tag records.
#pragma once

#include "metadata/tagrecord.h"
#include "support/byte_image.h"
#include "support/files.h"
#include "support/run_tool.h"
#include "support/scratch.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace id3test {

using vektest::Bytes;
using vektest::HaveTool;
using vektest::ReadFileBytes;
using vektest::RunTool;
using vektest::ScratchDir;
using vektest::WriteFileBytes;

// Debian's python3, which has mutagen (a python3 earlier on PATH may not).
inline constexpr const char* kPython = "/usr/bin/python3";
bool HaveMutagen();

// A copy of a file under a new name in the folder; its path.
std::string CopyTo(const std::string& from, const ScratchDir& folder, const std::string& name);

// An MP3 file of a second of a tone, without any tag, made by ffmpeg once
// per program in its scratch folder; empty when ffmpeg is missing.
std::string PlainMp3();
// The same tone as a 16-bit WAVE file, for the encoders that tag.
std::string PlainWav();

// ---------------------------------------------------------------- images

Bytes Ascii(std::string_view text);
// The parts one after another.
Bytes Cat(std::initializer_list<Bytes> parts);
// A 2.3 frame (plain 32-bit size) and a 2.4 frame (syncsafe size).
Bytes Frame23(std::string_view id, const Bytes& content, uint16_t flags = 0);
Bytes Frame24(std::string_view id, const Bytes& content, uint16_t flags = 0);
// A tag: header with a syncsafe size of frames + padding, the frames, zeros.
Bytes Tag(uint8_t major, const Bytes& frames, uint8_t flags = 0, size_t padding = 0);
// Total size of the ID3v2 tag at the start of bytes (header, body and a 2.4
// footer), 0 when there is none.
size_t TagLength(const Bytes& bytes);
// The bytes of the file after its ID3v2 tag (the audio, and an ID3v1 record).
Bytes AfterTag(const Bytes& file);

// ---------------------------------------------------------------- records

// A tag record's values as plain strings, for comparing and printing.
struct Fields {
    std::u16string copyright, title, artist, album, comments, composer, url, encodedBy, genre, originalArtist;
    int32_t year = 0;
    int32_t track = 0;
    bool operator==(const Fields&) const = default;
};
void PrintTo(const Fields& fields, std::ostream* out);
Fields FieldsOf(const vek::TagRecord& tags);
void Fill(vek::TagRecord& tags, const Fields& fields);
// A record after the tag object's reset: every string empty, 0 and 0.
vek::TagRecord EmptyRecord();

std::string Utf8(std::u16string_view text);
std::u16string Utf16(std::string_view utf8);

// ---------------------------------------------------------------- tools

// The frames mutagen reads from the file's ID3v2 tag (without translating
// 2.3 frames to 2.4): "version" ("2.3" or "2.4"), then per frame id its
// first text (UTF-8); COMM, USLT and TXXX as "<id>:<description>", URLs as
// "WXXX:<description>", pictures as "APIC:<description>" holding
// "mime|type|hex data", PRIV as "PRIV:<owner>" holding hex data. Nothing
// when mutagen fails.
std::optional<std::map<std::string, std::string>> MutagenFrames(const std::string& path);
// Writes a new ID3v2 tag of that major version (3 or 4) in front of the
// file's audio with mutagen. `frames` is a JSON list of frame descriptions:
// ["TIT2", encoding, text], ["TXXX", encoding, description, text],
// ["COMM", encoding, language, description, text], ["WXXX", encoding,
// description, url], ["APIC", encoding, mime, type, description, hex data].
bool MutagenWrite(const std::string& path, int major, const nlohmann::json& frames);
// ffprobe's format tags (keys lower-cased as ffprobe prints them).
std::optional<std::map<std::string, std::string>> FfprobeTags(const std::string& path);

}  // namespace id3test
