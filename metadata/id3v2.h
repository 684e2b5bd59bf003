// ID3v2 at the start of an MPEG audio file: a 10-byte header ("ID3", major
// version, revision, flags, a syncsafe size of four 7-bit groups), frames,
// zero padding. Versions 2.3 and 2.4 are read; 2.3 is written, with the
// twelve frames the tag object maps. Pure functions over bytes; the file
// side is in id3tags.h.
#pragma once

#include "metadata/tagrecord.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vek::id3v2 {

constexpr size_t kHeaderSize = 10;
constexpr size_t kFrameHeaderSize = 10;
// A syncsafe size holds 28 bits.
constexpr uint32_t kMaxTagSize = 0x0FFFFFFF;
// Zero bytes behind the frames of every written tag.
constexpr size_t kPadding = 966;

// The frames of the tag object's fields, in the order they are written.
enum Slot : size_t {
    kTitle,
    kArtist,
    kAlbum,
    kTrack,
    kYear,
    kGenre,
    kComments,
    kComposer,
    kUrl,
    kEncodedBy,
    kCopyright,
    kOriginalArtist,
    kSlotCount
};
// "TIT2", "TPE1", ... for a slot.
std::string_view SlotFrameId(size_t slot);

using SlotTexts = std::array<std::u16string, kSlotCount>;

struct Header {
    uint8_t major = 0;
    uint8_t revision = 0;
    uint8_t flags = 0;
    uint32_t size = 0;  // the bytes after the header, footer not counted

    // Header, frames and padding, and the 2.4 footer when the flags say so.
    uint64_t TotalSize() const;
    // Versions this reader reads and the writer replaces: 2.3 and 2.4.
    bool IsReadable() const { return major == 3 || major == 4; }
};

// The header at the start of bytes: "ID3", version bytes below 0xFF and
// size bytes below 0x80; nothing otherwise.
std::optional<Header> ParseHeader(std::span<const uint8_t> bytes);

// The texts a tag holds for the twelve slots (empty where a frame is
// absent), and its 2.4 recording time (TDRC), the year when TYER is absent.
struct Texts {
    SlotTexts slots;
    std::u16string recordingTime;
};

// The texts of a 2.3 or 2.4 tag; bytes start with its header and hold at
// least its header and size. Nothing for another version or fewer bytes.
// Frames are read within the tag only: the walk stops at a frame of size 0
// or one that passes the tag's end, keeping what came before.
std::optional<Texts> ParseTag(std::span<const uint8_t> bytes);
// All ten text fields from the slots; Year from TYER (else TDRC) and Track
// from TRCK as their leading numbers. False when memory runs out.
bool StoreTexts(const Texts& texts, TagRecord& tags);

// What the writer puts in each slot: the field's text (a null one empty),
// Year and Track as decimal text, a negative value as 0.
SlotTexts WrittenTexts(const TagRecord& tags);
// A 2.3 tag: the header, the twelve frames (text that fits the code page in
// it with encoding 0, other text as UTF-16 with a byte-order mark,
// encoding 1; a URL always in the code page, other characters
// percent-encoded as UTF-8), then `carried` (whole 2.3 frames), then 966
// zero bytes. Nothing when it would pass the 28-bit size.
std::optional<std::vector<uint8_t>> BuildTag(const SlotTexts& slots, std::span<const uint8_t> carried = {});
// The URL bytes written for a URL text.
std::string UrlBytes(std::u16string_view url);

// What a rewrite carries over of an old tag. Of a 2.3 tag, its frames
// beyond the twelve slots unchanged (not those that ask to be dropped when
// the tag changes, nor compressed, encrypted or grouped ones, nor any of a
// tag unsynchronised as a whole). Of a 2.4 tag, the frames that a 2.3 tag
// can hold, as 2.3 frames, for a rewrite that replaces the 2.4 tag: every frame but the twelve slots and
// the frames 2.4 introduced, unless it is compressed, encrypted, grouped or
// asks to be dropped when the tag changes. Frame contents stay as they
// were, except that UTF-16BE and UTF-8 strings of text, comment, lyrics,
// URL description and picture frames become UTF-16 with a byte-order mark;
// other frames in those two encodings are left out. Empty for other versions.
std::vector<uint8_t> CarriedFrames(std::span<const uint8_t> bytes);

}  // namespace vek::id3v2
