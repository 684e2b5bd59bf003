// Musepack stream-version-7 headers built by hand from the format's layout
// (little-endian words, fields from each word's top bit down): the header
// decoder, the analyser's search for "MP+" behind tags and junk, hostile
// images, the header completion of a written file, and SV8 files of mpcenc,
// which have no "MP+" and are refused.
#include "analysers/mpcanalyzer.h"
#include "analysers/mpcheader.h"
#include "containers/byte_source.h"

#include "support/byte_image.h"
#include "support/files.h"
#include "support/run_tool.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using vek::mpc::HeaderFault;
using vektest::ByteImage;

struct Sv7 {
    uint32_t frames = 100;
    uint8_t version = 0x07;
    uint32_t profile = 10;
    uint32_t rateIndex = 0;
    bool gapless = false;
    uint32_t lastFrame = 0;
    uint32_t maxBand = 27;
    uint32_t encoder = 0x71;
};

// The 28 header bytes.
ByteImage Header(const Sv7& s)
{
    ByteImage image;
    image.Raw("MP+").U8(s.version).Le32(s.frames);
    image.Le32(s.maxBand << 24 | s.profile << 20 | s.rateIndex << 16 | 0x7FFF);  // maximum level
    image.Le32(0x12345678).Le32(0x9ABCDEF0);                                     // title and album gain, peak
    image.Le32(uint32_t(s.gapless) << 31 | s.lastFrame << 20 | 0x5);
    image.Le32(s.encoder << 24);
    return image;
}

// A header followed by `streamBytes` bytes of frame data.
std::vector<uint8_t> Stream(const Sv7& s, size_t streamBytes = 4000) { return Header(s).Fill(streamBytes, 0xA5).bytes; }

std::vector<uint8_t> Id3v2(uint32_t bodySize, std::string_view body = {})
{
    ByteImage tag;
    tag.Raw("ID3").U8(3).U8(0).U8(0);
    tag.U8((bodySize >> 21) & 0x7F).U8((bodySize >> 14) & 0x7F).U8((bodySize >> 7) & 0x7F).U8(bodySize & 0x7F);
    tag.Raw(body).Fill(bodySize - body.size(), 0);
    return tag.bytes;
}

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(MpcHeader, FieldsByVersionRateAndProfile)
{
    struct Case {
        Sv7 s;
        int rate;
        float quality;
    };
    const Case cases[] = {
        {{100, 0x07, 10, 0}, 44100, 4.0f},
        {{1, 0x17, 13, 1}, 48000, 7.0f},
        {{77, 0xF7, 6, 2}, 37800, 0.0f},
        {{0xFFFFFFFF, 0x07, 15, 3}, 32000, 9.0f},
        {{5, 0x07, 0, 0, true, 1152}, 44100, -6.0f},
    };
    for (const Case& c : cases) {
        const vek::mpc::DecodedHeader d = vek::mpc::DecodeStreamHeader(Stream(c.s, 2));
        SCOPED_TRACE(c.rate);
        ASSERT_TRUE(d.Valid()) << vek::mpc::FaultName(d.fault);
        EXPECT_EQ(d.header.version, c.s.version);
        EXPECT_EQ(d.header.frames, c.s.frames);
        EXPECT_EQ(d.header.sampleRate, c.rate);
        EXPECT_EQ(d.header.profile, int(c.s.profile));
        EXPECT_EQ(d.header.Quality(), c.quality);
        EXPECT_EQ(d.header.maxBand, 27);
        EXPECT_EQ(d.header.gapless, c.s.gapless);
        EXPECT_EQ(d.header.lastFrameSamples, int(c.s.lastFrame));
        EXPECT_EQ(d.header.encoderVersion, 0x71);
    }
}

TEST(MpcHeader, FaultsOfShortAndForeignHeaders)
{
    struct Case {
        std::vector<uint8_t> bytes;
        HeaderFault fault;
    };
    const std::vector<uint8_t> good = Stream({}, 2);
    const Case cases[] = {
        {std::vector<uint8_t>(good.begin(), good.begin() + 29), HeaderFault::Truncated},
        {{}, HeaderFault::Truncated},
        {Stream({100, 0x08}, 2), HeaderFault::Version},
        {Stream({100, 0x06}, 2), HeaderFault::Version},
        {Stream({100, 0x27}, 2), HeaderFault::Version},
        {ByteImage().Raw("MPCK").Fill(40, 0).bytes, HeaderFault::NoMagic},
        {ByteImage().Raw("MP-").Fill(40, 7).bytes, HeaderFault::NoMagic},
    };
    for (const Case& c : cases) {
        const vek::mpc::DecodedHeader d = vek::mpc::DecodeStreamHeader(c.bytes);
        EXPECT_EQ(d.fault, c.fault) << vek::mpc::FaultName(c.fault) << " / " << c.bytes.size();
    }
    EXPECT_TRUE(vek::mpc::DecodeStreamHeader(std::vector<uint8_t>(good.begin(), good.begin() + 30)).Valid());
}

