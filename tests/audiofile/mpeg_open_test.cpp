// Opening MPEG audio: bare layer I, II and III streams, MPEG-2 rates, a
// leading ID3v2 tag and MP3 in a WAVE wrapper, each described from its
// frames and compared with what ffprobe and ffmpeg make of the same file.
#include "media.h"
#include "probe.h"

#include <cmath>
#include <cstdlib>

using namespace audiotest;

namespace {

constexpr HRESULT kFileFormatError = HRESULT(0x80040304);

uint32_t Le(const std::vector<uint8_t>& bytes, size_t at, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value |= uint32_t(bytes.at(at + size_t(i))) << (8 * i);
    return value;
}

// Where the stream's first frame lies, found without the analyser: behind
// an ID3v2 tag, at the start of a WAVE file's "data" chunk, else at 0.
int64_t FirstFrameOffset(const std::string& path)
{
    const std::vector<uint8_t> file = ReadFileBytes(path);
    if (file.size() > 10 && file[0] == 'I' && file[1] == 'D' && file[2] == '3')
        return 10 + ((int64_t(file[6]) << 21) | (int64_t(file[7]) << 14) | (int64_t(file[8]) << 7) | file[9]);
    if (file.size() > 12 && std::string(file.begin(), file.begin() + 4) == "RIFF")
        return int64_t(ReadRiffLayout(file).dataOffset);
    return 0;
}

// `count` frames of silence (all allocations zero) after one header word,
// as no reference encoder writes layer I or a stream that is joint stereo
// throughout.
std::string SilentFrames(const std::string& name, const std::vector<uint8_t>& header, size_t length, int count)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
        bytes.insert(bytes.end(), header.begin(), header.end());
        bytes.insert(bytes.end(), length - header.size(), 0);
    }
    return WriteFileBytes(name, bytes);
}

// Layer I at 448 kbit/s, 44100 Hz, stereo: 484-byte frames.
std::string LayerOneStream() { return SilentFrames("silence.mp1", {0xFF, 0xFF, 0xE0, 0x00}, 484, 100); }

std::string Lame(const std::string& name, const std::string& options)
{
    return Media(name, "lame --quiet " + options + " '" + SweepWave() + "' OUT");
}

struct Fixture {
    std::string path;
    LONG kind, tag, rate, channels, layer;
    int32_t bitrate;  // the stream's minimum, 0 when it varies
    int64_t unit;     // sample frames of a nominal frame
};

std::vector<Fixture> Fixtures()
{
    return {
        {Lame("cbr.mp3", "-b 128 -t"), 2, 0x55, 44100, 2, 3, 128, 1152},
        {Lame("vbr.mp3", "-V 4"), 2, 0x55, 44100, 2, 3, 0, 1152},
        {Lame("mono.mp3", "-m m -b 64"), 2, 0x55, 44100, 1, 3, 64, 1152},
        {Lame("mpeg2-22050.mp3", "-b 64 --resample 22.05"), 2, 0x55, 22050, 2, 3, 64, 576},
        {Lame("mpeg2-24000.mp3", "-b 56 --resample 24"), 2, 0x55, 24000, 2, 3, 56, 576},
        {Lame("tagged.mp3", "-b 128 --add-id3v2 --pad-id3v2-size 5000 --tt Sweep"), 2, 0x55, 44100, 2, 3, 128, 1152},
        {Media("layer2.mp2", "twolame --quiet -b 192 '" + SweepWave() + "' OUT"), 3, 0x50, 44100, 2, 2, 192, 1152},
        {Media("wrapped-mp3.wav",
               "ffmpeg -hide_banner -loglevel error -y -i '" + SweepWave() + "' -c:a libmp3lame -b:a 128k -f wav OUT"),
         2, 0x55, 44100, 2, 3, 128, 1152},
        {LayerOneStream(), 3, 0x50, 44100, 2, 1, 448, 1152},
    };
}

class MpegOpenTest : public ::testing::Test {
protected:
    void SetUp() override { audio = NewAudioFile(); }
    HRESULT Open(const std::string& path) { return audio->OpenFile(Name(path).Get()); }
    LONG Kind()
    {
        Var value;
        vek::Bstr name(SysAllocString(u"FileKind"));
        audio->GetAdditionalParam(name.Get(), &value.v);
        return value.v.vt == VT_I4 ? value.v.lVal : -1;
    }
    void SetExact(bool exact)
    {
        VARIANT flag;
        VariantInit(&flag);
        flag.vt = VT_BOOL;
        flag.boolVal = exact ? VARIANT_TRUE : VARIANT_FALSE;
        vek::Bstr name(SysAllocString(u"MpegAnalyzingExact"));
        ASSERT_EQ(audio->SetAdditionalParam(name.Get(), flag), S_OK);
    }
    vekcom::ComPtr<vek::RorizIzud3> audio;
};

