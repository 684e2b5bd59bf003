// AMR and AMR-WB storage files through the audio file object: files of
// sox's encoder (the same codec libraries ffmpeg calls libopencore_amrnb)
// and of the library's own, described by their frames, decoded as sox
// decodes them (bit for bit) and as ffmpeg's own decoder does (within the
// codec's tolerance), seeks landing on frame starts, and hostile files.
#include "media.h"
#include "support.h"

#include "support/byte_image.h"
#include "support/media_tools.h"
#include "support/run_tool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace audiotest;

constexpr HRESULT kFileFormatError = HRESULT(0x80040304);

// Frame lengths, table-of-contents byte included, by narrow-band mode.
constexpr size_t kNarrowLengths[8] = {13, 14, 16, 18, 20, 21, 27, 32};

std::string SoxNarrowBand(int mode)
{
    return Media("sox-nb" + std::to_string(mode) + ".amr",
                 "sox -n -r 8000 -c 1 -b 16 -C " + std::to_string(mode) +
                     " -t amr-nb OUT synth 2 sine 300:1200 vol 0.5 2>/dev/null");
}

// sox's decode (the same decoder libraries as the converter's) as 16-bit PCM.
std::vector<uint8_t> SoxPcm(const std::string& path, bool wide)
{
    const std::string out = path + ".sox.raw";
    const vektest::ToolRun run =
        vektest::RunTool({"sox", "-t", wide ? "amr-wb" : "amr-nb", path, "-t", "s16", "-L", out});
    EXPECT_TRUE(run.Succeeded()) << run.err;
    return ReadFileBytes(out);
}

// Signal to difference ratio of a against the reference b, in dB.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Copies a PCM source into `out` through the write converter after select.
void Encode(const std::string& source, const std::string& out, LONG rate, LONG mode)
{
    auto reader = NewAudioFile();
    auto writer = NewAudioFile();
    ASSERT_EQ(reader->OpenFile(Name(source).Get()), S_OK);
    ASSERT_EQ(writer->SetFormatAMR(rate, mode), S_OK);
    ASSERT_EQ(writer->CreateFile(Name(out).Get(), 1000), S_OK);
    for (int guard = 0; guard < 1000; ++guard) {
        SAFEARRAY* array = nullptr;
        ASSERT_EQ(reader->ReadFileSample(3000, &array), S_OK);
        if (!array) break;
        ASSERT_EQ(writer->WriteFile(array), S_OK);
        SafeArrayDestroy(array);
    }
    ASSERT_EQ(writer->CloseFile(), S_OK);
}

TEST(AmrOpen, SoxFilesAreDescribedByTheirFrames)
{
    VEKTEST_SKIP_WITHOUT("sox");
    struct Case {
        int mode;
        double kbps;
        const char* formatString;
        uint32_t bytesPerSecond;
    };
    const Case cases[] = {
        {0, 4.75, "AMR ACELP: 8000 Hz,  Mono, 4.75 kbps; ", 593},
        {4, 7.4, "AMR ACELP: 8000 Hz,  Mono, 7.40 kbps; ", 925},
        {7, 12.2, "AMR ACELP: 8000 Hz,  Mono, 12.20 kbps; ", 1525},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string path = SoxNarrowBand(c.mode);
        const std::vector<uint8_t> file = ReadFileBytes(path);
        const size_t length = kNarrowLengths[c.mode];
        ASSERT_EQ((file.size() - 6) % length, 0u);
        const int64_t frames = int64_t((file.size() - 6) / length);
        auto audio = NewAudioFile();
        ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
        const vek::StreamInfo& info = audio->Stream();
        EXPECT_EQ(info.SampleRate, 8000);
        EXPECT_EQ(info.Channels, 1);
        EXPECT_EQ(info.SampleSize, 16);
        EXPECT_EQ(info.BlockAlign, 2);
        EXPECT_EQ(info.FormatTag, 0x0136);
        EXPECT_DOUBLE_EQ(info.Bitrate, c.kbps);
        EXPECT_DOUBLE_EQ(info.AverageBitrate, c.kbps);
        EXPECT_NEAR(info.CompressRate, 128.0 / c.kbps, 1e-9);
        EXPECT_EQ(info.Samples, frames * 160);
        EXPECT_EQ(info.Duration, frames * 20);
        EXPECT_EQ(info.Size, int64_t(file.size()) - 6);
        EXPECT_EQ(info.Position, 0);
        EXPECT_EQ(std::u16string(info.FormatString.Get()),
                  std::u16string(c.formatString, c.formatString + std::string(c.formatString).size()));
        EXPECT_EQ(audio->OutputFamily(), 23);
        const vek::WaveFormat& f = audio->SourceFormat();
        EXPECT_EQ(f.FormatTag(), 0x0136);
        EXPECT_EQ(f.AvgBytesPerSec(), c.bytesPerSecond);
        EXPECT_EQ(f.BlockAlign(), length);
        EXPECT_EQ(f.StoredExtraSize(), 2);
        EXPECT_EQ(f.Extra16(0), c.mode);

        // The stored bytes are the frames after the magic line.
        SAFEARRAY* array = nullptr;
        ASSERT_EQ(audio->ReadFile(1 << 20, &array), S_OK);
        const std::vector<uint8_t> stored = Take(array);
        ASSERT_EQ(stored.size(), 20 + file.size() - 6);
        EXPECT_EQ(Slice(stored, 20, file.size()), Slice(file, 6, file.size()));
    }
}

