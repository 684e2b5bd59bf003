// Stream situations beyond a clean whole file: junk and mid-frame starts,
// truncated blocks, raw AAC frames from movies, custom MS ADPCM tables,
// chained Ogg links, decoding on after Reset, and format records that
// cannot be decoded.
#include "decode_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vek::codec::testing {
namespace {

Bytes Encode(const std::string& source, const std::string& args, const std::string& name)
{
    const std::string out = TempPath(name);
    if (!RunWith("ffmpeg -nostdin -v error -y -i {in} " + args + " {out}", source, out)) return {};
    return ReadFileBytes(out);
}

Bytes Tail(const Bytes& b, size_t n) { return Bytes(b.end() - ptrdiff_t(std::min(n, b.size())), b.end()); }

WaveFormat Mp3Record()
{
    Bytes extra;
    Append16(extra, 1), Append32(extra, 2), Append16(extra, 417), Append16(extra, 1), Append16(extra, 1393);
    return Record(0x0055, 2, 44100, 1, 0, extra);
}

// A stream that starts with junk and then in the middle of a frame still
// decodes; from the first whole frame on it matches ffmpeg's decode of the
// same bytes, so the ends of both decodes agree.
TEST(StreamStart, Mp3WithJunkAndMidFrameStartDecodesLikeReference)
{
    const Bytes mp3 = Encode(MakeSource("junk44100x2", 44100, 2, 2.0), "-c:a libmp3lame -b:a 128k", "junk.mp3");
    ASSERT_FALSE(mp3.empty());
    std::mt19937 rng(3);
    Bytes stored(3000);
    for (auto& b : stored)
        b = uint8_t(rng() & 0x7F);  // no 0xFF: no false frame header
    stored.insert(stored.end(), mp3.begin() + 5000, mp3.end());
    const std::string file = TempPath("junk-cut.mp3");
    WriteFileBytes(file, stored);
    Bytes reference;
    ASSERT_TRUE(FfmpegDecode(file, "f32le", reference));

    const Decoded d = DecodeWhole(Mp3Record(), stored);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_GT(d.Frames(), 44100u);
    // Frame boundaries are the same; the first frame may be dropped by one
    // side for its missing bit reservoir.
    EXPECT_LE(std::max(d.data.size(), reference.size()) - std::min(d.data.size(), reference.size()), 1152u * 8);
    const size_t n = 44100 * 2 * 4;
    EXPECT_GT(SnrDb(ToDoubles(Tail(reference, n), SampleFormat::F32), ToDoubles(Tail(d.data, n), SampleFormat::F32)),
              60);
    EXPECT_TRUE(DecodeSplit(Mp3Record(), stored, 4, 700).data == d.data);
}

// Megabytes of bytes without a frame before an AC-3 stream are dropped as
// they come (the frame search is bounded) and the stream then decodes as if
// it stood alone.
TEST(StreamStart, LongJunkBeforeAc3IsSkipped)
{
    const Bytes ac3 = Encode(MakeSource("junk48000x2", 48000, 2, 1.0), "-c:a ac3 -f ac3", "junk.ac3");
    ASSERT_FALSE(ac3.empty());
    const WaveFormat record = Record(0x0092, 2, 48000, 1, 16, {0, 0});
    Bytes stored(2500000, 0);
    stored.insert(stored.end(), ac3.begin(), ac3.end());
    const Decoded clean = DecodeWhole(record, ac3);
    const Decoded d = DecodeSplit(record, stored, 8, 200000);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.Frames(), clean.Frames());
    EXPECT_TRUE(d.data == clean.data);
}

