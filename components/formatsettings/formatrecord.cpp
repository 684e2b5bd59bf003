#include "components/formatsettings/formatrecord.h"

#include "containers/byte_reader.h"

#include <array>
#include <limits>

namespace vekfmt {

namespace {

namespace formattag = vek::formattag;

bool Fits16(int64_t value) { return value >= 0 && value <= 0xFFFF; }
bool Fits31(int64_t value) { return value >= 0 && value <= std::numeric_limits<int32_t>::max(); }

RecordResult Refuse(std::u16string reason) { return RecordResult{std::nullopt, std::move(reason)}; }

// Formats whose byte rate is the frame size times the frame rate: linear
// PCM and G.711.
bool IsFrameRateCoded(uint16_t tag)
{
    return formattag::IsLinearPcm(tag) || tag == formattag::ALaw || tag == formattag::MuLaw;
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
    case 1: return 0x0004;  // front centre
    case 2: return 0x0003;  // front left, right
    case 3: return 0x0007;  // + front centre
    case 4: return 0x0107;  // + back centre
    case 5: return 0x0037;  // front left, right, centre, back left, right
    case 6: return 0x003F;  // 5.1
    case 8: return 0x063F;  // 7.1 with side channels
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
    vek::ByteWriter out;
    out.Put16(record.formatTag);
    out.Put16(record.channels);
    out.Put32(record.sampleRate);
    out.Put32(record.avgBytesPerSec);
    out.Put16(record.blockAlign);
    out.Put16(record.bitsPerSample);
    out.Put16(uint16_t(record.extra.size()));
    out.PutBytes(record.extra);
    return out.Take();
}

std::optional<FormatRecord> ParseHeader(std::span<const uint8_t> bytes)
{
    vek::ByteReader reader(bytes);
    FormatRecord record;
    uint16_t extraSize = 0;
    if (!reader.Read16(record.formatTag) || !reader.Read16(record.channels) || !reader.Read32(record.sampleRate) ||
        !reader.Read32(record.avgBytesPerSec) || !reader.Read16(record.blockAlign) ||
        !reader.Read16(record.bitsPerSample) || !reader.Read16(extraSize))
        return std::nullopt;
    std::span<const uint8_t> extra;
    if (extraSize > kMaxExtraSize || !reader.ReadBytes(extraSize, extra)) return std::nullopt;
    record.extra.assign(extra.begin(), extra.end());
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
    if (!Fits16(facts.formatTag) || !Fits16(facts.channels) || !Fits16(facts.blockAlign) || !Fits16(facts.sampleSize) ||
        facts.bitrate < 0)
        return std::nullopt;
    // Without the header's own extra bytes an extensible record could not
    // say what it extends.
    if (facts.formatTag == formattag::Extensible) return std::nullopt;
    FormatRecord record;
    record.formatTag = uint16_t(facts.formatTag);
    record.channels = uint16_t(facts.channels);
    record.sampleRate = uint32_t(facts.sampleRate);
    record.blockAlign = uint16_t(facts.blockAlign);
    record.bitsPerSample = uint16_t(facts.sampleSize);
    const int64_t rate = IsFrameRateCoded(record.formatTag) ? int64_t(facts.sampleRate) * facts.blockAlign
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
    record.formatTag = formattag::MpegLayer3;
    record.channels = uint16_t(channels > 2 ? 2 : channels);
    record.sampleRate = uint32_t(sampleRate);
    record.avgBytesPerSec = uint32_t(avgBytes);
    record.blockAlign = 1;
    record.bitsPerSample = 0;
    vek::ByteWriter extra;
    extra.Put16(1);  // id: MPEG layer-3
    extra.Put32(2);  // flags: no padding
    extra.Put16(uint16_t(blockSize));
    extra.Put16(1);     // frames per block
    extra.Put16(1393);  // codec delay in samples
    record.extra = extra.Take();
    return RecordResult{std::move(record), {}};
}

std::optional<std::vector<uint8_t>> BuildAdtsTemplate(int32_t sampleRate, int32_t channels, int32_t objectType)
{
    const auto rateIndex = AdtsRateIndex(sampleRate);
    const auto config = AdtsChannelConfig(channels);
    if (!rateIndex || !config || objectType < 1 || objectType > 4) return std::nullopt;
    const uint32_t profile = uint32_t(objectType - 1);
    constexpr uint32_t kFrameLength = 7;         // the header alone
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
    record.formatTag = formattag::Aac;
    record.channels = uint16_t(channels);
    record.sampleRate = uint32_t(sampleRate);
    record.avgBytesPerSec = uint32_t(avgBytes);
    record.blockAlign = 1;
    record.bitsPerSample = 16;
    vek::ByteWriter extra;
    extra.Put16(AacChannelMask(channels));
    extra.Put16(0);
    extra.Put16(0);
    extra.Put16(uint16_t(objectType - 1));  // ADTS profile
    extra.PutBytes(*adts);
    record.extra = extra.Take();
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
    record.formatTag = formattag::Wma2;
    record.channels = uint16_t(channels);
    record.sampleRate = uint32_t(sampleRate);
    record.avgBytesPerSec = uint32_t(bitrate / 8);
    record.blockAlign = uint16_t(blockAlign);
    record.bitsPerSample = 16;
    vek::ByteWriter extra;
    extra.Put32(frameLength);  // samples per block
    extra.Put16(1);            // encode options
    extra.Put32(0);            // super block align
    record.extra = extra.Take();
    return RecordResult{std::move(record), {}};
}

}  // namespace vekfmt
