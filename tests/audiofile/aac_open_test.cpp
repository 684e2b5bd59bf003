// AAC elementary streams in ADTS framing through the audio file object:
// ffmpeg's files described as ffprobe counts them, decoded as ffmpeg
// decodes them, junk before the first frame left out, the mask a
// host sets, files the library writes opened again, and hostile files.
#include "media.h"
#include "support.h"

#include "support/byte_image.h"
#include "support/media_tools.h"
#include "support/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace audiotest;

constexpr HRESULT kFileFormatError = HRESULT(0x80040304);
// What ReadFile puts before the stored bytes: the 18-byte format record
// and its 15 extra bytes.
constexpr size_t kHeadBytes = 18 + 15;

std::string FfmpegAac(int rate, int channels, int kbps)
{
    return Generated("aac-" + std::to_string(rate) + "-" + std::to_string(channels) + ".aac", rate, channels, 2.0,
                     "-c:a aac -b:a " + std::to_string(kbps) + "k -f adts");
}

// Signal to difference ratio of a against the reference b, in dB.
int64_t PacketCount(const std::string& path)
{
    const vektest::StreamProbe probe = vektest::ProbeStream(path, {"nb_read_packets", "", {}, {"-count_packets"}});
    return vektest::FieldNumber(probe.stream, "nb_read_packets");
}

TEST(AacOpen, FfmpegFilesAreDescribedByTheirFrames)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    struct Case {
        int rate, channels, kbps;
        int32_t mask;
    };
    for (const Case& c : {Case{44100, 2, 128, 0x3}, Case{22050, 1, 48, 0x1}, Case{48000, 6, 256, 0x3F}}) {
        SCOPED_TRACE(c.rate);
        const std::string path = FfmpegAac(c.rate, c.channels, c.kbps);
        const std::vector<uint8_t> file = ReadFileBytes(path);
        const vektest::StreamProbe probe =
            vektest::ProbeStream(path, {"codec_name,profile,sample_rate,channels", "", {}, {}});
        ASSERT_EQ(probe.stream.count("profile") ? probe.stream.at("profile") : "", "LC");
        const int64_t frames = PacketCount(path);
        ASSERT_GT(frames, 40);
        auto audio = NewAudioFile();
        ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
        const vek::StreamInfo& info = audio->Stream();
        EXPECT_EQ(info.SampleRate, vektest::FieldNumber(probe.stream, "sample_rate"));
        EXPECT_EQ(info.Channels, vektest::FieldNumber(probe.stream, "channels"));
        EXPECT_EQ(info.SampleSize, 16);
        EXPECT_EQ(info.BlockAlign, 1);
        EXPECT_EQ(info.FormatTag, 0xA106);
        EXPECT_EQ(info.Samples, frames * 1024);
        EXPECT_EQ(info.Duration, frames * 1024 * 1000 / c.rate);
        EXPECT_EQ(info.Size, int64_t(file.size()));
        EXPECT_EQ(info.ChannelsMask, c.mask);
        const double kbps = double(int64_t(file.size()) * c.rate * 8 / (frames * 1024)) / 1000.0;
        EXPECT_DOUBLE_EQ(info.Bitrate, kbps);
        EXPECT_DOUBLE_EQ(info.MaxBitrate, kbps);
        EXPECT_NEAR(info.CompressRate, (2.0 * c.rate * c.channels / 125) / kbps, 1e-9);
        EXPECT_EQ(audio->OutputFamily(), 22);
        const vek::WaveFormat& f = audio->SourceFormat();
        EXPECT_EQ(f.FormatTag(), 0xA106);
        EXPECT_EQ(f.AvgBytesPerSec(), uint32_t(kbps * 125));
        ASSERT_EQ(f.StoredExtraSize(), 15);
        EXPECT_EQ(f.Extra16(0), 0);
        EXPECT_EQ(f.Extra16(6), 1) << "profile LC";
        const std::span<const uint8_t> extra = f.Extra();
        EXPECT_EQ(std::vector<uint8_t>(extra.begin() + 8, extra.begin() + 15), Slice(file, 0, 7));

        // The stored bytes are the file's, behind the head of the record.
        SAFEARRAY* array = nullptr;
        ASSERT_EQ(audio->ReadFile(1 << 22, &array), S_OK);
        const std::vector<uint8_t> stored = Take(array);
        ASSERT_EQ(stored.size(), kHeadBytes + file.size());
        EXPECT_EQ(Slice(stored, kHeadBytes, file.size()), file);
    }
}

TEST(AacOpen, DecodesAsFfmpegDoes)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    for (int channels : {1, 2, 6}) {
        SCOPED_TRACE(channels);
        const int rate = channels == 1 ? 22050 : channels == 2 ? 44100 : 48000;
        const std::string path = FfmpegAac(rate, channels, channels == 1 ? 48 : channels == 2 ? 128 : 256);
        auto audio = NewAudioFile();
        ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
        const std::vector<uint8_t> pcm = ReadAllPcm(audio.Get(), 4000);
        const std::vector<uint8_t> ffmpeg = FfmpegPcm16(path);
        EXPECT_EQ(int64_t(pcm.size()), audio->Stream().Samples * 2 * channels);
        EXPECT_EQ(pcm.size(), ffmpeg.size());
        EXPECT_GT(SnrDb(pcm, ffmpeg), 60.0);
    }
}

