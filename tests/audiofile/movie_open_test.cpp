// QuickTime, MP4, 3GPP and 3GPP2 movies through the audio file object:
// ffmpeg's files described as ffprobe sees them, their sound decoded as
// ffmpeg decodes it, seeks, and movies without a sound track.
#include "media.h"
#include "support.h"

#include "support/media_tools.h"
#include "support/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace audiotest;

constexpr HRESULT kFileFormatError = HRESULT(0x80040304);

std::string Movie(const std::string& name, int rate, int channels, const std::string& output, double seconds = 1.0)
{
    return Generated(name, rate, channels, seconds, output);
}

std::vector<uint8_t> FfmpegPcm(const std::string& path, const std::string& format)
{
    const vektest::PcmDecode decode = vektest::DecodeToPcm(path, {.format = format, .codec = "pcm_" + format});
    EXPECT_TRUE(decode.ran) << decode.errors;
    return decode.pcm;
}

struct PcmCase {
    const char* name;
    int rate;
    int channels;
    const char* output;
    const char* pcm;  // ffmpeg's sample format of the decode compared with
    int bits;
    int formatTag;
};

TEST(MovieOpen, UncompressedTracksDecodeExactlyAsFfmpegDecodesThem)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const PcmCase cases[] = {
        {"sowt.mov", 44100, 2, "-c:a pcm_s16le", "s16le", 16, 1},
        {"twos.mov", 22050, 1, "-c:a pcm_s16be", "s16le", 16, 1},
        {"in24.mov", 48000, 2, "-c:a pcm_s24be", "s24le", 24, 1},
        {"lpcm96k.mov", 96000, 2, "-c:a pcm_s24le", "s24le", 24, 1},
        {"lpcm6.mov", 48000, 6, "-c:a pcm_s16le", "s16le", 16, 1},
        {"alaw.mov", 8000, 1, "-c:a pcm_alaw", "s16le", 16, 6},
        {"ulaw.mov", 8000, 2, "-c:a pcm_mulaw", "s16le", 16, 7},
        {"ima4.mov", 22050, 2, "-c:a adpcm_ima_qt", "s16le", 16, 0x0BC9},
        // WAVE-form blocks behind "ms" codes, with the wave format record.
        {"ima-wave.mov", 22050, 2, "-c:a adpcm_ima_wav", "s16le", 16, 0x0011},
        {"msadpcm.mov", 22050, 2, "-c:a adpcm_ms", "s16le", 16, 2},
    };
    for (const PcmCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Movie(c.name, c.rate, c.channels, c.output);
        const std::vector<uint8_t> expected = FfmpegPcm(path, c.pcm);
        auto audio = NewAudioFile();
        ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
        const vek::StreamInfo& info = audio->Stream();
        EXPECT_EQ(info.SampleRate, c.rate);
        EXPECT_EQ(info.Channels, c.channels);
        EXPECT_EQ(info.SampleSize, c.bits);
        EXPECT_EQ(info.FormatTag, c.formatTag);
        const int64_t frameBytes = int64_t(c.channels) * c.bits / 8;
        EXPECT_EQ(info.Samples, int64_t(expected.size()) / frameBytes);
        const std::vector<uint8_t> pcm = ReadAllPcm(audio.Get(), 4096);
        EXPECT_EQ(pcm.size(), expected.size());
        EXPECT_TRUE(pcm == expected);
    }
}

TEST(MovieOpen, AacTracksOfEveryKindDecodeAsFfmpegDecodesThem)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    struct Case {
        const char* name;
        const char* output;
        int rate, channels;
    } cases[] = {
        {"aac.m4a", "-c:a aac -b:a 96k", 44100, 2},
        {"aac-faststart.m4a", "-c:a aac -b:a 96k -movflags +faststart", 44100, 2},
        {"aac.mov", "-c:a aac -b:a 64k", 48000, 1},
        {"aac.3gp", "-c:a aac -b:a 32k", 16000, 1},
        {"aac.3g2", "-c:a aac -b:a 32k", 22050, 2},
        {"aac.mp4", "-c:a aac -b:a 128k", 32000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Movie(c.name, c.rate, c.channels, c.output, 2.0);
        const vektest::StreamProbe probe = vektest::ProbeStream(path, {"sample_rate,channels,bit_rate", "", {}, {}});
        auto audio = NewAudioFile();
        ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
        const vek::StreamInfo& info = audio->Stream();
        EXPECT_EQ(info.SampleRate, vektest::FieldNumber(probe.stream, "sample_rate"));
        EXPECT_EQ(info.Channels, vektest::FieldNumber(probe.stream, "channels"));
        EXPECT_EQ(info.FormatTag, 0xA106);
        EXPECT_NEAR(info.Bitrate, vektest::FieldNumber(probe.stream, "bit_rate") / 1000.0, 2.0);
        // The encoder delay the first edit states is left out, as ffmpeg
        // leaves it out: the same length, the same audio.
        const std::vector<uint8_t> expected = FfmpegPcm16(path);
        EXPECT_EQ(info.Samples, int64_t(expected.size()) / (2 * c.channels));
        const std::vector<uint8_t> pcm = ReadAllPcm(audio.Get(), 4096);
        EXPECT_EQ(pcm.size(), expected.size());
        EXPECT_GT(SnrDb(pcm, expected), 30.0);
    }
}

