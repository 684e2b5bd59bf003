// The wave format record that format-settings objects describe: the 18-byte
// header of the Windows WAVEFORMATEX layout (little-endian) and up to 162
// extra bytes, and the records the MP3, AAC and WMA settings stand for.
#pragma once

#include "description/formattags.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vekfmt {

inline constexpr size_t kHeaderSize = 18;
// The library's format record holds at most this many extra bytes.
inline constexpr size_t kMaxExtraSize = 162;

struct FormatRecord {
    uint16_t formatTag = vek::formattag::Pcm;
    uint16_t channels = 2;
    uint32_t sampleRate = 44100;
    uint32_t avgBytesPerSec = 176400;
    uint16_t blockAlign = 4;
    uint16_t bitsPerSample = 16;
    std::vector<uint8_t> extra;  // at most kMaxExtraSize bytes; its size is the extra-data size

    bool operator==(const FormatRecord&) const = default;
};

// The header and extra bytes as they are stored (18 + extra size bytes).
std::vector<uint8_t> Serialize(const FormatRecord& record);

// The record at the start of a self-describing array; nullopt when the bytes
// are too short for the header or for the extra size it declares, or when
// that size exceeds kMaxExtraSize.
std::optional<FormatRecord> ParseHeader(std::span<const uint8_t> bytes);

// What an opened audio file reports about itself through its AudioInfo.
struct SourceFacts {
    int32_t formatTag = 0;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t blockAlign = 0;
    int32_t sampleSize = 0;
    int32_t bitrate = 0;  // kbit/s
};

// The format of a source: the full record of its self-describing header when
// that header describes the same stream as facts (tag, rate and channels
// agree); otherwise a record built from facts alone, without extra bytes.
// nullopt when facts hold no usable format (no rate or channels, or values
// that do not fit the record).
std::optional<FormatRecord> DescribeSource(const SourceFacts& facts, std::span<const uint8_t> header);

// A record, or the reason why the settings cannot be described.
struct RecordResult {
    std::optional<FormatRecord> record;
    std::u16string error;
};

// The MPEG layer-3 record: tag 0x0055, at most 2 channels, block align 1, no
// bits per sample, 12 extra bytes (id 1, flags 2, block size =
// bitrate x 144000 / rate, halved below 32000 Hz, 1 frame per block, codec
// delay 1393). bitrate in kbit/s.
RecordResult BuildMp3Record(int32_t sampleRate, int32_t channels, int32_t bitrate);

// The AAC record: tag 0xA106, block align 1, 16 bits, 15 extra bytes (16-bit
// channel mask, two 16-bit zeros, 16-bit ADTS profile = objectType - 1, the
// 7-byte ADTS header template). objectType: 1 Main, 2 LC, 3 SSR, 4 LTP.
RecordResult BuildAacRecord(int32_t sampleRate, int32_t channels, int32_t bitrate, int32_t objectType);

// The 7-byte ADTS header of an empty frame with these parameters (MPEG-4,
// no CRC, frame length 7, buffer fullness 0x7FF); the encoder writes each
// frame's own length into its copy. nullopt for a rate outside the ADTS
// table or a channel count without an ADTS channel configuration.
std::optional<std::vector<uint8_t>> BuildAdtsTemplate(int32_t sampleRate, int32_t channels, int32_t objectType);

// The WMA (version 2) record of a profile: tag 0x0161, block align of one
// coded frame at the bitrate, 16 bits, 10 extra bytes (samples per block,
// encode options 1, super block align 0). bitrate in bit/s.
RecordResult BuildWmaRecord(int32_t sampleRate, int32_t channels, int32_t bitrate);

}  // namespace vekfmt
