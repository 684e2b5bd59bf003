#include "analysers/mpeginfoframe.h"

#include "containers/byte_reader.h"

#include <algorithm>

namespace vek::mpeg {

namespace {

// Xing flags: which optional fields follow.
constexpr uint32_t kHasFrames = 0x1;
constexpr uint32_t kHasBytes = 0x2;
constexpr uint32_t kHasToc = 0x4;
constexpr uint32_t kHasQuality = 0x8;
constexpr size_t kTocSize = 100;
// The VBRI tag follows the header and 32 bytes, whatever the channel mode.
constexpr size_t kVbriAt = 4 + 32;
// In the LAME extension the delay and padding are 12 bits each at byte 21.
constexpr size_t kGapAt = 21;
constexpr size_t kGapFieldsEnd = 24;

// Bytes of layer III side information after the header (and CRC).
size_t SideInfoBytes(const FrameHeader& h)
{
    const bool mono = h.channelMode == 3;
    if (h.versionCode == kMpeg1) return mono ? 17 : 32;
    return mono ? 9 : 17;
}

bool TrustsGap(uint32_t encoder)
{
    return encoder == FourCc("LAME") || encoder == FourCc("Lavc") || encoder == FourCc("Lavf");
}

// The fields after "Xing" or "Info", then the LAME extension when the frame
// holds one.
InfoFault ReadXing(ByteReader& reader, InfoFrame& info)
{
    uint32_t flags = 0;
    if (!reader.Read32Be(flags)) return InfoFault::Truncated;
    if (flags & kHasFrames) {
        uint32_t frames = 0;
        if (!reader.Read32Be(frames)) return InfoFault::Truncated;
        info.frames = frames;
    }
    if (flags & kHasBytes) {
        uint32_t bytes = 0;
        if (!reader.Read32Be(bytes)) return InfoFault::Truncated;
        info.bytes = bytes;
    }
    if ((flags & kHasToc) && !reader.Skip(kTocSize)) return InfoFault::Truncated;
    if ((flags & kHasQuality) && !reader.Skip(4)) return InfoFault::Truncated;
    // No extension, or one cut short by the frame: the tag stands without it.
    ByteReader extension;
    uint32_t encoder = 0, gap = 0;
    if (!reader.Child(kGapFieldsEnd, extension) || !extension.ReadFourCc(encoder) || !TrustsGap(encoder))
        return InfoFault::None;
    if (extension.Seek(kGapAt) && extension.Read24Be(gap))
        info.gap = EncoderGap{int32_t(gap >> 12), int32_t(gap & 0xFFF)};
    return InfoFault::None;
}

InfoFault ReadVbri(ByteReader& reader, InfoFrame& info)
{
    uint16_t version = 0, delay = 0, quality = 0;
    uint32_t bytes = 0, frames = 0;
    if (!reader.Read16Be(version) || !reader.Read16Be(delay) || !reader.Read16Be(quality) || !reader.Read32Be(bytes) ||
        !reader.Read32Be(frames))
        return InfoFault::Truncated;
    info.bytes = bytes;
    info.frames = frames;
    return InfoFault::None;
}

}  // namespace

const char* InfoFaultName(InfoFault fault)
{
    switch (fault) {
    case InfoFault::None: return "none";
    case InfoFault::NoHeader: return "no valid frame header";
    case InfoFault::NotLayer3: return "not a layer III frame";
    case InfoFault::NoTag: return "no Xing, Info or VBRI tag";
    case InfoFault::Truncated: return "the tag runs past the frame";
    }
    return "unknown";
}

DecodedInfoFrame DecodeInfoFrame(std::span<const uint8_t> bytes)
{
    DecodedInfoFrame result;
    const DecodedHeader decoded = DecodeHeaderAt(bytes, 0);
    if (!decoded.Valid()) {
        result.fault = InfoFault::NoHeader;
        return result;
    }
    result.header = decoded.header;
    if (decoded.header.layer != 3) {
        result.fault = InfoFault::NotLayer3;
        return result;
    }
    const std::span<const uint8_t> frame =
        bytes.first(std::min(bytes.size(), size_t(std::max<int32_t>(0, FrameLength(decoded.header)))));
    const size_t xingAt = 4 + (decoded.header.protectedByCrc ? 2 : 0) + SideInfoBytes(decoded.header);
    ByteReader reader(frame);
    uint32_t tag = 0;
    if (reader.Seek(xingAt) && reader.ReadFourCc(tag) && (tag == FourCc("Xing") || tag == FourCc("Info"))) {
        result.info.tag = tag == FourCc("Xing") ? InfoTag::Xing : InfoTag::Info;
        result.fault = ReadXing(reader, result.info);
    } else if (reader.Seek(kVbriAt) && reader.ReadFourCc(tag) && tag == FourCc("VBRI")) {
        result.info.tag = InfoTag::Vbri;
        result.fault = ReadVbri(reader, result.info);
    } else {
        result.fault = InfoFault::NoTag;
    }
    if (!result.Valid()) result.info = {};
    return result;
}

std::optional<int64_t> DeclaredSamples(const DecodedInfoFrame& frame)
{
    if (!frame.Valid() || !frame.info.frames) return std::nullopt;
    const int64_t samples = int64_t(*frame.info.frames) * SamplesPerFrame(frame.header.layer, frame.header.versionCode);
    if (!frame.info.gap) return samples;
    const int64_t gap = int64_t(frame.info.gap->delay) + frame.info.gap->padding;
    return gap <= samples ? samples - gap : samples;
}

}  // namespace vek::mpeg
