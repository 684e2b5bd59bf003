#include "byte_counts.h"

#include "containers/byte_reader.h"

#include <array>
#include <cstdio>
#include <numeric>

namespace vekconv {

namespace {

namespace formattag = vek::formattag;
using vek::codec::WaveFormat;

// Decoders take at most this many channels.
constexpr uint16_t kMaxChannels = 8;
constexpr uint32_t kPcm16 = 2;

// Formats whose frames differ in size from frame to frame (or whose frame
// size the record does not tell): no table can count them.
constexpr std::array<uint16_t, 14> kVariableTags{
    formattag::Dts,       formattag::Mpeg,     formattag::MpegLayer3, formattag::Ac3Spdif, formattag::Amr,
    formattag::Qcelp,     formattag::Musepack, formattag::QuickTime,  formattag::Ac3,      formattag::DtsAlt,
    formattag::OggVorbis, formattag::Aac,      formattag::OggSpeex,   formattag::Wma2};

std::string Hex(uint16_t tag)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", unsigned(tag));
    return text;
}

std::optional<BlockLayout> Refuse(std::string& reason, std::string text)
{
    reason = std::move(text);
    return std::nullopt;
}

bool ChannelsFit(const WaveFormat& f, uint16_t maxChannels) { return f.channels >= 1 && f.channels <= maxChannels; }

std::optional<BlockLayout> PcmLayout(const WaveFormat& f, bool ownSampleSize, std::string& reason)
{
    const uint32_t bytes = f.bitsPerSample / 8u;
    const bool sizeOk = f.formatTag == formattag::IeeeFloat ? (f.bitsPerSample == 32 || f.bitsPerSample == 64)
                                                            : (f.bitsPerSample % 8 == 0 && bytes >= 1 && bytes <= 4);
    if (!ChannelsFit(f, kMaxChannels) || !sizeOk || f.blockAlign != f.channels * bytes)
        return Refuse(reason, "PCM record with " + std::to_string(f.channels) + " channels, " +
                                  std::to_string(f.bitsPerSample) + " bits and block align " +
                                  std::to_string(f.blockAlign) + " is inconsistent");
    return BlockLayout{f.blockAlign, 1, ownSampleSize ? f.blockAlign : f.channels * kPcm16};
}

std::optional<BlockLayout> G711Layout(const WaveFormat& f, std::string& reason)
{
    if (!ChannelsFit(f, kMaxChannels) || f.blockAlign != f.channels)
        return Refuse(reason, "G.711 record with " + std::to_string(f.channels) + " channels and block align " +
                                  std::to_string(f.blockAlign) + " is inconsistent (one byte per sample)");
    return BlockLayout{f.blockAlign, 1, f.channels * kPcm16};
}

// Block ADPCM: a block of blockAlign bytes starts with a header of
// headerBytes per channel holding headerSamples samples, then 4-bit codes.
std::optional<BlockLayout> AdpcmLayout(const WaveFormat& f, const char* name, uint32_t headerBytes,
                                       uint32_t headerSamples, std::string& reason)
{
    if (!ChannelsFit(f, f.formatTag == formattag::MsAdpcm ? 2 : kMaxChannels))
        return Refuse(reason, std::string(name) + " with " + std::to_string(f.channels) + " channels");
    const uint32_t header = headerBytes * f.channels;
    if (f.blockAlign <= header)
        return Refuse(reason, std::string(name) + " block align " + std::to_string(f.blockAlign) +
                                  " cannot hold the block headers");
    const uint32_t most = (f.blockAlign - header) * 2 / f.channels + headerSamples;
    const std::optional<uint16_t> stored = vek::Le16At(f.extra, 0);
    const uint32_t samples = stored ? *stored : most;
    if (samples == 0 || samples > most)
        return Refuse(reason, std::string(name) + ": " + std::to_string(samples) + " samples per block do not fit " +
                                  std::to_string(f.blockAlign) + "-byte blocks (at most " + std::to_string(most) + ")");
    return BlockLayout{f.blockAlign, samples, f.channels * kPcm16};
}

// Mono bit-packed codes of codeSize bits per sample (the G.726 family and
// VOX): the smallest whole unit is lcm(8, codeSize) bits; the record's
// block align is used when it is a whole number of units.
std::optional<BlockLayout> PackedLayout(const WaveFormat& f, const char* name, uint32_t codeSize, std::string& reason)
{
    if (f.channels != 1)
        return Refuse(reason,
                      std::string(name) + " is mono; the record says " + std::to_string(f.channels) + " channels");
    if (codeSize < 2 || codeSize > 5)
        return Refuse(reason, std::string(name) + " code size " + std::to_string(codeSize) + " (2 to 5 bits)");
    const uint32_t unitBits = std::lcm(8u, codeSize);
    const uint32_t unitBytes = unitBits / 8;
    const uint32_t block = f.blockAlign != 0 && f.blockAlign % unitBytes == 0 ? f.blockAlign : unitBytes;
    return BlockLayout{block, block * 8 / codeSize, kPcm16};
}

// Code size of a G.723/G.726 record: the extra data holds a 16-bit 0 and
// the 16-bit code size; older records carry it only as bits per sample.
uint32_t CodeSizeOf(const WaveFormat& f)
{
    const uint16_t fromExtra = vek::Le16At(f.extra, 2).value_or(0);
    return fromExtra != 0 ? fromExtra : f.bitsPerSample;
}

std::optional<BlockLayout> FixedFrames(const WaveFormat& f, const char* name, uint32_t bytes, uint32_t frames,
                                       std::string& reason)
{
    if (f.channels != 1)
        return Refuse(reason,
                      std::string(name) + " is mono; the record says " + std::to_string(f.channels) + " channels");
    return BlockLayout{bytes, frames, kPcm16};
}

}  // namespace