// Raw AAC frames (no ADTS headers) as a movie track holds them, one frame
// per call: headers from the record's template make them decode exactly as
// the ADTS stream does.
TEST(StreamStart, RawAacFramesDecodeLikeTheAdtsStream)
{
    const Bytes adts = Encode(MakeSource("aac44100x2", 44100, 2, 1.5), "-c:a aac -b:a 128k -f adts", "raw.aac");
    ASSERT_GT(adts.size(), 7u);
    Bytes extra;
    Append16(extra, 3), Append16(extra, 0), Append16(extra, 0), Append16(extra, 1);
    extra.insert(extra.end(), adts.begin(), adts.begin() + 7);
    const WaveFormat record = Record(0xA106, 2, 44100, 1, 16, extra);
    std::vector<Bytes> frames;
    for (size_t at = 0; at + 7 <= adts.size();) {
        const size_t length = ((adts[at + 3] & 3) << 11) | (adts[at + 4] << 3) | (adts[at + 5] >> 5);
        const size_t header = (adts[at + 1] & 1) ? 7 : 9;
        ASSERT_GT(length, header);
        frames.emplace_back(adts.begin() + ptrdiff_t(at + header), adts.begin() + ptrdiff_t(at + length));
        at += length;
    }
    const Decoded fromAdts = DecodeWhole(record, adts);
    const Decoded fromRaw = DecodePieces(record, frames);
    ASSERT_TRUE(fromRaw.ok) << fromRaw.error;
    EXPECT_GT(fromAdts.Frames(), 60000u);
    EXPECT_TRUE(fromRaw.data == fromAdts.data);
}

// The last block of a block codec, cut short, is decoded as far as it goes,
// exactly as ffmpeg decodes the same truncated file.
struct TruncatedCase {
    std::string name;
    std::string args;
    int rate, channels;
};

class TruncatedBlock : public ::testing::TestWithParam<TruncatedCase> {};

TEST_P(TruncatedBlock, PartialLastBlockMatchesReference)
{
    const TruncatedCase& c = GetParam();
    const Bytes wav =
        Encode(MakeSource("trunc" + std::to_string(c.rate) + "x" + std::to_string(c.channels), c.rate, c.channels, 1.0),
               c.args, c.name + ".wav");
    Stored s;
    ASSERT_TRUE(ParseWav(wav, s));
    const size_t block = s.format.blockAlign;
    ASSERT_GT(block, 2u);
    for (size_t cut : {size_t(1), block / 2 + 1, block - 1}) {
        Stored t = s;
        t.data.resize(s.data.size() - block + cut);
        Bytes fmt, file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
        t.format.AppendTo(fmt);
        Append32(file, uint32_t(fmt.size()));
        file.insert(file.end(), fmt.begin(), fmt.end());
        file.insert(file.end(), {'d', 'a', 't', 'a'});
        Append32(file, uint32_t(t.data.size()));
        file.insert(file.end(), t.data.begin(), t.data.end());
        const uint32_t riff = uint32_t(file.size() - 8);
        for (int i = 0; i < 4; ++i)
            file[4 + size_t(i)] = uint8_t(riff >> (8 * i));
        const std::string path = TempPath(c.name + "-cut.wav");
        WriteFileBytes(path, file);
        Bytes reference;
        ASSERT_TRUE(FfmpegDecode(path, "s16le", reference));
        const Decoded d = DecodeSplit(t.format, t.data, uint32_t(cut), 333);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.data.size(), reference.size()) << "cut at " << cut;
        EXPECT_TRUE(d.data == reference) << "cut at " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, TruncatedBlock,
                         ::testing::Values(TruncatedCase{"ms_adpcm", "-c:a adpcm_ms", 22050, 2},
                                           TruncatedCase{"ima_adpcm", "-c:a adpcm_ima_wav", 22050, 2},
                                           TruncatedCase{"g726", "-ar 8000 -ac 1 -c:a g726 -b:a 24k", 8000, 1}),
                         [](const auto& info) { return info.param.name; });

// A coefficient table of the record replaces the standard one: a block that
// names the eighth pair decodes with it.
TEST(MsAdpcm, CoefficientsComeFromTheRecord)
{
    Bytes extra;
    Append16(extra, 4);  // samples per block
    Append16(extra, 8);
    const int16_t pairs[8][2] = {{256, 0}, {512, -256}, {0, 0},      {192, 64},
                                 {240, 0}, {460, -208}, {392, -232}, {128, 64}};
    for (auto& p : pairs)
        Append16(extra, uint16_t(p[0])), Append16(extra, uint16_t(p[1]));
    const WaveFormat record = Record(0x0002, 1, 8000, 8, 4, extra);
    // predictor 7, delta 16, newer sample 1000, older sample 200, codes 1 and 0.
    const Bytes block = {7, 16, 0, 0xE8, 0x03, 0xC8, 0x00, 0x10};
    const Decoded d = DecodeWhole(record, block);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.Frames(), 4u);
    const auto v = ToDoubles(d.data, SampleFormat::S16);
    // 200, 1000, then (1000*128 + 200*64)/256 + 1*16 = 566, then (566*128 + 1000*64)/256 + 0 = 533.
    EXPECT_EQ(std::lround(v[0] * 32768), 200);
    EXPECT_EQ(std::lround(v[1] * 32768), 1000);
    EXPECT_EQ(std::lround(v[2] * 32768), 566);
    EXPECT_EQ(std::lround(v[3] * 32768), 533);
    // Predictor 8 is outside that table: the block is kept as silence.
    const Decoded bad = DecodeWhole(record, Bytes{8, 16, 0, 0xE8, 0x03, 0xC8, 0x00, 0x10});
    EXPECT_EQ(bad.Frames(), 4u);
    EXPECT_EQ(bad.data, Bytes(8, 0));
}

