// BuildFormatString and DefaultChannelMask.
#include "com_helpers.h"
#include "description/formatstring.h"

#include <gtest/gtest.h>

using namespace vektest;

namespace {

struct Stream {
    int32_t tag = 0;
    int32_t rate = 0;
    int32_t channels = 0;
    int32_t mask = 0;
    double bitrate = 0;
    double maxBitrate = 0;
    double averageBitrate = 0;
    int32_t bits = 0;
};

vek::StreamInfo Info(const Stream& s)
{
    vek::StreamInfo info;
    info.FormatTag = s.tag;
    info.SampleRate = s.rate;
    info.Channels = s.channels;
    info.ChannelsMask = s.mask;
    info.Bitrate = s.bitrate;
    info.MaxBitrate = s.maxBitrate;
    info.AverageBitrate = s.averageBitrate;
    info.SampleSize = s.bits;
    return info;
}

struct Case {
    const char* what;
    Stream stream;
    const char* expected;
};

const Case kCases[] = {
    {"worked PCM", {1, 44100, 2, 0, 1411.2, 1411.2, 1411.2, 16}, "PCM: 44100 Hz,  Stereo, 1411.20 kbps; 16 bits, "},
    {"worked MPEG layer III",
     {85, 44100, 2, 0, 128, 320, 192, 16},
     "MPEG 1.0 layer-3: 44100 Hz,  Stereo, 128.00-320.00 kbps;  Average 192.00 kbps; "},
    {"Ogg Speex", {0xA109, 16000, 1, 0, 28.8, 28.8, 28.8, 16}, "Ogg Speex: 16000 Hz,  Mono, 28.80 kbps; "},
    {"worked GSM", {49, 8000, 1, 0, 13, 0, 0, 16}, "MS GSM 6.10 8000 Hz,  Mono, 13.00 kbps; "},
    {"cleared record", {}, " Channels 0 ( ), "},
    {"3 channels without mask", {0, 0, 3, 0}, " Channels 3 ( ), "},
    {"named layout", {0, 0, 6, 0x3F}, " Dolby 5.1, "},
    {"stereo ignores the mask", {0, 0, 2, 0x3F}, " Stereo, "},
    {"mono ignores the mask", {0, 0, 1, 0x63F}, " Mono, "},
    {"speakers in table order", {0, 0, 4, 0x107}, " Channels 4 ( FL FC FR BC ), "},
    {"every speaker, high bits ignored",
     {0, 0, 18, int32_t(0xFFFFFFFF)},
     " Channels 18 ( FL FC FR LFE BL BC BR SL SR FLC FRC TC TFL TFC TFR TBL TBC TBR ), "},
    {"negative channel count", {0, 0, -3, 0x3}, " Channels -3 ( FL FR ), "},
    {"layer 3 at 48000 Hz is MPEG-1", {85, 48000, 2}, "MPEG 1.0 layer-3: 48000 Hz,  Stereo, "},
    {"layer 3 at 32000 Hz is MPEG-1", {85, 32000, 2}, "MPEG 1.0 layer-3: 32000 Hz,  Stereo, "},
    {"layer 3 at 24000 Hz is MPEG-2", {85, 24000, 2}, "MPEG 2.0 layer-3: 24000 Hz,  Stereo, "},
    {"layer 3 at 22050 Hz is MPEG-2", {85, 22050, 2}, "MPEG 2.0 layer-3: 22050 Hz,  Stereo, "},
    {"layer 3 at 16000 Hz is MPEG-2", {85, 16000, 1}, "MPEG 2.0 layer-3: 16000 Hz,  Mono, "},
    {"layer 3 at 12000 Hz is MPEG 2.5", {85, 12000, 1}, "MPEG 2.5 layer-3: 12000 Hz,  Mono, "},
    {"layer 3 at 11025 Hz is MPEG 2.5", {85, 11025, 1}, "MPEG 2.5 layer-3: 11025 Hz,  Mono, "},
    {"layer 3 at 8000 Hz is MPEG 2.5", {85, 8000, 1}, "MPEG 2.5 layer-3: 8000 Hz,  Mono, "},
    {"layer 3 without a rate", {85, 0, 1}, "MPEG 2.5 layer-3:  Mono, "},
    {"rate printed unsigned", {0, -1, 1}, "4294967295 Hz,  Mono, "},
    {"no bitrate piece without Bitrate", {2, 8000, 1, 0, 0, 320, 192}, "Microsoft ADPCM 4:1 8000 Hz,  Mono, "},
    {"average equal to Bitrate",
     {85, 48000, 2, 0, 128, 320, 128},
     "MPEG 1.0 layer-3: 48000 Hz,  Stereo, 128.00-320.00 kbps; "},
    {"average zero", {85, 48000, 2, 0, 128, 320, 0}, "MPEG 1.0 layer-3: 48000 Hz,  Stereo, 128.00-320.00 kbps; "},
    {"average without a range",
     {85, 48000, 2, 0, 128, 128, 130.5},
     "MPEG 1.0 layer-3: 48000 Hz,  Stereo, 128.00 kbps;  Average 130.50 kbps; "},
    {"maximum below Bitrate", {85, 48000, 2, 0, 128, 96, 0}, "MPEG 1.0 layer-3: 48000 Hz,  Stereo, 128.00 kbps; "},
    {"negative average adds nothing",
     {85, 48000, 2, 0, 128, 0, -5},
     "MPEG 1.0 layer-3: 48000 Hz,  Stereo, 128.00 kbps; "},
    {"two-decimal rounding", {0, 0, 1, 0, 127.999, 1.005, 0}, " Mono, 128.00 kbps; "},
    {"rounding of a range", {0, 0, 1, 0, 1.004, 1.005, 0.125}, " Mono, 1.00-1.00 kbps;  Average 0.12 kbps; "},
    {"PCM without sample size", {1, 8000, 1, 0, 128, 0, 0, 0}, "PCM: 8000 Hz,  Mono, 128.00 kbps; "},
    {"compressed never has a bits piece", {2, 8000, 1, 0, 0, 0, 0, 16}, "Microsoft ADPCM 4:1 8000 Hz,  Mono, "},
    {"extensible PCM",
     {0xFFFE, 48000, 6, 0x3F, 6912, 6912, 6912, 24},
     "PCM: 48000 Hz,  Dolby 5.1, 6912.00 kbps; 24 bits, "},
    {"unknown tag", {0x1234, 8000, 1}, "8000 Hz,  Mono, "},
    {"huge bitrate", {0, 0, 1, 0, 1e300}, nullptr},
};

TEST(FormatString, BuildsEachPieceExactly)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::string text = vek::FormatDescription(Info(c.stream));
        if (c.expected) {
            EXPECT_EQ(text, c.expected);
        } else {
            // Very long numbers are printed whole, not cut off.
            EXPECT_EQ(text.substr(0, 7), " Mono, ");
            EXPECT_GT(text.size(), 300u);
            EXPECT_EQ(text.substr(text.size() - 10), ".00 kbps; ");
        }
    }
}

