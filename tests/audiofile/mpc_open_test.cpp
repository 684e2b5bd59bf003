// Musepack files through the audio file object: stream-version-7 files built
// by hand from the format's layout (no Debian tool writes SV7, and none
// ships an SV7 sample), described from their header at its own rate, served
// from the "MP+" header on, and refused when they hold no SV7 stream (SV8
// files of mpcenc among them).
#include "support.h"

#include "support/byte_image.h"
#include "support/media_tools.h"
#include "support/run_tool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace audiotest;
using vektest::ByteImage;

constexpr HRESULT kFileFormatError = HRESULT(0x80040304);

// The 28 header bytes: frame count, profile, sample-rate index; then
// `streamBytes` bytes standing for the frames.
std::vector<uint8_t> Sv7File(uint32_t frames, uint32_t profile, uint32_t rateIndex, size_t streamBytes)
{
    ByteImage image;
    image.Raw("MP+").U8(0x07).Le32(frames);
    image.Le32(27u << 24 | profile << 20 | rateIndex << 16).Le32(0).Le32(0).Le32(0).Le32(0x71u << 24);
    return image.Fill(streamBytes, 0x5A).bytes;
}

std::vector<uint8_t> Id3v2Tag(uint32_t totalSize)
{
    const uint32_t body = totalSize - 10;
    return ByteImage()
        .Raw("ID3")
        .U8(3)
        .U8(0)
        .U8(0)
        .U8((body >> 21) & 0x7F)
        .U8((body >> 14) & 0x7F)
        .U8((body >> 7) & 0x7F)
        .U8(body & 0x7F)
        .Fill(body, 0)
        .bytes;
}

