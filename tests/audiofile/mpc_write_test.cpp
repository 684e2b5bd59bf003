// Musepack files written through the audio file object: CreateFile of a
// ".mpc" name after SetFormatMPC, PCM blocks through WriteFile, CloseFile
// completing the header. libmpcdec (the library's own read path) and
// ffmpeg's independent SV7 decoder read the result.
#include "media.h"
#include "probe.h"

#include "audiofile/bytearray.h"
#include "containers/byte_reader.h"
#include "description/waveformat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace audiotest;

struct Written {
    std::string path;
    int64_t frames = 0;  // input sample frames written
};

// `seconds` of a two-tone signal at `rate` with `channels`, written in
// blocks of 10000 frames (not a multiple of the 1152-sample frame).
Written Write(vek::RorizIzud3* audio, const std::string& name, LONG rate, LONG channels, double seconds)
{
    Written w;
    w.path = Scratch() + "/" + name;
    EXPECT_EQ(audio->CreateFile(Name(w.path).Get(), 1000), S_OK);
    const int64_t total = int64_t(seconds * rate);
    for (int64_t at = 0; at < total; at += 10000) {
        const int64_t n = std::min<int64_t>(10000, total - at);
        const vek::WaveFormat format = vek::MakePcmFormat(uint32_t(rate), uint16_t(channels), 16);
        std::vector<uint8_t> block(format.Bytes().begin(), format.Bytes().begin() + 18);
        for (int64_t i = at; i < at + n; ++i)
            for (LONG c = 0; c < channels; ++c) {
                const double v = 0.3 * std::sin(2 * M_PI * (440.0 + 220.0 * c) * double(i) / rate);
                const int16_t s = int16_t(std::lround(v * 32767));
                block.push_back(uint8_t(s)), block.push_back(uint8_t(uint16_t(s) >> 8));
            }
        SAFEARRAY* array = vek::NewByteArray(block).release();
        EXPECT_EQ(audio->WriteFile(array), S_OK);
        SafeArrayDestroy(array);
    }
    w.frames = total;
    EXPECT_EQ(audio->Stream().Samples, total);
    EXPECT_EQ(audio->CloseFile(), S_OK);
    return w;
}

