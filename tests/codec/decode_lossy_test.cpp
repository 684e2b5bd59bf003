// Perceptual and speech codecs against the reference decode of the same file:
// the frame count must be equal and the samples equal (same library) or
// within a small error (another implementation of the codec). Split
// decoding must give exactly the one-piece result.
#include "decode_fixtures.h"
#include "mpc_encode_support.h"

#include "support/byte_image.h"

#include <gtest/gtest.h>

extern "C" {
#include <bcg729/encoder.h>
#include <vo-amrwbenc/enc_if.h>
}

#include <cstring>
#include <functional>
#include <random>

namespace vek::codec::testing {
namespace {

struct Made {
    WaveFormat format;
    Bytes stored;
    std::string referenceFile;
    std::string referenceOptions;
};

struct LossyCase {
    std::string name;
    std::string tool;  // needed to make the stream ("" = ffmpeg)
    std::function<bool(Made&)> make;
    double minSnrDb;  // 200 = bit-exact
    std::string referenceFormat = "f32le";
    std::string referenceTool = "ffmpeg";
    // Where this decoder is more exact than the reference: the reference's
    // frames are compared from this offset on, and the length must equal the
    // source's.
    size_t referenceOffset = 0;
    size_t sourceFrames = 0;
};

std::string Source(int rate, int channels)
{
    return MakeSource("lossy" + std::to_string(rate) + "x" + std::to_string(channels), rate, channels, 2.1);
}

// Runs the words of `command` with {in} and {out} replaced; the stored bytes are the whole
// output file from `skip` on.
std::function<bool(Made&)> Encoded(int rate, int channels, std::string command, std::string ext,
                                   std::function<WaveFormat(const Bytes&)> record, size_t skip = 0)
{
    return [=](Made& m) {
        static int serial = 0;
        const std::string out = TempPath("lossy" + std::to_string(++serial) + "." + ext);
        if (!RunWith(command, Source(rate, channels), out)) return false;
        const Bytes file = ReadFileBytes(out);
        if (file.size() <= skip) return false;
        m.stored.assign(file.begin() + ptrdiff_t(skip), file.end());
        m.format = record(file);
        m.referenceFile = out;
        return true;
    };
}

WaveFormat Mp3Record(const Bytes&)
{
    Bytes extra;
    Append16(extra, 1), Append32(extra, 2), Append16(extra, 417), Append16(extra, 1), Append16(extra, 1393);
    return Record(0x0055, 2, 44100, 1, 0, extra);
}

WaveFormat Mp2Record(const Bytes&)
{
    Bytes extra;
    Append16(extra, 2), Append32(extra, 192000), Append16(extra, 1), Append16(extra, 1), Append16(extra, 1);
    Append16(extra, 0), Append32(extra, 0), Append32(extra, 0);
    return Record(0x0050, 2, 44100, 1, 0, extra);
}

WaveFormat VorbisRecord(const Bytes&) { return Record(0x674F, 2, 44100, 1, 16, {0, 0, 1, 2, 2, 0x20, 0x17, 7}); }

// The AAC record the ADTS analysis builds: mask, zeros, profile, template.
WaveFormat AacRecord(const Bytes& file)
{
    Bytes extra;
    Append16(extra, 0), Append16(extra, 0), Append16(extra, 0), Append16(extra, 1);
    size_t sync = 0;
    while (sync + 1 < file.size() && !(file[sync] == 0xFF && (file[sync + 1] & 0xF0) == 0xF0))
        ++sync;
    extra.insert(extra.end(), file.begin() + ptrdiff_t(sync), file.begin() + ptrdiff_t(sync + 7));
    return Record(0xA106, 2, 44100, 1, 16, extra);
}

WaveFormat Ac3Record(const Bytes&) { return Record(0x0092, 2, 48000, 1, 16, {0, 0}); }
WaveFormat DtsRecord(const Bytes&) { return Record(0x0008, 2, 44100, 1, 16, {0, 0}); }
WaveFormat SpeexRecord(const Bytes&) { return Record(0xA109, 1, 16000, 1, 16); }
WaveFormat MusepackRecord(const Bytes&) { return Record(0x0888, 2, 44100, 4096, 16); }
WaveFormat AmrNbRecord(const Bytes&) { return Record(0x0136, 1, 8000, 64, 16, {7, 0}); }
WaveFormat AmrWbRecord(const Bytes&) { return Record(0x0136, 1, 16000, 64, 16, {8, 0}); }

// SV7 from the codec layer's own encoder (no Debian tool writes SV7); the
// reference is ffmpeg's independent SV7 decoder.
bool MusepackSv7(Made& m)
{
    int channels = 0;
    const MusepackStream stream = EncodeMusepack({44100, 2, 5}, WavFloats(Source(44100, 2), channels));
    if (channels != 2 || stream.bytes.empty()) return false;
    m.stored = stream.bytes;
    m.format = MusepackRecord(m.stored);
    m.referenceFile = TempPath("stream_sv7.mpc");
    WriteFileBytes(m.referenceFile, m.stored);
    return true;
}

// G.729 frames made with the library's encoder from the 8 kHz source.
bool G729(Made& m)
{
    const std::string src = MakeSource("g729src", 8000, 1, 2.0);
    Stored pcm;
    if (!ParseWav(ReadFileBytes(src), pcm)) return false;
    bcg729EncoderChannelContextStruct* enc = initBcg729EncoderChannel(0);
    for (size_t at = 0; at + 160 <= pcm.data.size(); at += 160) {
        int16_t frame[80];
        std::memcpy(frame, &pcm.data[at], 160);
        uint8_t bits[10];
        uint8_t length = 0;
        bcg729Encoder(enc, frame, bits, &length);
        m.stored.insert(m.stored.end(), bits, bits + length);
    }
    closeBcg729EncoderChannel(enc);
    m.format = Record(0x0777, 1, 8000, 2, 16);
    m.referenceFile = TempPath("stream.g729");
    WriteFileBytes(m.referenceFile, m.stored);
    m.referenceOptions = "-f g729";
    return true;
}

// AMR-WB frames (storage format, mode 8) from the library's encoder; the
// reference is sox's decode of the same frames in an AMR-WB file.
bool AmrWb(Made& m)
{
    Stored pcm;
    if (!ParseWav(ReadFileBytes(MakeSource("amrwbsrc", 16000, 1, 2.0)), pcm)) return false;
    void* enc = E_IF_init();
    for (size_t at = 0; at + 640 <= pcm.data.size(); at += 640) {
        int16_t frame[320];
        std::memcpy(frame, &pcm.data[at], 640);
        uint8_t out[64];
        const int n = E_IF_encode(enc, 8, frame, out, 0);
        m.stored.insert(m.stored.end(), out, out + n);
    }
    E_IF_exit(enc);
    Bytes file = {'#', '!', 'A', 'M', 'R', '-', 'W', 'B', '\n'};
    file.insert(file.end(), m.stored.begin(), m.stored.end());
    m.referenceFile = TempPath("stream.awb");
    WriteFileBytes(m.referenceFile, file);
    m.format = AmrWbRecord(file);
    return true;
}

// A QCP file of random full- and half-rate packets; the record is what the
// QCP reader builds (tag 0x150 with the first 132 bytes of "fmt ").
bool Qcelp(Made& m)
{
    std::mt19937 rng(5);
    Bytes fmt(150, 0);
    fmt[0] = 1;
    const uint8_t guid[16] = {0x41, 0x6d, 0x7f, 0x5e, 0x15, 0xb1, 0xd0, 0x11,
                              0xba, 0x91, 0x00, 0x80, 0x5f, 0xb4, 0xb9, 0x7e};
    std::memcpy(&fmt[2], guid, 16);
    fmt[18] = 2;
    std::memcpy(&fmt[20], "Qcelp 13K", 9);
    auto put16 = [&](size_t at, uint16_t v) { fmt[at] = uint8_t(v), fmt[at + 1] = uint8_t(v >> 8); };
    put16(100, 14000), put16(102, 35), put16(104, 160), put16(106, 8000), put16(108, 16);
    fmt[110] = 5;
    const uint8_t map[5][2] = {{34, 4}, {16, 3}, {7, 2}, {3, 1}, {0, 0}};
    for (int i = 0; i < 5; ++i)
        fmt[114 + 2 * i] = map[i][0], fmt[115 + 2 * i] = map[i][1];
    for (int p = 0; p < 150; ++p) {
        const uint8_t rate = (p % 7 == 3) ? 3 : 4;
        m.stored.push_back(rate);
        for (int i = 0; i < (rate == 4 ? 34 : 16); ++i)
            m.stored.push_back(uint8_t(rng()));
    }
    Bytes vrat;
    Append32(vrat, 1), Append32(vrat, 150);
    vektest::ByteImage chunks;
    chunks.Chunk("fmt ", fmt).Chunk("vrat", vrat).Chunk("data", m.stored);
    m.referenceFile = TempPath("stream.qcp");
    WriteFileBytes(m.referenceFile, vektest::ByteImage().Form("RIFF", "QLCM", chunks.bytes).bytes);
    m.format = Record(0x0150, 1, 8000, 160, 16, Bytes(fmt.begin(), fmt.begin() + 132));
    m.format.avgBytesPerSec = 14000;
    return true;
}

std::vector<LossyCase> Cases()
{
    return {
        {"mp3_cbr", "lame", Encoded(44100, 2, "lame --quiet -b 128 {in} {out}", "mp3", Mp3Record), 60},
        {"mp3_vbr_id3", "lame",
         Encoded(44100, 2, "lame --quiet -V 4 --add-id3v2 --tt Title {in} {out}", "mp3", Mp3Record), 60},
        {"mp3_mpeg2_mono", "lame", Encoded(22050, 1, "lame --quiet -b 48 -m m {in} {out}", "mp3", Mp3Record), 60},
        {"mp2", "twolame", Encoded(44100, 2, "twolame --quiet -b 192 {in} {out}", "mp2", Mp2Record), 60},
        {"aac_adts", "",
         Encoded(44100, 2, "ffmpeg -nostdin -v error -y -i {in} -c:a aac -b:a 128k -f adts {out}", "aac", AacRecord),
         200},
        {"ac3_stereo", "",
         Encoded(48000, 2, "ffmpeg -nostdin -v error -y -i {in} -c:a ac3 -b:a 192k {out}", "ac3", Ac3Record), 200},
        {"ac3_5_1", "",
         Encoded(48000, 6, "ffmpeg -nostdin -v error -y -i {in} -c:a ac3 -b:a 448k {out}", "ac3", Ac3Record), 200},
        {"eac3", "",
         Encoded(48000, 2, "ffmpeg -nostdin -v error -y -i {in} -c:a eac3 -b:a 192k -f eac3 {out}", "eac3", Ac3Record),
         200},
        {"dts", "",
         Encoded(48000, 2, "ffmpeg -nostdin -v error -y -i {in} -strict -2 -c:a dca -b:a 768k -f dts {out}", "dts",
                 DtsRecord),
         200},
        {"vorbis", "oggenc", Encoded(44100, 2, "oggenc --quiet -q 3 -o {out} {in}", "ogg", VorbisRecord), 200},
        {"vorbis_5_1", "",
         Encoded(48000, 6, "ffmpeg -nostdin -v error -y -i {in} -c:a libvorbis -q:a 3 {out}", "ogg", VorbisRecord),
         200},
        {"speex_wide", "",
         Encoded(16000, 1, "ffmpeg -nostdin -v error -y -i {in} -c:a libspeex -f ogg {out}", "spx", SpeexRecord), 200,
         "s16le"},
        // The library removes its synthesis delay (481 samples) and keeps the
        // stream's own length; ffmpeg's decoder keeps the delay and whole frames.
        {"musepack_sv8", "mpcenc", Encoded(44100, 2, "mpcenc --silent --standard {in} {out}", "mpc", MusepackRecord),
         60, "f32le", "ffmpeg", 481, 92610},
        {"musepack_sv7", "", MusepackSv7, 60, "f32le", "ffmpeg", 481, 92610},
        {"amr_nb", "sox", Encoded(8000, 1, "sox {in} -C 7 -t amr-nb {out}", "amr", AmrNbRecord, 6), 200, "s16", "sox"},
        {"amr_wb", "sox", AmrWb, 200, "s16", "sox"},
        // Another implementation of the codec (ffmpeg's own), hence the margin.
        {"g729", "", G729, 20, "s16le"},
        {"qcelp", "", Qcelp, 200},
    };
}

bool Reference(const LossyCase& c, const Made& m, Bytes& out)
{
    if (c.referenceTool == "sox") {
        const vektest::ToolRun run = vektest::RunTool({"sox", m.referenceFile, "-t", "s16", "-"});
        out.assign(run.out.begin(), run.out.end());
        return run.Succeeded();
    }
    return FfmpegDecode(m.referenceFile, c.referenceFormat, out,
                        m.referenceOptions + (c.name == "speex_wide" ? " -c:a libspeex" : ""));
}

SampleFormat ReferenceSample(const LossyCase& c)
{
    return c.referenceFormat == "f32le" ? SampleFormat::F32 : SampleFormat::S16;
}

class LossyDecode : public ::testing::TestWithParam<LossyCase> {};

TEST_P(LossyDecode, MatchesReferenceLengthAndSamples)
{
    const LossyCase& c = GetParam();
    if (!c.tool.empty()) VEKTEST_SKIP_WITHOUT(c.tool);
    Made m;
    ASSERT_TRUE(c.make(m)) << "could not make the stream";
    Bytes reference;
    ASSERT_TRUE(Reference(c, m, reference));

    const Decoded whole = DecodeWhole(m.format, m.stored);
    ASSERT_TRUE(whole.ok) << whole.error;
    ASSERT_TRUE(whole.uniform);
    ASSERT_GT(whole.Frames(), 0u);
    std::vector<double> ref = ToDoubles(reference, ReferenceSample(c));
    const std::vector<double> got = ToDoubles(whole.data, whole.format.sample);
    if (c.sourceFrames) {
        EXPECT_EQ(whole.Frames(), c.sourceFrames);
        ref.erase(ref.begin(),
                  ref.begin() + ptrdiff_t(std::min(ref.size(), c.referenceOffset * whole.format.channels)));
        EXPECT_GE(ref.size(), got.size());
        EXPECT_GT(SnrDb(ref, got), c.minSnrDb);
        RecordProperty("snr_db", std::to_string(SnrDb(ref, got)));
    } else {
        EXPECT_EQ(got.size(), ref.size())
            << "frames " << whole.Frames() << " vs reference " << ref.size() / whole.format.channels;
        if (c.minSnrDb >= 200 && whole.format.sample == ReferenceSample(c))
            EXPECT_TRUE(whole.data == reference);
        else
            EXPECT_GT(SnrDb(ref, got), c.minSnrDb);
        RecordProperty("snr_db", std::to_string(SnrDb(ref, got)));
    }

    const Decoded split = DecodeSplit(m.format, m.stored, 9, 3000);
    EXPECT_TRUE(split.ok) << split.error;
    EXPECT_TRUE(split.data == whole.data) << "split decode differs";
}

INSTANTIATE_TEST_SUITE_P(Formats, LossyDecode, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<LossyCase>& info) { return info.param.name; });

TEST(LossyDecodeSkipped, MpegLayer1)
{
    GTEST_SKIP() << "no MPEG layer I encoder among the Debian tools (ffmpeg, twolame, lame)";
}

}  // namespace
}  // namespace vek::codec::testing
