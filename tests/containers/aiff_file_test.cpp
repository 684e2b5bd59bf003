// AiffFile on real files made at test time by ffmpeg and sox (the samples it
// reads must be ffmpeg's decode in WAVE order, byte for byte), its seeks,
// and the AIFC and AU files it writes, read back by ffprobe, ffmpeg and
// itself.
#include "containers/aifffile.h"

#include "container_fixtures.h"

#include "support/media_tools.h"
#include "support/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

using namespace containers_test;
using vek::AiffFile;
using vek::aiff::Container;

struct MadeFile {
    const char* name;
    // The tool's arguments; %OUT% is the file to make (a piped tool writes
    // it to its standard output).
    std::vector<std::string> args;
    const char* extension;
    // ffmpeg's raw output format the samples must equal; "" for the stored
    // bytes (compressed formats pass as they are).
    const char* pcm;
    Container container;
    uint16_t tag;
    bool piped = false;
};

void PrintTo(const MadeFile& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> Ffmpeg(int rate, int channels, const std::string& codec, const std::string& muxer,
                                const std::vector<std::string>& extra = {})
{
    std::vector<std::string> args{"ffmpeg",
                                  "-nostdin",
                                  "-v",
                                  "error",
                                  "-y",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "sine=f=440:d=0.3:r=" + std::to_string(rate),
                                  "-ac",
                                  std::to_string(channels),
                                  "-c:a",
                                  codec};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-f", muxer, "%OUT%"});
    return args;
}

std::vector<std::string> Sox(int rate, int channels, const std::vector<std::string>& encoding)
{
    std::vector<std::string> args{"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels)};
    args.insert(args.end(), encoding.begin(), encoding.end());
    args.insert(args.end(), {"%OUT%", "synth", "0.3", "sine", "440", "sine", "660"});
    return args;
}

std::vector<MadeFile> MadeFiles()
{
    const Container aiff = Container::Aiff, au = Container::Au;
    return {
        {"FfmpegAiff8", Ffmpeg(8000, 1, "pcm_s8", "aiff"), "aiff", "u8", aiff, 1},
        {"FfmpegAiff16Stereo", Ffmpeg(44100, 2, "pcm_s16be", "aiff"), "aiff", "s16le", aiff, 1},
        {"FfmpegAiff24Stereo", Ffmpeg(48000, 2, "pcm_s24be", "aiff"), "aiff", "s24le", aiff, 1},
        {"FfmpegAiff32", Ffmpeg(96000, 1, "pcm_s32be", "aiff"), "aiff", "s32le", aiff, 1},
        {"FfmpegAifcFloat", Ffmpeg(44100, 2, "pcm_f32be", "aiff"), "aifc", "f32le", aiff, 3},
        {"FfmpegAifcDouble", Ffmpeg(16000, 1, "pcm_f64be", "aiff"), "aifc", "f64le", aiff, 3},
        {"FfmpegAifcSowt", Ffmpeg(22050, 2, "pcm_s16le", "aiff"), "aifc", "s16le", aiff, 1},
        {"FfmpegAifcTwos", Ffmpeg(22050, 1, "pcm_s16be", "aiff", {"-tag:a", "twos"}), "aifc", "s16le", aiff, 1},
        {"FfmpegAifcALaw", Ffmpeg(8000, 1, "pcm_alaw", "aiff"), "aifc", "", aiff, 6},
        {"FfmpegAifcMuLaw", Ffmpeg(8000, 2, "pcm_mulaw", "aiff"), "aifc", "", aiff, 7},
        {"FfmpegAifcIma4", Ffmpeg(22050, 2, "adpcm_ima_qt", "aiff"), "aifc", "", aiff, 0x0BC9},
        // Written to a pipe, every size stays 0 (and ffmpeg cannot read the
        // file back: what it reads of the same stream written to a file is
        // the reference).
        {"FfmpegAiffThroughAPipe",
         {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=f=440:d=0.3:r=8000", "-c:a", "pcm_s16be",
          "-f", "aiff", "-"},
         "aiff",
         "s16le",
         aiff,
         1,
         true},
        // sox puts a comment chunk before COMM.
        {"SoxAiff16", Sox(44100, 2, {"-b", "16", "-e", "signed"}), "aiff", "s16le", aiff, 1},
        {"SoxAiff8", Sox(11025, 1, {"-b", "8", "-e", "signed"}), "aiff", "u8", aiff, 1},
        {"SoxAiff24", Sox(48000, 1, {"-b", "24", "-e", "signed"}), "aiff", "s24le", aiff, 1},
        {"SoxAifcFloat", Sox(44100, 2, {"-b", "32", "-e", "floating-point"}), "aifc", "f32le", aiff, 3},
        {"FfmpegAu8", Ffmpeg(8000, 1, "pcm_s8", "au"), "au", "u8", au, 1},
        {"FfmpegAu16Stereo", Ffmpeg(44100, 2, "pcm_s16be", "au"), "au", "s16le", au, 1},
        {"FfmpegAu24", Ffmpeg(48000, 2, "pcm_s24be", "au"), "au", "s24le", au, 1},
        {"FfmpegAu32", Ffmpeg(22050, 1, "pcm_s32be", "au"), "au", "s32le", au, 1},
        {"FfmpegAuFloat", Ffmpeg(44100, 1, "pcm_f32be", "au"), "au", "f32le", au, 3},
        {"FfmpegAuDouble", Ffmpeg(8000, 2, "pcm_f64be", "au"), "au", "f64le", au, 3},
        {"FfmpegAuMuLaw", Ffmpeg(8000, 1, "pcm_mulaw", "au"), "au", "", au, 7},
        {"FfmpegAuALaw", Ffmpeg(8000, 2, "pcm_alaw", "au"), "au", "", au, 6},
        // sox writes an annotation after the header.
        {"SoxAu16", Sox(8000, 1, {"-b", "16", "-e", "signed"}), "au", "s16le", au, 1},
        {"SoxAuMuLaw", Sox(8000, 1, {"-e", "u-law"}), "au", "", au, 7},
    };
}

bool Make(const MadeFile& c, const std::string& path)
{
    std::vector<std::string> args = c.args;
    std::replace(args.begin(), args.end(), std::string("%OUT%"), path);
    const vektest::ToolRun run = vektest::RunTool(args);
    if (!run.Succeeded()) return false;
    return !c.piped || WriteFileBytes(path, Bytes(run.out.begin(), run.out.end()));
}

// The file the reference tools read: the one made, or for a piped case the
// same stream written to a file.
bool MakeReference(const MadeFile& c, const std::string& path, const std::string& reference)
{
    if (!c.piped) return std::filesystem::copy_file(path, reference);
    std::vector<std::string> args = c.args;
    args.back() = reference;
    return vektest::RunTool(args).Succeeded();
}

// Every audio byte, read in pieces of `piece` bytes.
Bytes ReadAll(AiffFile& file, uint32_t piece)
{
    Bytes audio, block(piece);
    while (uint32_t got = file.Read(block.data(), piece))
        audio.insert(audio.end(), block.begin(), block.begin() + got);
    return audio;
}

class AiffRealFile : public ::testing::TestWithParam<MadeFile> {
protected:
    ScratchDir dir_{"aiff-real"};
};

TEST_P(AiffRealFile, SamplesAreFfmpegsDecodeInWaveOrder)
{
    const MadeFile& c = GetParam();
    VEKTEST_SKIP_WITHOUT(c.args[0]);
    const std::string path = dir_.Path(std::string("made.") + c.extension);
    ASSERT_TRUE(Make(c, path)) << c.args[0] << " failed";
    const std::string reference = dir_.Path(std::string("reference.") + c.extension);
    ASSERT_TRUE(MakeReference(c, path, reference));
    const auto probe = Probe(reference);
    ASSERT_TRUE(probe.has_value());
    Bytes expected;
    if (*c.pcm) {
        vektest::PcmRequest request;
        request.format = c.pcm;
        const vektest::PcmDecode decode = vektest::DecodeToPcm(reference, request);
        ASSERT_TRUE(decode.ran) << decode.errors;
        expected = decode.pcm;
    } else {
        const auto stored = ExtractStoredAudio(reference);
        ASSERT_TRUE(stored.has_value());
        expected = *stored;
    }

    AiffFile file;
    ASSERT_TRUE(file.Open(path.c_str(), vek::openmode::Read, 0));
    EXPECT_EQ(file.ContainerKind(), c.container);
    EXPECT_EQ(file.Format().FormatTag(), c.tag);
    EXPECT_EQ(file.Format().SampleRate(), probe->sampleRate);
    EXPECT_EQ(file.Format().Channels(), probe->channels);
    EXPECT_EQ(file.Position(), 0);
    EXPECT_EQ(size_t(file.DataSize()), expected.size());
    // Pieces that split samples and frames.
    const Bytes audio = ReadAll(file, 4093);
    EXPECT_TRUE(audio == expected) << "read " << audio.size() << " bytes, ffmpeg gave " << expected.size();
    EXPECT_EQ(file.Position(), file.DataSize());
}

INSTANTIATE_TEST_SUITE_P(Made, AiffRealFile, ::testing::ValuesIn(MadeFiles()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- hand-made files

class AiffFileTest : public ::testing::Test {
protected:
    // A plain AIFF of 16-bit stereo samples 0x0102, 0x0304, ... (big-endian).
    std::string PlainAiff(const std::string& name, size_t frames)
    {
        Bytes audio;
        for (size_t i = 0; i < frames * 4; ++i)
            audio.push_back(uint8_t(i + 1));
        Image comm;
        comm.Be16(2).Be32(uint32_t(frames)).Be16(16).Raw(vek::aiff::BuildExtended80(44100));
        Image ssnd;
        ssnd.Be32(0).Be32(0).Raw(audio);
        Image body;
        body.BeChunk("COMM", comm.bytes).BeChunk("SSND", ssnd.bytes);
        Image form;
        form.FourCc("FORM").Be32(uint32_t(body.size() + 4)).FourCc("AIFF").Raw(body.bytes);
        const std::string path = dir_.Path(name);
        EXPECT_TRUE(WriteFileBytes(path, form.bytes));
        return path;
    }
    // The samples of PlainAiff in WAVE order.
    static Bytes WaveOrder(size_t from, size_t count)
    {
        Bytes out;
        for (size_t i = from; i < from + count; i += 2) {
            out.push_back(uint8_t(i + 2));
            out.push_back(uint8_t(i + 1));
        }
        return out;
    }

    ScratchDir dir_{"aiff-file"};
};

TEST_F(AiffFileTest, ReadsWholeSamplesAndKeepsThePositionExact)
{
    AiffFile file;
    ASSERT_TRUE(file.Open(PlainAiff("a.aiff", 100).c_str(), vek::openmode::Read, 0));
    EXPECT_EQ(file.DataOffset(), 54);
    EXPECT_EQ(file.DataSize(), 400);
    uint8_t buffer[8];
    // An odd count reads the whole samples it holds.
    EXPECT_EQ(file.Read(buffer, 3), 2u);
    EXPECT_EQ(Bytes(buffer, buffer + 2), WaveOrder(0, 2));
    EXPECT_EQ(file.Read(buffer, 1), 0u);
    EXPECT_EQ(file.Read(buffer, 8), 8u);
    EXPECT_EQ(Bytes(buffer, buffer + 8), WaveOrder(2, 8));
    EXPECT_EQ(file.Position(), 10);
    EXPECT_EQ(file.Write(buffer, 4), 0u);  // read only
}

TEST_F(AiffFileTest, SeeksRoundToFramesAndStayInsideTheAudio)
{
    AiffFile file;
    ASSERT_TRUE(file.Open(PlainAiff("a.aiff", 100).c_str(), vek::openmode::Read, 0));
    uint8_t buffer[4];
    EXPECT_EQ(file.Seek(201, vek::seekorigin::DataStart), 200);
    EXPECT_EQ(file.Read(buffer, 4), 4u);
    EXPECT_EQ(Bytes(buffer, buffer + 4), WaveOrder(200, 4));
    EXPECT_EQ(file.Seek(-8, vek::seekorigin::Current), 196);
    EXPECT_EQ(file.Seek(-4, vek::seekorigin::End), 396);
    EXPECT_EQ(file.Read(buffer, 4), 4u);
    EXPECT_EQ(Bytes(buffer, buffer + 4), WaveOrder(396, 4));
    EXPECT_EQ(file.Read(buffer, 4), 0u);
    // Before the audio: refused, the position stays.
    EXPECT_EQ(file.Seek(-404, vek::seekorigin::End), 0);
    EXPECT_EQ(file.Position(), 400);
    EXPECT_EQ(file.Seek(3, vek::seekorigin::DataStart), 0);
    EXPECT_EQ(file.Read(buffer, 4), 4u);
    EXPECT_EQ(Bytes(buffer, buffer + 4), WaveOrder(0, 4));
    EXPECT_EQ(file.Seek(0, 7), 0);
    EXPECT_EQ(file.Position(), 4);
}

TEST_F(AiffFileTest, ReadWriteOverwritesAudioInPlaceAndRewritesNoSize)
{
    const std::string path = PlainAiff("rw.aiff", 100);
    const Bytes before = ReadFileBytes(path);
    AiffFile file;
    ASSERT_TRUE(file.Open(path.c_str(), vek::openmode::ReadWrite, 0));
    ASSERT_EQ(file.Seek(392, vek::seekorigin::DataStart), 392);
    // WAVE-order samples 0x1122 ...; the write stops at the audio's end.
    const Bytes samples{0x22, 0x11, 0x44, 0x33, 0x66, 0x55, 0x88, 0x77, 0xAA, 0x99, 0xCC, 0xBB};
    EXPECT_EQ(file.Write(samples.data(), uint32_t(samples.size())), 8u);
    file.Close();
    Bytes after = ReadFileBytes(path);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(Bytes(after.begin() + 54 + 392, after.end()), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
    std::copy(before.begin() + 54 + 392, before.end(), after.begin() + 54 + 392);
    EXPECT_EQ(after, before);
}

TEST_F(AiffFileTest, FilesThatAreNeitherLayoutLeaveTheObjectClosed)
{
    const std::string wave = dir_.Path("a.wav");
    Image riff = Image::Riff();
    riff.Chunk("fmt ", FmtPayload(1, 1, 8000, 16000, 2, 16)).Chunk("data", Ramp(100)).FixRiffSize();
    ASSERT_TRUE(WriteFileBytes(wave, riff.bytes));
    Bytes zeroChannels = ReadFileBytes(PlainAiff("zero.aiff", 10));
    zeroChannels[21] = 0;  // COMM channels, low byte
    const std::string broken = dir_.Path("broken.aiff");
    ASSERT_TRUE(WriteFileBytes(broken, zeroChannels));
    for (const std::string& path : {wave, broken, dir_.Path("missing.aiff")}) {
        SCOPED_TRACE(path);
        AiffFile file;
        file.Format().SetFormatTag(1);
        EXPECT_FALSE(file.Open(path.c_str(), vek::openmode::Read, 0));
        EXPECT_EQ(file.Handle(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(file.Mode(), vek::openmode::Closed);
        EXPECT_EQ(file.Format().FormatTag(), 0);
        uint8_t buffer[4];
        EXPECT_EQ(file.Read(buffer, 4), 0u);
    }
}

// ---------------------------------------------------------------- writing

// 16-bit little-endian samples 0x0100, 0x0302, ... as the audio file object
// hands them over.
Bytes WaveRamp(size_t count) { return Ramp(count); }

TEST_F(AiffFileTest, AifcOfTheEdgeCase)
{
    const std::string path = dir_.Path("w.aifc");
    AiffFile file;
    ASSERT_TRUE(file.Open(path.c_str(), vek::openmode::Create, 0));
    EXPECT_EQ(file.Write(Ramp(4).data(), 4), 0u);  // no audio before the head
    file.Format() = vek::MakePcmFormat(44100, 2, 16);
    ASSERT_TRUE(file.WriteHeader());
    EXPECT_EQ(file.DataOffset(), 86);
    EXPECT_EQ(file.ContainerKind(), Container::Aiff);
    const Bytes audio = WaveRamp(4000);
    EXPECT_EQ(file.Write(audio.data(), 4000), 4000u);
    EXPECT_EQ(file.DataSize(), 4000);
    file.Close();

    const Bytes bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), 86u + 4000);
    EXPECT_EQ(vektest::ReadBe32(bytes, 4), 4078u);
    EXPECT_EQ(vektest::ReadBe32(bytes, 86 - 12), 4008u);
    EXPECT_EQ(vektest::ReadBe32(bytes, 34), 1000u);
    for (size_t i = 0; i < 4000; i += 2) {
        ASSERT_EQ(bytes[86 + i], audio[i + 1]);
        ASSERT_EQ(bytes[86 + i + 1], audio[i]);
    }
    // Read back: the record and the samples in WAVE order.
    ASSERT_TRUE(file.Open(path.c_str(), vek::openmode::Read, 0));
    EXPECT_EQ(file.Format().Bytes(), vek::MakePcmFormat(44100, 2, 16).Bytes());
    EXPECT_EQ(ReadAll(file, 999), audio);
    const auto probe = Probe(path);
    ASSERT_TRUE(probe.has_value());
    EXPECT_EQ(probe->sampleRate, 44100u);
    EXPECT_EQ(probe->channels, 2);
}

TEST_F(AiffFileTest, OddAudioGetsAPadByteThatTheFormSizeCounts)
{
    const std::string path = dir_.Path("odd.aifc");
    AiffFile file;
    ASSERT_TRUE(file.Open(path.c_str(), vek::openmode::Create, 0));
    file.Format() = vek::MakePcmFormat(8000, 1, 8);
    ASSERT_TRUE(file.WriteHeader());
    const Bytes audio = Ramp(4001);
    EXPECT_EQ(file.Write(audio.data(), 4001), 4001u);
    file.Close();
    const Bytes bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), 86u + 4001 + 1);
    EXPECT_EQ(vektest::ReadBe32(bytes, 4), uint32_t(bytes.size() - 8));
    EXPECT_EQ(vektest::ReadBe32(bytes, 86 - 12), 4009u);
    EXPECT_EQ(vektest::ReadBe32(bytes, 34), 4001u);
    EXPECT_EQ(bytes.back(), 0);
    // 8-bit samples are stored signed.
    EXPECT_EQ(bytes[86], 0x80);
    EXPECT_EQ(bytes[86 + 200], uint8_t(200 ^ 0x80));
    vektest::PcmRequest request;
    request.format = "u8";
    const vektest::PcmDecode decode = vektest::DecodeToPcm(path, request);
    ASSERT_TRUE(decode.ran) << decode.errors;
    EXPECT_EQ(decode.pcm, audio);
}

// The layouts and sample sizes the writer takes: ffmpeg decodes what was
// written to the samples given, and the reader gives them back.
TEST_F(AiffFileTest, WrittenFilesDecodeToTheSamplesGiven)
{
    struct Case {
        const char* name;
        Container layout;
        vek::WaveFormat format;
        const char* pcm;
        const char* codec;
    };
    vek::WaveFormat float32 = vek::MakePcmFormat(44100, 2, 32);
    float32.SetFormatTag(3);
    vek::WaveFormat float64 = vek::MakePcmFormat(8000, 1, 64);
    float64.SetFormatTag(3);
    const Case cases[] = {
        {"AIFC 8-bit", Container::Aiff, vek::MakePcmFormat(8000, 1, 8), "u8", "pcm_s8"},
        {"AIFC 16-bit", Container::Aiff, vek::MakePcmFormat(44100, 2, 16), "s16le", "pcm_s16be"},
        {"AIFC 24-bit", Container::Aiff, vek::MakePcmFormat(48000, 2, 24), "s24le", "pcm_s24be"},
        {"AIFC 32-bit", Container::Aiff, vek::MakePcmFormat(96000, 1, 32), "s32le", "pcm_s32be"},
        {"AIFC float", Container::Aiff, float32, "f32le", "pcm_f32be"},
        {"AIFC double", Container::Aiff, float64, "f64le", "pcm_f64be"},
        {"AU 8-bit", Container::Au, vek::MakePcmFormat(8000, 1, 8), "u8", "pcm_s8"},
        {"AU 16-bit", Container::Au, vek::MakePcmFormat(22050, 2, 16), "s16le", "pcm_s16be"},
        {"AU 24-bit", Container::Au, vek::MakePcmFormat(48000, 1, 24), "s24le", "pcm_s24be"},
        {"AU 32-bit", Container::Au, vek::MakePcmFormat(44100, 2, 32), "s32le", "pcm_s32be"},
        {"AU float", Container::Au, float32, "f32le", "pcm_f32be"},
        {"AU double", Container::Au, float64, "f64le", "pcm_f64be"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.Path(c.layout == Container::Au ? "w.au" : "w.aifc");
        // Finite floats of any bit pattern: only the byte order matters here.
        Bytes audio;
        for (size_t i = 0; i < size_t(c.format.BlockAlign()) * 777; ++i)
            audio.push_back(uint8_t((i * 37) % 0x3F));
        AiffFile file;
        ASSERT_TRUE(file.Open(path.c_str(), vek::openmode::Create, 0, c.layout));
        file.Format() = c.format;
        ASSERT_TRUE(file.WriteHeader());
        // In pieces that cut samples: each piece completes the last one's.
        for (size_t at = 0; at < audio.size(); at += 1001) {
            const uint32_t n = uint32_t(std::min<size_t>(1001, audio.size() - at));
            ASSERT_EQ(file.Write(audio.data() + at, n), n);
        }
        file.Close();

        const auto probe = Probe(path);
        ASSERT_TRUE(probe.has_value());
        EXPECT_EQ(probe->sampleRate, c.format.SampleRate());
        EXPECT_EQ(probe->channels, c.format.Channels());
        const vektest::StreamProbe codec = vektest::ProbeStream(path, {"codec_name,duration_ts", ""});
        EXPECT_EQ(codec.stream.at("codec_name"), c.codec);
        EXPECT_EQ(vektest::FieldNumber(codec.stream, "duration_ts"), 777);
        vektest::PcmRequest request;
        request.format = c.pcm;
        const vektest::PcmDecode decode = vektest::DecodeToPcm(path, request);
        ASSERT_TRUE(decode.ran) << decode.errors;
        EXPECT_TRUE(decode.pcm == audio);

        ASSERT_TRUE(file.Open(path.c_str(), vek::openmode::Read, 0));
        EXPECT_EQ(file.ContainerKind(), c.layout);
        EXPECT_EQ(file.Format().Bytes(), c.format.Bytes());
        EXPECT_TRUE(ReadAll(file, 4096) == audio);
    }
}

// A block larger than the writer's buffer, of 3-byte samples: every piece
// it is converted in holds whole samples.
TEST_F(AiffFileTest, LargeBlocksOfThreeByteSamplesStayWhole)
{
    const std::string path = dir_.Path("large.aifc");
    AiffFile file;
    ASSERT_TRUE(file.Open(path.c_str(), vek::openmode::Create, 0));
    file.Format() = vek::MakePcmFormat(48000, 1, 24);
    ASSERT_TRUE(file.WriteHeader());
    const Bytes audio = Ramp(3 * 200003, 1);
    ASSERT_EQ(file.Write(audio.data(), uint32_t(audio.size())), audio.size());
    file.Close();
    vektest::PcmRequest request;
    request.format = "s24le";
    const vektest::PcmDecode decode = vektest::DecodeToPcm(path, request);
    ASSERT_TRUE(decode.ran) << decode.errors;
    EXPECT_TRUE(decode.pcm == audio);
}

TEST_F(AiffFileTest, AuDataSizeIsPatchedAtClose)
{
    const std::string path = dir_.Path("w.au");
    AiffFile file;
    ASSERT_TRUE(file.Open(path.c_str(), vek::openmode::Create, 0, Container::Au));
    vek::WaveFormat mulaw = vek::MakePcmFormat(8000, 1, 8);
    mulaw.SetFormatTag(7);
    file.Format() = mulaw;
    ASSERT_TRUE(file.WriteHeader());
    EXPECT_EQ(file.ContainerKind(), Container::Au);
    const Bytes audio = Ramp(1234, 5);
    EXPECT_EQ(file.Write(audio.data(), uint32_t(audio.size())), audio.size());
    // Before the close the size is unknown, as for a writer that streams.
    EXPECT_EQ(vektest::ReadBe32(ReadFileBytes(path), 8), 0xFFFFFFFFu);
    file.Close();
    const Bytes bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), 32u + 1234);
    EXPECT_EQ(vektest::ReadBe32(bytes, 0), 0x2E736E64u);
    EXPECT_EQ(vektest::ReadBe32(bytes, 4), 32u);
    EXPECT_EQ(vektest::ReadBe32(bytes, 8), 1234u);
    EXPECT_EQ(vektest::ReadBe32(bytes, 12), 1u);  // mu-law
    EXPECT_EQ(Bytes(bytes.begin() + 32, bytes.end()), audio);
    EXPECT_EQ(ExtractStoredAudio(path).value_or(Bytes{}), audio);
}

TEST_F(AiffFileTest, RecordsALayoutCannotHoldWriteNoHead)
{
    vek::WaveFormat mp3 = vek::MakePcmFormat(44100, 2, 16);
    mp3.SetFormatTag(0x55);
    vek::WaveFormat ima4 = vek::MakePcmFormat(8000, 1, 16);
    ima4.SetFormatTag(0x0BC9);
    ima4.SetBlockAlign(34);
    for (const auto& [layout, format] :
         {std::pair{Container::Aiff, mp3}, std::pair{Container::Au, mp3}, std::pair{Container::Au, ima4}}) {
        const std::string path = dir_.Path("refused");
        AiffFile file;
        ASSERT_TRUE(file.Open(path.c_str(), vek::openmode::Create, 0, layout));
        file.Format() = format;
        EXPECT_FALSE(file.WriteHeader());
        EXPECT_EQ(file.DataOffset(), 0);
        EXPECT_EQ(file.Write(Ramp(4).data(), 4), 0u);
        file.Close();
        EXPECT_EQ(ReadFileBytes(path).size(), 0u);
    }
}

}  // namespace
