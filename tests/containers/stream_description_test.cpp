// The stream descriptions the audio file object and the tag object share:
// what each kind's record and StreamInfo say for what a container or an
// analyser found.
#include "description/stream_description.h"

#include "description/formattags.h"

#include <gtest/gtest.h>

namespace {

using namespace vek;

WaveFormat Record(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avgBytes, uint16_t blockAlign, uint16_t bits,
                  uint16_t extraSize = 0)
{
    WaveFormat format;
    format.SetFormatTag(tag);
    format.SetChannels(channels);
    format.SetSampleRate(rate);
    format.SetAvgBytesPerSec(avgBytes);
    format.SetBlockAlign(blockAlign);
    format.SetBitsPerSample(bits);
    format.SetStoredExtraSize(extraSize);
    return format;
}

struct ContainerCase {
    const char* name;
    WaveFormat format;
    int64_t storedBytes;
    int64_t samples;
    int32_t sampleSize;
    int32_t mask;
    FamilyCode family;
};

TEST(StreamDescription, ContainerRecordsGiveFramesSizeAndFamily)
{
    WaveFormat extensible = Record(formattag::Extensible, 2, 48000, 192000, 4, 16, 22);
    extensible.SetExtra32(2, 0);  // no speaker mask: the default layout of two channels
    const ContainerCase cases[] = {
        {"pcm", Record(formattag::Pcm, 2, 44100, 176400, 4, 16), 1000, 250, 16, 0, family::Pcm},
        {"extensible", extensible, 4000, 1000, 16, 0x3, family::Pcm},
        // Compressed bytes become the bytes of the same audio as 16-bit PCM.
        {"ms adpcm", Record(formattag::MsAdpcm, 1, 8000, 4096, 256, 4, 32), 4096, 8000, 16, 0, family::Generic},
        {"aac", Record(formattag::Aac, 6, 48000, 48000, 1, 16), 48000, 48000, 16, 0x3F, family::Aac},
        {"mpeg layer 3", Record(formattag::MpegLayer3, 2, 44100, 16000, 1, 0), 16000, 44100, 16, 0, family::MpegLayer3},
    };
    for (const ContainerCase& c : cases) {
        SCOPED_TRACE(c.name);
        WaveFormat format = c.format;
        StreamInfo info;
        info.Samples = c.storedBytes;
        EXPECT_EQ(DescribeContainerStream(format, info), c.family);
        EXPECT_EQ(info.Samples, c.samples);
        EXPECT_EQ(info.SampleSize, c.sampleSize);
        EXPECT_EQ(info.ChannelsMask, c.mask);
        EXPECT_EQ(info.FormatTag, c.format.FormatTag());
        EXPECT_DOUBLE_EQ(info.Bitrate, c.format.AvgBytesPerSec() / 125.0);
        if (c.format.FormatTag() == formattag::Extensible) EXPECT_EQ(format.Extra32(2), uint32_t(c.mask));
    }
}

TEST(StreamDescription, TelephonyRecordsCarryTheirCodeSizes)
{
    HeaderlessSettings settings;
    settings.g726CodeSize = 3;
    settings.g726SampleRate = 8000;
    struct Case {
        FileKind kind;
        int64_t fileSize;
        int64_t samples;
        uint16_t tag;
        uint16_t blockAlign;
        uint16_t extra0, extra2;
    } cases[] = {
        {filekind::Vox, 1000, 2000, formattag::DialogicOki, 4, 0, 0},
        {filekind::G721, 1000, 2000, formattag::G721, 4, 4, 0},
        {filekind::G726, 3000, 8000, formattag::G726, 12, 0, 3},
        {filekind::G729, 100, 800, formattag::G729, 2, 0, 0},
        {filekind::G7231, 240, 0, formattag::G7231, 2, 0, 0},  // counted by the caller
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        WaveFormat format;
        StreamInfo info;
        DescribeTelephonyStream(c.kind, settings, c.fileSize, format, info);
        EXPECT_EQ(info.Samples, c.samples);
        EXPECT_EQ(format.FormatTag(), c.tag);
        EXPECT_EQ(format.BlockAlign(), c.blockAlign);
        EXPECT_EQ(format.Extra16(0), c.extra0);
        EXPECT_EQ(format.Extra16(2), c.extra2);
        EXPECT_EQ(info.SampleRate, 8000);
        EXPECT_EQ(info.Channels, 1);
    }
}

TEST(StreamDescription, RawBlockCodecsCountWholeBlocks)
{
    HeaderlessSettings settings;
    settings.rawType = 4;  // GSM 6.10
    settings.rawSampleRate = 8000;
    WaveFormat format;
    StreamInfo info;
    DescribeRawStream(settings, 65 * 10 + 64, format, info);
    EXPECT_EQ(format.FormatTag(), formattag::Gsm610);
    EXPECT_EQ(format.BlockAlign(), 65);
    EXPECT_EQ(format.Extra16(0), 320);
    EXPECT_EQ(info.Samples, 3200);  // the cut last block holds no sample
    EXPECT_EQ(info.SampleSize, 16);
}

TEST(StreamDescription, MpegRecordsOfBothLayouts)
{
    MpegFacts layer3;
    layer3.sampleRate = 44100;
    layer3.channelCode = 3;  // joint stereo: two channels
    layer3.minimumBitrate = 128;
    layer3.maximumBitrate = 320;
    layer3.averageBitrate = 192;
    layer3.layer = 3;
    layer3.version = 1;
    layer3.frames = 100;
    WaveFormat format;
    StreamInfo info;
    EXPECT_EQ(DescribeMpegStream(layer3, format, info), family::MpegLayer3);
    EXPECT_EQ(info.Samples, 115200);
    EXPECT_EQ(info.Channels, 2);
    EXPECT_EQ(info.MaxBitrate, 320);
    EXPECT_EQ(format.FormatTag(), formattag::MpegLayer3);
    EXPECT_EQ(format.AvgBytesPerSec(), 16000u);  // the minimum bitrate
    EXPECT_EQ(format.StoredExtraSize(), 12);
    EXPECT_EQ(format.Extra16(0), 1);    // MPEG layer 3 as such
    EXPECT_EQ(format.Extra32(2), 2u);   // padding decided per frame
    EXPECT_EQ(format.Extra16(6), 417);  // 128 kbit/s * 144000 / 44100
    EXPECT_EQ(format.Extra16(10), 1393);

    MpegFacts layer2 = layer3;
    layer2.layer = 2;
    layer2.version = 2;  // MPEG-2: nominal frames of 576 samples
    layer2.sampleRate = 22050;
    layer2.channelCode = 1;
    EXPECT_EQ(DescribeMpegStream(layer2, format, info), family::MpegLayer12);
    EXPECT_EQ(info.Samples, 57600);
    EXPECT_EQ(format.FormatTag(), formattag::Mpeg);
    EXPECT_EQ(format.StoredExtraSize(), 22);
    EXPECT_EQ(format.Extra16(0), 2);        // layer
    EXPECT_EQ(format.Extra32(2), 128000u);  // bit/s
    EXPECT_EQ(format.Extra16(6), 8);        // single channel
}

}  // namespace