std::optional<BlockLayout> LayoutOf(const WaveFormat& f, std::string& reason)
{
    switch (f.formatTag) {
    case formattag::Pcm: return PcmLayout(f, true, reason);
    case formattag::Extensible:
    case formattag::IeeeFloat: return PcmLayout(f, false, reason);
    case formattag::ALaw:
    case formattag::MuLaw: return G711Layout(f, reason);
    case formattag::MsAdpcm: return AdpcmLayout(f, "Microsoft ADPCM", 7, 2, reason);
    case formattag::ImaAdpcm: return AdpcmLayout(f, "IMA ADPCM", 4, 1, reason);
    case formattag::QuickTimeIma4:
        if (!ChannelsFit(f, kMaxChannels) || f.blockAlign != 34u * f.channels)
            return Refuse(reason, "QuickTime IMA4 packs 34 bytes per channel; the record says block align " +
                                      std::to_string(f.blockAlign) + " for " + std::to_string(f.channels) +
                                      " channels");
        return BlockLayout{f.blockAlign, 64, f.channels * kPcm16};
    case formattag::Gsm610:
        if (f.blockAlign != 65 || vek::Le16At(f.extra, 0).value_or(320) != 320)
            return Refuse(reason, "GSM 6.10 blocks are 65 bytes of 320 samples; the record says block align " +
                                      std::to_string(f.blockAlign));
        return FixedFrames(f, "GSM 6.10", 65, 320, reason);
    case formattag::G721: return PackedLayout(f, "G.721", 4, reason);
    case formattag::DialogicOki: return PackedLayout(f, "VOX", 4, reason);
    case formattag::G723: return PackedLayout(f, "G.723", CodeSizeOf(f), reason);
    case formattag::G726: return PackedLayout(f, "G.726", CodeSizeOf(f), reason);
    case formattag::G729: return FixedFrames(f, "G.729", 10, 80, reason);
    case formattag::G7231:
        // Frames are 24 bytes (6.3 kbit/s) or 20 bytes (5.3 kbit/s) of 240
        // samples; a record that names neither may mix them.
        if (f.blockAlign == 24 || f.blockAlign == 20) return FixedFrames(f, "G.723.1", f.blockAlign, 240, reason);
        return Refuse(reason, "G.723.1 frames vary in size unless the record's block align is 24 or 20");
    default: break;
    }
    for (uint16_t tag : kVariableTags)
        if (tag == f.formatTag) return Refuse(reason, "format tag " + Hex(tag) + " has frames of varying size");
    return Refuse(reason, "format tag " + Hex(f.formatTag) + " is unknown");
}

std::optional<int64_t> CountBytes(const BlockLayout& layout, ByteQuery query, int64_t bytes)
{
    if (bytes < 0 || layout.storedBytes == 0 || layout.frames == 0 || layout.pcmFrameBytes == 0) return std::nullopt;
    int64_t result = 0;
    if (query == ByteQuery::StoredForPcm) {
        const int64_t frames = (bytes + layout.pcmFrameBytes - 1) / layout.pcmFrameBytes;
        const int64_t blocks = (frames + layout.frames - 1) / layout.frames;
        result = blocks * layout.storedBytes;
    } else {
        const int64_t blocks = bytes / layout.storedBytes;
        result = blocks * layout.frames * layout.pcmFrameBytes;
    }
    if (result > INT32_MAX) return std::nullopt;
    return result;
}

}  // namespace vekconv
