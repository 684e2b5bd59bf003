// How a container object opens a file, which share bits of the host's
// FileShareMode it looks at, and the seek origins all file objects take.
#pragma once

#include <cstdint>

namespace vek {

// 0 closed, 1 read, 2 read/write, 3 create. The audio file object passes its
// FileReadMode (1 or 2) when it opens a file and 3 when it creates one.
using OpenMode = int32_t;

namespace openmode {
inline constexpr OpenMode Closed = 0;
inline constexpr OpenMode Read = 1;
inline constexpr OpenMode ReadWrite = 2;
inline constexpr OpenMode Create = 3;
}  // namespace openmode

inline constexpr bool IsOpenMode(OpenMode mode) { return mode >= openmode::Read && mode <= openmode::Create; }

// The host's FileShareMode, passed unchanged when a file is opened for
// reading (0 for created files). Only these three bits mean anything; each
// file object says what it makes of them.
using ShareFlags = uint32_t;

namespace shareflag {
inline constexpr ShareFlags Bit10 = 0x10;
inline constexpr ShareFlags Bit20 = 0x20;
inline constexpr ShareFlags Bit40 = 0x40;
}  // namespace shareflag

// Where a seek offset counts from.
using SeekOrigin = int32_t;

namespace seekorigin {
inline constexpr SeekOrigin Current = 1;
inline constexpr SeekOrigin End = 2;        // the end of the file
inline constexpr SeekOrigin DataStart = 3;  // the stream's first byte; the audio file object's default
}  // namespace seekorigin

}  // namespace vek
