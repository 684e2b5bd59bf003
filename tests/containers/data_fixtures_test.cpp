// The hostile RIFF WAVE files of tests/data (see tests/data/README.md),
// opened with RiffWaveFile as they are checked in: each must open or fail as
// listed, with the record and "data" chunk listed, and what opens must read
// exactly the file's bytes of that chunk.
#include "containers/riffwavefile.h"

#include "support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

using Result = vek::RiffFormFile::OpenResult;

struct WaveFixture {
    const char* file;
    Result result;
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t blockAlign = 0;
    uint16_t bits = 0;
    uint16_t extraSize = 0;
    int32_t dataOffset = 0;
    int32_t dataSize = 0;
};

void PrintTo(const WaveFixture& f, std::ostream* os) { *os << f.file; }

// The 8 kHz 16-bit mono record most fixtures carry.
WaveFixture Pcm8k(const char* file, int32_t dataOffset, int32_t dataSize)
{
    return {file, Result::Opened, 1, 1, 8000, 2, 16, 0, dataOffset, dataSize};
}

WaveFixture Refused(const char* file) { return {file, Result::WrongLayout}; }

const WaveFixture kWaveFixtures[] = {
    Pcm8k("riff-size-past-end.wav", 44, 16),
    Pcm8k("fmt-chunk-after-data.wav", 20, 16),
    Refused("fmt-chunk-too-short.wav"),
    {"fmt-adpcm-14-bytes.wav", Result::Opened, 2, 1, 8000, 256, 0, 0, 42, 16},
    {"fmt-chunk-17-bytes-odd.wav", Result::Opened, 0x11, 1, 8000, 256, 4, 0, 46, 16},
    {"fmt-float-with-extra-bytes.wav", Result::Opened, 3, 1, 8000, 4, 32, 0, 52, 16},
    Pcm8k("fmt-tag-0-then-valid-fmt.wav", 68, 16),
    {"fmt-two-chunks-later-wins.wav", Result::Opened, 1, 2, 44100, 4, 16, 0, 68, 16},
    Refused("fmt-pcm-zero-channels.wav"),
    Refused("fmt-pcm-block-align-over-16-bits.wav"),
    Pcm8k("data-chunk-size-0xffffffff.wav", 44, 16),
    Pcm8k("data-chunk-size-0-audio-after.wav", 44, 16),
    Pcm8k("data-chunk-odd-size-no-pad-at-end.wav", 44, 15),
    Pcm8k("data-two-chunks-first-wins.wav", 44, 16),
    Refused("data-chunk-missing.wav"),
    Refused("junk-chunk-odd-without-pad-byte.wav"),
    Refused("junk-chunk-size-0xffffffff.wav"),
    Pcm8k("list-after-data-runs-past-riff.wav", 44, 16),
    Pcm8k("riff-size-0.wav", 44, 16),
    Refused("riff-big-endian-rifx.wav"),
};

class WaveDataFixture : public ::testing::TestWithParam<WaveFixture> {};

TEST_P(WaveDataFixture, OpensAsListedAndReadsTheDataChunk)
{
    const WaveFixture& f = GetParam();
    const std::string path = vektest::DataPath(f.file);
    ASSERT_FALSE(path.empty()) << "run through ctest: VEK_TEST_DATA is needed";
    const vektest::Bytes image = vektest::ReadFileBytes(path);
    ASSERT_FALSE(image.empty()) << path << " is missing";

    vek::RiffWaveFile file;
    ASSERT_EQ(file.TryOpen(path.c_str(), 1, 0), f.result);
    const vek::WaveFormat& format = file.Format();
    if (f.result != Result::Opened) {
        EXPECT_EQ(file.Handle(), nullptr);
        EXPECT_EQ(format.FormatTag(), 0) << "a failed open leaves no half-read record";
        return;
    }
    EXPECT_EQ(format.FormatTag(), f.tag);
    EXPECT_EQ(format.Channels(), f.channels);
    EXPECT_EQ(format.SampleRate(), f.rate);
    EXPECT_EQ(format.BlockAlign(), f.blockAlign);
    EXPECT_EQ(format.BitsPerSample(), f.bits);
    EXPECT_EQ(format.StoredExtraSize(), f.extraSize);
    EXPECT_EQ(file.DataOffset(), f.dataOffset);
    ASSERT_EQ(file.DataSize(), f.dataSize);
    ASSERT_LE(size_t(f.dataOffset) + size_t(f.dataSize), image.size());

    std::vector<uint8_t> audio(size_t(f.dataSize) + 64);
    const int32_t got = file.Read(audio.data(), int32_t(audio.size()));
    ASSERT_EQ(got, f.dataSize) << "reads stop at the end of the data chunk";
    const auto start = image.begin() + f.dataOffset;
    EXPECT_TRUE(std::equal(start, start + f.dataSize, audio.begin())) << "the audio is the file's own bytes";
}

INSTANTIATE_TEST_SUITE_P(Files, WaveDataFixture, ::testing::ValuesIn(kWaveFixtures),
                         [](const ::testing::TestParamInfo<WaveFixture>& info) {
                             // The file's name without its ".wav".
                             std::string name = info.param.file;
                             if (name.size() > 4 && name.ends_with(".wav")) name.resize(name.size() - 4);
                             std::replace_if(
                                 name.begin(), name.end(), [](char c) { return !std::isalnum(uint8_t(c)); }, '_');
                             return name;
                         });

}  // namespace
