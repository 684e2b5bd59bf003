#include "output_selection.h"

#include "codec/encoder_plans.h"
#include "codec/encoders.h"
#include "containers/byte_reader.h"
#include "converter_errors.h"
#include "description/formatstring.h"

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>

namespace vekconv {

namespace {

namespace codec = vek::codec;
namespace formattag = vek::formattag;
using codec::WaveFormat;

// The sub-format GUIDs of WAVE_FORMAT_EXTENSIBLE records, as stored.
constexpr std::array<uint8_t, 16> kSubFormatPcm{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr std::array<uint8_t, 16> kSubFormatFloat{0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Limits the 32-bit arguments are checked against before they are narrowed
// to the codec layer's types (a negative rate must not wrap into a valid one).
constexpr int32_t kMaxRate = 384000;
constexpr int32_t kMaxChannels = 8;
constexpr int32_t kPcmMinRate = 8000;
constexpr int32_t kPcmMaxRate = 192000;

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", unsigned(value));
    return text;
}

Selected Refuse(HRESULT hr, std::string message)
{
    Selected out;
    out.hr = hr;
    out.message = std::move(message);
    return out;
}

Selected Invalid(std::string message) { return Refuse(E_INVALIDARG, std::move(message)); }

Selected Refused(const std::string& error)
{
    return Invalid(error.empty() ? "the settings are not valid for this format" : error);
}

Selected Chosen(int32_t code, WaveFormat record, EncoderFactory make, uint32_t channelMask)
{
    Selection s;
    s.family = code;
    s.record = std::move(record);
    s.channelMask = channelMask != 0 ? channelMask : ChannelMaskOfRecord(s.record);
    s.make = std::move(make);
    Selected out;
    out.selection = std::move(s);
    return out;
}

// Builds the selection from a factory of an encoder that needs no codec
// library: makes it once (which validates) and keeps it for the first stream.
Selected Build(int32_t code, EncoderFactory make, uint32_t channelMask = 0)
{
    std::string error;
    std::unique_ptr<codec::Encoder> encoder = make(&error);
    if (!encoder) return Refused(error);
    Selected out = Chosen(code, encoder->OutputFormat(), std::move(make), channelMask);
    out.selection->ready = std::move(encoder);
    return out;
}

// Builds the selection from the plan of the family's encoder (which
// validates as its factory does); the factory makes the encoder when the
// first stream starts.
template <class PlanOf>
Selected Planned(int32_t code, PlanOf plan, EncoderFactory make)
{
    std::string error;
    std::optional<WaveFormat> record = plan(&error);
    if (!record) return Refused(error);
    return Chosen(code, std::move(*record), std::move(make), 0);
}

bool RateFits(int32_t rate) { return rate >= 1 && rate <= kMaxRate; }
bool ChannelsFit(int32_t channels) { return channels >= 1 && channels <= kMaxChannels; }

std::string RateText(const char* format, int32_t rate)
{
    return std::string(format) + ": sample rate " + std::to_string(rate) + " Hz is out of range";
}
std::string ChannelsText(const char* format, int32_t channels)
{
    return std::string(format) + ": " + std::to_string(channels) + " channels is out of range";
}

// Fields of a record's extra data, or `fallback` where the data ends first.
uint16_t Extra16(const WaveFormat& f, size_t offset, uint16_t fallback)
{
    return vek::Le16At(f.extra, offset).value_or(fallback);
}
uint32_t Extra32(const WaveFormat& f, size_t offset, uint32_t fallback)
{
    return vek::Le32At(f.extra, offset).value_or(fallback);
}

// The sub-format GUID of an extensible record is extra bytes 6 to 21.
bool IsSubFormat(const WaveFormat& f, const std::array<uint8_t, 16>& guid)
{
    vek::ByteReader extra(f.extra);
    std::span<const uint8_t> stored;
    return extra.Seek(6) && extra.ReadBytes(guid.size(), stored) &&
           std::memcmp(stored.data(), guid.data(), guid.size()) == 0;
}

// kbit/s of a record's byte rate (the bitrate its writer put there).
int32_t KbitsOf(const WaveFormat& f) { return int32_t(uint64_t(f.avgBytesPerSec) * 8 / 1000); }

// Speaker count of a mask among the eighteen speaker bits.
int SpeakerCount(uint32_t mask) { return std::popcount(mask & 0x3FFFFu); }

// The default layouts for 1 to 8 channels.
uint32_t DefaultMask(uint32_t channels) { return uint32_t(vek::DefaultChannelMask(int32_t(channels), 0)); }

}  // namespace

const char* FamilyName(int32_t code)
{
    switch (code) {
    case family::kGeneric: return "generic (full format record)";
    case family::kMp3: return "MPEG layer-3";
    case family::kMpeg: return "MPEG layers 1 and 2";
    case family::kVorbis: return "Ogg Vorbis";
    case family::kVox: return "VOX";
    case family::kG721: return "G.721";
    case family::kG723: return "G.723";
    case family::kG726: return "G.726";
    case family::kG7231: return "G.723.1";
    case family::kG729: return "G.729";
    case family::kMusepack: return "Musepack";
    case family::kAc3: return "AC-3";
    case family::kMsAdpcm: return "Microsoft ADPCM";
    case family::kImaAdpcm: return "IMA ADPCM";
    case family::kAlaw: return "A-law";
    case family::kMulaw: return "mu-law";
    case family::kGsm: return "GSM 6.10";
    case family::kPcm: return "PCM";
    case family::kDts: return "DTS";
    case family::kAac: return "AAC";
    case family::kAmr: return "AMR";
    case family::kQcp: return "QCP";
    case family::kWma: return "WMA";
    default: return nullptr;
    }
}

std::unique_ptr<codec::Encoder> Selection::TakeEncoder(std::string* error)
{
    if (ready) return std::move(ready);
    if (!make) {
        if (error) *error = "this output has no encoder";
        return nullptr;
    }
    return make(error);
}

Selected SelectPcm(int32_t rate, int32_t channels, int32_t bits, int32_t mask)
{
    if (rate < kPcmMinRate || rate > kPcmMaxRate)
        return Invalid("PCM: sample rate " + std::to_string(rate) + " Hz is out of range (8000 to 192000)");
    if (!ChannelsFit(channels))
        return Invalid("PCM: " + std::to_string(channels) + " channels is out of range (1 to 8)");
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return Invalid("PCM: " + std::to_string(bits) + "-bit samples are not possible (8, 16, 24 or 32)");
    const uint32_t speakers =
        mask != 0 && SpeakerCount(uint32_t(mask)) == channels ? uint32_t(mask) : DefaultMask(uint32_t(channels));
    codec::SampleFormat stored = bits == 8    ? codec::SampleFormat::U8
                                 : bits == 16 ? codec::SampleFormat::S16
                                 : bits == 24 ? codec::SampleFormat::S24
                                              : codec::SampleFormat::S32;
    return Build(
        family::kPcm,
        [=](std::string* error) {
            return codec::CreatePcmEncoder(uint32_t(rate), uint16_t(channels), uint16_t(bits), speakers, stored, error);
        },
        speakers);
}

codec::PcmFormat PcmFormatOfSelection(const Selection& pcm)
{
    codec::PcmFormat format = PcmFormatOfRecord(pcm.record).value_or(codec::PcmFormat{});
    format.channelMask = pcm.channelMask;
    return format;
}

Selected SelectGsm(int32_t rate)
{
    if (!RateFits(rate)) return Invalid(RateText("GSM 6.10", rate));
    return Planned(
        family::kGsm, [=](std::string* e) { return codec::PlanGsmEncoder(uint32_t(rate), e); },
        [=](std::string* e) { return codec::CreateGsmEncoder(uint32_t(rate), e); });
}

Selected SelectMsAdpcm(int32_t rate, int32_t channels)
{
    if (!RateFits(rate)) return Invalid(RateText("Microsoft ADPCM", rate));
    if (!ChannelsFit(channels)) return Invalid(ChannelsText("Microsoft ADPCM", channels));
    return Planned(
        family::kMsAdpcm,
        [=](std::string* e) { return codec::PlanAdpcmMsEncoder(uint32_t(rate), uint16_t(channels), e); },
        [=](std::string* e) { return codec::CreateAdpcmMsEncoder(uint32_t(rate), uint16_t(channels), e); });
}

Selected SelectImaAdpcm(int32_t rate, int32_t channels, int32_t platform)
{
    if (!RateFits(rate)) return Invalid(RateText("IMA ADPCM", rate));
    if (!ChannelsFit(channels)) return Invalid(ChannelsText("IMA ADPCM", channels));
    return Planned(
        family::kImaAdpcm,
        [=](std::string* e) { return codec::PlanAdpcmImaEncoder(uint32_t(rate), uint16_t(channels), platform, e); },
        [=](std::string* e) { return codec::CreateAdpcmImaEncoder(uint32_t(rate), uint16_t(channels), platform, e); });
}

Selected SelectAlaw(int32_t rate, int32_t channels)
{
    if (!RateFits(rate)) return Invalid(RateText("A-law", rate));
    if (!ChannelsFit(channels)) return Invalid(ChannelsText("A-law", channels));
    return Build(family::kAlaw,
                 [=](std::string* e) { return codec::CreateAlawEncoder(uint32_t(rate), uint16_t(channels), e); });
}

Selected SelectMulaw(int32_t rate, int32_t channels)
{
    if (!RateFits(rate)) return Invalid(RateText("mu-law", rate));
    if (!ChannelsFit(channels)) return Invalid(ChannelsText("mu-law", channels));
    return Build(family::kMulaw,
                 [=](std::string* e) { return codec::CreateMulawEncoder(uint32_t(rate), uint16_t(channels), e); });
}

Selected SelectG721(int32_t rate)
{
    if (!RateFits(rate)) return Invalid(RateText("G.721", rate));
    return Planned(
        family::kG721, [=](std::string* e) { return codec::PlanG721Encoder(uint32_t(rate), e); },
        [=](std::string* e) { return codec::CreateG721Encoder(uint32_t(rate), e); });
}

Selected SelectG723(int32_t rate, int32_t codeSize)
{
    if (!RateFits(rate)) return Invalid(RateText("G.723", rate));
    return Planned(
        family::kG723, [=](std::string* e) { return codec::PlanG723Encoder(uint32_t(rate), codeSize, e); },
        [=](std::string* e) { return codec::CreateG723Encoder(uint32_t(rate), codeSize, e); });
}

Selected SelectG726(int32_t rate, int32_t codeSize)
{
    if (!RateFits(rate)) return Invalid(RateText("G.726", rate));
    return Planned(
        family::kG726, [=](std::string* e) { return codec::PlanG726Encoder(uint32_t(rate), codeSize, e); },
        [=](std::string* e) { return codec::CreateG726Encoder(uint32_t(rate), codeSize, e); });
}

Selected SelectG729(int32_t rate)
{
    if (!RateFits(rate)) return Invalid(RateText("G.729", rate));
    return Planned(
        family::kG729, [=](std::string* e) { return codec::PlanG729Encoder(uint32_t(rate), e); },
        [=](std::string* e) { return codec::CreateG729Encoder(uint32_t(rate), e); });
}

Selected SelectVox(int32_t rate)
{
    if (!RateFits(rate)) return Invalid(RateText("VOX", rate));
    return Planned(
        family::kVox, [=](std::string* e) { return codec::PlanVoxEncoder(uint32_t(rate), e); },
        [=](std::string* e) { return codec::CreateVoxEncoder(uint32_t(rate), e); });
}

Selected SelectVorbis(const codec::VorbisSettings& settings)
{
    return Planned(
        family::kVorbis, [=](std::string* e) { return codec::PlanVorbisEncoder(settings, e); },
        [=](std::string* e) { return codec::CreateVorbisEncoder(settings, e); });
}

Selected SelectMp2(int32_t rate, int32_t bitrate, int32_t channels)
{
    if (!RateFits(rate)) return Invalid(RateText("MP2", rate));
    if (!ChannelsFit(channels)) return Invalid(ChannelsText("MP2", channels));
    codec::Mp2Settings settings;
    settings.sampleRate = uint32_t(rate);
    settings.bitrate = bitrate;
    settings.channels = uint16_t(channels);
    return Planned(
        family::kMpeg, [=](std::string* e) { return codec::PlanMp2Encoder(settings, e); },
        [=](std::string* e) { return codec::CreateMp2Encoder(settings, e); });
}

Selected SelectMp3(const codec::Mp3Settings& settings)
{
    return Planned(
        family::kMp3, [=](std::string* e) { return codec::PlanMp3Encoder(settings, e); },
        [=](std::string* e) -> std::unique_ptr<codec::Encoder> { return codec::CreateMp3Encoder(settings, e); });
}

Selected SelectAc3(const codec::Ac3Settings& settings)
{
    Selected out = Planned(
        family::kAc3, [=](std::string* e) { return codec::PlanAc3Encoder(settings, e); },
        [=](std::string* e) { return codec::CreateAc3Encoder(settings, e); });
    if (out.selection) {
        // The AC-3 record carries no speakers: keep the layout coded, which
        // for mask 0 is the encoder's default of the channel count (a mono
        // "left only" mask is the centre).
        static constexpr std::array<uint32_t, 7> kAc3Defaults{0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F};
        uint32_t mask = settings.channelMask;
        if (mask == 0 && settings.channels >= 1 && settings.channels <= 6)
            mask = kAc3Defaults[size_t(settings.channels)];
        if (settings.channels == 1 && mask == 0x1) mask = 0x4;
        out.selection->channelMask = mask;
    }
    return out;
}

Selected SelectMusepack(const codec::MusepackSettings& settings)
{
    return Planned(
        family::kMusepack, [=](std::string* e) { return codec::PlanMusepackEncoder(settings, e); },
        [=](std::string* e) { return codec::CreateMusepackEncoder(settings, e); });
}

Selected SelectAac(const codec::AacSettings& settings)
{
    return Planned(
        family::kAac, [=](std::string* e) { return codec::PlanAacEncoder(settings, e); },
        [=](std::string* e) { return codec::CreateAacEncoder(settings, e); });
}

Selected SelectAmr(int32_t rate, int32_t mode)
{
    // Narrow band has modes 0-7; mode 8 (the interface's default, the top
    // wide-band mode) asks for the best quality, which is 12.2 kbit/s here.
    constexpr int32_t kTopNarrowBandMode = 7;
    constexpr int32_t kNarrowBandRate = 8000;
    if (rate == kNarrowBandRate && mode == kTopNarrowBandMode + 1) mode = kTopNarrowBandMode;
    codec::AmrSettings settings;
    settings.sampleRate = rate;
    settings.mode = mode;
    return Planned(
        family::kAmr, [=](std::string* e) { return codec::PlanAmrEncoder(settings, e); },
        [=](std::string* e) { return codec::CreateAmrEncoder(settings, e); });
}

Selected SelectByRecord(const WaveFormat& f)
{
    const auto rate = int32_t(f.sampleRate > uint32_t(INT32_MAX) ? INT32_MAX : f.sampleRate);
    const int32_t channels = f.channels;
    switch (f.formatTag) {
    case formattag::Pcm: return SelectPcm(rate, channels, f.bitsPerSample, 0);
    case formattag::Extensible:
        if (IsSubFormat(f, kSubFormatPcm)) return SelectPcm(rate, channels, f.bitsPerSample, int32_t(Extra32(f, 2, 0)));
        if (IsSubFormat(f, kSubFormatFloat))
            return Refuse(VEKCONV_E_UNSUPPORTEDFORMAT,
                          "floating-point PCM output has no encoder here (integer PCM only)");
        return Refuse(VEKCONV_E_UNSUPPORTEDFORMAT, "WAVE_FORMAT_EXTENSIBLE record without a PCM sub-format");
    case formattag::IeeeFloat:
        return Refuse(VEKCONV_E_UNSUPPORTEDFORMAT, "floating-point PCM output has no encoder here (integer PCM only)");
    case formattag::ALaw: return SelectAlaw(rate, channels);
    case formattag::MuLaw: return SelectMulaw(rate, channels);
    case formattag::MsAdpcm: return SelectMsAdpcm(rate, channels);
    case formattag::ImaAdpcm: return SelectImaAdpcm(rate, channels, 2);
    case formattag::QuickTimeIma4: return SelectImaAdpcm(rate, channels, 1);
    case formattag::Gsm610: return SelectGsm(rate);
    case formattag::G721: return SelectG721(rate);
    case formattag::G723: return SelectG723(rate, Extra16(f, 2, f.bitsPerSample));
    case formattag::G726: return SelectG726(rate, Extra16(f, 2, f.bitsPerSample));
    case formattag::G729: return SelectG729(rate);
    case formattag::DialogicOki: return SelectVox(rate);
    case formattag::MpegLayer3:
        if (!RateFits(rate)) return Invalid(RateText("MP3", rate));
        if (!ChannelsFit(channels)) return Invalid(ChannelsText("MP3", channels));
        return SelectMp3(codec::Mp3CbrSettings(uint32_t(rate), KbitsOf(f), uint16_t(channels)));
    case formattag::Mpeg: {
        // The MPEG-1 record: head layer, then the bitrate in bit/s.
        const uint16_t layer = Extra16(f, 0, 2);
        if (layer != 2)
            return Refuse(VEKCONV_E_UNSUPPORTEDFORMAT,
                          "MPEG layer " + std::to_string(layer) + " output has no encoder here (layer 2 only)");
        const uint32_t headBitrate = Extra32(f, 2, 0);
        const int32_t kbits = headBitrate != 0 ? int32_t(headBitrate / 1000) : KbitsOf(f);
        return SelectMp2(rate, kbits, channels);
    }
    case formattag::OggVorbis: {
        codec::VorbisSettings settings;
        settings.sampleRate = rate;
        settings.channels = channels;
        settings.nominalBitrate = KbitsOf(f);
        return SelectVorbis(settings);
    }
    case formattag::Ac3Spdif:
    case formattag::Ac3: {
        codec::Ac3Settings settings;
        settings.sampleRate = rate;
        settings.channels = channels;
        settings.bitrate = KbitsOf(f);
        return SelectAc3(settings);
    }
    case formattag::Aac: {
        // The AAC record: speaker mask, two zeros, ADTS profile (object
        // type - 1), then the ADTS header template.
        codec::AacSettings settings;
        settings.sampleRate = rate;
        settings.channels = channels;
        settings.bitrate = KbitsOf(f);
        const uint32_t mask = Extra16(f, 0, 0);
        if (mask != 0 && SpeakerCount(mask) == channels) settings.channelMask = mask;
        settings.type = int32_t(Extra16(f, 6, 1)) + 1;
        return SelectAac(settings);
    }
    case formattag::Amr: return SelectAmr(rate, Extra16(f, 0, 7));
    default: break;
    }
    return Refuse(VEKCONV_E_UNSUPPORTEDFORMAT, "format tag " + Hex(f.formatTag) + " has no encoder here");
}

std::optional<codec::PcmFormat> PcmFormatOfRecord(const WaveFormat& f)
{
    codec::PcmFormat out;
    out.sampleRate = f.sampleRate;
    out.channels = f.channels;
    if (f.channels == 0 || f.channels > kMaxChannels || f.sampleRate == 0) return std::nullopt;
    const bool extensible = f.formatTag == formattag::Extensible;
    const bool isFloat = f.formatTag == formattag::IeeeFloat || (extensible && IsSubFormat(f, kSubFormatFloat));
    const bool isInteger = f.formatTag == formattag::Pcm || (extensible && IsSubFormat(f, kSubFormatPcm));
    if (isFloat && f.bitsPerSample == 32)
        out.sample = codec::SampleFormat::F32;
    else if (isFloat && f.bitsPerSample == 64)
        out.sample = codec::SampleFormat::F64;
    else if (isInteger && f.bitsPerSample == 8)
        out.sample = codec::SampleFormat::U8;
    else if (isInteger && f.bitsPerSample == 16)
        out.sample = codec::SampleFormat::S16;
    else if (isInteger && f.bitsPerSample == 24)
        out.sample = codec::SampleFormat::S24;
    else if (isInteger && f.bitsPerSample == 32)
        out.sample = codec::SampleFormat::S32;
    else
        return std::nullopt;
    if (f.blockAlign != out.FrameBytes()) return std::nullopt;
    out.channelMask = ChannelMaskOfRecord(f);
    return out;
}

uint32_t ChannelMaskOfRecord(const WaveFormat& f)
{
    uint32_t mask = 0;
    if (f.formatTag == formattag::Extensible)
        mask = Extra32(f, 2, 0);
    else if (f.formatTag == formattag::Aac)
        mask = Extra16(f, 0, 0);
    if (mask != 0 && SpeakerCount(mask) == f.channels) return mask;
    return DefaultMask(f.channels);
}

OutputFacts FactsOf(const WaveFormat& f, uint32_t channelMask)
{
    OutputFacts facts;
    const bool pcm = formattag::IsIntegerPcm(f.formatTag);
    facts.sampleRate = int32_t(f.sampleRate > uint32_t(INT32_MAX) ? INT32_MAX : f.sampleRate);
    facts.channels = f.channels;
    facts.channelMask = int32_t(channelMask != 0 ? channelMask : ChannelMaskOfRecord(f));
    facts.bitrate = KbitsOf(f);
    facts.sampleSize = pcm ? f.bitsPerSample : 16;
    facts.formatTag = f.formatTag;
    facts.blockAlign = f.blockAlign;
    const double kbits = double(f.avgBytesPerSec) / 125.0;
    if (pcm)
        facts.compressRate = 1.0;
    else if (kbits > 0)
        facts.compressRate = (double(f.sampleRate) * 2.0 * f.channels / 125.0) / kbits;

    vek::StreamInfo info;
    info.FormatTag = facts.formatTag;
    info.SampleRate = facts.sampleRate;
    info.Channels = facts.channels;
    info.ChannelsMask = facts.channelMask;
    info.Bitrate = info.MaxBitrate = info.AverageBitrate = kbits;
    info.SampleSize = facts.sampleSize;
    facts.description = vek::FormatDescription(info);
    return facts;
}

}  // namespace vekconv
