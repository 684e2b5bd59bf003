#include "codec/codec.h"
#include "containers/byte_reader.h"

#include <array>

namespace vek::codec {

void WaveFormat::AppendTo(std::vector<uint8_t>& out) const
{
    std::array<uint8_t, kHeaderSize> head{};
    StoreLe16At(head, 0, formatTag);
    StoreLe16At(head, 2, channels);
    StoreLe32At(head, 4, sampleRate);
    StoreLe32At(head, 8, avgBytesPerSec);
    StoreLe16At(head, 12, blockAlign);
    StoreLe16At(head, 14, bitsPerSample);
    StoreLe16At(head, 16, uint16_t(extra.size()));
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), extra.begin(), extra.end());
}

bool ParseWaveFormat(std::span<const uint8_t> bytes, WaveFormat& out, size_t& consumed)
{
    ByteReader reader(bytes);
    uint16_t formatTag = 0, channels = 0, blockAlign = 0, bitsPerSample = 0, extraSize = 0;
    uint32_t sampleRate = 0, avgBytesPerSec = 0;
    if (!reader.Read16(formatTag) || !reader.Read16(channels) || !reader.Read32(sampleRate) ||
        !reader.Read32(avgBytesPerSec) || !reader.Read16(blockAlign) || !reader.Read16(bitsPerSample) ||
        !reader.Read16(extraSize))
        return false;
    std::span<const uint8_t> extra;
    if (extraSize > WaveFormat::kMaxExtra || !reader.ReadBytes(extraSize, extra)) return false;
    out.formatTag = formatTag;
    out.channels = channels;
    out.sampleRate = sampleRate;
    out.avgBytesPerSec = avgBytesPerSec;
    out.blockAlign = blockAlign;
    out.bitsPerSample = bitsPerSample;
    out.extra.assign(extra.begin(), extra.end());
    consumed = reader.Offset();
    return true;
}

size_t BytesPerSample(SampleFormat f)
{
    switch (f) {
    case SampleFormat::U8: return 1;
    case SampleFormat::S16: return 2;
    case SampleFormat::S24: return 3;
    case SampleFormat::S32: return 4;
    case SampleFormat::F32: return 4;
    case SampleFormat::F64: return 8;
    }
    return 0;
}

}  // namespace vek::codec
