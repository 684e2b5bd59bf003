// AMR storage files: the magic line, the table-of-contents byte, and the
// analyser's walk over files built frame by frame.
#include "analysers/amranalyzer.h"
#include "analysers/amrheader.h"
#include "containers/byte_source.h"

#include "support/byte_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vek::amr::Band;
using vek::amr::HeaderFault;

// Frame lengths with the table-of-contents byte (RFC 4867, table 1 and 3GPP
// TS 26.201): speech modes, comfort noise, then types that carry no data.
constexpr int kNarrowLengths[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 1, 1, 1, 1, 1, 1, 1};
constexpr int kWideLengths[16] = {18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 1, 1, 1, 1, 1, 1};

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(AmrStorageHeader, MagicLinesByVariant)
{
    struct Case {
        std::string bytes;
        HeaderFault fault;
        Band band;
        int headerLength;
        int rate;
    };
    const Case cases[] = {
        {"#!AMR\n<", HeaderFault::None, Band::Narrow, 6, 8000},
        {"#!AMR-WB\n", HeaderFault::None, Band::Wide, 9, 16000},
        {"#!AMR", HeaderFault::Truncated, Band::Narrow, 0, 0},
        {"#!AM", HeaderFault::Truncated, Band::Narrow, 0, 0},
        {"#!AMR-W", HeaderFault::Truncated, Band::Narrow, 0, 0},
        {"", HeaderFault::Truncated, Band::Narrow, 0, 0},
        {"#!AMR <", HeaderFault::NoLineFeed, Band::Narrow, 0, 0},
        {"#!AMR-WB<", HeaderFault::NoLineFeed, Band::Narrow, 0, 0},
        {"#!AMR_MC1.0\n\0\0\0\0", HeaderFault::MultiChannel, Band::Narrow, 0, 0},
        {"#!AMR-WB_MC1.0\n", HeaderFault::MultiChannel, Band::Narrow, 0, 0},
        {"#!amr\n", HeaderFault::NoMagic, Band::Narrow, 0, 0},
        {"RIFF\0\0\0\0WAVE", HeaderFault::NoMagic, Band::Narrow, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const vek::amr::DecodedHeader d = vek::amr::DecodeStorageHeader(Bytes(c.bytes));
        EXPECT_EQ(d.fault, c.fault) << vek::amr::FaultName(d.fault);
        if (!d.Valid()) continue;
        EXPECT_EQ(d.header.band, c.band);
        EXPECT_EQ(d.header.headerLength, c.headerLength);
        EXPECT_EQ(d.header.sampleRate, c.rate);
        EXPECT_EQ(d.header.samplesPerFrame, c.rate / 50);
    }
}

TEST(AmrStorageHeader, FrameTypesAndModes)
{
    const float narrowKbps[8] = {4.75f, 5.15f, 5.9f, 6.7f, 7.4f, 7.95f, 10.2f, 12.2f};
    const float wideKbps[9] = {6.6f, 8.85f, 12.65f, 14.25f, 15.85f, 18.25f, 19.85f, 23.05f, 23.85f};
    for (int type = 0; type < 16; ++type) {
        SCOPED_TRACE(type);
        for (bool quality : {false, true}) {
            // Padding bits do not change the frame.
            const uint8_t toc = uint8_t(vek::amr::BuildToc(type, quality) | (quality ? 0x83 : 0));
            const vek::amr::FrameType narrow = vek::amr::DecodeToc(toc, Band::Narrow);
            const vek::amr::FrameType wide = vek::amr::DecodeToc(toc, Band::Wide);
            EXPECT_EQ(narrow.type, type);
            EXPECT_EQ(narrow.quality, quality);
            EXPECT_EQ(narrow.frameBytes, kNarrowLengths[type]);
            EXPECT_EQ(wide.frameBytes, kWideLengths[type]);
            EXPECT_EQ(narrow.speech, type < 8);
            EXPECT_EQ(wide.speech, type < 9);
        }
        EXPECT_FLOAT_EQ(vek::amr::ModeKbps(Band::Narrow, type), type < 8 ? narrowKbps[type] : 0.0f);
        EXPECT_FLOAT_EQ(vek::amr::ModeKbps(Band::Wide, type), type < 9 ? wideKbps[type] : 0.0f);
    }
}

// A storage file of the given frame types (payload bytes 0x55).
std::vector<uint8_t> AmrFile(Band band, const std::vector<int>& types, size_t cut = 0)
{
    vektest::ByteImage image;
    image.Raw(band == Band::Wide ? "#!AMR-WB\n" : "#!AMR\n");
    for (int type : types)
        image.U8(uint8_t(type << 3 | 4))
            .Fill(size_t((band == Band::Wide ? kWideLengths : kNarrowLengths)[type] - 1), 0x55);
    image.bytes.resize(image.bytes.size() - cut);
    return image.bytes;
}

std::vector<int> Repeat(int type, size_t count) { return std::vector<int>(count, type); }

TEST(AmrAnalyzer, MeasuresEveryFrame)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        int64_t frames;
        int32_t mode;
        float kbps;
        int32_t frameSize;
        int32_t uniform;
    };
    std::vector<int> mixed = Repeat(15, 3);  // no-data frames before the speech
    for (int type : {2, 0, 8, 7, 7})
        mixed.push_back(type);
    const Case cases[] = {
        // 12.2 kbit/s, 1000 frames, 32006 bytes: every frame counted.
        {"narrow 12.2", AmrFile(Band::Narrow, Repeat(7, 1000)), 1000, 7, 12.2f, 32, 32},
        {"narrow 4.75", AmrFile(Band::Narrow, Repeat(0, 300)), 300, 0, 4.75f, 13, 13},
        {"wide 12.65", AmrFile(Band::Wide, Repeat(2, 50)), 50, 2, 12.65f, 33, 33},
        {"wide 23.85", AmrFile(Band::Wide, Repeat(8, 50)), 50, 8, 23.85f, 61, 61},
        {"mode of the first speech frame", AmrFile(Band::Narrow, mixed), 8, 2, 5.9f, 16, 0},
        {"last frame cut short", AmrFile(Band::Narrow, Repeat(7, 10), 5), 9, 7, 12.2f, 32, 32},
        {"no speech at all", AmrFile(Band::Narrow, Repeat(15, 40)), 40, -1, 0.0f, 0, 1},
        {"magic line only", AmrFile(Band::Wide, {}), 0, -1, 0.0f, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vek::MemorySource source(c.file);
        vek::AmrAnalyzer a;
        ASSERT_TRUE(a.Analyze(source));
        EXPECT_EQ(a.Frames(), c.frames);
        EXPECT_EQ(a.Samples(), c.frames * a.SamplesPerFrame());
        EXPECT_EQ(a.CodecMode(), c.mode);
        EXPECT_FLOAT_EQ(a.Bitrate(), c.kbps);
        EXPECT_EQ(a.FrameSize(), c.frameSize);
        EXPECT_EQ(a.Map().UniformLength(), c.uniform);
        EXPECT_EQ(a.FileLength(), int64_t(c.file.size()));
        EXPECT_EQ(a.HeaderLength(), a.Band() == Band::Wide ? 9 : 6);
    }
}

TEST(AmrAnalyzer, RefusesWhatIsNoSingleChannelStorageFile)
{
    const std::vector<uint8_t> multi = vektest::ByteImage().Raw("#!AMR_MC1.0\n").Le32(0).Fill(200, 0x3C).bytes;
    std::vector<uint8_t> noLineFeed = AmrFile(Band::Narrow, Repeat(7, 20));
    noLineFeed[5] = ' ';
    for (const std::vector<uint8_t>& file : {multi, noLineFeed, Bytes("#!AMR"), std::vector<uint8_t>(300, 0x3C)}) {
        vek::MemorySource source(file);
        vek::AmrAnalyzer a;
        EXPECT_FALSE(a.Analyze(source));
        EXPECT_NE(a.Fault(), HeaderFault::None);
        EXPECT_EQ(a.CodecMode(), -1);
    }
    vek::AmrAnalyzer missing;
    EXPECT_FALSE(missing.Analyze(std::string("/nonexistent/a.amr")));
}

}  // namespace
