#include "description/stream_description.h"

#include "description/formatstring.h"
#include "description/formattags.h"
#include "description/scaling.h"

#include <algorithm>
#include <array>

namespace vek {

namespace {

uint16_t Clamp16(int64_t value) { return uint16_t(std::clamp<int64_t>(value, 0, 0xFFFF)); }
uint32_t Clamp32(int64_t value) { return uint32_t(std::clamp<int64_t>(value, 0, 0xFFFFFFFF)); }

// 16-bit PCM of the stream's rate and channels against what it stores.
double PcmRatio(int64_t sampleRate, int64_t channels, double storedBytesPerSecond)
{
    return storedBytesPerSecond != 0 ? double(2 * sampleRate * channels) / storedBytesPerSecond : 0.0;
}

double KilobitRatio(int64_t sampleRate, int64_t channels, double bitrate)
{
    return bitrate != 0 ? (double(2 * sampleRate * channels) / 125.0) / bitrate : 0.0;
}

int32_t AacMaskFor(int32_t channels)
{
    switch (channels) {
    case 1:
    case 2: return 0x3;
    case 3: return 0x7;
    case 4: return 0x107;
    case 5: return 0x37;
    case 6: return 0x3F;
    default: return 0;
    }
}

FamilyCode FamilyOfTag(uint16_t tag)
{
    switch (tag) {
    case formattag::Mpeg: return family::MpegLayer12;
    case formattag::MpegLayer3: return family::MpegLayer3;
    case formattag::Pcm:
    case formattag::Extensible: return family::Pcm;
    case formattag::Aac: return family::Aac;
    default: return family::Generic;
    }
}

void FillHeader(WaveFormat& format, uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avgBytes,
                uint16_t blockAlign, uint16_t bits, uint16_t extraSize)
{
    format.Clear();
    format.SetFormatTag(tag);
    format.SetChannels(channels);
    format.SetSampleRate(rate);
    format.SetAvgBytesPerSec(avgBytes);
    format.SetBlockAlign(blockAlign);
    format.SetBitsPerSample(bits);
    format.SetStoredExtraSize(extraSize);
}

struct TelephonyRow {
    FileKind kind;
    uint16_t tag;
    FamilyCode family;
    double compressRate;
};

constexpr std::array<TelephonyRow, 6> kTelephony{{
    {filekind::Vox, formattag::DialogicOki, family::Vox, 4.0},
    {filekind::G721, formattag::G721, family::G721, 4.0},
    {filekind::G723, formattag::G723, family::G723, 1.0},
    {filekind::G726, formattag::G726, family::G726, 1.0},
    {filekind::G7231, formattag::G7231, family::G7231, 8.0},
    {filekind::G729, formattag::G729, family::G729, 1.0},
}};

const TelephonyRow* TelephonyRowOf(FileKind kind)
{
    for (const TelephonyRow& row : kTelephony)
        if (row.kind == kind) return &row;
    return nullptr;
}

int32_t TelephonyCodeSize(FileKind kind, const HeaderlessSettings& s)
{
    return kind == filekind::G723 ? s.g723CodeSize : s.g726CodeSize;
}

// The MPEG layer-3 record's fixed fields.
constexpr uint16_t kLayer3Id = 1;     // MPEG layer 3 as such
constexpr uint32_t kLayer3Flags = 2;  // padding decided per frame
constexpr uint16_t kLayer3CodecDelay = 1393;
constexpr uint16_t kLayer3ExtraSize = 12;
// The MPEG-1 record (layers 1 and 2).
constexpr uint16_t kMpeg1ExtraSize = 22;
// Its head mode bits.
constexpr uint16_t kHeadModeStereo = 1;
constexpr uint16_t kHeadModeJointStereo = 2;
constexpr uint16_t kHeadModeSingleChannel = 8;

// A joint-stereo stream is two channels coded together: it keeps a head mode
// of its own rather than being called single channel.
uint16_t HeadModeOf(int32_t channelCode)
{
    switch (channelCode) {
    case 2: return kHeadModeStereo;
    case 3: return kHeadModeJointStereo;
    default: return kHeadModeSingleChannel;
    }
}

// Microsoft and IMA ADPCM blocks: a header of whole samples per channel,
// then 4-bit codes. Their samples per block (the first extra word) is
// valid when the block align holds that many.
struct AdpcmBlocks {
    bool microsoft = false;
    uint32_t channels = 0;
    uint32_t blockAlign = 0;
    uint32_t samplesPerBlock = 0;
    uint32_t bytesPerSecond = 0;  // the byte rate the blocks give at the record's rate

