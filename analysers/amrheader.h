// AMR and AMR-WB storage files (RFC 4867, section 5): the magic line that
// starts a file and the table-of-contents byte that starts each frame.
// Pure functions over values or a bounded buffer; no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vek::amr {

enum class Band : uint8_t { Narrow, Wide };

// Why the start of a file is no single-channel AMR storage header.
enum class HeaderFault : uint8_t {
    None,
    Truncated,     // the buffer ends inside the magic line
    NoMagic,       // neither "#!AMR" nor "#!AMR-WB"
    NoLineFeed,    // the magic word is not followed by a line feed
    MultiChannel,  // "#!AMR_MC1.0" or "#!AMR-WB_MC1.0": several channels per frame
};

const char* FaultName(HeaderFault fault);

struct StorageHeader {
    Band band = Band::Narrow;
    int32_t headerLength = 0;     // bytes of the magic line: 6 narrow, 9 wide
    int32_t sampleRate = 0;       // 8000 narrow, 16000 wide
    int32_t samplesPerFrame = 0;  // 20 ms: 160 narrow, 320 wide
};

struct DecodedHeader {
    HeaderFault fault = HeaderFault::Truncated;
    StorageHeader header;
    bool Valid() const { return fault == HeaderFault::None; }
};

// The magic line at the start of bytes.
DecodedHeader DecodeStorageHeader(std::span<const uint8_t> bytes);

// The codec modes of a band: narrow band 0 to 7 (4.75 to 12.2 kbit/s), wide
// band 0 to 8 (6.6 to 23.85 kbit/s).
int32_t ModeCount(Band band);
// Bits per second and kbit/s of a codec mode; 0 for a frame type that is
// no speech mode.
int32_t ModeBitsPerSecond(Band band, int32_t mode);
float ModeKbps(Band band, int32_t mode);

// One frame's table-of-contents byte: bits 6 to 3 the frame type, bit 2 the
// quality flag (bit 7 and bits 1 and 0 are padding).
struct FrameType {
    int32_t type = 0;
    bool quality = false;
    bool speech = false;       // a codec mode (its bitrate is ModeKbps(type))
    int32_t payloadBytes = 0;  // speech or comfort-noise bits, padded to bytes; 0 for no data
    int32_t frameBytes = 1;    // the byte itself and the payload
};

FrameType DecodeToc(uint8_t toc, Band band);

// The table-of-contents byte a writer puts before a frame of this type.
uint8_t BuildToc(int32_t type, bool quality);

}  // namespace vek::amr
