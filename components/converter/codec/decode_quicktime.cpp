// The QuickTime sound formats carried in tag 0x0FA1: integer and float PCM
// of either byte order, G.711, and the compressed ones handed to their
// families (AMR, MPEG layer III, AC-3, IMA4, MACE).
#include "codec/decode_common.h"
#include "codec/decode_families.h"
#include "codec/decode_pcm.h"

#include <algorithm>
#include <cstring>

namespace vek::codec::detail {

namespace {

// Extra data of tag 0x0FA1: 32-bit 0, the format code (first character in the
// most significant byte), samples per packet, bytes per packet, bytes per
// frame, bytes per sample, then the sample description's extension atoms.
constexpr size_t kQtCodeOffset = 4;
constexpr size_t kQtBytesPerSampleOffset = 20;
constexpr size_t kQtExtensionOffset = 24;

// A format code as the record holds it: the first character most significant.
constexpr uint32_t QtCode(const char (&s)[5])
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

std::string CodeText(uint32_t code)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((code >> shift) & 0xFF);
        s += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return s;
}

// The "enda" atom of the extension (32-bit size 10, the type, a 16-bit
// flag) says whether samples are little-endian.
bool ExtensionSaysLittleEndian(const WaveFormat& f)
{
    if (f.extra.size() <= kQtExtensionOffset) return false;
    const std::span<const uint8_t> ext = std::span<const uint8_t>(f.extra).subspan(kQtExtensionOffset);
    for (size_t i = 4; i + 6 <= ext.size(); ++i)
        if (Le32At(ext, i) == FourCc("enda") && Be32At(ext, i - 4) == 10u) return Be16At(ext, i + 4) != 0;
    return false;
}

// Bytes per stored sample: the description's bytes-per-sample field when it
// is set, else the bits per sample rounded up.
size_t StoredSampleBytes(const WaveFormat& f)
{
    const uint32_t perSample = Le32At(f.extra, kQtBytesPerSampleOffset).value_or(0);
    if (perSample >= 1 && perSample <= 4) return perSample;
    const unsigned bits = f.bitsPerSample ? f.bitsPerSample : 16;
    return std::min<size_t>(4, (bits + 7) / 8);
}

DecoderPtr CreateQtInteger(const WaveFormat& f, size_t bytes, bool littleEndian, bool unsigned8)
{
    static const PcmLayout kSwap[5] = {PcmLayout::Copy, PcmLayout::Copy, PcmLayout::Swap16, PcmLayout::Swap24,
                                       PcmLayout::Swap32};
    PcmLayout layout = littleEndian ? PcmLayout::Copy : kSwap[bytes];
    if (bytes == 1) layout = unsigned8 ? PcmLayout::Copy : PcmLayout::Signed8;
    return CreateSampleDecoder(PcmOutputOf(f, IntegerSampleFormat(bytes), 0), bytes, layout);
}

DecoderPtr CreateQtFloat(const WaveFormat& f, size_t bytes, bool littleEndian)
{
    const SampleFormat s = bytes == 4 ? SampleFormat::F32 : SampleFormat::F64;
    const PcmLayout layout = littleEndian ? PcmLayout::Copy : (bytes == 4 ? PcmLayout::Swap32 : PcmLayout::Swap64);
    return CreateSampleDecoder(PcmOutputOf(f, s, 0), bytes, layout);
}

// A stream that another family decodes, described by that family's tag.
DecoderPtr Reroute(const WaveFormat& f, uint16_t tag, std::string* error)
{
    WaveFormat g = f;
    g.formatTag = tag;
    g.extra.clear();
    return CreateDecoder(g, error);
}

}  // namespace

DecoderPtr CreateQuickTimeDecoder(const WaveFormat& f, std::string* error)
{
    const std::optional<uint32_t> stored = Le32At(f.extra, kQtCodeOffset);
    if (!stored) return Fail(error, "QuickTime sound format record too short"), nullptr;
    const uint32_t code = *stored;
    if (code == QtCode("samr")) return CreateAmrDecoder(f, 0, error);
    if (code == QtCode("sawb")) return CreateAmrDecoder(f, 1, error);
    if (code == QtCode(".mp3") || code == QtCode("mp3.")) return Reroute(f, formattag::MpegLayer3, error);
    if (code == QtCode("ac-3")) return Reroute(f, formattag::Ac3, error);
    if (!CheckStreamShape(f, kMaxChannels, error)) return nullptr;
    const bool little = ExtensionSaysLittleEndian(f);
    if (code == QtCode("sowt")) return CreateQtInteger(f, StoredSampleBytes(f), true, false);
    if (code == QtCode("twos") || code == QtCode("NONE")) return CreateQtInteger(f, StoredSampleBytes(f), false, false);
    if (code == QtCode("raw ")) return CreateQtInteger(f, StoredSampleBytes(f), false, true);
    if (code == QtCode("in24")) return CreateQtInteger(f, 3, little, false);
    if (code == QtCode("in32")) return CreateQtInteger(f, 4, little, false);
    if (code == QtCode("fl32")) return CreateQtFloat(f, 4, little);
    if (code == QtCode("fl64")) return CreateQtFloat(f, 8, little);
    if (code == QtCode("alaw")) return CreateG711Decoder(f, true, 0);
    if (code == QtCode("ulaw")) return CreateG711Decoder(f, false, 0);
    if (code == QtCode("ima4")) return Reroute(f, formattag::QuickTimeIma4, error);
    if (code == QtCode("MAC3")) return CreateMaceDecoder(f, true, error);
    if (code == QtCode("MAC6")) return CreateMaceDecoder(f, false, error);
    return Fail(error, "unsupported QuickTime sound format '" + CodeText(code) + "'"), nullptr;
}

}  // namespace vek::codec::detail
