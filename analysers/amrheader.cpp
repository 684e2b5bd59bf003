#include "analysers/amrheader.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace vek::amr {

namespace {

constexpr std::string_view kNarrowMagic = "#!AMR";
constexpr std::string_view kWideMagic = "#!AMR-WB";
// What follows the magic word of the multi-channel variants.
constexpr std::string_view kMultiChannelMark = "_MC1.0";

// Coded bits by frame type (types 8 and 9 are the comfort-noise frames of
// the two bands; the rest carry no data).
constexpr std::array<int32_t, 16> kNarrowBits = {95, 103, 118, 134, 148, 159, 204, 244, 39};
constexpr std::array<int32_t, 16> kWideBits = {132, 177, 253, 285, 317, 365, 397, 461, 477, 40};

constexpr std::array<int32_t, 8> kNarrowRates = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
constexpr std::array<int32_t, 9> kWideRates = {6600, 8850, 12650, 14250, 15850, 18250, 19850, 23050, 23850};

bool StartsWith(std::span<const uint8_t> bytes, size_t at, std::string_view text)
{
    if (at > bytes.size() || bytes.size() - at < text.size()) return false;
    return std::equal(text.begin(), text.end(), bytes.begin() + ptrdiff_t(at),
                      [](char a, uint8_t b) { return uint8_t(a) == b; });
}

// Whether bytes could still turn into `text` at `at` (they end inside it).
bool PrefixOf(std::span<const uint8_t> bytes, size_t at, std::string_view text)
{
    const size_t have = at < bytes.size() ? bytes.size() - at : 0;
    return have < text.size() && StartsWith(bytes, at, text.substr(0, have));
}

DecodedHeader Fault(HeaderFault fault) { return DecodedHeader{fault, {}}; }

}  // namespace

const char* FaultName(HeaderFault fault)
{
    switch (fault) {
    case HeaderFault::None: return "none";
    case HeaderFault::Truncated: return "truncated";
    case HeaderFault::NoMagic: return "no AMR magic line";
    case HeaderFault::NoLineFeed: return "no line feed after the magic word";
    case HeaderFault::MultiChannel: return "multi-channel AMR";
    }
    return "unknown";
}

DecodedHeader DecodeStorageHeader(std::span<const uint8_t> bytes)
{
    if (PrefixOf(bytes, 0, kNarrowMagic)) return Fault(HeaderFault::Truncated);
    if (!StartsWith(bytes, 0, kNarrowMagic)) return Fault(HeaderFault::NoMagic);
    const bool wide = StartsWith(bytes, 0, kWideMagic);
    const size_t word = wide ? kWideMagic.size() : kNarrowMagic.size();
    // "#!AMR-W" could still become the wide-band word.
    if (!wide && PrefixOf(bytes, 0, kWideMagic) && bytes.size() > word && bytes[word] == '-')
        return Fault(HeaderFault::Truncated);
    if (StartsWith(bytes, word, kMultiChannelMark)) return Fault(HeaderFault::MultiChannel);
    if (bytes.size() <= word) return Fault(HeaderFault::Truncated);
    if (bytes[word] != '\n') return Fault(HeaderFault::NoLineFeed);
    DecodedHeader decoded{HeaderFault::None, {}};
    StorageHeader& h = decoded.header;
    h.band = wide ? Band::Wide : Band::Narrow;
    h.headerLength = int32_t(word + 1);
    h.sampleRate = wide ? 16000 : 8000;
    h.samplesPerFrame = wide ? 320 : 160;
    return decoded;
}

int32_t ModeCount(Band band) { return band == Band::Wide ? int32_t(kWideRates.size()) : int32_t(kNarrowRates.size()); }

int32_t ModeBitsPerSecond(Band band, int32_t mode)
{
    if (mode < 0 || mode >= ModeCount(band)) return 0;
    return band == Band::Wide ? kWideRates[size_t(mode)] : kNarrowRates[size_t(mode)];
}

float ModeKbps(Band band, int32_t mode) { return float(ModeBitsPerSecond(band, mode)) / 1000.0f; }

FrameType DecodeToc(uint8_t toc, Band band)
{
    FrameType f;
    f.type = (toc >> 3) & 0x0F;
    f.quality = (toc & 0x04) != 0;
    f.speech = f.type < ModeCount(band);
    const int32_t bits = band == Band::Wide ? kWideBits[size_t(f.type)] : kNarrowBits[size_t(f.type)];
    f.payloadBytes = (bits + 7) / 8;
    f.frameBytes = 1 + f.payloadBytes;
    return f;
}

uint8_t BuildToc(int32_t type, bool quality) { return uint8_t(((type & 0x0F) << 3) | (quality ? 0x04 : 0)); }

}  // namespace vek::amr
