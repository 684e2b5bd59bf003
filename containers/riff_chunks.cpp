#include "containers/riff_chunks.h"

#include "containers/byte_reader.h"

#include <algorithm>

namespace vek {

namespace {

// Bytes of the old record without bits per sample, of the record with it,
// and of the record with the extra-size field.
constexpr size_t kShortestFmt = 14;
constexpr size_t kFmtWithBits = 16;
constexpr size_t kFmtWithExtraSize = 18;
constexpr uint16_t kMextSoundInformation = 0x000F;
constexpr uint32_t kMpegFrameSamples = 1152;
constexpr uint32_t kHalfRateBelow = 32000;

// Formats whose samples the header fields describe completely: they never
// carry extra data, whatever the extra-size field says.
bool HasNoExtraData(uint16_t tag)
{
    return tag == formattag::Pcm || tag == formattag::IeeeFloat || tag == formattag::ALaw || tag == formattag::MuLaw;
}

bool NeedsBitsPerSample(uint16_t tag) { return HasNoExtraData(tag) || tag == formattag::Extensible; }

// PCM's block align and byte rate follow from its other fields; files that
// say otherwise are read by what the samples really take.
bool RecomputePcmRates(WaveFormat& format)
{
    const uint32_t blockAlign = uint32_t(format.Channels()) * format.BitsPerSample() / 8u;
    const uint64_t byteRate = uint64_t(blockAlign) * format.SampleRate();
    if (blockAlign == 0 || blockAlign > 0xFFFF || byteRate > 0xFFFFFFFFu) return false;
    format.SetBlockAlign(uint16_t(blockAlign));
    format.SetAvgBytesPerSec(uint32_t(byteRate));
    return true;
}

}  // namespace

std::optional<WaveFormat> ParseFmtChunk(std::span<const uint8_t> payload)
{
    ByteReader reader(payload.first(std::min(payload.size(), kFmtPayloadLimit)));
    uint16_t tag = 0, channels = 0, blockAlign = 0, bits = 0, extraSize = 0;
    uint32_t sampleRate = 0, byteRate = 0;
    if (!reader.Read16(tag) || !reader.Read16(channels) || !reader.Read32(sampleRate) || !reader.Read32(byteRate) ||
        !reader.Read16(blockAlign))
        return std::nullopt;
    if (tag == 0) return std::nullopt;
    if (!reader.Read16(bits) && NeedsBitsPerSample(tag)) return std::nullopt;
    if (!reader.Read16(extraSize) || HasNoExtraData(tag)) extraSize = 0;
    std::span<const uint8_t> extra;
    reader.ReadBytes(std::min<size_t>(extraSize, reader.Remaining()), extra);

    WaveFormat format;
    format.SetFormatTag(tag);
    format.SetChannels(channels);
    format.SetSampleRate(sampleRate);
    format.SetAvgBytesPerSec(byteRate);
    format.SetBlockAlign(blockAlign);
    format.SetBitsPerSample(bits);
    format.SetStoredExtraSize(uint16_t(extra.size()));
    std::copy(extra.begin(), extra.end(), format.Bytes().begin() + WaveFormat::kHeaderSize);
    if (tag == formattag::Pcm && !RecomputePcmRates(format)) return std::nullopt;
    return format;
}

std::optional<uint32_t> ParseFactChunk(std::span<const uint8_t> payload)
{
    ByteReader reader(payload);
    uint32_t samples = 0;
    if (!reader.Read32(samples)) return std::nullopt;
    return samples;
}

bool IsPlainPcm(const WaveFormat& format)
{
    return format.FormatTag() == formattag::Pcm && (format.BitsPerSample() == 8 || format.BitsPerSample() == 16) &&
           (format.Channels() == 1 || format.Channels() == 2);
}

bool NeedsFactChunk(const WaveFormat&) { return true; }

bool IsMpegFormat(const WaveFormat& format)
{
    return format.FormatTag() == formattag::Mpeg || format.FormatTag() == formattag::MpegLayer3;
}

std::vector<uint8_t> BuildFmtPayload(const WaveFormat& format)
{
    const auto& bytes = format.Bytes();
    const size_t extra = format.FormatTag() == formattag::Pcm ? 0 : format.ExtraSize();
    ByteWriter writer;
    writer.PutBytes(std::span(bytes).first(kFmtWithBits));
    writer.Put16(uint16_t(extra));
    writer.PutBytes(std::span(bytes).subspan(WaveFormat::kHeaderSize, extra));
    return writer.Take();
}

std::array<uint8_t, kMextPayloadSize> BuildMextPayload(const WaveFormat& format)
{
    uint64_t frameSize = 0;
    if (format.SampleRate() != 0) {
        frameSize = uint64_t(format.AvgBytesPerSec()) * kMpegFrameSamples / format.SampleRate();
        if (format.SampleRate() < kHalfRateBelow) frameSize /= 2;
    }
    std::array<uint8_t, kMextPayloadSize> payload{};
    StoreLe16At(payload, 0, kMextSoundInformation);
    StoreLe16At(payload, 2, uint16_t(std::min<uint64_t>(frameSize, 0xFFFF)));
    return payload;
}

bool DescendIntoForm(HMMIO file, FOURCC formType, MMCKINFO& form)
{
    if (mmioSeek(file, 0, SEEK_SET) != 0) return false;
    form = MMCKINFO{};
    form.fccType = formType;
    return mmioDescend(file, &form, nullptr, MMIO_FINDRIFF) == MMSYSERR_NOERROR;
}

std::vector<uint8_t> ReadChunkPayload(HMMIO file, const MMCKINFO& chunk, size_t limit)
{
    const size_t wanted = std::min<size_t>(chunk.cksize, limit);
    std::vector<uint8_t> payload(wanted);
    if (wanted == 0 || mmioSeek(file, LONG(chunk.dwDataOffset), SEEK_SET) < 0) return {};
    const LONG got = mmioRead(file, reinterpret_cast<HPSTR>(payload.data()), LONG(wanted));
    payload.resize(got > 0 ? size_t(got) : 0);
    return payload;
}

void WalkSubChunks(HMMIO file, const MMCKINFO& parent, const std::function<bool(const MMCKINFO&)>& visit)
{
    const uint64_t parentEnd = uint64_t(parent.dwDataOffset) + parent.cksize;
    for (;;) {
        MMCKINFO chunk{};
        if (mmioDescend(file, &chunk, &parent, 0) != MMSYSERR_NOERROR) return;
        if (uint64_t(chunk.dwDataOffset) + chunk.cksize > parentEnd) return;
        if (!visit(chunk)) return;
        if (mmioAscend(file, &chunk, 0) != MMSYSERR_NOERROR) return;
    }
}

}  // namespace vek