TEST(MpcHeader, LastFrameOfATotal)
{
    struct Case {
        int64_t total, frames, last;
        uint16_t field;
    };
    const Case cases[] = {
        {115200, 100, 1152, 0x8000 | 1152 * 16}, {115201, 101, 1, 0x8010}, {1000, 1, 1000, 0x8000 | 16000},
        {1152, 1, 1152, 0x8000 | 1152 * 16},     {0, 0, 0, 0x8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        EXPECT_EQ(vek::mpc::FramesForSamples(c.total), c.frames);
        EXPECT_EQ(vek::mpc::LastFrameSamples(c.total), c.last);
        EXPECT_EQ(vek::mpc::LastFrameField(c.last), c.field);
    }
}

struct Analysed {
    bool ok = false;
    vek::MpcAnalyzer analyzer;
};

Analysed Analyse(const std::vector<uint8_t>& file)
{
    Analysed a;
    vek::MemorySource source(file);
    a.ok = a.analyzer.Analyze(source);
    return a;
}

TEST(MpcAnalyzer, FindsTheHeaderBehindTagsAndJunk)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        int64_t offset;
    };
    const std::vector<uint8_t> stream = Stream({});
    const std::vector<uint8_t> junk4094(4094, 0x20);
    const Case cases[] = {
        {"at the start", stream, 0},
        {"after a 10000-byte ID3v2 tag", Join(Id3v2(10000 - 10), stream), 10000},
        // "MP+" inside the tag's text is no header: the search starts after it.
        {"after a tag that holds MP+", Join(Id3v2(990, "TIT2MP+\x07 title"), stream), 1000},
        {"across the first block boundary", Join(junk4094, stream), 4094},
        {"at the end of the first block", Join(std::vector<uint8_t>(4093, 0), stream), 4093},
        {"behind junk of three blocks", Join(std::vector<uint8_t>(3 * 4096 + 11, 'M'), stream), 3 * 4096 + 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Analysed a = Analyse(c.file);
        ASSERT_TRUE(a.ok) << vek::mpc::FaultName(a.analyzer.Fault());
        EXPECT_EQ(a.analyzer.HeaderOffset(), c.offset);
        EXPECT_EQ(a.analyzer.Frames(), 100);
        EXPECT_EQ(a.analyzer.TotalSamples(), 115200);
        EXPECT_EQ(a.analyzer.Quality(), 4.0f);
        EXPECT_EQ(a.analyzer.StreamVersion(), 7);
        EXPECT_EQ(a.analyzer.FileLength(), int64_t(c.file.size()));
        // kbit/s = rate / 1000 / 1152 * 8 * file length / frames, truncated.
        EXPECT_EQ(a.analyzer.Bitrate(), int32_t(44100 / 1000.0 / 1152 * 8 * double(c.file.size()) / 100));
    }
}

TEST(MpcAnalyzer, HostileImagesFailOrAreDescribedAsTheyAre)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        HeaderFault fault;
    };
    const std::vector<uint8_t> stream = Stream({});
    const Case cases[] = {
        {"empty", {}, HeaderFault::NoMagic},
        {"no MP+", std::vector<uint8_t>(9000, 'P'), HeaderFault::NoMagic},
        {"MP+ in the last 3 bytes", Join(std::vector<uint8_t>(5000, 0), ByteImage().Raw("MP+").bytes),
         HeaderFault::NoMagic},
        {"MP+ and a version byte only", Join(std::vector<uint8_t>(100, 0), ByteImage().Raw("MP+").U8(7).bytes),
         HeaderFault::Truncated},
        {"header cut at 29 bytes", std::vector<uint8_t>(stream.begin(), stream.begin() + 29), HeaderFault::Truncated},
        {"SV8 magic", ByteImage().Raw("MPCK").Fill(4000, 0).bytes, HeaderFault::NoMagic},
        {"version 0x08", Stream({100, 0x08}), HeaderFault::Version},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Analysed a = Analyse(c.file);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.analyzer.Fault(), c.fault);
    }
}

TEST(MpcAnalyzer, AnId3v2SizePastTheEndFails)
{
    // A tag whose size field claims 1 MiB, then a real stream.
    std::vector<uint8_t> tag = ByteImage().Raw("ID3").U8(3).U8(0).U8(0).U8(0).U8(0x40).U8(0).U8(0).bytes;
    const Analysed a = Analyse(Join(tag, Stream({})));
    EXPECT_FALSE(a.ok);
}

