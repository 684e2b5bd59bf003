// The RIFF INFO tags and markers of a WAVE file, read into and written from
// the tag object's record and marker list (the chunk formats are in
// metadata/riffinfo.h).
//
// Files are reached with POSIX calls (open, pread, pwrite, fsync,
// ftruncate) on the narrow path, so that the whole-file rewrite can hand
// its descriptor to SafeReplacement; a share mode is not asked for (each
// call opens and closes the file). The file must start with its "RIFF"
// chunk of form "WAVE". The walk covers the "RIFF" payload, cut to the
// file's length; it ends at the first chunk that runs past that, and what
// lies after the end is not part of the file's chunks.
#pragma once

#include "metadata/markerlist.h"
#include "metadata/tagrecord.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vek {

// Fills the tag fields of the INFO table, the Title from "DISP", and the
// markers of every "cue " chunk, wherever those chunks stand (before or
// after "data"); the "adtl" texts are applied after all cue points are in,
// then the markers are sorted. True when the chunks were walked and the
// file closed; false when it cannot be opened, is no RIFF WAVE file, or a
// read or an allocation fails (what was stored up to then stays).
bool ReadRiffTags(const std::string& path, TagRecord& tags, MarkerList& markers);

// Writes the tags and markers behind the "data" chunk: "DISP" (with a
// title), "LIST"/"INFO", and with markers "cue " and "LIST"/"adtl". The
// tag chunks the file had are replaced wherever they stood; other chunks
// are kept byte for byte, those after "data" ahead of the new tag chunks.
// The audio bytes never change, and afterwards the "RIFF" size is the
// file's length - 8 (stale bytes past the old end are cut).
//
// When every old tag chunk follows "data", the file is changed in place in
// an order that keeps it a valid WAVE file at every moment: the bytes that
// reach past the old end are written first and synced, the "RIFF" chunk is
// shortened to end before the old tag chunks, the rest of the new chunks is
// written and synced, then the "RIFF" size takes them in and the surplus is
// cut. Otherwise (tag chunks before "data", or a "data" chunk that claims
// more bytes than the file holds, which is cut to them) the file is
// rewritten through SafeReplacement.
//
// When the file already holds exactly these bytes nothing is written.
// The last marker becomes current (the markers are numbered in list order).
// False, with the file as it was, when it is no RIFF WAVE file with a
// "data" chunk, when the result would not fit 32-bit RIFF sizes, or when
// any read, write or sync fails: an in-place change that fails part way is
// put back as far as the platform lets it (once the surplus is cut, a
// failing sync leaves the new, complete contents). A failing close after a
// change also gives false.
bool WriteRiffTags(const std::string& path, const TagRecord& tags, MarkerList& markers);

// One step of an in-place rewrite of a file's end. The writer syncs each
// before the next, so a file cut off after any step is a valid WAVE file.
struct TailStep {
    enum class Kind { Write, SetRiffSize, Cut };
    Kind kind = Kind::Write;
    uint64_t at = 0;                 // Write: the file offset; SetRiffSize: the size; Cut: the new length
    std::span<const uint8_t> bytes;  // Write: the bytes
};

// The steps that put `bytes` at `start` (the end of the chunks kept) of a
// file of `length` bytes whose "RIFF" chunk declares `riffSize`: the bytes
// that reach past the old end, the "RIFF" chunk shortened to end at start
// when it reaches past it (first of all when it claims more than the file),
// the bytes inside the old length, the "RIFF" size over the new end, and
// the surplus cut.
std::vector<TailStep> PlanTailRewrite(uint64_t start, std::span<const uint8_t> bytes, uint64_t length,
                                      uint32_t riffSize);

}  // namespace vek
