#include "analysers/ac3header.h"

#include "containers/byte_reader.h"

#include <array>

namespace vek::ac3 {

namespace {

constexpr uint16_t kSyncWord = 0x0B77;
constexpr int32_t kFrameSizeCodes = 38;
constexpr int32_t kVersionLimit = 12;

// kbit/s by frmsizecod / 2.
constexpr std::array<int32_t, 19> kKbps = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                           192, 224, 256, 320, 384, 448, 512, 576, 640};
constexpr std::array<int32_t, 3> kRates = {48000, 44100, 32000};

// Full-bandwidth channels and their speakers by acmod (1+1 dual mono is
// taken as a left and right pair).
constexpr std::array<int32_t, 8> kChannels = {2, 1, 2, 3, 3, 4, 4, 5};
constexpr std::array<uint32_t, 8> kMasks = {0x3, 0x1, 0x3, 0x7, 0x103, 0x107, 0x33, 0x37};
constexpr uint32_t kLfeSpeaker = 0x8;

DecodedHeader Fault(HeaderFault fault) { return DecodedHeader{fault, {}}; }

// A frame of bsid 9, 10 or 11 carries half, a quarter or an eighth of the
// samples per second of its fscod.
int32_t HalfRateShift(int32_t bsid) { return bsid >= 9 && bsid <= 11 ? bsid - 8 : 0; }

// acmod and lfeon from the byte after bsid: acmod's top 3 bits, then the
// mix-level and surround-mode fields the mode carries, then lfeon.
void DecodeCodingMode(uint16_t bits, FrameHeader& h)
{
    h.acmod = bits >> 13;
    int32_t used = 3;
    if ((h.acmod & 1) != 0 && h.acmod != 1) used += 2;  // cmixlev
    if ((h.acmod & 4) != 0) used += 2;                  // surmixlev
    if (h.acmod == 2) used += 2;                        // dsurmod
    h.lfe = ((bits >> (15 - used)) & 1) != 0;
    h.channels = kChannels[size_t(h.acmod)] + (h.lfe ? 1 : 0);
    h.channelMask = kMasks[size_t(h.acmod)] | (h.lfe ? kLfeSpeaker : 0);
}

}  // namespace

const char* FaultName(HeaderFault fault)
{
    switch (fault) {
    case HeaderFault::None: return "none";
    case HeaderFault::Truncated: return "truncated";
    case HeaderFault::NoSync: return "no AC-3 sync word";
    case HeaderFault::BadVersion: return "bit-stream identification 12 or above";
    case HeaderFault::BadFrameSize: return "frame-size code out of range";
    case HeaderFault::BadSampleRate: return "reserved sample-rate code";
    }
    return "unknown";
}

int32_t NominalKbps(int32_t frameSizeCode)
{
    if (frameSizeCode < 0 || frameSizeCode >= kFrameSizeCodes) return 0;
    return kKbps[size_t(frameSizeCode / 2)];
}

std::optional<int32_t> FrameBytes(int32_t sampleRateCode, int32_t frameSizeCode)
{
    const int32_t kbps = NominalKbps(frameSizeCode);
    if (kbps == 0) return std::nullopt;
    switch (sampleRateCode) {
    case 0: return 4 * kbps;
    // 44100 Hz frames alternate between two word counts; the odd code is the longer.
    case 1: return 2 * (320 * kbps / 147 + (frameSizeCode & 1));
    case 2: return 6 * kbps;
    default: return std::nullopt;
    }
}

DecodedHeader DecodeFrameHeader(std::span<const uint8_t> bytes)
{
    if (bytes.size() < kHeaderBytes) return Fault(HeaderFault::Truncated);
    ByteReader reader(bytes);
    uint16_t sync = 0;
    uint16_t crc = 0;
    uint8_t rateAndSize = 0;
    uint8_t version = 0;
    uint16_t mode = 0;
    if (!reader.Read16Be(sync) || !reader.Read16Be(crc) || !reader.Read8(rateAndSize) || !reader.Read8(version) ||
        !reader.Read16Be(mode))
        return Fault(HeaderFault::Truncated);
    if (sync != kSyncWord) return Fault(HeaderFault::NoSync);
    DecodedHeader decoded{HeaderFault::None, {}};
    FrameHeader& h = decoded.header;
    h.bsid = version >> 3;
    h.frameSizeCode = rateAndSize & 0x3F;
    h.sampleRateCode = rateAndSize >> 6;
    if (h.bsid >= kVersionLimit) return Fault(HeaderFault::BadVersion);
    if (h.frameSizeCode >= kFrameSizeCodes) return Fault(HeaderFault::BadFrameSize);
    if (h.sampleRateCode == 3) return Fault(HeaderFault::BadSampleRate);
    const int32_t shift = HalfRateShift(h.bsid);
    h.sampleRate = kRates[size_t(h.sampleRateCode)] >> shift;
    h.bitrate = (NominalKbps(h.frameSizeCode) * 1000) >> shift;
    h.frameBytes = *FrameBytes(h.sampleRateCode, h.frameSizeCode);
    DecodeCodingMode(mode, h);
    return decoded;
}

}  // namespace vek::ac3
