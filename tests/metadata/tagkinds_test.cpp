// The tag object's own kind table and its description rules.
#include "description/formattags.h"
#include "description/tag_description.h"
#include "metadata/tagkinds.h"

#include <gtest/gtest.h>

namespace {

using namespace vek;

TEST(TagKinds, ItsOwnExtensionTable)
{
    struct Case {
        const char* name;
        bool wmaHeld;
        FileKind kind;
    } cases[] = {
        {"a.wav", false, 1},
        {"A.WAV", false, 1},
        {"a.mp3", false, 2},
        {"a.MPEG", false, 3},
        {"a.ogg", false, 4},
        {"a.g7231", false, 9},
        {"a.mp+", false, 12},
        {"a.ac3", false, 14},
        {"a.avi", false, 21},
        {"a.aifc", false, 23},
        {"a.au", false, 24},
        {"a.3gp", false, 25},
        {"a.mp4", false, 25},
        {"a.mov", false, 25},
        {"a.aac", false, 31},
        {"a.amr", false, 32},
        {"a.wma", true, 33},
        {"a.wma", false, 22},
        {"noext", false, 22},
        {"dir.mp3/file", false, 22},
        // Entries of the audio file object's table that this one has not.
        {"a.tlt", false, 22},
        {"a.dts", false, 22},
        {"a.3g2", false, 22},
        {"a.m4a", false, 22},
        {"a.awb", false, 22},
        {"a.qcp", false, 22},
        {"a.tmp", false, 22},
        {"a.lpcm", false, 22},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TagKindOfName(c.name, c.wmaHeld), c.kind) << c.name;
}

TEST(TagDescription, RecordsOfContainers)
{
    WaveFormat pcm24 = MakePcmFormat(48000, 2, 24);
    pcm24.SetFormatTag(formattag::Extensible);
    StreamInfo info;
    info.Samples = 6000;  // bytes
    DescribeRecordForTags(pcm24, info);
    // The extensible record is PCM: its own sample size, nothing compressed.
    EXPECT_EQ(info.SampleSize, 24);
    EXPECT_EQ(info.CompressRate, 1.0);
    EXPECT_EQ(info.Samples, 1000);
    EXPECT_EQ(info.MaxBitrate, 0);  // no bitrate range for records

    WaveFormat gsm;
    gsm.SetFormatTag(formattag::Gsm610);
    gsm.SetChannels(1);
    gsm.SetSampleRate(8000);
    gsm.SetAvgBytesPerSec(1625);
    gsm.SetBlockAlign(65);
    StreamInfo compressed;
    compressed.Samples = 1625;
    DescribeRecordForTags(gsm, compressed);
    EXPECT_EQ(compressed.SampleSize, 16);
    EXPECT_EQ(compressed.Samples, 8000);
    EXPECT_NEAR(compressed.CompressRate, 16000.0 / 1625.0, 1e-9);
    EXPECT_EQ(compressed.Bitrate, 13.0);
}

TEST(TagDescription, MpegAndVorbis)
{
    MpegAnalyzer analyzer;
    analyzer.sampleRate = 22050;
    analyzer.channels = 3;
    analyzer.minimumBitrate = 64;
    analyzer.maximumBitrate = 128;
    analyzer.averageBitrate = 96;
    analyzer.layer = 1;
    analyzer.version = 2;
    analyzer.frames = 10;
    analyzer.dataLength = 5000;
    StreamInfo info;
    DescribeMpegForTags(analyzer, info);
    EXPECT_EQ(info.Channels, 2);
    EXPECT_EQ(info.Samples, 5760);
    EXPECT_EQ(info.Size, 5000);
    EXPECT_EQ(info.FormatTag, 0);  // layer I has no tag of its own here
    EXPECT_NEAR(info.CompressRate, (22050.0 * 2 * 2 / 125.0) / 64.0, 1e-9);
    analyzer.layer = 3;
    DescribeMpegForTags(analyzer, info);
    EXPECT_EQ(info.FormatTag, formattag::MpegLayer3);
    // An information frame's declared length outranks the fast estimate.
    analyzer.declaredSamples = 5000;
    DescribeMpegForTags(analyzer, info);
    EXPECT_EQ(info.Samples, 5000);
    analyzer.walked = true;
    DescribeMpegForTags(analyzer, info);
    EXPECT_EQ(info.Samples, 5760);

    StreamInfo vorbis;
    DescribeVorbisForTags(44100, 2, 0, 441000, 123456, vorbis);
    EXPECT_EQ(vorbis.FormatTag, formattag::OggVorbis);
    EXPECT_EQ(vorbis.Size, 123456);
    EXPECT_EQ(vorbis.CompressRate, 0.0);  // no nominal bitrate: no ratio rather than a division by zero
}

}  // namespace
