// QCP files built by hand from RFC 3625's layout (independently of the
// library's parsers): the 150-byte "fmt " payload, "vrat" and packets of
// QCELP-13K rates with deterministic payload bits.
#pragma once

#include "support/byte_image.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace vektest {

struct QcpFmtFields {
    bool evrc = false;
    uint16_t averageBitrate = 13000;  // bits per second
    uint16_t packetSize = 35;
    uint16_t blockSize = 160;
    uint16_t sampleRate = 8000;
    uint16_t sampleSize = 16;
    // Rate map entries (payload size, rate byte); the count written is theirs.
    std::vector<std::pair<uint8_t, uint8_t>> rates = {{34, 4}, {16, 3}, {7, 2}, {3, 1}, {0, 0}};
};

std::vector<uint8_t> QcpFmtPayload(const QcpFmtFields& fields = {});

// Packets of the QCELP-13K rates in `rates` (4 full, 3 half, 2 quarter, 1
// eighth, 0 blank), repeated to `count` packets.
std::vector<uint8_t> QcelpPackets(size_t count, const std::vector<uint8_t>& rates, uint32_t seed = 1);

// "RIFF"/"QLCM" with "fmt ", "vrat" (variable when `variable`) and "data".
std::vector<uint8_t> QcpFile(const std::vector<uint8_t>& packets, bool variable, const QcpFmtFields& fields = {});

}  // namespace vektest