TEST(FormatString, CodecNames)
{
    const std::pair<int32_t, const char*> names[] = {
        {1, "PCM: "},
        {65534, "PCM: "},
        {2, "Microsoft ADPCM 4:1 "},
        {6, "CCITT A-law 2:1 "},
        {7, "CCITT u-law 2:1 "},
        {17, "IMA ADPCM 4:1 (MS) "},
        {20, "CCITT G.723 ADPCM: "},
        {23, "Dialogic ADPCM: "},
        {49, "MS GSM 6.10 "},
        {64, "CCITT G.721 ADPCM: "},
        {66, "Microsoft G.723.1 ADPCM: "},
        {80, "MPEG layer-1,2: "},
        {100, "CCITT G.726 ADPCM: "},
        {146, "DOLBY AC3: "},
        {310, "AMR ACELP: "},
        {336, "QCELP PureVoice: "},
        {1911, "CCITT G.729 ADPCM: "},
        {2184, "MP Plus: "},
        {3017, "IMA ADPCM 4:1 (QT) "},
        {4001, "QT: "},
        {26447, "Ogg Vorbis: "},
        {41222, "MPEG2/4 Audio: "},
        {3, ""},
        {0x10000 + 1, ""},
        {-1, ""},
    };
    for (const auto& [tag, name] : names) {
        SCOPED_TRACE(tag);
        Stream s;
        s.tag = tag;
        s.channels = 1;
        EXPECT_EQ(vek::FormatDescription(Info(s)), std::string(name) + " Mono, ");
    }
}

TEST(FormatString, NamedLayoutsWhateverTheChannelCount)
{
    const std::pair<int32_t, const char*> layouts[] = {
        {0x0B, " Dolby 2.1, "},  {0x0F, " Dolby 3.1, "},      {0x3B, " Dolby 4.1, "}, {0x3F, " Dolby 5.1, "},
        {0x63F, " Dolby 7.1, "}, {0x33, " Quadrophonic 4, "}, {0x37, " Dolby 5.0, "}, {0x633, " Quadrophonic 6, "},
    };
    for (const auto& [mask, text] : layouts) {
        for (int32_t channels : {0, 3, 8}) {
            Stream s;
            s.channels = channels;
            s.mask = mask;
            EXPECT_EQ(vek::FormatDescription(Info(s)), text) << mask << " " << channels;
        }
    }
}

TEST(FormatString, BuildFormatStringReturnsTheTextAsBstr)
{
    Stream s{1, 44100, 2, 0, 1411.2, 1411.2, 1411.2, 16};
    BSTR text = nullptr;
    ASSERT_EQ(vek::BuildFormatString(Info(s), &text), S_OK);
    EXPECT_EQ(Text(text), u"PCM: 44100 Hz,  Stereo, 1411.20 kbps; 16 bits, ");
    SysFreeString(text);
    EXPECT_EQ(vek::BuildFormatString(Info(s), nullptr), E_POINTER);
}

TEST(FormatString, DefaultChannelMask)
{
    struct MaskCase {
        int32_t channels;
        int32_t mask;
        int32_t expected;
    };
    const MaskCase cases[] = {
        {2, 0, 0x3},   {6, 0x3F, 0x3F}, {6, 0x3, 0x3F},        {2, 0x40000, 0x3}, {9, 0, 0},
        {1, 0, 0x1},   {3, 0, 0xB},     {4, 0, 0x33},          {5, 0, 0x37},      {7, 0, 0x637},
        {8, 0, 0x63F}, {2, 0x5, 0x5},   {2, 0x40003, 0x40003}, {9, 0x1FF, 0x1FF}, {9, 0x3, 0x3},
        {0, 0, 0},     {-1, 0x7, 0x7},  {1, 0x3, 0x1},         {18, -1, -1},
    };
    for (const MaskCase& c : cases)
        EXPECT_EQ(vek::DefaultChannelMask(c.channels, c.mask), c.expected) << c.channels << " " << c.mask;
}

}  // namespace
