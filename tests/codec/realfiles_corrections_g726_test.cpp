// G.726 WAVE files from ffmpeg whose data ends inside a code: the decoder
// gives the whole codes, the same samples as ffmpeg's decode, and keeps the
// codec libraries quiet (libavcodec reports a packet that ends inside a
// code as an invalidly split frame, on stderr, once per decoder).
#include "decode_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

using namespace vek::codec;
using namespace vek::codec::testing;

// What the process writes on stderr while `run` runs.
template <class Run>
std::string StderrOf(Run run)
{
    std::fflush(stderr);
    const std::string path = TempPath("stderr.txt");
    FILE* file = std::fopen(path.c_str(), "w+");
    if (!file) return "cannot capture stderr";
    const int saved = dup(2);
    dup2(fileno(file), 2);
    run();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(file);
    const Bytes text = ReadFileBytes(path);
    return std::string(text.begin(), text.end());
}

TEST(G726Quiet, PartialCodesDecodeWithoutAWord)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    QuietCodecLibraries();
    const std::string source = MakeSource("g726-source.wav", 8000, 1, 1.0);
    for (int bits : {2, 3, 4, 5}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const std::string made = TempPath("g726-" + std::to_string(bits) + ".wav");
        ASSERT_TRUE(
            RunWith("ffmpeg -nostdin -v error -y -i {in} -c:a g726 -b:a " + std::to_string(8 * bits) + "k {out}",
                    source, made));
        Stored stored;
        ASSERT_TRUE(ParseWav(ReadFileBytes(made), stored));
        ASSERT_EQ(stored.format.bitsPerSample, bits);
        // Cut after a byte that ends inside a code (every size but 4 bits).
        ASSERT_GT(stored.data.size(), 1001u);
        Bytes data(stored.data.begin(), stored.data.begin() + 1001);
        const size_t codes = data.size() * 8 / size_t(bits);
        Decoded decoded;
        const std::string said = StderrOf([&] { decoded = DecodeSplit(stored.format, data, 7, 97); });
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(said, "");
        EXPECT_EQ(decoded.Frames(), codes);
        // The same samples as ffmpeg's decode of the whole file, as far as
        // the cut stream goes.
        Bytes reference;
        ASSERT_TRUE(FfmpegDecode(made, "s16le", reference));
        ASSERT_GE(reference.size(), decoded.data.size());
        EXPECT_TRUE(std::equal(decoded.data.begin(), decoded.data.end(), reference.begin()));
    }
}

}  // namespace
