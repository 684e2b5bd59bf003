// The movie builder and writer below the audio file object: the brands, the
// formats a description holds, the decoder configuration of AAC, and the
// switch to a 64-bit "mdat" and "co64" when the media data passes what 32
// bits hold (at 4 GiB for the tables; at a lowered limit for a real file
// that ffmpeg then reads across both "mdat" atoms).
#include "containers/movie_build.h"
#include "containers/moviewriter.h"
#include "description/formattags.h"

#include "support/media_tools.h"
#include "support/movie_atoms.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace vek;
using vektest::Be16;
using vektest::Be32;
using vektest::Be64;
using vektest::FindAtomPath;

std::vector<uint8_t> Text(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

WaveFormat AacFormat(std::vector<uint8_t> afterHead)
{
    WaveFormat f;
    f.SetFormatTag(formattag::Aac);
    f.SetChannels(2);
    f.SetSampleRate(44100);
    f.SetBitsPerSample(16);
    f.SetBlockAlign(1);
    std::vector<uint8_t> extra{3, 0, 0, 0, 0, 0, 1, 0};
    extra.insert(extra.end(), afterHead.begin(), afterHead.end());
    f.SetStoredExtraSize(uint16_t(extra.size()));
    std::copy(extra.begin(), extra.end(), f.Bytes().begin() + WaveFormat::kHeaderSize);
    return f;
}

TEST(MovieBuildTest, FileTypeOfEachBrand)
{
    EXPECT_TRUE(movie::BuildFileType(movie::brand::QuickTime).empty());
    auto ftyp = [](std::vector<uint8_t> minor, std::string_view brands) {
        std::vector<uint8_t> b{0,
                               0,
                               0,
                               0,
                               'f',
                               't',
                               'y',
                               'p',
                               uint8_t(brands[0]),
                               uint8_t(brands[1]),
                               uint8_t(brands[2]),
                               uint8_t(brands[3])};
        b.insert(b.end(), minor.begin(), minor.end());
        for (uint8_t c : Text(brands.substr(4)))
            b.push_back(c);
        b[3] = uint8_t(b.size());
        return b;
    };
    EXPECT_EQ(movie::BuildFileType(movie::brand::Mpeg4), ftyp({0, 0, 0, 0}, "mp42mp42isom"));
    EXPECT_EQ(movie::BuildFileType(movie::brand::ThreeGpp2), ftyp({0, 0, 3, 0}, "3g2a3g2a3gp43gp5"));
    EXPECT_EQ(movie::BuildFileType(movie::brand::ThreeGpp), ftyp({0, 0, 3, 0}, "3gp43gp43gp53g2a"));
}

// The ADTS template the converter and the .aac reader put behind the
// 8-byte head is turned into the two AudioSpecificConfig bytes; a config
// already there is kept.
TEST(MovieBuildTest, DecoderConfigurationOfAac)
{
    // LC, 44100 Hz (index 4), two channels.
    EXPECT_EQ(movie::DecoderConfigOf(AacFormat({0xFF, 0xF1, 0x50, 0x80, 0x00, 0x1F, 0xFC})),
              (std::vector<uint8_t>{0x12, 0x10}));
    // LC, 48000 Hz (index 3), mono.
    EXPECT_EQ(movie::DecoderConfigOf(AacFormat({0xFF, 0xF1, 0x4C, 0x40, 0x00, 0x1F, 0xFC})),
              (std::vector<uint8_t>{0x11, 0x88}));
    EXPECT_EQ(movie::DecoderConfigOf(AacFormat({0x13, 0x08})), (std::vector<uint8_t>{0x13, 0x08}));
    EXPECT_TRUE(movie::DecoderConfigOf(AacFormat({})).empty());
}

TEST(MovieBuildTest, FormatsADescriptionHolds)
{
    struct Case {
        const char* name;
        WaveFormat format;
        bool holds;
    };
    WaveFormat amrBadMode;
    amrBadMode.SetFormatTag(formattag::Amr);
    amrBadMode.SetChannels(1);
    amrBadMode.SetSampleRate(8000);
    amrBadMode.SetStoredExtraSize(2);
    amrBadMode.SetExtra16(0, 8);
    WaveFormat amr = amrBadMode;
    amr.SetExtra16(0, 7);
    WaveFormat noRate = MakePcmFormat(44100, 2, 16);
    noRate.SetSampleRate(0);
    WaveFormat untagged = MakePcmFormat(44100, 2, 16);
    untagged.SetFormatTag(0);
    const Case cases[] = {
        {"pcm16", MakePcmFormat(44100, 2, 16), true},
        {"pcm8", MakePcmFormat(8000, 1, 8), true},
        {"pcm12", MakePcmFormat(44100, 2, 12), false},
        {"amr7", amr, true},
        {"amr8", amrBadMode, false},
        {"noRate", noRate, false},
        {"untagged", untagged, false},
        {"aac", AacFormat({0x12, 0x10}), true},
    };
    for (const Case& c : cases)
        for (movie::BrandKind kind = movie::brand::QuickTime; kind <= movie::brand::Mpeg4; ++kind)
            EXPECT_EQ(movie::HoldsFormat(c.format, kind), c.holds) << c.name << " in brand " << kind;
    EXPECT_FALSE(movie::HoldsFormat(MakePcmFormat(44100, 2, 16), 1));
}

// Chunk offsets below 4 GiB go to "stco"; one past it turns the table into
// "co64" with every offset in 64 bits.
TEST(MovieBuildTest, OffsetsPastFourGibUseTheWideTable)
{
    movie::MovieLayout layout;
    layout.brand = movie::brand::Mpeg4;
    movie::WrittenTrack track;
    track.format = MakePcmFormat(48000, 2, 16);
    const uint64_t first = 0xFFFFFFF0ull;
    track.chunks = {{36, first - 36, (first - 36) / 4}, {first + 16, 4096, 1024}};
    track.dataBytes = first - 36 + 4096;
    track.samples = track.dataBytes / 4;
    layout.tracks.push_back(track);
    const auto wide = movie::BuildMovieAtom(layout);
    ASSERT_TRUE(wide);
    ASSERT_TRUE(vektest::IsWellFormedAtomTree(*wide));
    EXPECT_FALSE(FindAtomPath(*wide, "moov/trak/mdia/minf/stbl/stco"));
    const auto co64 = FindAtomPath(*wide, "moov/trak/mdia/minf/stbl/co64");
    ASSERT_TRUE(co64);
    EXPECT_EQ(Be32(co64->payload, 4), 2u);
    EXPECT_EQ(Be64(co64->payload, 8), 36u);
    EXPECT_EQ(Be64(co64->payload, 16), first + 16);
    // The chunks' sample counts differ: two "stsc" entries.
    const auto stsc = FindAtomPath(*wide, "moov/trak/mdia/minf/stbl/stsc");
    ASSERT_TRUE(stsc);
    EXPECT_EQ(Be32(stsc->payload, 4), 2u);
    EXPECT_EQ(Be32(stsc->payload, 20), 2u);
    EXPECT_EQ(Be32(stsc->payload, 24), 1024u);

    layout.tracks[0].chunks = {{36, 4096, 1024}};
    const auto narrow = movie::BuildMovieAtom(layout);
    ASSERT_TRUE(narrow);
    const auto stco = FindAtomPath(*narrow, "moov/trak/mdia/minf/stbl/stco");
    ASSERT_TRUE(stco);
    EXPECT_EQ(Be32(stco->payload, 8), 36u);
}

// 16-bit stereo PCM of a known signal.
std::vector<uint8_t> Signal(size_t frames)
{
    std::vector<uint8_t> pcm;
    for (size_t i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch) {
            const auto v = int16_t(std::lround(12000 * std::sin(double(i) * (ch ? 0.031 : 0.017))));
            pcm.push_back(uint8_t(v & 0xFF));
            pcm.push_back(uint8_t((uint16_t(v) >> 8) & 0xFF));
        }
    return pcm;
}

// With the limit lowered, the media data that passes it goes on in a
// 64-bit "mdat"; the first keeps its 32-bit size; a new chunk starts in the
// second; ffmpeg reads the whole signal across both.
TEST(MovieWriterTest, MediaDataPastTheLimitGoesOnInAWideMediaAtom)
{
    vektest::ScratchDir scratch("moviewrite");
    const std::string path = scratch.Path("wide.mp4");
    const std::vector<uint8_t> pcm = Signal(48000);
    MovieWriter writer(100000);
    ASSERT_TRUE(writer.CreateMovie(path, movie::brand::Mpeg4));
    writer.SetTrackFormat(0, 2, MakePcmFormat(48000, 2, 16));
    for (size_t at = 0; at < pcm.size(); at += 16384) {
        const size_t n = std::min<size_t>(16384, pcm.size() - at);
        ASSERT_EQ(writer.WriteTrackData(0, std::span(pcm).subspan(at, n), int64_t(n / 4)), int64_t(n));
    }
    EXPECT_EQ(writer.DataBytes(0), pcm.size());
    EXPECT_EQ(writer.Samples(0), 48000u);
    ASSERT_TRUE(writer.CloseMovie());

    const std::vector<uint8_t> file = vektest::ReadFileBytes(path);
    const auto top = vektest::AtomsIn(file);
    ASSERT_TRUE(top);
    ASSERT_EQ(top->size(), 4u);
    EXPECT_EQ((*top)[1].type, "mdat");
    EXPECT_EQ(Be32(file, size_t((*top)[1].offset)), uint32_t((*top)[1].size));
    EXPECT_LE((*top)[1].size, 100000u);
    EXPECT_EQ((*top)[2].type, "mdat");
    EXPECT_EQ(Be32(file, size_t((*top)[2].offset)), 1u);
    EXPECT_EQ((*top)[1].size - 8 + (*top)[2].size - 16, pcm.size());
    const auto stco = FindAtomPath(file, "moov/trak/mdia/minf/stbl/stco");
    ASSERT_TRUE(stco);
    EXPECT_EQ(Be32(stco->payload, 4), 2u);
    EXPECT_EQ(Be32(stco->payload, 12), (*top)[2].offset + 16);

    const vektest::PcmDecode decoded = vektest::DecodeToPcm(path);
    ASSERT_TRUE(decoded.ran) << decoded.errors;
    EXPECT_TRUE(decoded.pcm == pcm);
}

// A write that fails (no file) takes nothing; a closed writer describes
// nothing.
TEST(MovieWriterTest, NothingIsTakenWithoutAFile)
{
    MovieWriter writer;
    const std::vector<uint8_t> bytes(64, 1);
    writer.SetTrackFormat(0, 2, MakePcmFormat(8000, 1, 16));
    EXPECT_EQ(writer.WriteTrackData(0, bytes, 32), 0);
    EXPECT_FALSE(writer.CloseMovie());
    EXPECT_FALSE(writer.CreateMovie("/nonexistent-folder/x.mov", movie::brand::QuickTime));
    EXPECT_FALSE(writer.IsOpen());
}

}  // namespace