TEST(AmrOpen, DecodesAsSoxAndFfmpegDo)
{
    VEKTEST_SKIP_WITHOUT("sox");
    for (int mode : {0, 7}) {
        SCOPED_TRACE(mode);
        const std::string path = SoxNarrowBand(mode);
        auto audio = NewAudioFile();
        ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
        const std::vector<uint8_t> pcm = ReadAllPcm(audio.Get(), 1000);
        EXPECT_EQ(int64_t(pcm.size()), audio->Stream().Samples * 2);
        EXPECT_EQ(pcm, SoxPcm(path, false));
        const std::vector<uint8_t> ffmpeg = FfmpegPcm16(path);
        EXPECT_EQ(pcm.size(), ffmpeg.size());
        EXPECT_GT(SnrDb(pcm, ffmpeg), 10.0);
    }
}

// Files the library writes, narrow and wide band at their lowest and top
// modes: what ffprobe reads, and what the library opens again.
TEST(AmrOpen, WrittenFilesOpenAgain)
{
    VEKTEST_SKIP_WITHOUT("sox");
    struct Case {
        LONG rate;
        LONG mode;
        const char* codec;
        std::string magic;
        double kbps;
    };
    const Case cases[] = {
        {8000, 7, "amr_nb", "#!AMR\n", 12.2},
        {8000, 0, "amr_nb", "#!AMR\n", 4.75},
        {16000, 8, "amr_wb", "#!AMR-WB\n", 23.85},
        {16000, 2, "amr_wb", "#!AMR-WB\n", 12.65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " mode " + std::to_string(c.mode));
        const std::string source =
            Generated("amr-source-" + std::to_string(c.rate) + ".wav", c.rate, 1, 1.5, "-c:a pcm_s16le");
        const std::string out = Scratch() + "/written-" + std::to_string(c.rate) + "-" + std::to_string(c.mode) +
                                (c.rate == 16000 ? ".awb" : ".amr");
        Encode(source, out, c.rate, c.mode);
        const std::vector<uint8_t> file = ReadFileBytes(out);
        ASSERT_GT(file.size(), c.magic.size());
        EXPECT_EQ(Slice(file, 0, c.magic.size()), Bytes(c.magic));
        const vektest::StreamProbe probe = vektest::ProbeStream(out, {"codec_name,sample_rate,channels", ""});
        EXPECT_EQ(probe.stream.count("codec_name") ? probe.stream.at("codec_name") : "", c.codec);
        EXPECT_EQ(vektest::FieldNumber(probe.stream, "sample_rate"), c.rate);

        auto audio = NewAudioFile();
        ASSERT_EQ(audio->OpenFile(Name(out).Get()), S_OK);
        const vek::StreamInfo& info = audio->Stream();
        EXPECT_EQ(info.SampleRate, c.rate);
        EXPECT_DOUBLE_EQ(info.Bitrate, c.kbps);
        EXPECT_EQ(audio->SourceFormat().Extra16(0), c.mode);
        const std::vector<uint8_t> ffmpeg = FfmpegPcm16(out);
        EXPECT_EQ(info.Samples * 2, int64_t(ffmpeg.size())) << "ffmpeg decodes as many frames";
        // At least the source's 1.5 s, at most one frame of delay more.
        EXPECT_GE(info.Samples, c.rate * 3 / 2);
        EXPECT_LE(info.Samples, c.rate * 3 / 2 + 2 * c.rate / 50);
        const std::vector<uint8_t> pcm = ReadAllPcm(audio.Get(), 4000);
        EXPECT_EQ(pcm, SoxPcm(out, c.rate == 16000));
        EXPECT_GT(SnrDb(pcm, ffmpeg), 10.0);
    }
}

