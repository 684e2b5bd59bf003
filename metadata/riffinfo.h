// The tag chunks of RIFF WAVE files as pure functions over bytes: the
// "LIST"/"INFO" items, the "DISP" title, the "cue " points and the
// "LIST"/"adtl" texts of the markers (labelled text, note, label). Nothing
// here touches a file, so every parser can be checked and fuzzed from memory.
//
// Text is stored in the ANSI code page with a closing zero byte; the format
// has no encoding field, so characters outside the code page are written as
// its default character. Reading takes the bytes up to the first zero byte
// (or to the end of the payload when there is none).
//
// Two layout choices are kept because files written with them exist: "INAM"
// holds the Album (the Title goes into "DISP"), and a labelled text's text
// starts after a 24-byte header (four reserved bytes past the usual 20).
#pragma once

#include "containers/byte_reader.h"
#include "metadata/markerlist.h"
#include "metadata/tagrecord.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vek {

inline constexpr uint32_t kChunkRiff = FourCc("RIFF");
inline constexpr uint32_t kChunkList = FourCc("LIST");
inline constexpr uint32_t kChunkDisp = FourCc("DISP");
inline constexpr uint32_t kChunkCue = FourCc("cue ");
inline constexpr uint32_t kListInfo = FourCc("INFO");
inline constexpr uint32_t kListAdtl = FourCc("adtl");
inline constexpr uint32_t kChunkLabel = FourCc("labl");
inline constexpr uint32_t kChunkNote = FourCc("note");
inline constexpr uint32_t kChunkLabelledText = FourCc("ltxt");

// A chunk head: the four-character id and the 32-bit payload size.
inline constexpr size_t kChunkHeadSize = 8;
// One cue point: id, position, chunk id, chunk start, block start, sample
// offset.
inline constexpr size_t kCuePointSize = 24;
// The labelled-text header as this layout writes it; its fields sit in the
// first 20 bytes.
inline constexpr size_t kLabelledTextHeader = 24;
inline constexpr size_t kLabelledTextFields = 20;

// ---------------------------------------------------------------- framing

// Whether four bytes can be a chunk id: printable ASCII only.
bool IsChunkId(std::span<const uint8_t> four);

// Where the chunk after one with `size` payload bytes starts, counted from
// the end of that payload. An odd size is followed by a pad byte; some
// writers leave it out, which shows when a chunk id starts right at the
// payload's end while the padded place holds none. `after` is the bytes
// from the payload's end on (five decide; fewer assume the pad).
size_t PadAfter(uint32_t size, std::span<const uint8_t> after);

// One sub-chunk of a list: its id and its payload.
struct RiffSubChunk {
    uint32_t id = 0;
    std::span<const uint8_t> payload;
};

// The sub-chunks of a list payload (after its type) in order. The walk ends
// at the first chunk whose payload runs past the bytes: what follows it
// cannot be framed.
std::vector<RiffSubChunk> SplitSubChunks(std::span<const uint8_t> bytes);

// ---------------------------------------------------------------- parsing

// A text item: the bytes up to the first zero byte, in the ANSI code page.
std::u16string ParseRiffText(std::span<const uint8_t> bytes);

// The decimal number at the start of a text, as a C runtime reads it
// (leading blanks, a sign, digits; 0 when there is none; limited to 32
// bits): "2006-05-01" gives 2006.
int32_t ParseLeadingNumber(std::u16string_view text);

// Stores the items of a "LIST"/"INFO" payload (after the type) into tags;
// a later item overwrites an earlier one, ids outside the table are
// skipped. False when memory runs out (the fields stored so far stay).
bool ParseInfoList(std::span<const uint8_t> items, TagRecord& tags);

// The title of a "DISP" payload: the text after the 32-bit type, whatever
// the type says. Nothing when the payload is shorter than the type.
std::optional<std::u16string> ParseDispChunk(std::span<const uint8_t> payload);

// The positions of the cue points of a "cue " payload, in file order. A
// count larger than the payload holds is cut to the whole points there.
std::vector<uint32_t> ParseCueChunk(std::span<const uint8_t> payload);

// One "labl", "note" or "ltxt" item of an "adtl" list. Its cue point id is
// taken as the 1-based index of a marker in the list, not matched against
// the ids of the "cue " chunk (files of this layout number them so).
struct AdtlItem {
    uint32_t id = 0;  // kChunkLabel, kChunkNote or kChunkLabelledText
    uint32_t cueId = 0;
    std::u16string text;
    // Labelled text only.
    int32_t length = 0;
    uint16_t country = 0;
    uint16_t language = 0;
    uint16_t dialect = 0;
    uint16_t codePage = 0;
};

// The items of a "LIST"/"adtl" payload (after the type) in file order.
// Items too short for their fixed fields (a label or note under 4 bytes, a
// labelled text under 20) and other ids are skipped.
std::vector<AdtlItem> ParseAdtlList(std::span<const uint8_t> items);

// Markers for cue points: each linked after the current one, in order, at
// its position with length 0, empty texts and zero language fields.
void ImportCuePoints(std::span<const uint32_t> positions, MarkerList& markers);

// Applies an item to the marker its cue point id selects (limited to 1 ..
// count; that marker becomes current): a label or note sets that text, a
// labelled text sets the length, the language fields and the text. Nothing
// when the list is empty: there is no marker to carry it.
void ApplyAdtlItem(const AdtlItem& item, MarkerList& markers);

// ---------------------------------------------------------------- building
// Each builder returns whole chunks (head, payload, pad byte) for texts
// whose bytes fit 32-bit sizes; BuildRiffTagChunks checks that for all.

// "DISP" with type 1 (text) and the title; empty when the title is empty.
std::vector<uint8_t> BuildDispChunk(const TagRecord& tags);
// "LIST"/"INFO" with IART, ICMT, ICOP, INAM, IGNR, ISFT, ICMS, IURL, IOAR
// for the texts that are not empty, then ITRK when Track > 0 and ICRD when
// Year > 0, in decimal. Written even when it holds no item.
std::vector<uint8_t> BuildInfoList(const TagRecord& tags);
// "cue " with cue point i (1 .. N, in list order) at each marker's
// position, in the "data" chunk; empty without markers.
std::vector<uint8_t> BuildCueChunk(const MarkerList& markers);
// "LIST"/"adtl": an "ltxt" for every marker (purpose "rgn ", its length,
// language fields and text), then a "note" and then a "labl" for each;
// cue point ids 1 .. N in list order. Empty without markers.
std::vector<uint8_t> BuildAdtlList(const MarkerList& markers);

// The tag chunks of a file in the order they follow the audio: "DISP" (when
// there is a title), "LIST"/"INFO", and with markers "cue " and
// "LIST"/"adtl". Nothing when they would not fit a 32-bit RIFF size.
std::optional<std::vector<uint8_t>> BuildRiffTagChunks(const TagRecord& tags, const MarkerList& markers);

}  // namespace vek
