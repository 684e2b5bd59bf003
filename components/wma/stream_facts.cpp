/*
 * Converts between sample frames, stored bytes and milliseconds under a constant bitrate, and
 * words the stream's description. The conversions divide after multiplying in 128 bits and
 * truncate, and both byte conversions rest on BytesPerSecond, so they agree on one rate.
 */
#include "stream_facts.h"

#include "description/formatstring.h"
#include "description/streaminfo.h"

namespace vekwma {

namespace {

const char* CodecName(int32_t formatTag)
{
    switch (formatTag) {
    case 0x0160: return "WMA v1: ";
    case 0x0161: return "WMA v2: ";
    case 0x0162: return "WMA Pro: ";
    case 0x0163: return "WMA Lossless: ";
    case 0x000A: return "WMA Voice: ";
    default: return "";
    }
}

}  // namespace

int32_t ChannelMaskOf(int32_t channels, uint64_t layoutMask)
{
    // A mask with bits above the lowest 18 is passed on as 0, that is, as no layout.
    return vek::DefaultChannelMask(channels, layoutMask <= 0x3FFFF ? int32_t(layoutMask) : 0);
}

int32_t KbitPerSecond(const StreamFacts& facts) { return facts.bitrate > 0 ? (facts.bitrate + 500) / 1000 : 0; }

int64_t BytesPerSecond(const StreamFacts& facts)
{
    const int64_t fromKbit = int64_t(KbitPerSecond(facts)) * 125;
    // 128000 bit/s gives 128 kbit/s and 16000 bytes. Below 500 bit/s the kbit figure rounds to 0
    // and the exact bitrate is used instead, with a floor of 1 because FrameOfByte divides by this
    // result.
    if (fromKbit > 0) return fromKbit;
    return facts.bitrate >= 8 ? facts.bitrate / 8 : 1;
}

int64_t ByteOfFrame(const StreamFacts& facts, int64_t frame)
{
    if (facts.sampleRate <= 0 || frame <= 0) return 0;
    return int64_t((__int128(frame) * BytesPerSecond(facts)) / facts.sampleRate);
}

int64_t FrameOfByte(const StreamFacts& facts, int64_t byte)
{
    if (facts.sampleRate <= 0 || byte <= 0) return 0;
    // At 44100 Hz and 16000 bytes per second, byte 1000 stands for frame 2756 (2756.25 truncated).
    return int64_t((__int128(byte) * facts.sampleRate) / BytesPerSecond(facts));
}

int64_t DurationMs(const StreamFacts& facts)
{
    if (facts.sampleRate <= 0 || facts.samples <= 0) return 0;
    return int64_t((__int128(facts.samples) * 1000) / facts.sampleRate);
}

std::string DescribeStream(const StreamFacts& facts)
{
    vek::StreamInfo info;
    info.FormatTag = facts.formatTag;
    info.SampleRate = facts.sampleRate;
    info.Channels = facts.channels;
    info.ChannelsMask = facts.channelMask;
    info.Bitrate = KbitPerSecond(facts);
    info.MaxBitrate = info.Bitrate;
    info.AverageBitrate = info.Bitrate;
    info.SampleSize = facts.sampleSize;
    return CodecName(facts.formatTag) + vek::FormatDescription(info);
}

}  // namespace vekwma
