// The Vorbis comment tests' world beside tests/support (scratch folders,
// files, tool runs): Ogg Vorbis files made at test time by sox, oggenc,
// vorbiscomment and ffmpeg, what those tools say of a file, and an Ogg page
// walk of the tests' own to check what the writer produced.
#pragma once

#include "metadata/tagrecord.h"
#include "support/files.h"
#include "support/run_tool.h"
#include "support/scratch.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vorbistest {

using vektest::Bytes;
using vektest::ReadFileBytes;
using vektest::RunTool;
using vektest::ScratchDir;
using vektest::ToolRun;

// The program's scratch folder (removed at exit).
const ScratchDir& Scratch();

// A file made once per test program by running `command`, in which an
// argument "OUT" stands for the file's path. Fails the test and returns ""
// when the command fails.
std::string Made(const std::string& name, std::vector<std::string> command);
// A fresh copy of `source` named `name` in the scratch folder, to be changed.
std::string CopyOf(const std::string& source, const std::string& name);
// A short stereo tone made by sox (beside it, as name.wav) and encoded by
// oggenc with extra arguments (tags).
std::string Encoded(const std::string& name, const std::vector<std::string>& oggencArgs = {});

// A file of the scratch folder holding the bytes or text; its path.
std::string ScratchFile(const std::string& name, std::span<const uint8_t> bytes);
std::string ScratchFile(const std::string& name, const std::string& text);
// The names in the scratch folder (to see that no temporary file stayed).
std::vector<std::string> ScratchNames();

// `vorbiscomment -l -R`: the first stream's comments, one a line, UTF-8.
std::vector<std::string> ListedComments(const std::string& path);
// ffprobe's stream tags of the first stream as key=value lines.
std::vector<std::string> ProbedTags(const std::string& path);
// Whether ogginfo finds nothing wrong (every page's checksum and sequence
// number, the headers, the granule positions); its report in *report.
bool OggInfoClean(const std::string& path, std::string* report);
// The vendor string as ogginfo shows it.
std::string OggInfoVendor(const std::string& path);
// Decoded audio, 16-bit little-endian: oggdec -R, and ffmpeg -f s16le.
Bytes OggdecPcm(const std::string& path);
Bytes FfmpegPcm(const std::string& path);

// One Ogg page as the file holds it, read without libogg.
struct Page {
    size_t offset = 0;
    size_t size = 0;    // header and body
    uint8_t flags = 0;  // 1 continued, 2 first, 4 last
    int64_t granule = 0;
    uint32_t serial = 0;
    uint32_t sequence = 0;
    std::vector<uint8_t> lacing;
};
// The pages from the start of the bytes until the first that is not whole.
std::vector<Page> Pages(std::span<const uint8_t> file);
// For the first n packets of the first stream: the indexes of the pages
// where each begins and ends.
std::vector<std::pair<size_t, size_t>> PacketPages(const std::vector<Page>& pages, size_t n);
// The granule positions of the first stream's pages after its three headers.
std::vector<int64_t> AudioGranules(const std::vector<Page>& pages);

// The file with its first stream's comment header replaced by `packet`
// (any bytes), the other headers and the audio pages kept: hostile and
// legacy comment headers as a file holds them.
std::vector<uint8_t> WithCommentPacket(std::span<const uint8_t> file, std::span<const uint8_t> packet);

// The file with `delta` added to the granule position of every audio page of
// its first stream (checksums set again): a stream that starts late, as a
// capture from the middle of a live stream does.
std::vector<uint8_t> WithShiftedGranules(std::span<const uint8_t> file, int64_t delta);

// Test-side text helpers.
void Put(vek::Bstr& field, std::u16string_view text);
std::u16string Text(const vek::Bstr& field);
std::string Utf8(std::u16string_view text);

}  // namespace vorbistest
