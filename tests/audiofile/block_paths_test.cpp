// The short ways blocks take when nothing needs converting: PCM read in
// the stored format goes from the file straight into the array handed
// out (assembled in place when a read spans several stored or converted
// pieces), and PCM written in the output format goes from the caller's
// array straight to the file. Each must give exactly what the long way
// gives: the same bytes, frame counts, durations and ends.
#include "media.h"

#include <optional>
#include <random>

using namespace audiotest;

namespace {

std::vector<uint8_t> DataOf(const std::string& path)
{
    const std::vector<uint8_t> file = ReadFileBytes(path);
    const RiffLayout layout = ReadRiffLayout(file);
    return Slice(file, layout.dataOffset, layout.dataSize);
}

std::vector<uint8_t> Head(uint32_t rate, uint16_t channels, uint16_t bits)
{
    const vek::WaveFormat format = vek::MakePcmFormat(rate, channels, bits);
    return std::vector<uint8_t>(format.Bytes().begin(), format.Bytes().begin() + ptrdiff_t(format.HeadSize()));
}

// A head followed by `bytes` bytes of noise (a shifted or dropped byte
// shows in it, as it would not in silence).
std::vector<uint8_t> Block(const std::vector<uint8_t>& head, size_t bytes, uint32_t seed)
{
    std::vector<uint8_t> block = head;
    std::mt19937 random(seed);
    for (size_t i = 0; i < bytes; ++i)
        block.push_back(uint8_t(random()));
    return block;
}

class BlockPathsTest : public ::testing::Test {
protected:
    void SetUp() override { audio = NewAudioFile(); }
    std::string Out(const std::string& name) { return Scratch() + "/paths-" + name; }
    // One ReadFileSample call: the array's bytes, or nothing for no array.
    std::optional<std::vector<uint8_t>> Read(LONG frames)
    {
        SAFEARRAY* array = reinterpret_cast<SAFEARRAY*>(1);
        EXPECT_EQ(audio->ReadFileSample(frames, &array), S_OK);
        if (!array) return std::nullopt;
        return Take(array);
    }
    vekcom::ComPtr<vek::RorizIzud3> audio;
};

// PCM read as stored: every array carries the source head and exactly the
// frames asked for while the stream lasts; the read that meets the end
// gets what is left, the next none. Odd counts leave stored bytes pending,
// so later reads are put together from pieces.
TEST_F(BlockPathsTest, StoredPcmReadsGiveExactFramesToTheEnd)
{
    const std::vector<uint8_t> data = DataOf(Pcm16Stereo());
    ASSERT_EQ(data.size(), 176400u);
    const std::vector<std::vector<LONG>> cases{
        {44100},
        {1, 3, 4409, 44101},
        {7, 30000, 14090, 1000},
        {44099, 2},
    };
    for (const std::vector<LONG>& counts : cases) {
        SCOPED_TRACE(::testing::PrintToString(counts));
        ASSERT_EQ(audio->OpenFile(Name(Pcm16Stereo()).Get()), S_OK);
        std::vector<uint8_t> head;
        size_t frame = 0;
        for (const LONG count : counts) {
            const std::optional<std::vector<uint8_t>> array = Read(count);
            ASSERT_TRUE(array);
            const size_t frames = std::min<size_t>(size_t(count), 44100 - frame);
            ASSERT_EQ(array->size(), 18 + frames * 4);
            if (head.empty()) head = Slice(*array, 0, 18);
            EXPECT_EQ(Slice(*array, 0, 18), head);
            EXPECT_EQ(Slice(*array, 18, frames * 4), Slice(data, frame * 4, frames * 4));
            frame += frames;
        }
        EXPECT_EQ(frame, 44100u);
        EXPECT_FALSE(Read(100));
    }
}

// A seek to near the end and a read that asks for more than is left.
TEST_F(BlockPathsTest, ReadAfterASeekStraddlesTheEnd)
{
    const std::vector<uint8_t> data = DataOf(Pcm16Stereo());
    ASSERT_EQ(audio->OpenFile(Name(Pcm16Stereo()).Get()), S_OK);
    Var current;
    ASSERT_EQ(audio->SeekFileToSample(I4(44000), 3, &current.v), S_OK);
    const std::optional<std::vector<uint8_t>> array = Read(333);
    ASSERT_TRUE(array);
    EXPECT_EQ(Slice(*array, 18, 1000), Slice(data, 44000 * 4, 1000));
    EXPECT_EQ(array->size(), 18u + 400u);
    EXPECT_EQ(audio->Stream().Position, int64_t(data.size()));
    EXPECT_FALSE(Read(1));
}

// Converted PCM (16 to 32-bit) is cut from the converter's blocks into
// arrays of the frames asked for; one read larger than the first room an
// array gets (16 MB) grows it and still holds the whole stream, exactly
// what reads of one second give.
TEST_F(BlockPathsTest, ConvertedReadsPutTogetherFromPiecesAndGrow)
{
    const std::string file = Generated("long.wav", 44100, 2, 50.0, "-c:a pcm_s16le");
    constexpr size_t kFrames = 50 * 44100;
    ASSERT_EQ(audio->OpenFile(Name(file).Get()), S_OK);
    audio->SetAudioArrayFormat(true, 44100, 2, 32, 0);
    std::vector<uint8_t> head;
    const std::vector<uint8_t> blocks = ReadAllPcm(audio.Get(), 44100, &head);
    ASSERT_EQ(blocks.size(), kFrames * 8);
    const size_t headSize = vek::HeadSizeOf(head);
    ASSERT_GE(headSize, 18u);
    EXPECT_EQ(head[14] | (head[15] << 8), 32);

    ASSERT_EQ(audio->OpenFile(Name(file).Get()), S_OK);
    audio->SetAudioArrayFormat(true, 44100, 2, 32, 0);
    size_t at = 0;
    for (const LONG count : {1, 4409, 3}) {
        const std::optional<std::vector<uint8_t>> array = Read(count);
        ASSERT_TRUE(array);
        EXPECT_EQ(Slice(*array, 0, headSize), Slice(head, 0, headSize));
        EXPECT_EQ(Slice(*array, headSize, array->size()), Slice(blocks, at, size_t(count) * 8));
        at += size_t(count) * 8;
    }
    const std::optional<std::vector<uint8_t>> rest = Read(LONG(kFrames));
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->size(), headSize + blocks.size() - at);
    EXPECT_TRUE(Slice(*rest, headSize, rest->size()) == Slice(blocks, at, blocks.size()));
    EXPECT_FALSE(Read(1));
}

