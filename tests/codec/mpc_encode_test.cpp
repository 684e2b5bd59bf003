// The Musepack SV7 encoder: its filter bank, its code tables, and streams
// that two independent decoders (libmpcdec behind the codec layer, and
// ffmpeg's own SV7 decoder) give back at the written length.
#include "codec/mpc7_filterbank.h"
#include "codec/mpc7_tables.h"
#include "mpc_encode_support.h"

#include "support/media_tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

namespace vek::codec::testing {
namespace {

using namespace mpc7;

TEST(MpcFilterbank, AnalysisThenSynthesisGivesTheInputBackAfterTheDelay)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    std::vector<float> in(32 * 300), out(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = noise(rng) + 0.5f * float(std::sin(0.05 * double(i)));
    AnalysisFilterbank analysis;
    SynthesisFilterbank synthesis;
    std::array<float, kBands> bands;
    for (size_t at = 0; at < in.size(); at += kBands) {
        analysis.Analyse(std::span<const float, kBands>(&in[at], kBands), bands);
        synthesis.Synthesise(bands, std::span<float, kBands>(&out[at], kBands));
    }
    double signal = 0, error = 0;
    for (size_t i = 0; i + kFilterDelay < in.size(); ++i) {
        signal += double(in[i]) * in[i];
        error += std::pow(double(out[i + kFilterDelay]) - in[i], 2);
    }
    EXPECT_GT(10 * std::log10(signal / error), 80.0);
}

// Each table must decode unambiguously (no code is the prefix of another)
// and leave no bit pattern undecodable (the code lengths fill the code
// space exactly), with one code per value of its range.
TEST(MpcTables, CodesArePrefixFreeCompleteAndCoverTheirValues)
{
    std::vector<std::pair<std::string, const CodeTable*>> tables = {
        {"resolution", &ResolutionDeltaCodes()}, {"scfi", &ScfiCodes()}, {"scale", &ScaleDeltaCodes()}};
    for (int r = 1; r <= 7; ++r)
        for (int set = 0; set < 2; ++set)
            tables.push_back({"q" + std::to_string(r) + "/" + std::to_string(set), &SampleCodes(r, set)});
    for (const auto& [name, table] : tables) {
        SCOPED_TRACE(name);
        const auto entries = table->Entries();
        double kraft = 0;
        for (const CodeEntry& e : entries)
            kraft += std::ldexp(1.0, -e.length);
        EXPECT_DOUBLE_EQ(kraft, 1.0);
        EXPECT_EQ(int(entries.size()), table->MaxValue() - table->MinValue() + 1);
        for (int v = table->MinValue(); v <= table->MaxValue(); ++v)
            EXPECT_TRUE(table->Has(v)) << v;
        for (size_t i = 0; i < entries.size(); ++i)
            for (size_t j = 0; j < entries.size(); ++j) {
                if (i == j || entries[i].length > entries[j].length) continue;
                const uint32_t a = table->Of(entries[i].value).bits;
                const uint32_t b = table->Of(entries[j].value).bits >> (entries[j].length - entries[i].length);
                EXPECT_NE(a, b) << entries[i].value << " is a prefix of " << entries[j].value;
            }
    }
}

struct RoundTrip {
    std::string name;
    bool music;
    int rate;
    int channels;
    float quality;
    double minSnrDb;  // of both decoders' output against the input
};

std::string Signal(const RoundTrip& c)
{
    const std::string name =
        (c.music ? "mpcmusic" : "mpcsine") + std::to_string(c.rate) + "x" + std::to_string(c.channels);
    const std::string path = TempPath(name + ".wav");
    if (std::filesystem::exists(path)) return path;
    // A chord with a plucked attack over a little noise, or a plain sine.
    const std::string words = c.music ? "sox -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) +
                                            " -b 16 {out} synth 1.3 pluck 220 pluck 277 pluck 330 brownnoise "
                                            "remix 1-4 " +
                                            (c.channels == 2 ? "1,2v0.5,4v0.2" : "") + " gain -6 fade 0 1.3 0.2"
                                      : "sox -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) +
                                            " -b 16 {out} synth 1.3 sine 997 gain -6";
    EXPECT_TRUE(RunWith(words, "", path));
    return path;
}

std::vector<RoundTrip> RoundTrips()
{
    std::vector<RoundTrip> out;
    for (bool music : {false, true})
        for (int rate : {44100, 48000})
            for (int channels : {1, 2})
                for (float q : {0.0f, 5.0f, 10.0f}) {
                    const double floor = (music ? 4.0 : 20.0) + q * (music ? 0.7 : 2.0);
                    out.push_back({std::string(music ? "music" : "sine") + std::to_string(rate) + "_" +
                                       std::to_string(channels) + "ch_q" + std::to_string(int(q)),
                                   music, rate, channels, q, floor});
                }
    return out;
}

// The SNR of the first `frames` frames of `reference` (interleaved) against
// `got` (two channels), shifted by `offset` frames.
double AlignedSnr(const std::vector<float>& reference, int channels, const std::vector<double>& got, size_t offset,
                  size_t frames)
{
    double signal = 0, error = 0;
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            const double r = reference[f * size_t(channels) + size_t(c)];
            const size_t at = (f + offset) * 2 + size_t(c);
            const double g = at < got.size() ? got[at] : 0.0;
            signal += r * r;
            error += (r - g) * (r - g);
        }
    return 10 * std::log10(signal / std::max(error, 1e-30));
}

class MpcRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(MpcRoundTrip, BothDecodersGiveTheWrittenSamplesBack)
{
    VEKTEST_SKIP_WITHOUT("sox");
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const RoundTrip& c = GetParam();
    int channels = 0;
    const std::vector<float> pcm = WavFloats(Signal(c), channels);
    ASSERT_EQ(channels, c.channels);
    const MusepackStream stream = EncodeMusepack({c.rate, c.channels, c.quality}, pcm);
    ASSERT_GT(stream.bytes.size(), 28u);