// Two Ogg Vorbis files one after the other (a chained file) decode as two
// links, each in its own format.
TEST(OggVorbis, ChainedLinksDecodeInTurn)
{
    const Bytes a = Encode(MakeSource("chainA", 44100, 2, 1.0), "-c:a libvorbis -q:a 2", "chain-a.ogg");
    const Bytes b = Encode(MakeSource("chainB", 22050, 1, 0.7), "-c:a libvorbis -q:a 2", "chain-b.ogg");
    const WaveFormat record = Record(0x674F, 2, 44100, 1, 16, {0, 0, 1, 2, 2, 0x20, 0x17, 7});
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    std::vector<AudioChunk> chunks;
    auto decoder = CreateDecoder(record, nullptr);
    ASSERT_TRUE(decoder);
    for (const Bytes& piece : RandomPieces(both, 5, 4000))
        ASSERT_TRUE(decoder->Decode(piece, chunks));
    ASSERT_TRUE(decoder->Drain(chunks));
    size_t first = 0, second = 0;
    for (const AudioChunk& c : chunks)
        (c.format.sampleRate == 44100 ? first : second) += c.Frames();
    EXPECT_EQ(first, 44100u);
    EXPECT_EQ(second, 15435u);
    EXPECT_EQ(chunks.back().format.channels, 1);
}

// After Reset the decoder takes up bytes from any later offset (a seek):
// it finds the next frame or page and decodes on; the end of the stream then
// matches the end of a whole decode.
struct ResetCase {
    std::string name;
    std::string args;
    WaveFormat record;
};

class ResumeAfterReset : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ResumeAfterReset, DecodesOnFromAnArbitraryOffset)
{
    const ResetCase& c = GetParam();
    const Bytes stored = Encode(MakeSource("reset44100x2", 44100, 2, 3.0), c.args, "reset-" + c.name);
    ASSERT_GT(stored.size(), 10000u);
    const Decoded whole = DecodeWhole(c.record, stored);
    ASSERT_TRUE(whole.ok) << whole.error;

    auto decoder = CreateDecoder(c.record, nullptr);
    std::vector<AudioChunk> chunks;
    ASSERT_TRUE(decoder->Decode(Bytes(stored.begin(), stored.begin() + ptrdiff_t(stored.size() / 3)), chunks));
    decoder->Reset();
    chunks.clear();
    ASSERT_TRUE(decoder->Decode(Bytes(stored.begin() + ptrdiff_t(stored.size() / 2 + 77), stored.end()), chunks));
    ASSERT_TRUE(decoder->Drain(chunks));
    Bytes resumed;
    for (const AudioChunk& ch : chunks)
        resumed.insert(resumed.end(), ch.data.begin(), ch.data.end());
    ASSERT_GT(resumed.size(), whole.data.size() / 3);
    EXPECT_LT(resumed.size(), whole.data.size() * 2 / 3);
    // Where the resumed audio sits is not known exactly (gapless trimming
    // needs the stream start; codecs with dither or noise substitution also
    // depend on history): a window of it must match the whole decode at the
    // best lag near the end-aligned position.
    const auto a = ToDoubles(whole.data, whole.format.sample);
    const auto b = ToDoubles(resumed, whole.format.sample);
    const size_t ch = whole.format.channels, window = 4096;
    const size_t bFrames = b.size() / ch, aFrames = a.size() / ch;
    const size_t bStart = bFrames / 2;
    double best = -100;
    for (int lag = -3000; lag <= 3000; ++lag) {
        const ptrdiff_t aStart = ptrdiff_t(aFrames) - ptrdiff_t(bFrames) + ptrdiff_t(bStart) + lag;
        if (aStart < 0 || size_t(aStart) + window > aFrames) continue;
        double signal = 0, noise = 0;
        for (size_t i = 0; i < window; ++i) {
            const double x = a[(size_t(aStart) + i) * ch], y = b[(bStart + i) * ch];
            signal += x * x, noise += (x - y) * (x - y);
        }
        best = std::max(best, noise == 0 ? 200 : 10 * std::log10(signal / noise));
    }
    EXPECT_GT(best, 25);
}

