// Opening MPEG audio (layers I to III, MPEG-1, MPEG-2 and MPEG 2.5), bare or
// in a RIFF WAVE wrapper: the analyser finds the first frame and measures
// the stream, the format record is built from its findings, and the plain
// file serves the stream from the first frame on.
#include "analysers/mpeganalyzer.h"
#include "audiofile/rorizizud3.h"

#include <algorithm>

namespace vek {

namespace {

constexpr uint16_t kTagMpeg = 0x0050;
constexpr uint16_t kTagMpegLayer3 = 0x0055;

// The MPEG layer-3 record's fixed fields.
constexpr uint16_t kLayer3Id = 1;         // MPEG layer 3 as such
constexpr uint32_t kLayer3Flags = 2;      // padding decided per frame
constexpr uint16_t kLayer3CodecDelay = 1393;
constexpr uint16_t kLayer3ExtraSize = 12;
// The MPEG-1 record (layers 1 and 2).
constexpr uint16_t kMpeg1ExtraSize = 22;
// Its head mode bits.
constexpr uint16_t kHeadModeStereo = 1;
constexpr uint16_t kHeadModeJointStereo = 2;
constexpr uint16_t kHeadModeSingleChannel = 8;

// The converter's answers for settings it has no encoder for: a stream
// that can be read but not written in its own format (layer I, rates or
// bitrates the encoders do not take).
constexpr HRESULT kNoEncoderForFormat = HRESULT(0x80040A01L);

// What the open keeps of the analyser's findings (the analyser itself is
// gone before the file is opened).
struct MpegFacts {
    int32_t sampleRate = 0;
    int32_t channelCode = 0;  // 1 mono, 2 stereo or dual channel, 3 joint stereo
    int32_t minimumBitrate = 0;
    int32_t maximumBitrate = 0;
    int32_t averageBitrate = 0;
    int32_t layer = 0;
    int32_t version = 0;
    int64_t frames = 0;  // nominal frames of 1152 sample frames (576 for MPEG-2 and 2.5)
    int64_t firstFrameOffset = -1;
};

std::optional<MpegFacts> AnalyseMpeg(const std::string& path, int mode)
{
    MpegAnalyzer analyzer;
    if (!analyzer.Analyze(path, mode)) return std::nullopt;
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
    return facts;
}

void WriteExtra16(WaveFormat& format, size_t at, uint16_t value)
{
    auto& bytes = format.Bytes();
    bytes[WaveFormat::kHeaderSize + at] = uint8_t(value);
    bytes[WaveFormat::kHeaderSize + at + 1] = uint8_t(value >> 8);
}

void WriteExtra32(WaveFormat& format, size_t at, uint32_t value)
{
    WriteExtra16(format, at, uint16_t(value));
    WriteExtra16(format, at + 2, uint16_t(value >> 16));
}

uint16_t Clamp16(int64_t value) { return uint16_t(std::clamp<int64_t>(value, 0, 0xFFFF)); }
uint32_t Clamp32(int64_t value) { return uint32_t(std::clamp<int64_t>(value, 0, 0xFFFFFFFF)); }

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

// The source record, the description and the family of the stream; the
// bitrate of the records is the stream's minimum.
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

    const bool layer3 = a.layer == 3;
    format.Clear();
    format.SetFormatTag(layer3 ? kTagMpegLayer3 : kTagMpeg);
    format.SetChannels(uint16_t(channels));
    format.SetSampleRate(Clamp32(a.sampleRate));
    format.SetAvgBytesPerSec(Clamp32(bitrate * 125));
    format.SetBlockAlign(1);
    format.SetBitsPerSample(0);
    if (layer3) {
        format.SetStoredExtraSize(kLayer3ExtraSize);
        int64_t blockSize = a.sampleRate > 0 ? bitrate * 144000 / a.sampleRate : 0;
        if (a.sampleRate < 32000) blockSize /= 2;
        WriteExtra16(format, 0, kLayer3Id);
        WriteExtra32(format, 2, kLayer3Flags);
        WriteExtra16(format, 6, Clamp16(blockSize));
        WriteExtra16(format, 8, 1);  // frames per block
        WriteExtra16(format, 10, kLayer3CodecDelay);
    } else {
        format.SetStoredExtraSize(kMpeg1ExtraSize);
        WriteExtra16(format, 0, uint16_t(a.layer == 1 ? 1 : 2));
        WriteExtra32(format, 2, Clamp32(bitrate * 1000));
        WriteExtra16(format, 6, HeadModeOf(a.channelCode));
        WriteExtra16(format, 8, 1);   // mode extension
        WriteExtra16(format, 10, 1);  // emphasis
        // Flags and the presentation time stamps stay 0.
    }
    info.FormatTag = format.FormatTag();
    return layer3 ? family::MpegLayer3 : family::MpegLayer12;
}

// The encoder of the source's own layer with its rate, bitrate and
// channels. A stream the encoders cannot produce (layer I, or a rate or
// bitrate they refuse) still opens: reading needs no encoder, so the output
// choice then stays as it was, as it does for a container format without an
// encoder.
HRESULT SelectMpegOutput(IFormatConverter* converter, const MpegFacts& a)
{
    if (!converter) return E_POINTER;
    const LONG channels = std::min(a.channelCode, 2);
    const HRESULT hr = a.layer == 3 ? converter->SetFormatMP3(a.sampleRate, a.minimumBitrate, channels)
                                    : converter->SetFormatMP2(a.sampleRate, a.minimumBitrate, channels);
    if (hr == E_INVALIDARG || hr == kNoEncoderForFormat) {
        SetErrorInfo(0, nullptr);
        return S_OK;
    }
    return hr;
}

}  // namespace

HRESULT RorizIzud3::OpenMpeg(const std::string& path)
{
    const std::optional<MpegFacts> facts = AnalyseMpeg(path, mpegAnalysisMode_);
    if (!facts || facts->firstFrameOffset < 0 || facts->firstFrameOffset > INT32_MAX) return Raise(errors::FileFormat);
    StreamInfo& info = *stream_;
    const FamilyCode family = DescribeMpegStream(*facts, sourceFormat_, info);
    HRESULT hr = SelectMpegOutput(writeConverter_.Get(), *facts);
    if (FAILED(hr)) return hr;
    hr = OpenStreamFile(path, errors::FileAccess);
    if (FAILED(hr)) return hr;
    binaryFile_.SetDataOffset(int32_t(facts->firstFrameOffset));
    binaryFile_.Seek(0, seekorigin::DataStart);
    // The family stands even when the encoder refused the stream: a create
    // in the source's format then fails with a format error instead of
    // writing another format under an MPEG name.
    outputFamily_ = family;
    outputFormat_ = sourceFormat_;
    return S_OK;
}

}  // namespace vek
