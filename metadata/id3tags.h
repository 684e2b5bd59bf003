// The ID3 tags of MPEG audio and Musepack files as the tag object reads and
// writes them: version 1 is the ID3v1 record at the end of the file,
// version 2 the ID3v2 tag at its start; the two are never mixed (each
// version leaves the other's tag as it is). Files are reached through POSIX
// descriptors, as the safe replacement of a file needs them; names are
// narrow (UTF-8).
#pragma once

#include "metadata/tagrecord.h"

#include <string>

namespace vek {

// Version 1: Title, Artist, Album, Comments, Genre, Year and Track from the
// ID3v1 record. Version 2: the ten text fields, Year and Track from an
// ID3v2.3 or 2.4 tag at the start of the file. Fields the tag does not carry
// keep their values. True when a tag was read; false when the file cannot
// be opened, has no such tag, or the version is neither 1 nor 2.
bool ReadId3Tags(const std::string& path, int version, TagRecord& tags);

// Version 1 writes the ID3v1 record in place (over an existing one, or
// appended), or cuts it off when every text is empty and Year and Track are
// 0; the file must exist and open for update. A failed write puts the old
// bytes back. Version 2 replaces the file, through a safe replacement, with
// a new ID3v2.3 tag followed by the file's bytes after its old 2.3 or 2.4
// tags (what a 2.3 tag can hold of a 2.4 tag is carried over; a tag of
// another version stays behind the new one); the audio is copied
// unchanged. Any other version writes nothing and succeeds. False on any
// failure, with the file as it was.
bool WriteId3Tags(const std::string& path, int version, const TagRecord& tags);

}  // namespace vek