TEST(MpcWrite, WrittenFilesHaveTheirLengthInTheHeaderAndDecode)
{
    struct Case {
        LONG rate, channels;
        float quality;
        double seconds;
    };
    // 1.5 s at 44100 Hz ends 480 samples into a frame (no frame of delay
    // after it); the others need one.
    const Case cases[] = {{44100, 2, 5.0f, 1.5}, {48000, 1, 3.0f, 1.0}, {32000, 2, 8.0f, 1.2}, {37800, 2, 0.0f, 0.8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        auto audio = NewAudioFile();
        ASSERT_EQ(audio->SetFormatMPC(c.rate, c.channels, c.quality), S_OK);
        EXPECT_EQ(audio->OutputFamily(), vek::family::Musepack);
        const Written w = Write(audio.Get(), "w" + std::to_string(c.rate) + ".mpc", c.rate, c.channels, c.seconds);

        const std::vector<uint8_t> file = ReadFileBytes(w.path);
        ASSERT_GE(file.size(), 28u);
        EXPECT_EQ(std::string(file.begin(), file.begin() + 4), std::string("MP+\x07"));
        const int64_t frames = (w.frames + 1151) / 1152;
        EXPECT_EQ(int64_t(vek::Le32At(file, 4).value_or(0)), frames);
        const uint16_t last = vek::Le16At(file, 22).value_or(0);
        EXPECT_EQ(last & 0x8000, 0x8000);
        EXPECT_EQ(int64_t((last >> 4) & 0x7FF), w.frames - (frames - 1) * 1152);

        // ffmpeg decodes whole frames of the header's count, two channels.
        const auto probe = Ffprobe(w.path);
        EXPECT_EQ(probe.count("codec_name") ? probe.at("codec_name") : "", "musepack7");
        EXPECT_EQ(ProbeNumber(probe, "sample_rate"), c.rate);
        EXPECT_EQ(ProbeNumber(probe, "channels"), 2);
        EXPECT_EQ(int64_t(FfmpegPcm16(w.path).size()) / 4, frames * 1152);

        // The library reopens it with its header's rate and reads exactly
        // what was written.
        auto reader = NewAudioFile();
        ASSERT_EQ(reader->OpenFile(Name(w.path).Get()), S_OK);
        EXPECT_EQ(reader->Stream().FormatTag, 0x0888);
        EXPECT_EQ(reader->Stream().SampleRate, c.rate);
        EXPECT_EQ(reader->Stream().Channels, 2);
        EXPECT_EQ(reader->Stream().Samples, w.frames);
        // Opening selects Musepack on the write converter, at every quality.
        EXPECT_EQ(reader->OutputFamily(), vek::family::Musepack);
        BSTR text = nullptr;
        ASSERT_EQ(reader->WriteConverter()->GetFormatString(&text), S_OK);
        const std::u16string selected(text, SysStringLen(text));
        SysFreeString(text);
        EXPECT_EQ(selected.rfind(u"MP Plus: ", 0), 0u) << std::string(selected.begin(), selected.end());
        const std::vector<uint8_t> pcm = ReadAllPcm(reader.Get(), 4096);
        EXPECT_EQ(int64_t(pcm.size()) / 4, w.frames);
    }
}

std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes)
{
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = int16_t(uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return out;
}

// The library's decode agrees with ffmpeg's independent one (which keeps
// the 481-sample filter delay), and a seek to any sample reads exactly the
// frames a read from the start has there.
TEST(MpcWrite, ReadsMatchFfmpegAndSeeksLandOnTheSampleAskedFor)
{
    auto writer = NewAudioFile();
    ASSERT_EQ(writer->SetFormatMPC(44100, 2, 6.0f), S_OK);
    const Written w = Write(writer.Get(), "seek.mpc", 44100, 2, 2.0);
    auto reader = NewAudioFile();
    ASSERT_EQ(reader->OpenFile(Name(w.path).Get()), S_OK);
    const std::vector<int16_t> all = Samples(ReadAllPcm(reader.Get(), 5000));
    ASSERT_EQ(int64_t(all.size()) / 2, w.frames);

    const std::vector<int16_t> theirs = Samples(FfmpegPcm16(w.path));
    double signal = 0, error = 0;
    for (size_t i = 0; i < all.size() && i + 2 * 481 < theirs.size(); ++i) {
        signal += double(all[i]) * all[i];
        error += std::pow(double(all[i]) - theirs[i + 2 * 481], 2);
    }
    EXPECT_GT(10 * std::log10(signal / std::max(error, 1.0)), 60.0);

    for (int64_t at : {int64_t(0), int64_t(1), int64_t(1152 * 7 + 5), int64_t(50000), w.frames - 300}) {
        SCOPED_TRACE(at);
        Var position, landed;
        position.v = I8(at);
        ASSERT_EQ(reader->SeekFileToSample(position.v, 3, &landed.v), S_OK);
        EXPECT_EQ(Quantity(landed.v), at);
        SAFEARRAY* array = nullptr;
        ASSERT_EQ(reader->ReadFileSample(3000, &array), S_OK);
        const std::vector<uint8_t> block = Take(array);
        ASSERT_GE(block.size(), 18u);
        const std::vector<int16_t> got = Samples(std::vector<uint8_t>(block.begin() + 18, block.end()));
        const size_t expected = size_t(std::min<int64_t>(3000, w.frames - at)) * 2;
        ASSERT_EQ(got.size(), expected);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + ptrdiff_t(at * 2)));
    }
    // Back from the end of the stream, as the other kinds count it.
    Var back, landed;
    back.v = I8(-300);
    ASSERT_EQ(reader->SeekFileToSample(back.v, 2, &landed.v), S_OK);
    EXPECT_EQ(Quantity(landed.v), w.frames - 300);
    const std::vector<int16_t> tail = Samples(ReadAllPcm(reader.Get(), 5000));
    ASSERT_EQ(tail.size(), size_t(300 * 2));
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), all.end() - 600));
}

TEST(MpcWrite, SettingsOutsideTheFormatAreRefusedAndKeepTheChoice)
{
    auto audio = NewAudioFile();
    ASSERT_EQ(audio->SetFormatMP3(44100, 128, 2), S_OK);
    for (auto [rate, channels, quality] : {std::tuple{22050, 2, 5.0f}, {44100, 6, 5.0f}, {44100, 2, 11.0f}}) {
        EXPECT_TRUE(FAILED(audio->SetFormatMPC(rate, channels, quality)));
        EXPECT_FALSE(TakeErrorText().empty());
        EXPECT_EQ(audio->OutputFamily(), vek::family::MpegLayer3);
    }
}

}  // namespace