    // Microsoft: 7 header bytes and 2 samples per channel; IMA: 4 bytes and 1.
    uint32_t HeaderBytes() const { return (microsoft ? 7 : 4) * channels; }
    uint32_t HeaderSamples() const { return microsoft ? 2 : 1; }

    // The frames `bytes` stored bytes decode to: whole blocks, then what a
    // last partial block holds past its header (Microsoft: every code;
    // IMA: whole groups of 4 bytes per channel, 8 frames each).
    int64_t Frames(int64_t bytes) const
    {
        const int64_t partial = bytes % blockAlign;
        int64_t last = 0;
        if (partial >= HeaderBytes()) {
            const int64_t codes = partial - HeaderBytes();
            last = HeaderSamples() + (microsoft ? codes * 2 / channels : codes / (4 * channels) * 8);
        }
        return bytes / blockAlign * samplesPerBlock + std::min<int64_t>(last, samplesPerBlock);
    }
};

std::optional<AdpcmBlocks> AdpcmBlocksOf(const WaveFormat& format)
{
    const uint16_t tag = format.FormatTag();
    if (tag != formattag::MsAdpcm && tag != formattag::ImaAdpcm) return std::nullopt;
    AdpcmBlocks blocks;
    blocks.microsoft = tag == formattag::MsAdpcm;
    blocks.channels = format.Channels();
    blocks.blockAlign = format.BlockAlign();
    if (blocks.channels == 0 || format.SampleRate() == 0 || format.ExtraSize() < 2) return std::nullopt;
    if (blocks.blockAlign < blocks.HeaderBytes()) return std::nullopt;
    const uint32_t capacity = (blocks.blockAlign - blocks.HeaderBytes()) * 2 / blocks.channels + blocks.HeaderSamples();
    blocks.samplesPerBlock = format.Extra16(0);
    if (blocks.samplesPerBlock < blocks.HeaderSamples() || blocks.samplesPerBlock > capacity) return std::nullopt;
    blocks.bytesPerSecond = Clamp32(int64_t(format.SampleRate()) * blocks.blockAlign / blocks.samplesPerBlock);
    return blocks;
}

// The sample frames of `bytes` stored bytes of a compressed stream that a
// fact count or ADPCM blocks give; nothing when the byte rate must tell.
std::optional<int64_t> CompressedFrames(uint16_t tag, const std::optional<AdpcmBlocks>& blocks, int64_t bytes,
                                        std::optional<uint32_t> factSamples)
{
    // Linear PCM and G.711 hold a fixed number of bytes per frame: their
    // data size tells exactly, also where a file was cut.
    if (formattag::IsLinearPcm(tag) || tag == formattag::ALaw || tag == formattag::MuLaw) return std::nullopt;
    const int64_t fact = factSamples.value_or(0);
    if (!blocks) return fact > 0 ? std::optional<int64_t>(fact) : std::nullopt;
    // The fact count leaves out the padding of the last block; one beyond
    // what the blocks hold belongs to a longer file than this one.
    const int64_t held = blocks->Frames(std::max<int64_t>(bytes, 0));
    return fact > 0 && fact <= held ? fact : held;
}

}  // namespace

int32_t TelephonyRate(FileKind kind, const HeaderlessSettings& s)
{
    switch (kind) {
    case filekind::Vox: return s.voxSampleRate;
    case filekind::G721: return s.g721SampleRate;
    case filekind::G723: return s.g723SampleRate;
    case filekind::G726: return s.g726SampleRate;
    case filekind::G729: return s.g729SampleRate;
    default: return 8000;  // G.723.1 runs at 8000 Hz only
    }
}

FamilyCode DescribeContainerStream(WaveFormat& format, StreamInfo& info, std::optional<uint32_t> factSamples)
{
    const uint16_t tag = format.FormatTag();
    const std::optional<AdpcmBlocks> blocks = AdpcmBlocksOf(format);
    const uint32_t avgBytes = blocks ? blocks->bytesPerSecond : format.AvgBytesPerSec();
    info.SampleRate = int32_t(std::min<uint32_t>(format.SampleRate(), INT32_MAX));
    info.Channels = format.Channels();
    info.Bitrate = double(avgBytes) / 125.0;
    info.MaxBitrate = info.AverageBitrate = info.Bitrate;
    info.FormatTag = tag;
    info.BlockAlign = format.BlockAlign();

    if (formattag::IsIntegerPcm(tag)) {
        info.SampleSize = format.BitsPerSample();
        info.CompressRate = 1.0;
        // The speaker mask sits at bytes 2 to 5 of the extensible record.
        if (tag == formattag::Extensible && format.ExtraSize() >= 6) {
            const int32_t mask = DefaultChannelMask(info.Channels, int32_t(format.Extra32(2)));
            format.SetExtra32(2, uint32_t(mask));
            info.ChannelsMask = mask;
        }
    } else if (tag == formattag::Aac) {
        info.SampleSize = 16;
        info.ChannelsMask = AacMaskFor(info.Channels);
    } else {
        info.SampleSize = 16;
        if (avgBytes != 0) info.CompressRate = PcmRatio(info.SampleRate, info.Channels, avgBytes);
    }

    if (const std::optional<int64_t> counted = CompressedFrames(tag, blocks, info.Samples, factSamples)) {
        info.Samples = *counted;
        return FamilyOfTag(tag);
    }
    // Samples arrives as bytes; for compressed data it first becomes the
    // byte count of the same audio as 16-bit PCM.
    if (!formattag::IsIntegerPcm(tag) && avgBytes != 0)
        info.Samples = ScaleOrZero(info.Samples, int64_t(info.SampleRate) * 2 * info.Channels, avgBytes);
    const int64_t frameBytes = (int64_t(info.Channels) * info.SampleSize) / 8;
    if (frameBytes != 0) info.Samples /= frameBytes;
    return FamilyOfTag(tag);
}

FamilyCode DescribeTelephonyStream(FileKind kind, const HeaderlessSettings& settings, int64_t fileSize,
                                   WaveFormat& format, StreamInfo& info)
{
    const TelephonyRow* row = TelephonyRowOf(kind);
    if (!row) return family::Generic;
    const int64_t rate = TelephonyRate(kind, settings);
    const int64_t codeSize = TelephonyCodeSize(kind, settings);
    uint16_t bits = 16, blockAlign = 2, extraSize = 0;
    int64_t samples = 0;
    switch (kind) {
    case filekind::Vox:
    case filekind::G721:
        bits = 4;
        blockAlign = 4;
        extraSize = kind == filekind::G721 ? 2 : 0;
        samples = fileSize * 8 / 4;
        break;
    case filekind::G723:
    case filekind::G726:
        bits = Clamp16(codeSize);
        blockAlign = Clamp16(4 * codeSize);
        extraSize = 4;
        samples = codeSize > 0 ? fileSize * 8 / codeSize : 0;
        break;
    case filekind::G7231:
        // Frames of varying length; counted by the opener, which has the file.
        samples = 0;
        break;
    default:
        // G.729 carries 80 samples in every 10-byte frame.
        samples = fileSize * 8;
        break;
    }
    FillHeader(format, row->tag, 1, Clamp32(rate), Clamp32(int64_t(blockAlign) * rate), blockAlign, bits, extraSize);
    if (kind == filekind::G721) format.SetExtra16(0, 4);
    if (kind == filekind::G723 || kind == filekind::G726) {
        format.SetExtra16(0, 0);
        format.SetExtra16(2, Clamp16(codeSize));
    }

    info.SampleRate = int32_t(rate);
    info.Channels = 1;
    info.SampleSize = 16;
    info.BlockAlign = 2;
    info.FormatTag = row->tag;
    info.Bitrate = double(rate * 16) / 1000.0;
    info.MaxBitrate = info.AverageBitrate = info.Bitrate;
    info.CompressRate = row->compressRate;
    info.Samples = samples;
    return row->family;
}

FamilyCode DescribeRawStream(const HeaderlessSettings& settings, int64_t fileSize, WaveFormat& format, StreamInfo& info)
{
    const int64_t rate = settings.rawSampleRate;
    const int64_t channels = settings.rawChannels;
    uint16_t samplesPerBlock = 0;
    switch (settings.rawType) {
    case 4: {
        // GSM 6.10: 65-byte blocks of 320 samples, mono.
        const uint32_t avg = rate == 8000 ? 1625 : rate == 11025 ? 2239 : rate == 22050 ? 4478 : 8957;
        FillHeader(format, formattag::Gsm610, 1, Clamp32(rate), avg, 65, 0, 2);
        samplesPerBlock = 320;
        format.SetExtra16(0, samplesPerBlock);
        break;
    }
    case 5: {
        // Microsoft ADPCM with its seven standard coefficient pairs.
        static constexpr int16_t kCoefficients[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                                        {240, 0}, {460, -208}, {392, -232}};
        uint16_t blockAlign = 0;
        uint32_t avg = 0;
        const bool mono = channels == 1, stereo = channels == 2;
        if (rate == 8000 || rate == 11025) {
            samplesPerBlock = 500;
            blockAlign = Clamp16(256 * channels);
            avg = rate == 8000 ? (mono ? 4096 : stereo ? 8152 : 0) : (mono ? 5644 : stereo ? 11289 : 0);
        } else if (rate == 22050) {
            samplesPerBlock = 1012;
            blockAlign = Clamp16(512 * channels);
            avg = mono ? 11155 : stereo ? 22311 : 0;
        } else if (rate == 44100) {
            samplesPerBlock = 2036;
            blockAlign = Clamp16(1024 * channels);
            avg = mono ? 22179 : stereo ? 44359 : 0;
        }
        FillHeader(format, formattag::MsAdpcm, Clamp16(channels), Clamp32(rate), avg, blockAlign, 4, 32);
        format.SetExtra16(0, samplesPerBlock);
        format.SetExtra16(2, 7);
        for (size_t i = 0; i < 7; ++i) {
            format.SetExtra16(4 + 4 * i, uint16_t(kCoefficients[i][0]));
            format.SetExtra16(6 + 4 * i, uint16_t(kCoefficients[i][1]));
        }
        break;
    }
    case 6:
    case 7: {
        uint16_t blockAlign = 0;
        int64_t perChannel = 0;
        if (rate == 8000 || rate == 11025) {
            samplesPerBlock = 505;
            blockAlign = Clamp16(256 * channels);
            perChannel = rate == 8000 ? 4055 : 5588;
        } else if (rate == 22050) {
            samplesPerBlock = 1017;
            blockAlign = Clamp16(512 * channels);
            perChannel = 11100;
        } else if (rate == 44100) {
            samplesPerBlock = 2041;
            blockAlign = Clamp16(1024 * channels);
            perChannel = 22125;
        }
        FillHeader(format, settings.rawType == 6 ? formattag::ImaAdpcm : formattag::QuickTimeIma4, Clamp16(channels),
                   Clamp32(rate), Clamp32(channels * perChannel), blockAlign, 4, 2);
        format.SetExtra16(0, samplesPerBlock);
        break;
    }
    default: {
        // 1 PCM (also every unknown type), 2 A-law, 3 mu-law.
        const bool companded = settings.rawType == 2 || settings.rawType == 3;
        const uint16_t tag = settings.rawType == 2   ? formattag::ALaw
                             : settings.rawType == 3 ? formattag::MuLaw
                                                     : formattag::Pcm;
        const int64_t bits = companded ? 8 : settings.rawSampleSize;
        const uint16_t blockAlign = Clamp16(bits * channels / 8);
        FillHeader(format, tag, Clamp16(channels), Clamp32(rate), Clamp32(rate * blockAlign), blockAlign, Clamp16(bits),
                   0);
        break;
    }
    }

    const uint16_t tag = format.FormatTag();
    const uint32_t avg = format.AvgBytesPerSec();
    info.SampleRate = int32_t(std::min<uint32_t>(format.SampleRate(), INT32_MAX));
    info.Channels = format.Channels();
    info.BlockAlign = format.BlockAlign();
    info.FormatTag = tag;
    info.Bitrate = info.MaxBitrate = info.AverageBitrate = double(avg) / 125.0;
    // The compressed types decode to 16-bit PCM, which is what the reads
    // deliver; their stored bits per sample (0 for GSM, 4 for ADPCM) would
    // ask the decoder for a PCM size that does not exist.
    info.SampleSize = tag == formattag::Pcm ? format.BitsPerSample() : 16;
    info.CompressRate = (tag == formattag::Pcm || tag == formattag::PcmLike)
                            ? 1.0
                            : PcmRatio(info.SampleRate, info.Channels, double(avg));

    // Samples in sample frames: whole blocks of the block codecs, whole
    // frames of the sample formats.
    const int64_t blockAlign = format.BlockAlign();
    if (blockAlign > 0)
        info.Samples = samplesPerBlock ? (fileSize / blockAlign) * samplesPerBlock : fileSize / blockAlign;
    else
        info.Samples = 0;
    return family::Generic;
}

DtsFacts DtsFactsOf(const DtsAnalyzer& analyzer)
{
    DtsFacts facts;
    facts.sampleRate = analyzer.SampleRate();
    facts.channels = analyzer.Channels();
    facts.channelMask = analyzer.ChannelMask();
    facts.bitrate = analyzer.NominalBitrate() > 0 ? analyzer.NominalBitrate() : analyzer.MeasuredBitrate();
    facts.samples = analyzer.Samples();
    return facts;
}

FamilyCode DescribeDtsStream(const DtsFacts& facts, WaveFormat& format, StreamInfo& info)
{
    constexpr uint16_t kDtsExtraSize = 2;
    FillHeader(format, formattag::Dts, Clamp16(facts.channels), Clamp32(facts.sampleRate),
               Clamp32(int64_t(facts.bitrate * 125)), 1, 16, kDtsExtraSize);
    info.SampleRate = facts.sampleRate;
    info.Channels = facts.channels;
    info.ChannelsMask = int32_t(facts.channelMask);
    info.Bitrate = info.MaxBitrate = info.AverageBitrate = facts.bitrate;
    info.SampleSize = 16;
    info.BlockAlign = 1;
    info.CompressRate = KilobitRatio(facts.sampleRate, facts.channels, facts.bitrate);
    info.FormatTag = formattag::Dts;
    info.Samples = facts.samples;
    return family::Dts;
}

FamilyCode DescribeOggStream(const VorbisInfo& vorbis, WaveFormat& format, StreamInfo& info)
{
    // The Vorbis record's extra bytes; the two after the declared eight are
    // written as well.
    static constexpr uint8_t kOggExtra[10] = {0x00, 0x00, 0x01, 0x02, 0x02, 0x20, 0x17, 0x07, 0x02, 0x20};
    FillHeader(format, formattag::OggVorbis, Clamp16(vorbis.channels), Clamp32(vorbis.sampleRate),
               Clamp32(int64_t(vorbis.nominalBitrate) * 125), 1, 16, 8);
    std::copy(std::begin(kOggExtra), std::end(kOggExtra), format.Bytes().begin() + WaveFormat::kHeaderSize);
    info.SampleRate = vorbis.sampleRate;
    info.Channels = vorbis.channels;
    info.Bitrate = info.MaxBitrate = info.AverageBitrate = vorbis.nominalBitrate;
    info.SampleSize = 16;
    info.BlockAlign = 1;
    info.CompressRate = KilobitRatio(vorbis.sampleRate, vorbis.channels, vorbis.nominalBitrate);
    info.FormatTag = formattag::OggVorbis;
    info.Samples = vorbis.totalSamples;
    return family::OggVorbis;
}

FamilyCode DescribeSpeexStream(const SpeexInfo& speex, WaveFormat& format, StreamInfo& info)
{
    const SpeexHeader& h = speex.header;
    FillHeader(format, formattag::OggSpeex, Clamp16(h.channels), Clamp32(h.sampleRate), Clamp32(speex.bitrate / 8), 1,
               16, 0);
    info.SampleRate = h.sampleRate;
    info.Channels = h.channels;
    info.Bitrate = info.MaxBitrate = info.AverageBitrate = speex.bitrate / 1000.0;
    info.SampleSize = 16;
    info.BlockAlign = 1;
    info.CompressRate = KilobitRatio(h.sampleRate, h.channels, info.Bitrate);
    info.FormatTag = formattag::OggSpeex;
    info.Samples = speex.totalSamples;
    return family::Generic;
}

MpegFacts MpegFactsOf(const MpegAnalyzer& analyzer)
{
    MpegFacts facts;
    facts.sampleRate = analyzer.sampleRate;
    facts.channelCode = analyzer.channels;
    facts.minimumBitrate = analyzer.minimumBitrate;
    facts.maximumBitrate = analyzer.maximumBitrate;
    facts.averageBitrate = analyzer.averageBitrate;
    facts.layer = analyzer.layer;
    facts.version = analyzer.version;
    facts.frames = analyzer.frames;
    facts.firstFrameOffset = analyzer.firstFrameOffset;
    if (!analyzer.walked) facts.declaredSamples = analyzer.declaredSamples;
    const bool infoBefore = analyzer.infoFrameOffset >= 0 && analyzer.infoFrameOffset < analyzer.firstFrameOffset;
    facts.dataOffset = infoBefore ? analyzer.infoFrameOffset : analyzer.firstFrameOffset;
    return facts;
}

FamilyCode DescribeMpegStream(const MpegFacts& a, WaveFormat& format, StreamInfo& info)
{
    const int32_t channels = std::min(a.channelCode, 2);
    const int64_t bitrate = a.minimumBitrate;
    info.SampleRate = a.sampleRate;
    info.Channels = channels;
    info.Bitrate = a.minimumBitrate;
    info.MaxBitrate = a.maximumBitrate;
    info.AverageBitrate = a.averageBitrate;
    info.SampleSize = 16;
    info.BlockAlign = 1;
    info.CompressRate = (2.0 * a.sampleRate * channels / 125.0) / (a.averageBitrate + 0.5);
    // Nominal frames carry 1152 sample frames for MPEG-1, half for the rest.
    info.Samples = a.version > 1 ? a.frames * 1152 / 2 : a.frames * 1152;
    if (a.declaredSamples >= 0) info.Samples = a.declaredSamples;

    const bool layer3 = a.layer == 3;
    format.Clear();
    format.SetFormatTag(layer3 ? formattag::MpegLayer3 : formattag::Mpeg);
    format.SetChannels(uint16_t(channels));
    format.SetSampleRate(Clamp32(a.sampleRate));
    format.SetAvgBytesPerSec(Clamp32(bitrate * 125));
    format.SetBlockAlign(1);
    format.SetBitsPerSample(0);
    if (layer3) {
        format.SetStoredExtraSize(kLayer3ExtraSize);
        int64_t blockSize = a.sampleRate > 0 ? bitrate * 144000 / a.sampleRate : 0;
        if (a.sampleRate < 32000) blockSize /= 2;
        format.SetExtra16(0, kLayer3Id);
        format.SetExtra32(2, kLayer3Flags);
        format.SetExtra16(6, Clamp16(blockSize));
        format.SetExtra16(8, 1);  // frames per block
        format.SetExtra16(10, kLayer3CodecDelay);
    } else {
        format.SetStoredExtraSize(kMpeg1ExtraSize);
        format.SetExtra16(0, uint16_t(a.layer == 1 ? 1 : 2));
        format.SetExtra32(2, Clamp32(bitrate * 1000));
        format.SetExtra16(6, HeadModeOf(a.channelCode));
        format.SetExtra16(8, 1);   // mode extension
        format.SetExtra16(10, 1);  // emphasis
        // Flags and the presentation time stamps stay 0.
    }
    info.FormatTag = format.FormatTag();
    return layer3 ? family::MpegLayer3 : family::MpegLayer12;
}

AmrFacts AmrFactsOf(const AmrAnalyzer& analyzer)
{
    AmrFacts facts;
    facts.sampleRate = analyzer.SampleRate();
    facts.bitsPerSecond = amr::ModeBitsPerSecond(analyzer.Band(), analyzer.CodecMode());
    // Without a speech frame the converter is set to the band's best mode.
    facts.mode = analyzer.CodecMode() >= 0 ? analyzer.CodecMode() : amr::ModeCount(analyzer.Band()) - 1;
    facts.samples = analyzer.Samples();
    const int32_t uniform = analyzer.Map().UniformLength();
    facts.blockAlign = uint16_t(uniform > 0 ? uniform : 1);
    return facts;
}

FamilyCode DescribeAmrStream(const AmrFacts& facts, WaveFormat& format, StreamInfo& info)
{
    constexpr uint16_t kModeExtraSize = 2;
    const double bitrate = facts.bitsPerSecond / 1000.0;
    FillHeader(format, formattag::Amr, 1, Clamp32(facts.sampleRate), Clamp32(facts.bitsPerSecond / 8), facts.blockAlign,
               16, kModeExtraSize);
    format.SetExtra16(0, Clamp16(facts.mode));
    info.SampleRate = facts.sampleRate;
    info.Channels = 1;
    info.SampleSize = 16;
    info.BlockAlign = 2;
    info.Bitrate = info.MaxBitrate = info.AverageBitrate = bitrate;
    info.CompressRate = KilobitRatio(facts.sampleRate, 1, bitrate);
    info.FormatTag = formattag::Amr;
    info.Samples = facts.samples;
    return family::Amr;
}

MpcFacts MpcFactsOf(const MpcAnalyzer& analyzer)
{
    MpcFacts facts;
    facts.quality = analyzer.Quality();
    facts.bitrate = analyzer.Bitrate();
    facts.sampleRate = analyzer.SampleRate();
    facts.totalSamples = analyzer.TotalSamples();
    facts.dataOffset = analyzer.HeaderOffset();
    return facts;
}

FamilyCode DescribeMusepackStream(const MpcFacts& facts, WaveFormat& format, StreamInfo& info)
{
    constexpr uint16_t kBlockAlign = 4096;
    FillHeader(format, formattag::Musepack, 2, Clamp32(facts.sampleRate), Clamp32(int64_t(facts.quality * 20 + 18)),
               kBlockAlign, 16, 0);
    info.SampleRate = facts.sampleRate;
    info.Channels = 2;
    info.Bitrate = info.MaxBitrate = info.AverageBitrate = facts.bitrate;
    info.SampleSize = 16;
    info.BlockAlign = kBlockAlign;
    info.CompressRate = KilobitRatio(facts.sampleRate, 2, facts.bitrate);
    info.FormatTag = formattag::Musepack;
    info.Samples = facts.totalSamples;
    return family::Musepack;
}

FamilyCode DescribeAacStream(const AacAnalyzer& analyzer, WaveFormat& format, StreamInfo& info)
{
    constexpr uint16_t kTemplateOffset = 8;
    const int64_t samples = analyzer.Samples();
    const int64_t rate = analyzer.SampleRate();
    const double bitrate = samples > 0 ? double(analyzer.StreamLength() * rate * 8 / samples) / 1000.0 : 0.0;
    const int32_t headerLength = analyzer.HeaderLength();
    FillHeader(format, formattag::Aac, Clamp16(analyzer.Channels()), Clamp32(rate), Clamp32(int64_t(bitrate * 125)), 1,
               16, uint16_t(kTemplateOffset + headerLength));
    format.SetExtra16(0, uint16_t(info.ChannelsMask));
    format.SetExtra16(2, 0);
    format.SetExtra16(4, 0);
    format.SetExtra16(6, Clamp16(analyzer.Profile()));
    const auto& header = analyzer.HeaderTemplate();
    std::copy_n(header.begin(), headerLength, format.Bytes().begin() + WaveFormat::kHeaderSize + kTemplateOffset);
    info.SampleRate = int32_t(rate);
    info.Channels = analyzer.Channels();
    info.SampleSize = 16;
    info.BlockAlign = 1;
    info.FormatTag = formattag::Aac;
    info.Samples = samples;
    info.Bitrate = info.MaxBitrate = info.AverageBitrate = bitrate;
    info.CompressRate = KilobitRatio(rate, info.Channels, bitrate);
    return family::Aac;
}

Ac3Facts Ac3FactsOf(const Ac3Analyzer& analyzer)
{
    Ac3Facts facts;
    facts.sampleRate = analyzer.SampleRate();
    facts.channels = analyzer.Channels();
    facts.channelMask = analyzer.ChannelMask();
    facts.minimumBitrate = analyzer.MinimumBitrate();
    facts.maximumBitrate = analyzer.MaximumBitrate();
    facts.averageBitrate = analyzer.AverageBitrate();
    facts.frames = analyzer.Frames();
    return facts;
}

FamilyCode DescribeAc3Stream(const Ac3Facts& facts, WaveFormat& format, StreamInfo& info)
{
    constexpr uint16_t kAc3ExtraSize = 2;
    FillHeader(format, formattag::Ac3Spdif, Clamp16(facts.channels), Clamp32(facts.sampleRate),
               Clamp32(int64_t(facts.minimumBitrate) * 125), 1, 16, kAc3ExtraSize);
    info.SampleRate = facts.sampleRate;
    info.Channels = facts.channels;
    info.ChannelsMask = int32_t(facts.channelMask);
    info.Bitrate = facts.minimumBitrate;
    info.MaxBitrate = facts.maximumBitrate;
    info.AverageBitrate = facts.averageBitrate;
    info.SampleSize = 16;
    info.BlockAlign = 1;
    info.CompressRate = KilobitRatio(facts.sampleRate, facts.channels, facts.minimumBitrate);
    info.FormatTag = formattag::Ac3Spdif;
    info.Samples = facts.frames * ac3::kSamplesPerFrame;
    return family::Ac3;
}

FamilyCode DescribeQcpStream(const WaveFormat& format, StreamInfo& info)
{
    const uint32_t avgBytes = format.AvgBytesPerSec();
    info.SampleRate = int32_t(std::min<uint32_t>(format.SampleRate(), INT32_MAX));
    info.Channels = format.Channels();
    info.FormatTag = format.FormatTag();
    info.BlockAlign = format.BlockAlign();
    info.Bitrate = info.MaxBitrate = info.AverageBitrate = double(avgBytes) / 125.0;
    info.SampleSize = 16;
    info.CompressRate = PcmRatio(info.SampleRate, info.Channels, avgBytes);
    return family::Qcp;
}

FamilyCode DescribeMovieStream(WaveFormat& format, StreamInfo& info, int64_t totalSamples)
{
    info.Samples = 0;
    const FamilyCode family = DescribeContainerStream(format, info);
    info.Samples = totalSamples;
    return family;
}

}  // namespace vek