namespace {

// The extension blocks behind the sound description, by their sizes and
// leading atoms: AAC in QuickTime wrapped in "wave" (109 + L bytes), AMR in
// QuickTime (55 bytes), a block codec as "ms" + tag with a version-1
// description of its packets and the 64 + E byte "wave" block.
TEST(MovieBuildTest, ExtensionBlocksOfTheSampleDescriptions)
{
    using vektest::Be32;
    movie::WrittenTrack aac;
    aac.format = AacFormat({0xFF, 0xF1, 0x50, 0x80, 0x00, 0x1F, 0xFC});
    const auto aacEntry = movie::BuildSoundEntry(aac, movie::brand::QuickTime);
    ASSERT_TRUE(aacEntry);
    ASSERT_EQ(aacEntry->size(), 16u + 36u + 109u + 2u);
    EXPECT_EQ(Be16(*aacEntry, 16), 1);       // version
    EXPECT_EQ(Be16(*aacEntry, 28), 0xFFFE);  // compression id -2
    EXPECT_EQ(Be32(*aacEntry, 52), 111u);
    EXPECT_EQ(std::string(aacEntry->begin() + 56, aacEntry->begin() + 60), "wave");
    EXPECT_EQ(std::string(aacEntry->begin() + 64, aacEntry->begin() + 68), "frma");
    EXPECT_EQ(Be32(*aacEntry, 84), 51u);  // "esds" of 49 + L
    const auto mp4Entry = movie::BuildSoundEntry(aac, movie::brand::Mpeg4);
    ASSERT_TRUE(mp4Entry);
    EXPECT_EQ(mp4Entry->size(), 16u + 20u + 51u);

    movie::WrittenTrack amr;
    amr.format.SetFormatTag(formattag::Amr);
    amr.format.SetChannels(1);
    amr.format.SetSampleRate(8000);
    amr.format.SetStoredExtraSize(2);
    amr.format.SetExtra16(0, 7);
    const auto amrEntry = movie::BuildSoundEntry(amr, movie::brand::QuickTime);
    ASSERT_TRUE(amrEntry);
    ASSERT_EQ(amrEntry->size(), 16u + 36u + 55u);
    EXPECT_EQ(Be32(*amrEntry, 36), 160u);              // samples per packet
    EXPECT_EQ(Be32(*amrEntry, 40), 32u);               // bytes per packet: the mode's frame
    EXPECT_EQ(Be16(*amrEntry, 52 + 22 + 13), 0x8180);  // the mode set of the "samr" atom

    movie::WrittenTrack ima;
    ima.format.SetFormatTag(formattag::ImaAdpcm);
    ima.format.SetChannels(2);
    ima.format.SetSampleRate(22050);
    ima.format.SetBlockAlign(1024);
    ima.format.SetBitsPerSample(4);
    ima.format.SetStoredExtraSize(2);
    ima.format.SetExtra16(0, 1017);
    const auto imaEntry = movie::BuildSoundEntry(ima, movie::brand::Mpeg4);
    ASSERT_TRUE(imaEntry);
    ASSERT_EQ(imaEntry->size(), 16u + 36u + 64u + 2u);
    EXPECT_EQ(std::string(imaEntry->begin() + 4, imaEntry->begin() + 8), std::string("ms\0\x11", 4));
    EXPECT_EQ(Be16(*imaEntry, 18 + 8), 4);  // the real sample size
    EXPECT_EQ(Be32(*imaEntry, 36), 1017u);  // samples per packet
    EXPECT_EQ(Be32(*imaEntry, 40), 512u);   // bytes per packet (one channel)
    EXPECT_EQ(Be32(*imaEntry, 44), 1024u);  // bytes per frame (the block)
    EXPECT_EQ(Be32(*imaEntry, 52), 66u);    // "wave"
}

}  // namespace