std::u16string Text(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(MpcOpen, HandBuiltFilesAreDescribedFromTheirHeader)
{
    struct Case {
        const char* name;
        uint32_t rateIndex, profile, frames;
        size_t tagBytes;
        int32_t rate;
        int64_t duration;
        float quality;
    };
    const Case cases[] = {
        {"q4-44100.mpc", 0, 10, 100, 0, 44100, 2612, 4.0f},
        {"q5-48000.mpc", 1, 11, 100, 0, 48000, 2400, 5.0f},
        {"q7-37800.mp+", 2, 13, 50, 0, 37800, 1523, 7.0f},
        {"q2-32000.mpc", 3, 8, 1000, 10000, 32000, 36000, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = Id3v2Tag(uint32_t(c.tagBytes ? c.tagBytes : 10));
        if (!c.tagBytes) file.clear();
        const std::vector<uint8_t> stream = Sv7File(c.frames, c.profile, c.rateIndex, 6000);
        file.insert(file.end(), stream.begin(), stream.end());
        const std::string path = WriteFileBytes(c.name, file);

        auto audio = NewAudioFile();
        ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
        const vek::StreamInfo& info = audio->Stream();
        const int32_t kbps = int32_t(c.rate / 1000.0 / 1152 * 8 * double(file.size()) / c.frames);
        EXPECT_EQ(info.SampleRate, c.rate);
        EXPECT_EQ(info.Channels, 2);
        EXPECT_EQ(info.Bitrate, kbps);
        EXPECT_EQ(info.MaxBitrate, kbps);
        EXPECT_EQ(info.SampleSize, 16);
        EXPECT_EQ(info.BlockAlign, 4096);
        EXPECT_EQ(info.FormatTag, 0x0888);
        EXPECT_DOUBLE_EQ(info.CompressRate, (2.0 * c.rate * 2 / 125) / kbps);
        EXPECT_EQ(info.Samples, int64_t(c.frames) * 1152);
        EXPECT_EQ(info.Duration, c.duration);
        EXPECT_EQ(info.Size, int64_t(stream.size()));
        EXPECT_EQ(info.Position, 0);
        EXPECT_EQ(info.ChannelsMask, 3);
        EXPECT_EQ(audio->OutputFamily(), 12);
        const std::u16string format(info.FormatString.Get());
        EXPECT_EQ(format.rfind(u"MP Plus: " + Text(std::to_string(c.rate)) + u" Hz,  Stereo", 0), 0u)
            << std::string(format.begin(), format.end());
        const vek::WaveFormat& f = audio->SourceFormat();
        EXPECT_EQ(f.FormatTag(), 0x0888);
        EXPECT_EQ(f.SampleRate(), uint32_t(c.rate));
        EXPECT_EQ(f.Channels(), 2);
        EXPECT_EQ(f.BlockAlign(), 4096);
        EXPECT_EQ(f.AvgBytesPerSec(), uint32_t(c.quality * 20 + 18));
        EXPECT_EQ(f.StoredExtraSize(), 0);

        // The stored bytes are the stream from its "MP+" header on.
        SAFEARRAY* array = nullptr;
        ASSERT_EQ(audio->ReadFile(1 << 20, &array), S_OK);
        const std::vector<uint8_t> stored = Take(array);
        ASSERT_GE(stored.size(), stream.size());
        EXPECT_EQ(Slice(stored, stored.size() - stream.size(), stream.size()), stream);
        EXPECT_EQ(audio->CloseFile(), S_OK);
    }
}

// ffprobe reads the same hand-built headers independently: its rate,
// channels and frame count (the packets of its demuxer) are the object's.
TEST(MpcOpen, DescriptionAgreesWithFfprobe)
{
    VEKTEST_SKIP_WITHOUT("ffprobe");
    for (uint32_t rateIndex = 0; rateIndex < 4; ++rateIndex) {
        SCOPED_TRACE(rateIndex);
        const uint32_t frames = 40 + rateIndex * 17;
        const std::string path =
            WriteFileBytes("probe" + std::to_string(rateIndex) + ".mpc", Sv7File(frames, 10, rateIndex, 3000));
        const vektest::StreamProbe probe =
            vektest::ProbeStream(path, {"codec_name,sample_rate,channels,duration_ts", ""});
        ASSERT_TRUE(probe.ran);
        EXPECT_EQ(probe.stream.at("codec_name"), "musepack7");
        auto audio = NewAudioFile();
        ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
        const vek::StreamInfo& info = audio->Stream();
        EXPECT_EQ(info.SampleRate, vektest::FieldNumber(probe.stream, "sample_rate"));
        EXPECT_EQ(info.Channels, vektest::FieldNumber(probe.stream, "channels"));
        EXPECT_EQ(info.Samples, vektest::FieldNumber(probe.stream, "duration_ts") * 1152);
    }
}

TEST(MpcOpen, FilesWithoutAnSv7StreamFailWithAFormatError)
{
    const std::vector<uint8_t> good = Sv7File(100, 10, 0, 100);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> tail(5000, 0);
    tail.insert(tail.end(), {'M', 'P', '+'});
    std::vector<uint8_t> badTag = Id3v2Tag(1 << 20);
    badTag.resize(10);
    badTag.insert(badTag.end(), good.begin(), good.end());
    std::vector<uint8_t> version = good;
    version[3] = 0x08;
    const Case cases[] = {
        {"noise.mpc", std::vector<uint8_t>(4096, 0x33)},
        {"empty.mpc", {}},
        {"tail.mpc", tail},
        {"short.mpc", std::vector<uint8_t>(good.begin(), good.begin() + 29)},
        {"badtag.mpc", badTag},
        {"version8.mpc", version},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto audio = NewAudioFile();
        EXPECT_EQ(audio->OpenFile(Name(WriteFileBytes(c.name, c.bytes)).Get()), kFileFormatError);
        EXPECT_EQ(TakeErrorText(), u"File format error.");
        EXPECT_EQ(audio->Stream().SampleRate, 0);
    }
}

// The hand-built frames are no audio the decoder library accepts: reading
// through the read converter ends the stream at once, without an error.
TEST(MpcOpen, FramesTheDecoderRefusesEndTheStream)
{
    const std::string path = WriteFileBytes("undecodable.mpc", Sv7File(100, 10, 0, 60000));
    auto audio = NewAudioFile();
    ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
    SAFEARRAY* array = nullptr;
    EXPECT_EQ(audio->ReadFileSample(4096, &array), S_OK);
    EXPECT_EQ(array, nullptr);
    SafeArrayDestroy(array);
    EXPECT_EQ(audio->CloseFile(), S_OK);
}

TEST(MpcOpen, Sv8FilesOfMpcencAreRefused)
{
    VEKTEST_SKIP_WITHOUT("mpcenc");
    const std::string sv8 = Media("mpcenc-sv8.mpc", "ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=2:r=44100 "
                                                    "-ac 2 OUT.wav && mpcenc --silent --standard OUT.wav OUT");
    ASSERT_FALSE(sv8.empty());
    auto audio = NewAudioFile();
    EXPECT_EQ(audio->OpenFile(Name(sv8).Get()), kFileFormatError);
}

}  // namespace