// Frames of two modes one after the other: seeks by bytes, samples and
// milliseconds land on frame starts, and decoding goes on from there as a
// file of the frames from there on decodes.
TEST(AmrSeek, SeeksLandOnFrameStarts)
{
    VEKTEST_SKIP_WITHOUT("sox");
    const std::vector<uint8_t> low = ReadFileBytes(SoxNarrowBand(0));
    const std::vector<uint8_t> high = ReadFileBytes(SoxNarrowBand(7));
    std::vector<uint8_t> file = low;
    file.insert(file.end(), high.begin() + 6, high.end());
    const int64_t lowFrames = int64_t(low.size() - 6) / 13, highFrames = int64_t(high.size() - 6) / 32;
    const std::string path = WriteFileBytes("two-modes.amr", file);
    // The stream byte where frame f starts.
    auto placeOf = [&](int64_t f) { return f <= lowFrames ? f * 13 : lowFrames * 13 + (f - lowFrames) * 32; };

    auto audio = NewAudioFile();
    ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
    EXPECT_EQ(audio->Stream().Samples, (lowFrames + highFrames) * 160);
    EXPECT_EQ(audio->SourceFormat().BlockAlign(), 1) << "frames of two sizes have no common block";
    Var current;
    struct Case {
        int64_t sample;
        LONG origin;
        int64_t frame;
    };
    const Case sampleCases[] = {
        {0, 3, 0},
        {8010, 3, 50},
        {lowFrames * 160 + 100, 3, lowFrames},
        {-1, 3, lowFrames},  // before the start: nothing moves
        {320, 1, lowFrames + 2},
        {-161, 1, lowFrames},
        {-160, 2, lowFrames + highFrames - 1},
        {1 << 30, 3, lowFrames + highFrames},
    };
    for (const Case& c : sampleCases) {
        SCOPED_TRACE(std::to_string(c.sample) + " from " + std::to_string(c.origin));
        ASSERT_EQ(audio->SeekFileToSample(I8(c.sample), c.origin, &current.v), S_OK);
        EXPECT_EQ(Quantity(current.v), c.frame * 160);
        EXPECT_EQ(audio->Stream().Position, placeOf(c.frame));
    }
    ASSERT_EQ(audio->SeekFileToMs(I4(1010), 3, &current.v), S_OK);
    EXPECT_EQ(Quantity(current.v), 1000);
    EXPECT_EQ(audio->Stream().Position, placeOf(50));

    const int64_t byteCases[][2] = {{0, 0}, {12, 0}, {13, 13}, {lowFrames * 13 + 40, lowFrames * 13 + 32}};
    for (const auto& c : byteCases) {
        ASSERT_EQ(audio->SeekFile(I8(c[0]), 3, &current.v), S_OK);
        EXPECT_EQ(Quantity(current.v), c[1]);
    }

    // From a frame start on, the decode is that of the frames from there.
    for (int64_t frame : {int64_t(30), lowFrames + 10}) {
        SCOPED_TRACE(frame);
        ASSERT_EQ(audio->SeekFileToSample(I8(frame * 160), 3, &current.v), S_OK);
        std::vector<uint8_t> rest(file.begin(), file.begin() + 6);
        rest.insert(rest.end(), file.begin() + 6 + placeOf(frame), file.end());
        const std::string restPath = WriteFileBytes("two-modes-from-" + std::to_string(frame) + ".amr", rest);
        EXPECT_EQ(ReadAllPcm(audio.Get(), 700), SoxPcm(restPath, false));
    }
}

TEST(AmrOpen, HostileFilesFailWithAFormatError)
{
    const std::vector<uint8_t> frames(200, 0x3C);  // 12.2 kbit/s table-of-contents bytes and payload
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> noLineFeed = Bytes("#!AMR ");
    noLineFeed.insert(noLineFeed.end(), frames.begin(), frames.end());
    const Case cases[] = {
        {"short.amr", Bytes("#!AM")},
        {"nolinefeed.amr", noLineFeed},
        {"multichannel.amr", vektest::ByteImage().Raw("#!AMR_MC1.0\n").Be32(0).Raw(frames).bytes},
        {"widemulti.awb", vektest::ByteImage().Raw("#!AMR-WB_MC1.0\n").Be32(0).Raw(frames).bytes},
        {"noise.awb", frames},
        {"empty.amr", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto audio = NewAudioFile();
        EXPECT_EQ(audio->OpenFile(Name(WriteFileBytes(c.name, c.bytes)).Get()), kFileFormatError);
        EXPECT_EQ(TakeErrorText(), u"File format error.");
        LONG status = -1;
        audio->get_Status(&status);
        EXPECT_EQ(status, 0);
    }
    auto audio = NewAudioFile();
    EXPECT_EQ(audio->OpenFile(Name(Scratch() + "/missing.amr").Get()), kFileFormatError);
}

// What a stream without speech frames really holds: no bitrate, frames of
// 20 ms each, and nothing read from an empty one.
TEST(AmrOpen, StreamsWithoutSpeechOpen)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int64_t samples;
    };
    std::vector<uint8_t> noData = Bytes("#!AMR-WB\n");
    noData.insert(noData.end(), 25, 0x7C);  // type 15: no data
    const Case cases[] = {{"magic-only.amr", Bytes("#!AMR\n"), 0}, {"no-data.awb", noData, 25 * 320}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto audio = NewAudioFile();
        ASSERT_EQ(audio->OpenFile(Name(WriteFileBytes(c.name, c.bytes)).Get()), S_OK);
        const vek::StreamInfo& info = audio->Stream();
        EXPECT_EQ(info.Samples, c.samples);
        EXPECT_EQ(info.Bitrate, 0.0);
        EXPECT_EQ(info.CompressRate, 0.0);
        EXPECT_EQ(int64_t(ReadAllPcm(audio.Get(), 1000).size()), c.samples * 2);
    }
}

}  // namespace
