#include "components/formatsettings/formatrecord.h"

#include <array>
#include <limits>

namespace vekfmt {

namespace {

void PutLe16(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void PutLe32(std::vector<uint8_t>& out, uint32_t value)
{
    PutLe16(out, value & 0xFFFF);
    PutLe16(out, value >> 16);
}

uint16_t Le16(std::span<const uint8_t> bytes, size_t at) { return uint16_t(bytes[at] | (bytes[at + 1] << 8)); }

uint32_t Le32(std::span<const uint8_t> bytes, size_t at)
{
    return uint32_t(Le16(bytes, at)) | (uint32_t(Le16(bytes, at + 2)) << 16);
}

bool Fits16(int64_t value) { return value >= 0 && value <= 0xFFFF; }
bool Fits31(int64_t value) { return value >= 0 && value <= std::numeric_limits<int32_t>::max(); }

RecordResult Refuse(std::u16string reason) { return RecordResult{std::nullopt, std::move(reason)}; }

// Formats whose byte rate is the frame size times the frame rate.
bool IsFrameRateCoded(int32_t tag)
{
    return tag == kTagPcm || tag == kTagFloat || tag == kTagALaw || tag == kTagMuLaw || tag == kTagExtensible;
}

// Sampling-frequency indexes of ADTS headers (0 to 11).
constexpr std::array<int32_t, 12> kAdtsRates{96000, 88200, 64000, 48000, 44100, 32000,
                                             24000, 22050, 16000, 12000, 11025, 8000};

std::optional<uint32_t> AdtsRateIndex(int32_t sampleRate)
{
    for (size_t i = 0; i < kAdtsRates.size(); ++i)
        if (kAdtsRates[i] == sampleRate) return uint32_t(i);
    return std::nullopt;
}

// ADTS channel configuration: 1 to 6 channels directly, 8 channels as 7.
std::optional<uint32_t> AdtsChannelConfig(int32_t channels)
{
    if (channels >= 1 && channels <= 6) return uint32_t(channels);
    if (channels == 8) return 7u;
    return std::nullopt;
}

// The speaker layout of each ADTS channel configuration as a channel mask.
uint16_t AacChannelMask(int32_t channels)
{
    switch (channels) {
    case 1: return 0x0004;   // front centre
    case 2: return 0x0003;   // front left, right
    case 3: return 0x0007;   // + front centre
    case 4: return 0x0107;   // + back centre
    case 5: return 0x0037;   // front left, right, centre, back left, right
    case 6: return 0x003F;   // 5.1
    case 8: return 0x063F;   // 7.1 with side channels
    default: return 0;
    }
}

// Samples per coded frame of a WMA version 2 stream at this rate.
uint32_t WmaFrameLength(int32_t sampleRate)
{
    if (sampleRate <= 16000) return 512;
    if (sampleRate <= 22050) return 1024;
    if (sampleRate <= 48000) return 2048;
    return 4096;
}

}  // namespace

std::vector<uint8_t> Serialize(const FormatRecord& record)
{
    std::vector<uint8_t> out;
    out.reserve(kHeaderSize + record.extra.size());
    PutLe16(out, record.formatTag);
    PutLe16(out, record.channels);
    PutLe32(out, record.sampleRate);
    PutLe32(out, record.avgBytesPerSec);
    PutLe16(out, record.blockAlign);
    PutLe16(out, record.bitsPerSample);
    PutLe16(out, uint32_t(record.extra.size()));
    out.insert(out.end(), record.extra.begin(), record.extra.end());
    return out;
}

std::optional<FormatRecord> ParseHeader(std::span<const uint8_t> bytes)
{
    if (bytes.size() < kHeaderSize) return std::nullopt;
    const size_t extraSize = Le16(bytes, 16);
    if (extraSize > kMaxExtraSize || extraSize > bytes.size() - kHeaderSize) return std::nullopt;
    FormatRecord record;
    record.formatTag = Le16(bytes, 0);
    record.channels = Le16(bytes, 2);
    record.sampleRate = Le32(bytes, 4);
    record.avgBytesPerSec = Le32(bytes, 8);
    record.blockAlign = Le16(bytes, 12);
    record.bitsPerSample = Le16(bytes, 14);
    record.extra.assign(bytes.begin() + kHeaderSize, bytes.begin() + kHeaderSize + extraSize);
    return record;
}

std::optional<FormatRecord> DescribeSource(const SourceFacts& facts, std::span<const uint8_t> header)
{
    if (facts.sampleRate <= 0 || facts.channels <= 0) return std::nullopt;
    if (auto parsed = ParseHeader(header)) {
        // The byte rate must also fit the AudioFormat property it becomes.
        if (parsed->formatTag == facts.formatTag && int64_t(parsed->sampleRate) == facts.sampleRate &&
            parsed->channels == facts.channels && Fits31(parsed->avgBytesPerSec))
            return parsed;
    }
    if (!Fits16(facts.formatTag) || !Fits16(facts.channels) || !Fits16(facts.blockAlign) ||
        !Fits16(facts.sampleSize) || facts.bitrate < 0)
        return std::nullopt;
    // Without the header's own extra bytes an extensible record could not
    // say what it extends.
    if (facts.formatTag == kTagExtensible) return std::nullopt;
    FormatRecord record;
    record.formatTag = uint16_t(facts.formatTag);
    record.channels = uint16_t(facts.channels);
    record.sampleRate = uint32_t(facts.sampleRate);
    record.blockAlign = uint16_t(facts.blockAlign);
    record.bitsPerSample = uint16_t(facts.sampleSize);
    const int64_t rate = IsFrameRateCoded(facts.formatTag) ? int64_t(facts.sampleRate) * facts.blockAlign
                                                           : int64_t(facts.bitrate) * 125;
    if (!Fits31(rate)) return std::nullopt;
    record.avgBytesPerSec = uint32_t(rate);
    return record;
}

RecordResult BuildMp3Record(int32_t sampleRate, int32_t channels, int32_t bitrate)
{
    if (sampleRate <= 0) return Refuse(u"The MP3 settings have no valid sample rate.");
    if (channels <= 0) return Refuse(u"The MP3 settings have no valid channel count.");
    if (bitrate <= 0) return Refuse(u"The MP3 settings have no valid bitrate.");
    const int64_t avgBytes = int64_t(bitrate) * 125;
    int64_t blockSize = int64_t(bitrate) * 144000 / sampleRate;
    if (sampleRate < 32000) blockSize /= 2;
    if (!Fits31(avgBytes) || !Fits16(blockSize))
        return Refuse(u"The MP3 bitrate is too high for an MPEG layer-3 record at this sample rate.");

    FormatRecord record;
    record.formatTag = kTagMpegLayer3;
    record.channels = uint16_t(channels > 2 ? 2 : channels);
    record.sampleRate = uint32_t(sampleRate);
    record.avgBytesPerSec = uint32_t(avgBytes);
    record.blockAlign = 1;
    record.bitsPerSample = 0;
    PutLe16(record.extra, 1);  // id: MPEG layer-3
    PutLe32(record.extra, 2);  // flags: no padding
    PutLe16(record.extra, uint32_t(blockSize));
    PutLe16(record.extra, 1);     // frames per block
    PutLe16(record.extra, 1393);  // codec delay in samples
    return RecordResult{std::move(record), {}};
}

std::optional<std::vector<uint8_t>> BuildAdtsTemplate(int32_t sampleRate, int32_t channels, int32_t objectType)
{
    const auto rateIndex = AdtsRateIndex(sampleRate);
    const auto config = AdtsChannelConfig(channels);
    if (!rateIndex || !config || objectType < 1 || objectType > 4) return std::nullopt;
    const uint32_t profile = uint32_t(objectType - 1);
    constexpr uint32_t kFrameLength = 7;       // the header alone
    constexpr uint32_t kBufferFullness = 0x7FF;  // variable bitrate
    std::vector<uint8_t> header(7);
    header[0] = 0xFF;  // sync word (12 bits)
    header[1] = 0xF1;  // sync, MPEG-4, layer 0, no CRC
    header[2] = uint8_t((profile << 6) | (*rateIndex << 2) | (*config >> 2));
    header[3] = uint8_t(((*config & 3) << 6) | (kFrameLength >> 11));
    header[4] = uint8_t((kFrameLength >> 3) & 0xFF);
    header[5] = uint8_t(((kFrameLength & 7) << 5) | (kBufferFullness >> 6));
    header[6] = uint8_t((kBufferFullness & 0x3F) << 2);  // one raw data block
    return header;
}

RecordResult BuildAacRecord(int32_t sampleRate, int32_t channels, int32_t bitrate, int32_t objectType)
{
    if (!AdtsRateIndex(sampleRate)) return Refuse(u"The AAC sample rate is not one of the AAC sampling frequencies.");
    if (!AdtsChannelConfig(channels)) return Refuse(u"The AAC channel count must be 1 to 6 or 8.");
    if (objectType < 1 || objectType > 4) return Refuse(u"The AAC type must be 1 (Main), 2 (LC), 3 (SSR) or 4 (LTP).");
    if (bitrate <= 0) return Refuse(u"The AAC settings have no valid bitrate.");
    const int64_t avgBytes = int64_t(bitrate) * 125;
    if (!Fits31(avgBytes)) return Refuse(u"The AAC bitrate is too high.");
    const auto adts = BuildAdtsTemplate(sampleRate, channels, objectType);

    FormatRecord record;
    record.formatTag = kTagAac;
    record.channels = uint16_t(channels);
    record.sampleRate = uint32_t(sampleRate);
    record.avgBytesPerSec = uint32_t(avgBytes);
    record.blockAlign = 1;
    record.bitsPerSample = 16;
    PutLe16(record.extra, AacChannelMask(channels));
    PutLe16(record.extra, 0);
    PutLe16(record.extra, 0);
    PutLe16(record.extra, uint32_t(objectType - 1));
    record.extra.insert(record.extra.end(), adts->begin(), adts->end());
    return RecordResult{std::move(record), {}};
}

RecordResult BuildWmaRecord(int32_t sampleRate, int32_t channels, int32_t bitrate)
{
    if (sampleRate <= 0 || channels <= 0 || channels > 0xFFFF || bitrate <= 0)
        return Refuse(u"The WMA profile has no valid rate, channel count or bitrate.");
    const uint32_t frameLength = WmaFrameLength(sampleRate);
    // One coded frame at the bitrate; coded frames are at most 32768 bytes.
    int64_t blockAlign = int64_t(bitrate) * frameLength / (int64_t(sampleRate) * 8);
    if (blockAlign < 1) blockAlign = 1;
    if (blockAlign > 32768) blockAlign = 32768;

    FormatRecord record;
    record.formatTag = kTagWma2;
    record.channels = uint16_t(channels);
    record.sampleRate = uint32_t(sampleRate);
    record.avgBytesPerSec = uint32_t(bitrate / 8);
    record.blockAlign = uint16_t(blockAlign);
    record.bitsPerSample = 16;
    PutLe32(record.extra, frameLength);  // samples per block
    PutLe16(record.extra, 1);            // encode options
    PutLe32(record.extra, 0);            // super block align
    return RecordResult{std::move(record), {}};
}

}  // namespace vekfmt
