#include "analysers/adtsheader.h"

#include "analysers/bitreader.h"

#include <array>

namespace vek::adts {

namespace {

constexpr std::array<int32_t, 12> kRates{96000, 88200, 64000, 48000, 44100, 32000,
                                         24000, 22050, 16000, 12000, 11025, 8000};

constexpr uint32_t kSync = 0xFFF;

}  // namespace

const char* FaultName(HeaderFault fault)
{
    switch (fault) {
    case HeaderFault::None: return "none";
    case HeaderFault::Truncated: return "truncated";
    case HeaderFault::NoSync: return "no sync word";
    case HeaderFault::BadLayer: return "layer not 0";
    case HeaderFault::ShortFrame: return "frame length inside the header";
    }
    return "unknown";
}

int32_t SampleRateOfIndex(uint32_t index) { return index < kRates.size() ? kRates[index] : 0; }

bool StartsWithSync(std::span<const uint8_t> bytes) { return BitReader(bytes).Peek(12).value_or(0) == kSync; }

DecodedHeader DecodeHeader(std::span<const uint8_t> bytes)
{
    DecodedHeader decoded;
    if (bytes.size() >= 2 && !StartsWithSync(bytes)) {
        decoded.fault = HeaderFault::NoSync;
        return decoded;
    }
    if (bytes.size() < size_t(kHeaderBytes)) return decoded;
    BitReader bits(bytes.first(size_t(kHeaderBytes)));
    Header& h = decoded.header;
    bits.Skip(12);
    h.id = int32_t(*bits.Read(1));
    const uint32_t layer = *bits.Read(2);
    h.protectionAbsent = *bits.Read(1) != 0;
    h.profile = int32_t(*bits.Read(2));
    h.rateIndex = int32_t(*bits.Read(4));
    h.sampleRate = SampleRateOfIndex(uint32_t(h.rateIndex));
    bits.Skip(1);  // private bit
    h.channelConfig = int32_t(*bits.Read(3));
    bits.Skip(2 + 2);  // original/copy, home; the two copyright bits
    h.frameLength = int32_t(*bits.Read(13));
    h.bufferFullness = int32_t(*bits.Read(11));
    h.rawBlocks = int32_t(*bits.Read(2)) + 1;
    h.headerBytes = h.protectionAbsent ? kHeaderBytes : kProtectedHeaderBytes;
    if (layer != 0)
        decoded.fault = HeaderFault::BadLayer;
    else if (h.frameLength < h.headerBytes)
        decoded.fault = HeaderFault::ShortFrame;
    else
        decoded.fault = HeaderFault::None;
    return decoded;
}

}  // namespace vek::adts
