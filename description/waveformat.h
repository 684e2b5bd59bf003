// The format record of a stream: the 18-byte wave format header
// (little-endian: format tag 16, channels 16, sample rate 32, average bytes
// per second 32, block align 16, bits per sample 16, extra-data size 16)
// followed by up to 162 extra bytes. Kept as bytes so that it is copied
// whole and read field by field, never cast.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vek {

class WaveFormat {
public:
    static constexpr size_t kHeaderSize = 18;
    static constexpr size_t kMaxExtraSize = 162;
    static constexpr size_t kSize = kHeaderSize + kMaxExtraSize;

    uint16_t FormatTag() const { return Read16(0); }
    uint16_t Channels() const { return Read16(2); }
    uint32_t SampleRate() const { return Read32(4); }
    uint32_t AvgBytesPerSec() const { return Read32(8); }
    uint16_t BlockAlign() const { return Read16(12); }
    uint16_t BitsPerSample() const { return Read16(14); }
    // The extra-data size field as stored; ExtraSize() is what the record
    // can really hold.
    uint16_t StoredExtraSize() const { return Read16(16); }
    size_t ExtraSize() const { return StoredExtraSize() < kMaxExtraSize ? StoredExtraSize() : kMaxExtraSize; }
    // Header plus extra bytes: the length of the head of a self-describing array.
    size_t HeadSize() const { return kHeaderSize + ExtraSize(); }

    void SetFormatTag(uint16_t v) { Write16(0, v); }
    void SetChannels(uint16_t v) { Write16(2, v); }
    void SetSampleRate(uint32_t v) { Write32(4, v); }
    void SetAvgBytesPerSec(uint32_t v) { Write32(8, v); }
    void SetBlockAlign(uint16_t v) { Write16(12, v); }
    void SetBitsPerSample(uint16_t v) { Write16(14, v); }
    void SetStoredExtraSize(uint16_t v) { Write16(16, v); }

    void Clear() { bytes_.fill(0); }
    const std::array<uint8_t, kSize>& Bytes() const { return bytes_; }
    std::array<uint8_t, kSize>& Bytes() { return bytes_; }

private:
    uint16_t Read16(size_t at) const { return uint16_t(bytes_[at] | (bytes_[at + 1] << 8)); }
    uint32_t Read32(size_t at) const
    {
        return uint32_t(bytes_[at]) | (uint32_t(bytes_[at + 1]) << 8) | (uint32_t(bytes_[at + 2]) << 16) |
               (uint32_t(bytes_[at + 3]) << 24);
    }
    void Write16(size_t at, uint16_t v)
    {
        bytes_[at] = uint8_t(v);
        bytes_[at + 1] = uint8_t(v >> 8);
    }
    void Write32(size_t at, uint32_t v)
    {
        for (size_t i = 0; i < 4; ++i) bytes_[at + i] = uint8_t(v >> (8 * i));
    }

    std::array<uint8_t, kSize> bytes_{};
};

// Plain PCM (format tag 1, no extra data) of the given rate, channels and
// sample size.
inline WaveFormat MakePcmFormat(uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample)
{
    WaveFormat format;
    const uint32_t blockAlign = uint32_t(channels) * ((bitsPerSample + 7u) / 8u);
    format.SetFormatTag(1);
    format.SetChannels(channels);
    format.SetSampleRate(sampleRate);
    format.SetBlockAlign(uint16_t(blockAlign));
    format.SetAvgBytesPerSec(uint32_t(uint64_t(blockAlign) * sampleRate));
    format.SetBitsPerSample(bitsPerSample);
    return format;
}

}  // namespace vek
