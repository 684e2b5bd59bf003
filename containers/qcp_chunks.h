// QCP voice files (RFC 3625): a RIFF form "QLCM" whose "fmt " chunk names
// the codec (QCELP-13K, EVRC, SMV) and its packet rates, "vrat" says whether
// the packets vary in size, and "data" holds the packets, each a rate byte
// and the payload of that rate. Pure parse/build pairs over bytes.
#pragma once

#include "containers/frame_map.h"
#include "description/waveformat.h"

#include <vekcom/mmsystem.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vek {

inline constexpr FOURCC kChunkVrat = mmioFOURCC('v', 'r', 'a', 't');

// The "fmt " payload: version, codec GUID, codec version and name, five
// numbers, the rate map and 20 reserved bytes.
inline constexpr size_t kQcpFmtSize = 150;
// What the format record keeps of it as extra data: everything up to the
// end of the rate map (the converter reads the codec and the rates there).
inline constexpr size_t kQcpFmtKept = 132;
// The payload must hold the five numbers, which end here.
inline constexpr size_t kQcpFmtMinimum = 110;
inline constexpr size_t kQcpVratSize = 8;
inline constexpr size_t kQcpRateMapEntries = 8;
// Packet rates: blank, eighth, quarter, half and full.
inline constexpr size_t kQcpRates = 5;

using Guid = std::array<uint8_t, 16>;
// In the little-endian GUID layout the file stores. QCELP-13K has a second
// registered GUID that differs only in its first byte (0x42).
inline constexpr Guid kQcelpGuid = {0x41, 0x6d, 0x7f, 0x5e, 0x15, 0xb1, 0xd0, 0x11,
                                    0xba, 0x91, 0x00, 0x80, 0x5f, 0xb4, 0xb9, 0x7e};
inline constexpr Guid kEvrcGuid = {0x8d, 0xd4, 0x89, 0xe6, 0x76, 0x90, 0xb5, 0x46,
                                   0x91, 0xef, 0x73, 0x6a, 0x51, 0x00, 0xce, 0xb4};

// One rate-map entry: the payload bytes that follow a rate byte of `rate`.
struct QcpRate {
    uint8_t size = 0;
    uint8_t rate = 0;
};

struct QcpCodecInfo {
    uint8_t major = 1;
    uint8_t minor = 0;
    Guid guid{};
    uint16_t version = 0;
    std::array<uint8_t, 80> name{};
    uint16_t averageBitrate = 0;  // bits per second
    uint16_t packetSize = 0;      // bytes of a full-rate packet, its rate byte included
    uint16_t blockSize = 0;       // sample frames one packet decodes to
    uint16_t sampleRate = 0;
    uint16_t sampleSize = 0;
    uint32_t rateCount = 0;  // as stored
    // The entries in use (at most 8); empty when the count is 0 or the
    // payload ends before them, and the codec's own rates then apply.
    std::vector<QcpRate> rateMap;
};

// Reads a "fmt " payload. Refused: fewer than kQcpFmtMinimum bytes, a sample
// rate or block size of 0 (nothing could be timed).
std::optional<QcpCodecInfo> ParseQcpFmt(std::span<const uint8_t> payload);
// The kQcpFmtSize-byte payload of info: the rate count is the entries
// written (at most 8, whatever rateCount says), the reserved bytes zero.
std::vector<uint8_t> BuildQcpFmt(const QcpCodecInfo& info);

struct QcpVariableRate {
    uint32_t flag = 0;     // 0: fixed rate
    uint32_t packets = 0;  // the "data" chunk's size in packets
};

// Nothing for a payload of fewer than kQcpVratSize bytes.
std::optional<QcpVariableRate> ParseQcpVrat(std::span<const uint8_t> payload);
std::vector<uint8_t> BuildQcpVrat(const QcpVariableRate& rate);

// Packet lengths by rate byte, that byte included, as the decoder splits the
// packets: from the rate map when there is one, else the codec's own rates
// (EVRC by its GUID, QCELP-13K for every other); 0 for a rate byte that
// starts no packet.
FrameLengths QcpPacketLengths(const QcpCodecInfo& info);

// The format record of the stream: tag 0x0150, one channel, the fmt's
// sample rate and sample size, its average bitrate as bytes per second, the
// given block align, and as extra data the first kQcpFmtKept bytes of the
// payload (fewer when it holds fewer).
WaveFormat QcpFormatRecord(std::span<const uint8_t> payload, const QcpCodecInfo& info, uint16_t blockAlign);

}  // namespace vek
