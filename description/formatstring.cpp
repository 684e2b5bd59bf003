#include "description/formatstring.h"

#include "description/formattags.h"

#include <array>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <new>

namespace vek {

namespace {

struct CodecName {
    int32_t tag;
    const char* name;
};

constexpr std::array<CodecName, 23> kCodecNames{{
    {formattag::Pcm, "PCM: "},
    {formattag::Extensible, "PCM: "},
    {formattag::MsAdpcm, "Microsoft ADPCM 4:1 "},
    {formattag::ALaw, "CCITT A-law 2:1 "},
    {formattag::MuLaw, "CCITT u-law 2:1 "},
    {formattag::ImaAdpcm, "IMA ADPCM 4:1 (MS) "},
    {formattag::G723, "CCITT G.723 ADPCM: "},
    {formattag::DialogicOki, "Dialogic ADPCM: "},
    {formattag::Gsm610, "MS GSM 6.10 "},
    {formattag::G721, "CCITT G.721 ADPCM: "},
    {formattag::G7231, "Microsoft G.723.1 ADPCM: "},
    {formattag::Mpeg, "MPEG layer-1,2: "},
    {formattag::G726, "CCITT G.726 ADPCM: "},
    {formattag::Ac3Spdif, "DOLBY AC3: "},
    {formattag::Amr, "AMR ACELP: "},
    {formattag::Qcelp, "QCELP PureVoice: "},
    {formattag::G729, "CCITT G.729 ADPCM: "},
    {formattag::Musepack, "MP Plus: "},
    {formattag::QuickTimeIma4, "IMA ADPCM 4:1 (QT) "},
    {formattag::QuickTime, "QT: "},
    {formattag::OggVorbis, "Ogg Vorbis: "},
    {formattag::Aac, "MPEG2/4 Audio: "},
    {formattag::OggSpeex, "Ogg Speex: "},
}};

struct NamedLayout {
    int32_t mask;
    const char* text;
};

constexpr std::array<NamedLayout, 8> kNamedLayouts{{
    {0x0B, " Dolby 2.1, "},
    {0x0F, " Dolby 3.1, "},
    {0x3B, " Dolby 4.1, "},
    {0x3F, " Dolby 5.1, "},
    {0x63F, " Dolby 7.1, "},
    {0x33, " Quadrophonic 4, "},
    {0x37, " Dolby 5.0, "},
    {0x633, " Quadrophonic 6, "},
}};

struct Speaker {
    int32_t bit;
    const char* name;
};

// Listing order: front left to right, then back, sides, front centres and
// the top layer; not bit order.
constexpr std::array<Speaker, 18> kSpeakers{{
    {0x1, " FL"},
    {0x4, " FC"},
    {0x2, " FR"},
    {0x8, " LFE"},
    {0x10, " BL"},
    {0x100, " BC"},
    {0x20, " BR"},
    {0x200, " SL"},
    {0x400, " SR"},
    {0x40, " FLC"},
    {0x80, " FRC"},
    {0x800, " TC"},
    {0x1000, " TFL"},
    {0x2000, " TFC"},
    {0x4000, " TFR"},
    {0x8000, " TBL"},
    {0x10000, " TBC"},
    {0x20000, " TBR"},
}};
constexpr uint32_t kSpeakerBits = 0x3FFFF;

// Default layouts for 1 to 8 channels.
constexpr std::array<int32_t, 8> kDefaultMasks{0x1, 0x3, 0xB, 0x33, 0x37, 0x3F, 0x637, 0x63F};

// Appends printf-style text of any length.
void AppendFormat(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormat(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int needed = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (needed > 0) {
        size_t start = out.size();
        out.resize(start + size_t(needed) + 1);
        std::vsnprintf(out.data() + start, size_t(needed) + 1, format, again);
        out.resize(start + size_t(needed));
    }
    va_end(again);
}

bool IsPcmTag(int32_t tag) { return tag >= 0 && tag <= 0xFFFF && formattag::IsIntegerPcm(uint16_t(tag)); }

void AppendCodecName(std::string& out, const StreamInfo& info)
{
    if (info.FormatTag == formattag::MpegLayer3) {
        out += MpegLayer3Name(info.SampleRate);
        return;
    }
    for (const CodecName& codec : kCodecNames) {
        if (codec.tag == info.FormatTag) {
            out += codec.name;
            return;
        }
    }
}

void AppendSampleRate(std::string& out, const StreamInfo& info)
{
    if (info.SampleRate != 0) AppendFormat(out, "%u Hz, ", unsigned(info.SampleRate));
}

void AppendChannels(std::string& out, const StreamInfo& info)
{
    if (info.Channels == 1) {
        out += " Mono, ";
        return;
    }
    if (info.Channels == 2) {
        out += " Stereo, ";
        return;
    }
    for (const NamedLayout& layout : kNamedLayouts) {
        if (layout.mask == info.ChannelsMask) {
            out += layout.text;
            return;
        }
    }
    AppendFormat(out, " Channels %d (", int(info.Channels));
    for (const Speaker& speaker : kSpeakers) {
        if (info.ChannelsMask & speaker.bit) out += speaker.name;
    }
    out += " ), ";
}

void AppendBitrate(std::string& out, const StreamInfo& info)
{
    if (info.Bitrate == 0.0) return;
    std::string piece;
    if (info.MaxBitrate > info.Bitrate)
        AppendFormat(piece, "%.2f-%.2f kbps; ", info.Bitrate, info.MaxBitrate);
    else
        AppendFormat(piece, "%.2f kbps; ", info.Bitrate);
    if (info.AverageBitrate > 0.0 && info.AverageBitrate != info.Bitrate) {
        std::string extended;
        AppendFormat(extended, "%s Average %.2f kbps; ", piece.c_str(), info.AverageBitrate);
        piece = std::move(extended);
    }
    out += piece;
}

void AppendBits(std::string& out, const StreamInfo& info)
{
    if (IsPcmTag(info.FormatTag) && info.SampleSize != 0) AppendFormat(out, "%d bits, ", int(info.SampleSize));
}

}  // namespace

std::string FormatDescription(const StreamInfo& info)
{
    std::string out;
    AppendCodecName(out, info);
    AppendSampleRate(out, info);
    AppendChannels(out, info);
    AppendBitrate(out, info);
    AppendBits(out, info);
    return out;
}

HRESULT BuildFormatString(const StreamInfo& info, BSTR* out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    try {
        std::string text = FormatDescription(info);
        // The description is ASCII, so each byte is one UTF-16 unit.
        std::u16string wide(text.begin(), text.end());
        return Bstr::Allocate(wide, out);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

int32_t DefaultChannelMask(int32_t channels, int32_t mask)
{
    if (mask != 0 && std::popcount(uint32_t(mask) & kSpeakerBits) == channels) return mask;
    if (channels >= 1 && channels <= int32_t(kDefaultMasks.size())) return kDefaultMasks[size_t(channels - 1)];
    return mask;
}

}  // namespace vek
