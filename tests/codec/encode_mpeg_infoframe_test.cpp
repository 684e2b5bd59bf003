// Writing the info frame into closed files: where the stream is found, and
// every refusal leaving the file as it was.
#include "codec/encoders_mpeg.h"
#include "encode_helpers.h"
#include "encode_mpeg_support.h"
#include "support/files.h"

#include <gtest/gtest.h>

using namespace vek::codec;
using encode_test::AsBytes;
using encode_test::EncodeAll;
using encode_test::MakeSignal;
using encode_test::TempDir;
using encode_test::WriteRaw;

namespace {

constexpr uint32_t kRate = 44100;
constexpr size_t kFrames = kRate;  // 1 s

// A finished stream and its encoder (holding the info frame).
struct Encoded {
    std::unique_ptr<Mp3Encoder> encoder;
    std::vector<uint8_t> stream;
};

Encoded Encode(Mp3Settings s)
{
    std::string error;
    Encoded e{CreateMp3Encoder(s, &error), {}};
    EXPECT_TRUE(e.encoder) << error;
    if (e.encoder) e.stream = EncodeAll(*e.encoder, AsBytes(MakeSignal(s.sampleRate, s.channels, kFrames)));
    return e;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, std::span<const uint8_t> b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An ID3v2 tag of `payload` bytes (the size as four 7-bit groups); version 4
// may have a footer, a copy of the header marked "3DI", after the payload.
std::vector<uint8_t> Id3Tag(uint32_t payload, uint8_t version = 3, bool footer = false)
{
    auto header = [&](const char* magic) {
        return std::vector<uint8_t>{uint8_t(magic[0]),
                                    uint8_t(magic[1]),
                                    uint8_t(magic[2]),
                                    version,
                                    0,
                                    uint8_t(footer ? 0x10 : 0),
                                    uint8_t((payload >> 21) & 0x7F),
                                    uint8_t((payload >> 14) & 0x7F),
                                    uint8_t((payload >> 7) & 0x7F),
                                    uint8_t(payload & 0x7F)};
    };
    std::vector<uint8_t> tag = header("ID3");
    tag.resize(10 + payload, 0);
    tag[10] = 'T';  // a frame id, so the payload is not all padding
    if (footer) {
        const std::vector<uint8_t> copy = header("3DI");
        tag.insert(tag.end(), copy.begin(), copy.end());
    }
    return tag;
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void PutChunk(std::vector<uint8_t>& out, const char* id, std::span<const uint8_t> payload)
{
    out.insert(out.end(), id, id + 4);
    Put32(out, uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    if (payload.size() & 1) out.push_back(0);
}

// RIFF WAVE with "fmt ", an odd-sized chunk before the data (its pad byte
// must be stepped over) and "data".
std::vector<uint8_t> Wave(const WaveFormat& record, std::span<const uint8_t> stream, bool withData = true)
{
    std::vector<uint8_t> body{'W', 'A', 'V', 'E'};
    std::vector<uint8_t> fmt;
    record.AppendTo(fmt);
    PutChunk(body, "fmt ", fmt);
    const std::vector<uint8_t> odd{1, 2, 3};
    PutChunk(body, "junk", odd);
    if (withData) PutChunk(body, "data", stream);
    std::vector<uint8_t> file{'R', 'I', 'F', 'F'};
    Put32(file, uint32_t(body.size()));
    return Concat(file, body);
}

std::vector<uint8_t> Patched(std::vector<uint8_t> file, size_t at, std::span<const uint8_t> frame)
{
    std::copy(frame.begin(), frame.end(), file.begin() + ptrdiff_t(at));
    return file;
}

class InfoFrameFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        cbr_ = Encode(Mp3CbrSettings(kRate, 128, 2));
        ASSERT_TRUE(cbr_.encoder);
        ASSERT_FALSE(cbr_.encoder->InfoFrame().empty());
    }
    std::filesystem::path Write(const std::string& name, std::span<const uint8_t> bytes)
    {
        const auto path = dir_.File(name);
        WriteRaw(path, bytes);
        return path;
    }
    // Fails with a message containing `reason` and leaves the file as it was.
    void ExpectRefused(const std::filesystem::path& path, std::span<const uint8_t> frame, const std::string& reason)
    {
        const std::vector<uint8_t> before = vektest::ReadFileBytes(path);
        const Status s = WriteMp3InfoFrame(path.string(), frame);
        EXPECT_FALSE(s.ok);
        EXPECT_NE(s.message.find(reason), std::string::npos) << s.message;
        EXPECT_NE(s.message.find("left unchanged"), std::string::npos) << s.message;
        EXPECT_EQ(vektest::ReadFileBytes(path), before);
    }
    TempDir dir_;
    Encoded cbr_;
};

TEST_F(InfoFrameFile, ReplacesTheReservedFrameOfARawStream)
{
    const auto path = Write("raw.mp3", cbr_.stream);
    ASSERT_TRUE(WriteMp3InfoFrame(path.string(), cbr_.encoder->InfoFrame()).ok);
    EXPECT_EQ(vektest::ReadFileBytes(path), Patched(cbr_.stream, 0, cbr_.encoder->InfoFrame()));
    // Writing it again (an earlier info frame in place) gives the same file.
    ASSERT_TRUE(WriteMp3InfoFrame(path.string(), cbr_.encoder->InfoFrame()).ok);
    EXPECT_EQ(vektest::ReadFileBytes(path), Patched(cbr_.stream, 0, cbr_.encoder->InfoFrame()));
}

TEST_F(InfoFrameFile, FindsTheStreamBehindAnId3v2Tag)
{
    struct Tag {
        uint8_t version;
        bool footer;
    };
    for (const Tag t : {Tag{3, false}, Tag{4, false}, Tag{4, true}}) {
        const std::vector<uint8_t> prefix = Id3Tag(300, t.version, t.footer);
        const auto path = Write("tagged.mp3", Concat(prefix, cbr_.stream));
        const Status s = cbr_.encoder->WriteInfoFrame(path.string());
        ASSERT_TRUE(s.ok) << s.message;
        EXPECT_EQ(vektest::ReadFileBytes(path),
                  Patched(Concat(prefix, cbr_.stream), prefix.size(), cbr_.encoder->InfoFrame()));
        const auto decoded = mpeg_test::DecodeWithFfmpeg(path, 2);
        EXPECT_EQ(decoded.errors, "");
        EXPECT_EQ(decoded.frames, kFrames) << "gapless behind the tag";
    }
}

TEST_F(InfoFrameFile, FindsTheStreamInTheDataChunkOfAWaveFile)
{
    const std::vector<uint8_t> wave = Wave(cbr_.encoder->OutputFormat(), cbr_.stream);
    const auto path = Write("wrapped.wav", wave);
    const Status s = cbr_.encoder->WriteInfoFrame(path.string());
    ASSERT_TRUE(s.ok) << s.message;
    const size_t dataAt = wave.size() - cbr_.stream.size() - (cbr_.stream.size() & 1);
    EXPECT_EQ(vektest::ReadFileBytes(path), Patched(wave, dataAt, cbr_.encoder->InfoFrame()));
    const auto probe = mpeg_test::Probe(path);
    EXPECT_EQ(probe.at("codec_name"), "mp3");
    EXPECT_EQ(mpeg_test::DecodeWithFfmpeg(path, 2).errors, "");
}

TEST_F(InfoFrameFile, RefusesAReservedFrameOfAnotherSize)
{
    const Encoded other = Encode(Mp3CbrSettings(kRate, 192, 2));
    ASSERT_FALSE(other.encoder->InfoFrame().empty());
    const auto path = Write("sizes.mp3", cbr_.stream);
    ExpectRefused(path, other.encoder->InfoFrame(), "the reserved frame is 417 bytes but the info frame 626");
}

TEST_F(InfoFrameFile, RefusesAFrameOfAnotherChannelMode)
{
    // Same rate and bitrate, hence the same frame size, but mono.
    const Encoded mono = Encode(Mp3CbrSettings(kRate, 128, 1));
    const auto path = Write("modes.mp3", cbr_.stream);
    ExpectRefused(path, mono.encoder->InfoFrame(), "channel mode");
}

TEST_F(InfoFrameFile, RefusesAStreamThatStartsWithAudio)
{
    Mp3Settings s = Mp3CbrSettings(kRate, 128, 2);
    s.writeVbrHeader = false;
    const Encoded plain = Encode(s);
    const auto path = Write("audio-first.mp3", plain.stream);
    // Header and size may match by chance; the body is audio.
    const auto frames = mpeg_test::WalkFrames(plain.stream);
    ASSERT_FALSE(frames.empty());
    if (frames[0].bytes == cbr_.encoder->InfoFrame().size())
        ExpectRefused(path, cbr_.encoder->InfoFrame(), "holds audio");
    else
        ExpectRefused(path, cbr_.encoder->InfoFrame(), "bytes but the info frame");
}

TEST_F(InfoFrameFile, RefusesFilesWithoutAUsableStream)
{
    const std::span<const uint8_t> frame = cbr_.encoder->InfoFrame();
    const std::vector<uint8_t> noData = Wave(cbr_.encoder->OutputFormat(), cbr_.stream, false);
    ExpectRefused(Write("no-data.wav", noData), frame, "no \"data\" chunk");

    std::vector<uint8_t> damaged = Concat(Id3Tag(300), cbr_.stream);
    damaged[7] = 0x80;
    ExpectRefused(Write("damaged-tag.mp3", damaged), frame, "ID3v2 tag header is damaged");

    const std::vector<uint8_t> endless = Id3Tag(300);  // a tag and nothing after it
    ExpectRefused(Write("tag-only.mp3", endless), frame, "runs to the end");

    ExpectRefused(Write("cut.mp3", std::span(cbr_.stream).first(200)), frame, "cut short");
    ExpectRefused(Write("empty.mp3", {}), frame, "no frame");
    const std::vector<uint8_t> text(1000, 'x');
    ExpectRefused(Write("text.mp3", text), frame, "does not start with a layer III frame");
}

TEST_F(InfoFrameFile, RefusesABadInfoFrameOrFile)
{
    const auto path = Write("target.mp3", cbr_.stream);
    ExpectRefused(path, {}, "no info frame");
    // The placeholder itself carries no tag.
    ExpectRefused(path, std::span(cbr_.stream).first(cbr_.encoder->InfoFrame().size()), "not a layer III info frame");

    const Status missing = WriteMp3InfoFrame(dir_.File("missing.mp3").string(), cbr_.encoder->InfoFrame());
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.message.find("cannot open"), std::string::npos) << missing.message;
    EXPECT_FALSE(std::filesystem::exists(dir_.File("missing.mp3")));
}

TEST(Mp3InfoFrameMember, NeedsAFinishedStream)
{
    std::string error;
    auto encoder = CreateMp3Encoder(Mp3CbrSettings(kRate, 128, 2), &error);
    ASSERT_TRUE(encoder) << error;
    std::vector<uint8_t> out;
    const std::vector<uint8_t> input = AsBytes(MakeSignal(kRate, 2, kFrames));
    ASSERT_TRUE(encoder->Encode(input, out).ok);
    TempDir dir;
    const auto path = dir.File("open.mp3");
    WriteRaw(path, out);
    const Status s = encoder->WriteInfoFrame(path.string());
    EXPECT_FALSE(s.ok);
    EXPECT_NE(s.message.find("drain"), std::string::npos) << s.message;
    EXPECT_EQ(vektest::ReadFileBytes(path), out);
}

}  // namespace