// Every stream, walked exactly: the description follows the frames, the
// format record is the one of its layer, the length agrees with ffprobe's
// frame count and reading starts at the first frame.
TEST_F(MpegOpenTest, StreamsAreDescribedFromTheirFrames)
{
    SetExact(true);
    for (const Fixture& f : Fixtures()) {
        SCOPED_TRACE(f.path);
        TakeErrorText();
        ASSERT_EQ(Open(f.path), S_OK);
        const vek::StreamInfo& info = audio->Stream();
        LONG status = 0;
        audio->get_Status(&status);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(Kind(), f.kind);
        EXPECT_EQ(info.FormatTag, f.tag);
        EXPECT_EQ(info.SampleRate, f.rate);
        EXPECT_EQ(info.Channels, f.channels);
        EXPECT_EQ(info.SampleSize, 16);
        EXPECT_EQ(info.BlockAlign, 1);
        if (f.bitrate) EXPECT_EQ(info.Bitrate, f.bitrate);
        EXPECT_LE(info.Bitrate, info.AverageBitrate);
        EXPECT_LE(info.AverageBitrate, info.MaxBitrate);
        EXPECT_NEAR(info.CompressRate, (2.0 * f.rate * f.channels / 125) / (info.AverageBitrate + 0.5), 1e-9);

        const auto probe = Ffprobe(f.path);
        EXPECT_EQ(ProbeNumber(probe, "sample_rate"), f.rate);
        EXPECT_EQ(ProbeNumber(probe, "channels"), f.channels);
        const int64_t perPacket = f.layer == 1 ? 384 : f.unit;
        const int64_t probed = ProbeNumber(probe, "nb_read_packets") * perPacket;
        EXPECT_EQ(info.Samples % f.unit, 0);
        EXPECT_NEAR(double(info.Samples), double(probed), double(3 * f.unit)) << "ffprobe: " << probed;
        EXPECT_EQ(info.Duration, info.Samples * 1000 / f.rate);

        const int64_t offset = FirstFrameOffset(f.path);
        EXPECT_EQ(info.Size, FileSize(f.path) - offset);
        EXPECT_EQ(info.Position, 0);
        SAFEARRAY* array = nullptr;
        ASSERT_EQ(audio->ReadFile(4, &array), S_OK);
        const std::vector<uint8_t> head = Take(array);
        const size_t headSize = vek::HeadSizeOf(head);
        ASSERT_EQ(head.size(), headSize + 4);
        const std::vector<uint8_t> file = ReadFileBytes(f.path);
        EXPECT_TRUE(std::equal(head.begin() + ptrdiff_t(headSize), head.end(), file.begin() + offset));
        EXPECT_EQ(head[headSize], 0xFF);
        EXPECT_EQ(head[headSize + 1] & 0xE0, 0xE0);

        // The record of the layer, with the minimum bitrate.
        const std::vector<uint8_t> record(head.begin(), head.begin() + ptrdiff_t(headSize));
        const uint32_t bitrate = uint32_t(info.Bitrate);
        EXPECT_EQ(Le(record, 0, 2), uint32_t(f.tag));
        EXPECT_EQ(Le(record, 2, 2), uint32_t(f.channels));
        EXPECT_EQ(Le(record, 4, 4), uint32_t(f.rate));
        EXPECT_EQ(Le(record, 8, 4), bitrate * 125);
        EXPECT_EQ(Le(record, 12, 2), 1u);
        EXPECT_EQ(Le(record, 14, 2), 0u);
        if (f.layer == 3) {
            ASSERT_EQ(Le(record, 16, 2), 12u);
            EXPECT_EQ(Le(record, 18, 2), 1u);
            EXPECT_EQ(Le(record, 20, 4), 2u);
            const uint32_t block = bitrate * 144000 / uint32_t(f.rate);
            EXPECT_EQ(Le(record, 24, 2), f.rate < 32000 ? block / 2 : block);
            EXPECT_EQ(Le(record, 26, 2), 1u);
            EXPECT_EQ(Le(record, 28, 2), 1393u);
            EXPECT_EQ(audio->OutputFamily(), vek::family::MpegLayer3);
        } else {
            ASSERT_EQ(Le(record, 16, 2), 22u);
            EXPECT_EQ(Le(record, 18, 2), uint32_t(f.layer));
            EXPECT_EQ(Le(record, 20, 4), bitrate * 1000);
            EXPECT_EQ(Le(record, 26, 2), 1u);  // mode extension
            EXPECT_EQ(Le(record, 28, 2), 1u);  // emphasis
            EXPECT_EQ(Le(record, 30, 2), 0u);  // flags
            EXPECT_EQ(Le(record, 32, 4), 0u);  // presentation time stamps
            EXPECT_EQ(Le(record, 36, 4), 0u);
            EXPECT_EQ(audio->OutputFamily(), vek::family::MpegLayer12);
        }
        // The write converter now selects the source's own layer, except for
        // layer I, which has no encoder (the open succeeds all the same).
        if (f.layer != 1) {
            SAFEARRAY* selected = nullptr;
            ASSERT_EQ(audio->WriteConverter()->GetOutputHeader(&selected), S_OK);
            const std::vector<uint8_t> output = Take(selected);
            EXPECT_EQ(Le(output, 0, 2), uint32_t(f.tag));
            EXPECT_EQ(Le(output, 4, 4), uint32_t(f.rate));
            EXPECT_EQ(Le(output, 8, 4), bitrate * 125);
        }
        EXPECT_EQ(TakeErrorText(), u"");
    }
}