// What a created PCM WAVE file and its counts must be for a run of
// WriteFile calls: what the converter itself gives for the same arrays,
// one stream of 44100 Hz stereo 16-bit PCM (an empty array drains it).
struct Written {
    std::vector<uint8_t> audio;
    std::vector<std::pair<int64_t, int64_t>> counts;  // samples and duration after each call
};

Written ThroughTheConverter(const std::vector<std::vector<uint8_t>>& arrays)
{
    Written w;
    vek::ConverterPtr converter;
    EXPECT_EQ(vek::CreateFormatConverter(converter), S_OK);
    if (!converter) return w;
    EXPECT_EQ(converter->SetPcmTarget(44100, 2, 16, 0), S_OK);
    EXPECT_EQ(converter->SetOutputFamily(20), S_OK);
    auto convert = [&](const std::vector<uint8_t>& bytes) {
        vek::SafeArrayPtr in = vek::NewByteArray(bytes);
        SAFEARRAY* out = nullptr;
        EXPECT_EQ(converter->Convert(in.get(), &out), S_OK);
        const std::vector<uint8_t> got = Take(out);
        const size_t head = vek::HeadSizeOf(got);
        w.audio.insert(w.audio.end(), got.begin() + ptrdiff_t(head), got.end());
    };
    for (const std::vector<uint8_t>& bytes : arrays) {
        convert(bytes);
        vekcom::ComPtr<IConverterOutputInfo> info;
        EXPECT_EQ(converter->GetOutputInfo(info.Put()), S_OK);
        Var samples, duration;
        info->get_Samples(&samples.v);
        info->get_Duration(&duration.v);
        w.counts.emplace_back(Quantity(samples.v), Quantity(duration.v));
    }
    convert({});
    return w;
}

// The arrays go to the file past the converter once a first block of the
// output's own PCM came back from it unchanged; a block that is not of
// that kind (part of a frame, another format) goes through the converter
// again, and an empty array ends its stream (so that its count starts
// over). The file and the counts are the converter's in every case.
TEST_F(BlockPathsTest, WritesPastTheConverterGiveWhatTheConverterGives)
{
    // Mono at the output's rate: mixed up, not resampled (the resampler's
    // last bits may differ from run to run).
    const std::vector<uint8_t> stereo = Head(44100, 2, 16), mono = Head(44100, 1, 16);
    const auto whole = [&](uint32_t seed) { return Block(stereo, 4410 * 4, seed); };
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> arrays;
    };
    const std::vector<Case> cases{
        {"whole frames", {whole(1), whole(2), whole(3), Block(stereo, 4, 4)}},
        {"part of a frame later", {whole(1), whole(2), Block(stereo, 4410 * 4 + 3, 3), whole(4), whole(5)}},
        {"part of a frame first", {Block(stereo, 6, 1), whole(2), whole(3)}},
        {"another format between", {whole(1), whole(2), Block(mono, 2205 * 2 + 1, 3), whole(4)}},
        {"drained between", {whole(1), whole(2), {}, whole(3), whole(4)}},
        {"a head alone between", {whole(1), stereo, whole(2), whole(3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Written expected = ThroughTheConverter(c.arrays);
        const std::string out = Out("written.wav");
        ASSERT_EQ(audio->SetFormatPCM(44100, 2, 16, 0), S_OK);
        ASSERT_EQ(audio->CreateFile(Name(out).Get(), 1000), S_OK);
        for (size_t i = 0; i < c.arrays.size(); ++i) {
            vek::SafeArrayPtr array = vek::NewByteArray(c.arrays[i]);
            ASSERT_EQ(audio->WriteFile(array.get()), S_OK);
            EXPECT_EQ(audio->Stream().Samples, expected.counts[i].first) << "after array " << i;
            EXPECT_EQ(audio->Stream().Duration, expected.counts[i].second) << "after array " << i;
        }
        ASSERT_EQ(audio->CloseFile(), S_OK);
        EXPECT_TRUE(DataOf(out) == expected.audio);
    }
    // Whole frames of the output's own PCM come out exactly as they went in.
    std::vector<uint8_t> plain;
    for (const std::vector<uint8_t>& array : cases[0].arrays)
        plain.insert(plain.end(), array.begin() + 18, array.end());
    EXPECT_TRUE(ThroughTheConverter(cases[0].arrays).audio == plain);
}

}  // namespace