    // libmpcdec: the exact length, the filter delay removed.
    const Decoded ours = DecodeWhole(Record(0x0888, 2, uint32_t(c.rate), 1, 16), stream.bytes);
    ASSERT_TRUE(ours.ok) << ours.error;
    EXPECT_EQ(ours.format.sampleRate, uint32_t(c.rate));
    EXPECT_EQ(ours.format.channels, 2);
    EXPECT_EQ(ours.Frames(), stream.frames);
    const std::vector<double> got = ToDoubles(ours.data, ours.format.sample);
    const double oursSnr = AlignedSnr(pcm, c.channels, got, 0, stream.frames);
    EXPECT_GT(oursSnr, c.minSnrDb);
    RecordProperty("snr_db", std::to_string(oursSnr));

    // ffmpeg: whole frames of the header's count, the delay kept; it stops
    // at that count, so it leaves out the input that only the frame after
    // them carries.
    const std::string file = TempPath(c.name + ".mpc");
    WriteFileBytes(file, stream.bytes);
    Bytes reference;
    ASSERT_TRUE(FfmpegDecode(file, "f32le", reference));
    const std::vector<double> theirs = ToDoubles(reference, SampleFormat::F32);
    const size_t whole = (stream.frames + 1151) / 1152 * 1152;
    EXPECT_EQ(theirs.size() / 2, whole);
    EXPECT_GT(AlignedSnr(pcm, c.channels, theirs, kFilterDelay, std::min(stream.frames, whole - kFilterDelay)),
              c.minSnrDb);
    RecordProperty("bytes", std::to_string(stream.bytes.size()));
}

INSTANTIATE_TEST_SUITE_P(Signals, MpcRoundTrip, ::testing::ValuesIn(RoundTrips()),
                         [](const ::testing::TestParamInfo<RoundTrip>& info) { return info.param.name; });

TEST(MpcEncode, BitrateFallsWithQuality)
{
    VEKTEST_SKIP_WITHOUT("sox");
    int channels = 0;
    const std::vector<float> pcm = WavFloats(Signal({"", true, 44100, 2, 5, 0}), channels);
    size_t previous = SIZE_MAX;
    for (float q : {10.0f, 8.0f, 5.0f, 2.0f, 0.0f}) {
        SCOPED_TRACE(q);
        const size_t size = EncodeMusepack({44100, 2, q}, pcm).bytes.size();
        EXPECT_LT(size, previous);
        previous = size;
    }
}

// A mono input is coded as the same signal in two channels would be, and a
// band under the threshold in quiet costs no more than silence does.
TEST(MpcEncode, MonoIsMidOnlyAndInaudibleBandsCostNothing)
{
    std::mt19937 rng(9);
    std::normal_distribution<float> faint(0.0f, 1e-5f);  // about -100 dBFS
    std::vector<float> mono(44100), stereo, quiet(44100), silence(44100, 0.0f);
    for (size_t i = 0; i < mono.size(); ++i) {
        mono[i] = 0.4f * float(std::sin(0.07 * double(i))) + faint(rng);
        stereo.push_back(mono[i]), stereo.push_back(mono[i]);
        quiet[i] = faint(rng);
    }
    EXPECT_EQ(EncodeMusepack({44100, 1, 5}, mono).bytes, EncodeMusepack({44100, 2, 5}, stereo).bytes);
    EXPECT_EQ(EncodeMusepack({44100, 1, 5}, quiet).bytes.size(), EncodeMusepack({44100, 1, 5}, silence).bytes.size());
}

// Any split of the input gives the same stream; a drained encoder starts a
// new, complete one.
TEST(MpcEncode, StreamDoesNotDependOnHowTheInputIsSplit)
{
    std::vector<float> pcm(2 * 5000);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = 0.3f * float(std::sin(0.01 * double(i)));
    const Bytes whole = EncodeMusepack({44100, 2, 5}, pcm, pcm.size() * 4).bytes;
    EXPECT_EQ(EncodeMusepack({44100, 2, 5}, pcm, 7).bytes, whole);
    std::string error;
    auto encoder = CreateMusepackEncoder({44100, 2, 5}, &error);
    ASSERT_TRUE(encoder);
    Bytes first, second;
    const auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 4);
    ASSERT_TRUE(encoder->Encode(bytes, first) && encoder->Drain(first));
    ASSERT_TRUE(encoder->Encode(bytes, second) && encoder->Drain(second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.size(), whole.size());
}

TEST(MpcEncode, SettingsOutsideTheFormatAreRefused)
{
    const struct {
        MusepackSettings settings;
        const char* reason;
    } cases[] = {{{22050, 2, 5}, "sample rate"}, {{44100, 3, 5}, "channels"},    {{44100, 0, 5}, "channels"},
                 {{44100, 2, -1}, "quality"},    {{44100, 2, 10.5f}, "quality"}, {{44100, 2, NAN}, "quality"}};
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(CreateMusepackEncoder(c.settings, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    for (int rate : {44100, 48000, 37800, 32000}) {
        const auto record = PlanMusepackEncoder({rate, 1, 7.5f}, nullptr);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->formatTag, 0x0888);
        EXPECT_EQ(record->channels, 2);
        EXPECT_EQ(record->sampleRate, uint32_t(rate));
    }
}

}  // namespace
}  // namespace vek::codec::testing