// The fast scan's estimate: the file's frames at the nominal frame length
// (417 bytes at 128 kbit/s and 44100 Hz), 1152 sample frames each.
TEST_F(MpegOpenTest, FastScanEstimatesFromTheNominalFrameLength)
{
    const std::string path = Lame("cbr.mp3", "-b 128 -t");
    ASSERT_EQ(Open(path), S_OK);
    const vek::StreamInfo& info = audio->Stream();
    EXPECT_EQ(info.Samples, FileSize(path) / 417 * 1152);
    EXPECT_EQ(info.Bitrate, 128);
    EXPECT_EQ(info.MaxBitrate, 128);
    EXPECT_EQ(info.AverageBitrate, 128);
    EXPECT_EQ(info.Duration, info.Samples * 1000 / 44100);
}

// The head mode of a layer II record says how its two channels are coded:
// joint stereo keeps its own mode once the exact walk has seen it (the fast
// scan knows only one or two channels).
TEST_F(MpegOpenTest, LayerTwoHeadModeFollowsTheChannelMode)
{
    // Layer II at 192 kbit/s, 44100 Hz, joint stereo: 626-byte frames.
    const std::string joint = SilentFrames("joint.mp2", {0xFF, 0xFD, 0xA0, 0x44}, 626, 100);
    const std::string mono = Media("mono.mp2", "ffmpeg -hide_banner -loglevel error -y -i '" + SweepWave() +
                                                   "' -ac 1 -c:a libtwolame -b:a 96k OUT");
    const std::string stereo = Media("layer2.mp2", "twolame --quiet -b 192 '" + SweepWave() + "' OUT");
    struct Case {
        std::string path;
        bool exact;
        uint32_t mode;
    };
    for (const Case& c : {Case{joint, true, 2}, Case{joint, false, 1}, Case{mono, true, 8}, Case{stereo, true, 1}}) {
        SCOPED_TRACE(c.path);
        SetExact(c.exact);
        ASSERT_EQ(Open(c.path), S_OK);
        const vek::WaveFormat& record = audio->SourceFormat();
        EXPECT_EQ(uint32_t(record.Bytes()[18 + 6] | (record.Bytes()[18 + 7] << 8)), c.mode);
        EXPECT_EQ(audio->Stream().Channels, c.mode == 8 ? 1 : 2);
    }
}

// The PCM read through the decoder is ffmpeg's decode of the same file:
// the same length (the info frame's delay and padding are honoured) and the
// same signal within the rounding of two decoders.
TEST_F(MpegOpenTest, DecodedPcmMatchesFfmpeg)
{
    for (const std::string& path : {Lame("vbr.mp3", "-V 4"), Lame("mpeg2-22050.mp3", "-b 64 --resample 22.05"),
                                    Media("layer2.mp2", "twolame --quiet -b 192 '" + SweepWave() + "' OUT")}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(Open(path), S_OK);
        std::vector<uint8_t> head;
        const std::vector<uint8_t> ours = ReadAllPcm(audio.Get(), 10000, &head);
        const std::vector<uint8_t> reference = FfmpegPcm16(path);
        ASSERT_GE(head.size(), 18u);
        EXPECT_EQ(Le(head, 0, 2), 1u);
        EXPECT_EQ(Le(head, 14, 2), 16u);
        const int64_t channels = Le(head, 2, 2);
        const int64_t frameBytes = 2 * channels;
        EXPECT_NEAR(double(ours.size() / frameBytes), double(reference.size() / frameBytes), 1152.0);
        const size_t common = std::min(ours.size(), reference.size()) / 2;
        ASSERT_GT(common, 10000u);
        double error = 0, power = 0;
        for (size_t i = 0; i < common; ++i) {
            const double a = int16_t(ours[2 * i] | (ours[2 * i + 1] << 8));
            const double b = int16_t(reference[2 * i] | (reference[2 * i + 1] << 8));
            error += (a - b) * (a - b);
            power += b * b;
        }
        EXPECT_GT(power, 0);
        EXPECT_LT(error, power * 1e-4) << "the decodes differ by more than rounding";
    }
}

TEST_F(MpegOpenTest, UnreadableStreamsFailWithAFormatError)
{
    std::vector<uint8_t> oneFrame(4, 0);
    oneFrame = {0xFF, 0xFB, 0x90, 0x00};
    oneFrame.resize(417, 0);
    for (const std::string& path : {WriteFileBytes("noise.mp2", std::vector<uint8_t>(8192, 0x33)),
                                    WriteFileBytes("one-frame.mp3", oneFrame), Scratch() + "/missing.mp3"}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(Open(Lame("cbr.mp3", "-b 128 -t")), S_OK);
        EXPECT_EQ(Open(path), kFileFormatError);
        EXPECT_EQ(TakeErrorText(), u"File format error.");
        LONG status = -1;
        audio->get_Status(&status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(audio->Stream().SampleRate, 0);
        EXPECT_EQ(Kind(), 0);
    }
}

}  // namespace