INSTANTIATE_TEST_SUITE_P(Codecs, ResumeAfterReset,
                         ::testing::Values(ResetCase{"mp3", "-c:a libmp3lame -b:a 128k -f mp3", Mp3Record()},
                                           ResetCase{"vorbis", "-c:a libvorbis -q:a 3 -page_duration 100000 -f ogg",
                                                     Record(0x674F, 2, 44100, 1, 16, {0, 0, 1, 2, 2, 0x20, 0x17, 7})},
                                           ResetCase{"ac3", "-c:a ac3 -f ac3", Record(0x0092, 2, 44100, 1, 16, {0, 0})},
                                           ResetCase{"aac", "-c:a aac -f adts", Record(0xA106, 2, 44100, 1, 16)}),
                         [](const auto& info) { return info.param.name; });

TEST(CreateDecoder, UnknownTagIsNamedInTheError)
{
    std::string error;
    EXPECT_EQ(CreateDecoder(Record(0x1234, 2, 44100, 4, 16), &error), nullptr);
    EXPECT_EQ(error, "unsupported format tag 0x1234");
    EXPECT_EQ(CreateDecoder(Record(0xBEEF, 1, 8000, 2, 16), &error), nullptr);
    EXPECT_EQ(error, "unsupported format tag 0xBEEF");
}

TEST(CreateDecoder, RecordsThatCannotBeDecodedFail)
{
    Bytes badGuid(22, 0);
    Bytes qtUnknown;
    Append32(qtUnknown, 0), Append32(qtUnknown, 0x51444D32);  // "QDM2"
    Bytes smv(132, 0);
    const uint8_t smvGuid[16] = {0x75, 0x2b, 0x7c, 0x8d, 0x97, 0xa7, 0x49, 0xed,
                                 0x98, 0x5e, 0xd5, 0x3c, 0x8c, 0xc7, 0x5f, 0x84};
    std::copy(smvGuid, smvGuid + 16, smv.begin() + 2);
    const struct {
        WaveFormat record;
        const char* message;
    } cases[] = {
        {Record(0x0001, 0, 44100, 0, 16), "unsupported channel count 0 for format tag 0x0001"},
        {Record(0x0001, 9, 44100, 18, 16), "unsupported channel count 9 for format tag 0x0001"},
        {Record(0x0001, 2, 0, 4, 16), "unsupported sample rate 0 for format tag 0x0001"},
        {Record(0x0001, 2, 44100, 4, 0), "unsupported PCM sample size 0"},
        {Record(0x0003, 2, 44100, 4, 16), "unsupported float sample size 16"},
        {Record(0xFFFE, 2, 44100, 4, 16, Bytes(10, 0)), "extensible format record too short"},
        {Record(0xFFFE, 2, 44100, 4, 16, badGuid), "unsupported extensible sub-format"},
        {Record(0x0002, 2, 44100, 10, 4), "MS ADPCM block align too small"},
        {Record(0x0064, 1, 8000, 4, 7), "unsupported G.726 code size 7"},
        {Record(0x0FA1, 2, 44100, 4, 16, qtUnknown), "unsupported QuickTime sound format 'QDM2'"},
        {Record(0x0150, 1, 8000, 160, 16, smv), "unsupported QCP codec SMV"},
        {Record(0x0136, 2, 8000, 64, 16), "AMR streams have one channel"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(CreateDecoder(c.record, &error), nullptr) << c.message;
        EXPECT_EQ(error, c.message);
    }
}

}  // namespace
}  // namespace vek::codec::testing
