// The format record of a stream: the 18-byte wave format header
// (little-endian: format tag 16, channels 16, sample rate 32, average bytes
// per second 32, block align 16, bits per sample 16, extra-data size 16)
// followed by up to 162 extra bytes. Kept as bytes so that it is copied
// whole and read field by field, never cast.
#pragma once

#include "containers/byte_reader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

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

    // The extra bytes the record holds (ExtraSize() of them).
    std::span<const uint8_t> Extra() const
    {
        return std::span<const uint8_t>(bytes_).subspan(kHeaderSize, ExtraSize());
    }
    // Fields of the extra data, little-endian, `at` counted from its first
    // byte. A read past the 162 bytes the record has room for gives 0 and a
    // write there does nothing: the record never grows past its size.
    uint16_t Extra16(size_t at) const { return FitsExtra(at, 2) ? Read16(kHeaderSize + at) : 0; }
    uint32_t Extra32(size_t at) const { return FitsExtra(at, 4) ? Read32(kHeaderSize + at) : 0; }
    void SetExtra16(size_t at, uint16_t v)
    {
        if (FitsExtra(at, 2)) Write16(kHeaderSize + at, v);
    }
    void SetExtra32(size_t at, uint32_t v)
    {
        if (FitsExtra(at, 4)) Write32(kHeaderSize + at, v);
    }

    void Clear() { bytes_.fill(0); }
    const std::array<uint8_t, kSize>& Bytes() const { return bytes_; }
    std::array<uint8_t, kSize>& Bytes() { return bytes_; }

private:
    static constexpr bool FitsExtra(size_t at, size_t width)
    {
        return at <= kMaxExtraSize && width <= kMaxExtraSize - at;
    }
    uint16_t Read16(size_t at) const { return bytes_detail::LoadLittle<uint16_t, 2>(bytes_.data() + at); }
    uint32_t Read32(size_t at) const { return bytes_detail::LoadLittle<uint32_t, 4>(bytes_.data() + at); }
    void Write16(size_t at, uint16_t v) { bytes_detail::StoreLittle<uint16_t, 2>(bytes_.data() + at, v); }
    void Write32(size_t at, uint32_t v) { bytes_detail::StoreLittle<uint32_t, 4>(bytes_.data() + at, v); }

    std::array<uint8_t, kSize> bytes_{};
};

// Plain PCM (format tag 1, no extra data) of the given rate, channels and
// sample size.
inline WaveFormat MakePcmFormat(uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample)
{
    WaveFormat format;
    const uint32_t blockAlign = uint32_t(channels) * ((bitsPerSample + 7u) / 8u);
    format.SetFormatTag(0x0001);  // integer PCM
    format.SetChannels(channels);
    format.SetSampleRate(sampleRate);
    format.SetBlockAlign(uint16_t(blockAlign));
    format.SetAvgBytesPerSec(uint32_t(uint64_t(blockAlign) * sampleRate));
    format.SetBitsPerSample(bitsPerSample);
    return format;
}

}  // namespace vek