// Junk before the first frame is neither described nor served.
TEST(AacOpen, JunkBeforeTheFirstFrameIsLeftOut)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string source = FfmpegAac(44100, 2, 128);
    const std::vector<uint8_t> stream = ReadFileBytes(source);
    vektest::ByteImage image;
    image.Raw("not audio").Fill(1000, 0xFF).Raw(stream);
    const std::string path = WriteFileBytes("junk-first.aac", image.bytes);
    auto plain = NewAudioFile();
    auto junk = NewAudioFile();
    ASSERT_EQ(plain->OpenFile(Name(source).Get()), S_OK);
    ASSERT_EQ(junk->OpenFile(Name(path).Get()), S_OK);
    EXPECT_EQ(junk->Stream().Samples, plain->Stream().Samples);
    EXPECT_EQ(junk->Stream().Size, int64_t(stream.size()));
    EXPECT_DOUBLE_EQ(junk->Stream().Bitrate, plain->Stream().Bitrate);
    SAFEARRAY* array = nullptr;
    ASSERT_EQ(junk->ReadFile(1 << 22, &array), S_OK);
    EXPECT_EQ(Slice(Take(array), kHeadBytes, 1 << 22), stream);
    Var current;
    ASSERT_EQ(junk->SeekFileToSample(I8(0), 3, &current.v), S_OK);
    EXPECT_EQ(ReadAllPcm(junk.Get(), 4000), ReadAllPcm(plain.Get(), 4000));
}

// Where each frame of a plain ADTS file starts, by its 13-bit length fields.
std::vector<size_t> FrameStarts(const std::vector<uint8_t>& file)
{
    std::vector<size_t> starts;
    for (size_t at = 0; at + 7 <= file.size();) {
        starts.push_back(at);
        const size_t length = size_t(file[at + 3] & 3) << 11 | size_t(file[at + 4]) << 3 | file[at + 5] >> 5;
        if (length < 7) break;
        at += length;
    }
    return starts;
}

// Seeks land on the next frame start, and decoding goes on from there as a
// file of the frames from there on decodes.
TEST(AacOpen, SeeksLandOnFrameStarts)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string path = FfmpegAac(44100, 2, 128);
    const std::vector<uint8_t> file = ReadFileBytes(path);
    const std::vector<size_t> starts = FrameStarts(file);
    auto audio = NewAudioFile();
    ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
    ASSERT_EQ(audio->Stream().Samples, int64_t(starts.size()) * 1024);
    Var current;
    for (int64_t target : {int64_t(0), int64_t(1), audio->Stream().Samples / 3, audio->Stream().Samples / 2}) {
        SCOPED_TRACE(target);
        ASSERT_EQ(audio->SeekFileToSample(I8(target), 3, &current.v), S_OK);
        const int64_t position = audio->Stream().Position;
        const auto frame = std::lower_bound(starts.begin(), starts.end(), size_t(position));
        ASSERT_TRUE(frame != starts.end() && *frame == size_t(position)) << position << " is no frame start";
        const size_t index = size_t(frame - starts.begin());
        const std::string rest =
            WriteFileBytes("aac-from-" + std::to_string(index) + ".aac", Slice(file, *frame, file.size()));
        const std::vector<uint8_t> pcm = ReadAllPcm(audio.Get(), 4000);
        const std::vector<uint8_t> ffmpeg = FfmpegPcm16(rest);
        EXPECT_EQ(pcm.size(), (starts.size() - index) * 1024 * 4);
        EXPECT_EQ(pcm.size(), ffmpeg.size());
        EXPECT_GT(SnrDb(pcm, ffmpeg), 60.0);
    }
    // Byte seeks land on frame starts too; past the end at the end.
    for (const int64_t bytes : {int64_t(5), int64_t(file.size() / 2), int64_t(file.size()) + 100}) {
        SCOPED_TRACE(bytes);
        ASSERT_EQ(audio->SeekFile(I8(bytes), 3, &current.v), S_OK);
        const int64_t position = Quantity(current.v);
        EXPECT_TRUE(position == int64_t(file.size()) ||
                    std::binary_search(starts.begin(), starts.end(), size_t(position)))
            << position;
        EXPECT_GE(position, std::min<int64_t>(bytes, int64_t(file.size())));
    }
}

// The mask a host sets before opening goes into the record for the decoder.
TEST(AacOpen, TheHostsChannelMaskGoesIntoTheRecord)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    auto audio = NewAudioFile();
    ASSERT_EQ(audio->SetAdditionalParam(Name("AACChannelsMask").Get(), I4(0x3F)), S_OK);
    ASSERT_EQ(audio->OpenFile(Name(FfmpegAac(48000, 6, 256)).Get()), S_OK);
    EXPECT_EQ(audio->SourceFormat().Extra16(0), 0x3F);
    EXPECT_EQ(audio->Stream().ChannelsMask, 0x3F);
}

