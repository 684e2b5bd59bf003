#include "codec/codec.h"

namespace vek::codec {

namespace {
uint16_t Read16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Read32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
void Write16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Write32(std::vector<uint8_t>& out, uint32_t v)
{
    Write16(out, uint16_t(v));
    Write16(out, uint16_t(v >> 16));
}
}  // namespace

void WaveFormat::AppendTo(std::vector<uint8_t>& out) const
{
    Write16(out, formatTag);
    Write16(out, channels);
    Write32(out, sampleRate);
    Write32(out, avgBytesPerSec);
    Write16(out, blockAlign);
    Write16(out, bitsPerSample);
    Write16(out, uint16_t(extra.size()));
    out.insert(out.end(), extra.begin(), extra.end());
}

bool ParseWaveFormat(std::span<const uint8_t> bytes, WaveFormat& out, size_t& consumed)
{
    if (bytes.size() < WaveFormat::kHeaderSize) return false;
    const uint8_t* p = bytes.data();
    const size_t extraSize = Read16(p + 16);
    if (extraSize > WaveFormat::kMaxExtra || bytes.size() - WaveFormat::kHeaderSize < extraSize) return false;
    out.formatTag = Read16(p);
    out.channels = Read16(p + 2);
    out.sampleRate = Read32(p + 4);
    out.avgBytesPerSec = Read32(p + 8);
    out.blockAlign = Read16(p + 12);
    out.bitsPerSample = Read16(p + 14);
    out.extra.assign(p + WaveFormat::kHeaderSize, p + WaveFormat::kHeaderSize + extraSize);
    consumed = WaveFormat::kHeaderSize + extraSize;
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