TEST(MovieOpen, AmrTracksDecodeAsTheSameFramesInAnAmrFileDo)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    VEKTEST_SKIP_WITHOUT("sox");
    // sox's AMR-NB frames, moved into 3GPP and 3GPP2 movies unchanged: each
    // frame's own type gives its size.
    const std::string amr =
        Media("movie-source.amr", "sox -n -r 8000 -c 1 -t amr-nb OUT synth 2 sine 300:1200 vol 0.5 2>/dev/null");
    auto plain = NewAudioFile();
    ASSERT_EQ(plain->OpenFile(Name(amr).Get()), S_OK);
    const std::vector<uint8_t> expected = ReadAllPcm(plain.Get(), 1600);
    ASSERT_EQ(expected.size(), 16000u * 2);
    for (const char* name : {"amr.3gp", "amr.3g2"}) {
        SCOPED_TRACE(name);
        const std::string path = Media(name, "ffmpeg -hide_banner -loglevel error -y -i " + amr + " -c:a copy OUT");
        auto audio = NewAudioFile();
        ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
        EXPECT_EQ(audio->Stream().SampleRate, 8000);
        EXPECT_EQ(audio->Stream().Channels, 1);
        EXPECT_EQ(audio->Stream().FormatTag, 0x0136);
        EXPECT_EQ(audio->Stream().Samples, 16000);
        EXPECT_TRUE(ReadAllPcm(audio.Get(), 1600) == expected);
        VARIANT reached;
        VariantInit(&reached);
        ASSERT_EQ(audio->SeekFileToSample(I4(8000 + 17), 3, &reached), S_OK);
        EXPECT_EQ(Quantity(reached), 8000 + 17);
        EXPECT_EQ(ReadAllPcm(audio.Get(), 1600).size(), (16000u - 8017) * 2);
    }
}

TEST(MovieOpen, TheFirstSoundTrackIsReadBehindAVideoTrack)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string path = Media(
        "video-first.mov", "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=1 "
                           "-f lavfi -i 'sine=f=440:r=22050:d=1' -map 0:v -map 1:a -c:v mpeg4 -c:a pcm_s16le OUT");
    const std::vector<uint8_t> expected = FfmpegPcm16(path);
    auto audio = NewAudioFile();
    ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
    EXPECT_EQ(audio->Stream().SampleRate, 22050);
    EXPECT_EQ(audio->Stream().Channels, 1);
    EXPECT_TRUE(ReadAllPcm(audio.Get(), 1000) == expected);
}

TEST(MovieOpen, AMovieWithoutASoundTrackIsAFormatError)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string path = Media("video-only.mp4", "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                                                     "testsrc=size=64x48:rate=10:duration=1 -c:v mpeg4 OUT");
    auto audio = NewAudioFile();
    EXPECT_EQ(audio->OpenFile(Name(path).Get()), kFileFormatError);
    EXPECT_EQ(audio->Stream().SampleRate, 0);
}

TEST(MovieOpen, AFragmentedMovieOpensWithoutSamplesAndReadsEndAtOnce)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string path = Movie("fragmented.mp4", 44100, 2, "-c:a aac -b:a 64k -movflags frag_keyframe+empty_moov");
    auto audio = NewAudioFile();
    ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
    EXPECT_EQ(audio->Stream().Samples, 0);
    SAFEARRAY* array = nullptr;
    EXPECT_EQ(audio->ReadFileSample(4096, &array), S_OK);
    EXPECT_EQ(array, nullptr);
    SafeArrayDestroy(array);
}

TEST(MovieOpen, SeeksLandWhereTheSameBytesAndPacketsAre)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    // PCM: a seek by samples reads on from exactly that frame.
    const std::string pcmPath = Movie("seek-twos.mov", 44100, 2, "-c:a pcm_s16be");
    const std::vector<uint8_t> expected = FfmpegPcm16(pcmPath);
    auto audio = NewAudioFile();
    ASSERT_EQ(audio->OpenFile(Name(pcmPath).Get()), S_OK);
    VARIANT reached;
    VariantInit(&reached);
    ASSERT_EQ(audio->SeekFileToSample(I4(10000), 3, &reached), S_OK);
    EXPECT_EQ(Quantity(reached), 10000);
    const std::vector<uint8_t> tail = ReadAllPcm(audio.Get(), 4096);
    ASSERT_EQ(tail.size(), expected.size() - 40000);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), expected.begin() + 40000));

    // AAC: a seek restarts the decoder a packet before the one that holds
    // the frame and leaves out the frames before it.
    const std::string aacPath = Movie("seek-aac.m4a", 44100, 2, "-c:a aac -b:a 96k", 2.0);
    auto aac = NewAudioFile();
    ASSERT_EQ(aac->OpenFile(Name(aacPath).Get()), S_OK);
    const std::vector<uint8_t> whole = ReadAllPcm(aac.Get(), 4096);
    ASSERT_EQ(aac->SeekFileToSample(I4(50000), 3, &reached), S_OK);
    EXPECT_EQ(Quantity(reached), 50000);
    const std::vector<uint8_t> rest = ReadAllPcm(aac.Get(), 4096);
    ASSERT_EQ(rest.size(), whole.size() - 50000 * 4);
    const std::vector<uint8_t> reference(whole.begin() + 50000 * 4, whole.end());
    EXPECT_GT(SnrDb(rest, reference), 30.0);
    ASSERT_EQ(aac->SeekFileToSample(I4(100000000), 3, &reached), S_OK);
    EXPECT_EQ(Quantity(reached), aac->Stream().Samples);
    // Back to the start: the priming is left out again.
    ASSERT_EQ(aac->SeekFileToSample(I4(0), 3, &reached), S_OK);
    EXPECT_TRUE(ReadAllPcm(aac.Get(), 4096) == whole);
}

}  // namespace