TEST(MpcAnalyzer, NoFramesAndHugeFilesAreDescribedAsTheyAre)
{
    const Analysed none = Analyse(Stream({0}));
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.analyzer.Frames(), 0);
    EXPECT_EQ(none.analyzer.TotalSamples(), 0);
    EXPECT_EQ(none.analyzer.Bitrate(), 128);

    const Analysed rate = Analyse(Stream({10, 0x07, 10, 1}));
    ASSERT_TRUE(rate.ok);
    EXPECT_EQ(rate.analyzer.SampleRate(), 48000);
    EXPECT_EQ(rate.analyzer.Bitrate(), int32_t(48.0 / 1152 * 8 * 4028 / 10));
}

class MpcPatchTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = scratch.Path(name);
        EXPECT_TRUE(vektest::WriteFileBytes(path, bytes));
        return path;
    }
    vektest::ScratchDir scratch{"mpcpatch"};
};

TEST_F(MpcPatchTest, WritesFramesAndTheLastFramesSamples)
{
    struct Case {
        int64_t total, frames, last;
    };
    const Case cases[] = {{115200, 100, 1152}, {115201, 101, 1}, {441000, 383, 936}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        const std::vector<uint8_t> before = Stream({0});
        const std::string path = Write("patched.mpc", before);
        ASSERT_TRUE(
            vek::PatchMpcHeader(path, vek::mpc::FramesForSamples(c.total), vek::mpc::LastFrameSamples(c.total)));
        const std::vector<uint8_t> after = vektest::ReadFileBytes(path);
        ASSERT_EQ(after.size(), before.size());
        vek::MpcAnalyzer analyzer;
        ASSERT_TRUE(analyzer.Analyze(path));
        EXPECT_EQ(analyzer.Frames(), c.frames);
        EXPECT_TRUE(analyzer.Header().gapless);
        EXPECT_EQ(analyzer.Header().lastFrameSamples, c.last);
        // A decoder's length: whole frames less the unused part of the last.
        EXPECT_EQ(analyzer.Frames() * 1152 - (1152 - analyzer.Header().lastFrameSamples), c.total);
        // Only bytes 4 to 7 and 22, 23 change.
        for (size_t i = 0; i < before.size(); ++i)
            if ((i < 4 || i > 7) && i != 22 && i != 23) ASSERT_EQ(after[i], before[i]) << i;
        EXPECT_EQ(after[20], before[20]);
    }
}

TEST_F(MpcPatchTest, LeavesOtherFilesAlone)
{
    const std::vector<uint8_t> other = ByteImage().Raw("RIFF").Fill(60, 1).bytes;
    const std::string path = Write("other.mpc", other);
    EXPECT_FALSE(vek::PatchMpcHeader(path, 100, 1152));
    EXPECT_EQ(vektest::ReadFileBytes(path), other);
    const std::string shortFile = Write("short.mpc", ByteImage().Raw("MP+").U8(7).bytes);
    EXPECT_FALSE(vek::PatchMpcHeader(shortFile, 100, 1152));
    EXPECT_EQ(vektest::ReadFileBytes(shortFile).size(), 4u);
    EXPECT_FALSE(vek::PatchMpcHeader(scratch.Path("missing.mpc"), 100, 1152));
    EXPECT_FALSE(std::filesystem::exists(scratch.File("missing.mpc")));
}

TEST_F(MpcPatchTest, Sv8FilesOfMpcencAreRefused)
{
    VEKTEST_SKIP_WITHOUT("mpcenc");
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string wave = scratch.Path("tone.wav");
    ASSERT_TRUE(vektest::RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "sine=f=440:d=2:r=44100", "-ac", "2", wave})
                    .Succeeded());
    const std::string sv8 = scratch.Path("tone.mpc");
    ASSERT_TRUE(vektest::RunTool({"mpcenc", "--silent", "--standard", wave, sv8}).Succeeded());
    const std::vector<uint8_t> bytes = vektest::ReadFileBytes(sv8);
    ASSERT_GE(bytes.size(), 4u);
    ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "MPCK");
    vek::MpcAnalyzer analyzer;
    EXPECT_FALSE(analyzer.Analyze(sv8));
    // With an SV7 header in front of it, only that header counts.
    const Analysed joined = Analyse(Join(Header({3}).bytes, bytes));
    ASSERT_TRUE(joined.ok);
    EXPECT_EQ(joined.analyzer.HeaderOffset(), 0);
    EXPECT_EQ(joined.analyzer.Frames(), 3);
}

}  // namespace
