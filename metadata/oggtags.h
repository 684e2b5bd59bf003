// Vorbis comments of Ogg Vorbis files, for the tag object: reading the
// stream parameters and the comments (libvorbisfile), and rewriting a file
// with a new comment header (an Ogg stream editor on libogg, with libvorbis
// checking the headers). Files are opened with POSIX descriptors, read-only
// for reading; a rewrite goes through SafeReplacement.
#pragma once

#include "metadata/tagrecord.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace vek {

// What the reader reports of the stream (the first logical stream, except
// the sample total).
struct VorbisStreamFacts {
    int32_t sampleRate = 0;  // Hz
    int32_t channels = 0;
    int32_t nominalBitrate = 0;  // kbit/s: the header's nominal bit/s / 1000, truncated toward zero
    int32_t totalSamples = 0;    // PCM sample frames of all logical streams, cut to 32 bits
    int64_t fileLength = 0;      // bytes
};

// The stream parameters and the comments of the Ogg Vorbis file at path (a
// narrow name). False when the file cannot be opened or is not Ogg Vorbis;
// otherwise true with `facts` filled and the record fields named by the
// first stream's comments replaced (others keep their values).
bool ReadVorbisComments(const std::string& path, VorbisStreamFacts& facts, TagRecord& tags);

// Rewrites the file at path with a comment header built from `tags` (the
// vendor string and the comments the record does not hold are kept). True
// on success; on failure the file is unchanged and no temporary file stays.
bool WriteVorbisComments(const std::string& path, const TagRecord& tags);

// The editor behind WriteVorbisComments, over any byte source and sink.
// `read` fills up to `size` bytes and returns how many (0 at the end, below
// 0 on an error); `write` appends bytes, false on an error. The first
// logical stream must be Vorbis: its identification and setup headers and
// its audio packets are carried over unchanged, each output page ending
// where a source page ended and with its granule position, the comment
// header replaced; pages of streams chained after it are copied unchanged.
// False (having written part of the output, perhaps) when the source is not
// such a stream, a stream grouped with another, damaged (a page missing), or
// when reading or writing fails.
using OggReadFunction = std::function<long(uint8_t* into, size_t size)>;
using OggWriteFunction = std::function<bool(std::span<const uint8_t> bytes)>;
bool RewriteVorbisComments(const OggReadFunction& read, const OggWriteFunction& write, const TagRecord& tags);

}  // namespace vek