// What the library writes with its AAC encoder it opens again.
TEST(AacOpen, WrittenFilesOpenAgain)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string out = Scratch() + "/written.aac";
    {
        auto reader = NewAudioFile();
        ASSERT_EQ(reader->OpenFile(Name(Generated("aac-source.wav", 44100, 2, 1.5, "-c:a pcm_s16le")).Get()), S_OK);
        auto writer = NewAudioFile();
        vekcom::ComPtr<IAudioFormatAAC> format;
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(u"VekFormatSettings.AudioFormatAAC.1", &clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFormatAAC, format.PutVoid()), S_OK);
        format->put_SampleRate(44100);
        format->put_Channels(2);
        format->put_Bitrate(128);
        ASSERT_EQ(writer->SetFormatAAC(format.Get()), S_OK);
        ASSERT_EQ(writer->CreateFile(Name(out).Get(), 1000), S_OK);
        for (int guard = 0; guard < 1000; ++guard) {
            SAFEARRAY* array = nullptr;
            ASSERT_EQ(reader->ReadFileSample(44100, &array), S_OK);
            if (!array) break;
            ASSERT_EQ(writer->WriteFile(array), S_OK);
            SafeArrayDestroy(array);
        }
        ASSERT_EQ(writer->CloseFile(), S_OK);
    }
    auto audio = NewAudioFile();
    ASSERT_EQ(audio->OpenFile(Name(out).Get()), S_OK);
    EXPECT_EQ(audio->Stream().SampleRate, 44100);
    EXPECT_EQ(audio->Stream().Channels, 2);
    EXPECT_EQ(audio->Stream().Samples, PacketCount(out) * 1024);
    const std::vector<uint8_t> ffmpeg = FfmpegPcm16(out);
    const std::vector<uint8_t> pcm = ReadAllPcm(audio.Get(), 4000);
    EXPECT_EQ(pcm.size(), ffmpeg.size());
    EXPECT_GT(SnrDb(pcm, ffmpeg), 60.0);
}

TEST(AacOpen, HostileFilesFailWithAFormatError)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::vector<uint8_t> stream = ReadFileBytes(FfmpegAac(44100, 2, 128));
    const std::vector<uint8_t> header(stream.begin(), stream.begin() + 7);
    vektest::ByteImage adif, zeroLength, onlyCut, junk;
    adif.Raw("ADIF").Raw(stream);
    zeroLength.Raw(std::vector<uint8_t>{0xFF, 0xF1, 0x50, 0x80, 0x00, 0x1F, 0xFC}).Fill(500, 0x11);
    onlyCut.Raw(Slice(stream, 0, 100));
    junk.Fill(4096, 0x00).Raw(stream);
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"empty", {}},
        {"noise", std::vector<uint8_t>(4096, 0x33)},
        {"ADIF", adif.bytes},
        {"a sync in the last bytes", {0x00, 0x00, 0xFF, 0xF1}},
        {"frame size 0", zeroLength.bytes},
        {"the only header", header},
        {"the first frame cut", onlyCut.bytes},
        {"4096 bytes of junk", junk.bytes},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        auto audio = NewAudioFile();
        EXPECT_EQ(audio->OpenFile(Name(WriteFileBytes("hostile.aac", bytes)).Get()), kFileFormatError);
        EXPECT_EQ(TakeErrorText(), u"File format error.");
        EXPECT_EQ(audio->Stream().SampleRate, 0);
    }
    // A reserved sampling-frequency index: described with a rate of 0; the
    // decoder refuses it.
    std::vector<uint8_t> reserved = stream;
    for (size_t at : FrameStarts(stream))
        reserved[at + 2] = uint8_t((reserved[at + 2] & 0xC3) | 13 << 2);
    {
        auto audio = NewAudioFile();
        ASSERT_EQ(audio->OpenFile(Name(WriteFileBytes("reserved-rate.aac", reserved)).Get()), S_OK);
        EXPECT_EQ(audio->Stream().SampleRate, 0);
        EXPECT_EQ(audio->Stream().Samples, int64_t(FrameStarts(stream).size()) * 1024);
        EXPECT_EQ(audio->Stream().Bitrate, 0.0);
        EXPECT_EQ(audio->Stream().Duration, 0);
        SAFEARRAY* array = nullptr;
        EXPECT_TRUE(FAILED(audio->ReadFileSample(4000, &array)));
        EXPECT_EQ(array, nullptr);
    }
    // A truncated last frame: the whole frames are described and decoded.
    const std::string cut = WriteFileBytes("cut-last.aac", Slice(stream, 0, stream.size() - 10));
    auto audio = NewAudioFile();
    ASSERT_EQ(audio->OpenFile(Name(cut).Get()), S_OK);
    EXPECT_EQ(audio->Stream().Samples, (PacketCount(FfmpegAac(44100, 2, 128)) - 1) * 1024);
    const std::vector<uint8_t> pcm = ReadAllPcm(audio.Get(), 4000);
    EXPECT_NEAR(double(pcm.size()), double(audio->Stream().Samples * 4), 1024.0 * 4);
}

}  // namespace
