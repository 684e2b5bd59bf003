#include "analysers/mpcheader.h"

#include "containers/byte_reader.h"

#include <array>
#include <optional>

namespace vek::mpc {

namespace {

constexpr std::array<int32_t, 4> kSampleRates{44100, 48000, 37800, 32000};

// The header's word at a byte offset; kHeaderBytes was checked first.
uint32_t WordAt(std::span<const uint8_t> bytes, size_t offset) { return Le32At(bytes, offset).value_or(0); }

uint32_t Bits(uint32_t word, int top, int count) { return (word >> (top + 1 - count)) & ((1u << count) - 1); }

bool KnownVersion(uint8_t version) { return version == 0x07 || version == 0x17 || version == 0xF7; }

}  // namespace

const char* FaultName(HeaderFault fault)
{
    switch (fault) {
    case HeaderFault::None: return "none";
    case HeaderFault::Truncated: return "truncated header";
    case HeaderFault::NoMagic: return "no \"MP+\"";
    case HeaderFault::Version: return "unsupported stream version";
    }
    return "unknown";
}

DecodedHeader DecodeStreamHeader(std::span<const uint8_t> bytes)
{
    DecodedHeader decoded;
    if (bytes.size() < kHeaderBytes) return decoded;
    if (bytes[0] != 'M' || bytes[1] != 'P' || bytes[2] != '+') {
        decoded.fault = HeaderFault::NoMagic;
        return decoded;
    }
    if (!KnownVersion(bytes[3])) {
        decoded.fault = HeaderFault::Version;
        return decoded;
    }
    StreamHeader& h = decoded.header;
    h.version = bytes[3];
    h.frames = WordAt(bytes, 4);
    const uint32_t flags = WordAt(bytes, 8);
    h.midSide = Bits(flags, 30, 1) != 0;
    h.maxBand = int32_t(Bits(flags, 29, 6));
    h.profile = int32_t(Bits(flags, 23, 4));
    h.sampleRateIndex = int32_t(Bits(flags, 17, 2));
    h.sampleRate = kSampleRates[size_t(h.sampleRateIndex)];
    const uint32_t gapless = WordAt(bytes, 20);
    h.gapless = Bits(gapless, 31, 1) != 0;
    h.lastFrameSamples = int32_t(Bits(gapless, 30, 11));
    h.encoderVersion = int32_t(Bits(WordAt(bytes, 24), 31, 8));
    decoded.fault = HeaderFault::None;
    return decoded;
}

uint16_t LastFrameField(int64_t lastFrameSamples) { return uint16_t(((lastFrameSamples * 16) & 0xFFFF) | 0x8000); }

int64_t FramesForSamples(int64_t totalSamples)
{
    if (totalSamples <= 0) return 0;
    return (totalSamples + kFrameSamples - 1) / kFrameSamples;
}

int64_t LastFrameSamples(int64_t totalSamples)
{
    if (totalSamples <= 0) return 0;
    const int64_t rest = totalSamples % kFrameSamples;
    return rest == 0 ? kFrameSamples : rest;
}

}  // namespace vek::mpc
