// Convert: decoding real streams made by the reference tools, splitting,
// draining, the counts, malformed input, and encoding end to end.
#include "converter_support.h"
#include "support/run_tool.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace convtest;

namespace {

constexpr HRESULT kUnsupported = HRESULT(0x80040A01);

// A stream made by ffmpeg from a test signal: its record, its stored
// bytes, and ffmpeg's own decode of it to 16-bit PCM.
struct ReferenceStream {
    Record record;
    std::vector<uint8_t> stored;
    std::vector<uint8_t> decoded;
};

std::optional<ReferenceStream> MakeReference(const TempDir& dir, const std::string& codec, uint32_t rate,
                                             uint16_t channels, size_t frames, const std::string& options = "")
{
    const auto source = dir.File("source.wav");
    WriteWave(source, Pcm(rate, channels, 16), MakeSignal(rate, channels, frames));
    const auto coded = dir.File("coded-" + codec + ".wav");
    const std::vector<std::string> quiet{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    std::vector<std::string> encode = quiet;
    encode.insert(encode.end(), {"-i", source.string(), "-c:a", codec});
    for (const std::string& option : vektest::SplitWords(options))
        encode.push_back(option);
    encode.push_back(coded.string());
    if (!RunCommand(encode)) return std::nullopt;
    ReferenceStream out;
    if (!ReadWave(coded, out.record, out.stored)) return std::nullopt;
    std::vector<std::string> decode = quiet;
    decode.insert(decode.end(), {"-i", coded.string(), "-f", "s16le", "-c:a", "pcm_s16le", "-"});
    auto decoded = RunCommand(decode);
    if (!decoded) return std::nullopt;
    out.decoded = std::move(*decoded);
    return out;
}

// The audio bytes after the header of a Convert result.
std::vector<uint8_t> AudioOf(const std::vector<uint8_t>& output, Record* header = nullptr)
{
    size_t size = 0;
    Record r = ParseHeader(output, &size);
    if (header) *header = r;
    return std::vector<uint8_t>(output.begin() + ptrdiff_t(std::min(size, output.size())), output.end());
}

// Decodes the stored bytes in pieces of the given sizes (cycled), then
// drains; the PCM bytes that came out.
std::vector<uint8_t> DecodeInPieces(IFormatConverter* c, const ReferenceStream& s, const std::vector<size_t>& pieces)
{
    std::vector<uint8_t> pcm;
    size_t at = 0;
    for (size_t i = 0; at < s.stored.size(); ++i) {
        const size_t n = std::min(pieces[i % pieces.size()], s.stored.size() - at);
        const std::vector<uint8_t> in = Join(s.record, std::span(s.stored).subspan(at, n));
        const std::vector<uint8_t> out = AudioOf(Convert(c, in));
        pcm.insert(pcm.end(), out.begin(), out.end());
        at += n;
    }
    const std::vector<uint8_t> tail = AudioOf(Convert(c, {}));
    pcm.insert(pcm.end(), tail.begin(), tail.end());
    return pcm;
}

void SetDecodeTarget(IFormatConverter* c, const Record& source)
{
    ASSERT_EQ(c->SetPcmTarget(LONG(source.rate), source.channels, 16, 0), S_OK);
    ASSERT_EQ(c->SetOutputFamily(20), S_OK);
}

using ConvertTest = ConverterTest;

// Decoding matches ffmpeg's own decode sample for sample, however the
// input is split, and splitting changes nothing.
TEST_F(ConvertTest, DecodesLikeTheReferenceAtAnySplit)
{
    TempDir dir;
    const struct {
        const char* codec;
        uint32_t rate;
        uint16_t channels;
    } streams[] = {{"adpcm_ms", 44100, 2}, {"pcm_alaw", 8000, 1}, {"adpcm_ima_wav", 22050, 1}};
    for (const auto& each : streams) {
        SCOPED_TRACE(each.codec);
        const auto reference = MakeReference(dir, each.codec, each.rate, each.channels, each.rate / 2 + 777);
        ASSERT_TRUE(reference) << "ffmpeg could not make the " << each.codec << " stream";
        auto c = Create();
        ASSERT_TRUE(c);
        SetDecodeTarget(c.Get(), reference->record);
        const std::vector<uint8_t> whole = DecodeInPieces(c.Get(), *reference, {reference->stored.size()});
        EXPECT_EQ(whole.size(), reference->decoded.size());
        EXPECT_TRUE(whole == reference->decoded) << "decode differs from the reference";
        for (const std::vector<size_t>& pieces :
             std::vector<std::vector<size_t>>{{1}, {7, 1, 300}, {1000}, {reference->record.blockAlign + 1u}}) {
            SCOPED_TRACE(pieces.front());
            EXPECT_TRUE(DecodeInPieces(c.Get(), *reference, pieces) == whole);
        }
    }
}

TEST_F(ConvertTest, DecodesToTheTargetFormatAndCountsFrames)
{
    TempDir dir;
    const auto reference = MakeReference(dir, "adpcm_ms", 22050, 2, 22050);
    ASSERT_TRUE(reference);
    auto c = Create();
    ASSERT_TRUE(c);
    // Mono 8-bit at 11025 Hz: resampled, mixed down and narrowed.
    ASSERT_EQ(c->SetPcmTarget(11025, 1, 8, 0), S_OK);
    ASSERT_EQ(c->SetOutputFamily(20), S_OK);
    Record header;
    std::vector<uint8_t> pcm = AudioOf(Convert(c.Get(), Join(reference->record, reference->stored)), &header);
    const std::vector<uint8_t> tail = AudioOf(Convert(c.Get(), {}));
    pcm.insert(pcm.end(), tail.begin(), tail.end());
    EXPECT_EQ(header.tag, 1);
    EXPECT_EQ(header.rate, 11025u);
    EXPECT_EQ(header.channels, 1);
    EXPECT_EQ(header.bits, 8);
    const size_t sourceFrames = reference->decoded.size() / 4;
    EXPECT_EQ(pcm.size(), (sourceFrames + 1) / 2);

    vekcom::ComPtr<IConverterOutputInfo> info;
    ASSERT_EQ(c->GetOutputInfo(info.Put()), S_OK);
    VARIANT samples, duration;
    ASSERT_EQ(info->get_Samples(&samples), S_OK);
    ASSERT_EQ(info->get_Duration(&duration), S_OK);
    EXPECT_EQ(samples.vt, VT_I8);
    EXPECT_EQ(samples.llVal, int64_t(pcm.size()));
    EXPECT_EQ(duration.vt, VT_I8);
    EXPECT_EQ(duration.llVal, int64_t(pcm.size()) * 1000 / 11025);
}

TEST_F(ConvertTest, PcmInTheTargetFormatPassesThroughUnchanged)
{
    auto c = Create();
    ASSERT_TRUE(c);
    ASSERT_EQ(c->SetPcmTarget(44100, 2, 16, 0), S_OK);
    ASSERT_EQ(c->SetOutputFamily(20), S_OK);
    const std::vector<uint8_t> pcm = MakeSignal(44100, 2, 1001);
    // An odd split: the partial frame is completed by the next call.
    std::vector<uint8_t> out = AudioOf(Convert(c.Get(), Join(Pcm(44100, 2, 16), std::span(pcm).first(1001))));
    const std::vector<uint8_t> rest = AudioOf(Convert(c.Get(), Join(Pcm(44100, 2, 16), std::span(pcm).subspan(1001))));
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_TRUE(out == pcm);
}

TEST_F(ConvertTest, DrainEndsTheStreamAndTheNextDataStartsAnother)
{
    TempDir dir;
    const auto reference = MakeReference(dir, "adpcm_ms", 8000, 1, 3000);
    ASSERT_TRUE(reference);
    auto c = Create();
    ASSERT_TRUE(c);
    SetDecodeTarget(c.Get(), reference->record);
    const std::vector<uint8_t> first = DecodeInPieces(c.Get(), *reference, {333});
    // A drain with nothing held gives the header alone; so does a null array.
    const std::vector<uint8_t> again = Convert(c.Get(), {});
    EXPECT_EQ(again.size(), 18u);
    EXPECT_EQ(ParseHeader(again).rate, 8000u);
    const std::vector<uint8_t> second = DecodeInPieces(c.Get(), *reference, {333});
    EXPECT_TRUE(first == second);
    vekcom::ComPtr<IConverterOutputInfo> info;
    ASSERT_EQ(c->GetOutputInfo(info.Put()), S_OK);
    VARIANT samples;
    ASSERT_EQ(info->get_Samples(&samples), S_OK);
    EXPECT_EQ(samples.llVal, int64_t(second.size() / 2)) << "the counts restart with each stream";
}

TEST_F(ConvertTest, HeaderOnlyInputChangesNothing)
{
    TempDir dir;
    const auto reference = MakeReference(dir, "pcm_mulaw", 8000, 1, 4000);
    ASSERT_TRUE(reference);
    auto c = Create();
    ASSERT_TRUE(c);
    SetDecodeTarget(c.Get(), reference->record);
    const size_t half = reference->stored.size() / 2;
    std::vector<uint8_t> pcm =
        AudioOf(Convert(c.Get(), Join(reference->record, std::span(reference->stored).first(half))));
    const std::vector<uint8_t> alone = Convert(c.Get(), reference->record.Header());
    EXPECT_EQ(alone.size(), 18u);
    EXPECT_EQ(ParseHeader(alone).tag, 1);
    const std::vector<uint8_t> rest =
        AudioOf(Convert(c.Get(), Join(reference->record, std::span(reference->stored).subspan(half))));
    pcm.insert(pcm.end(), rest.begin(), rest.end());
    const std::vector<uint8_t> tail = AudioOf(Convert(c.Get(), {}));
    pcm.insert(pcm.end(), tail.begin(), tail.end());
    EXPECT_TRUE(pcm == reference->decoded);
}

TEST_F(ConvertTest, MalformedInputFailsAndChangesNothing)
{
    TempDir dir;
    const auto reference = MakeReference(dir, "pcm_alaw", 8000, 1, 2000);
    ASSERT_TRUE(reference);
    auto c = Create();
    ASSERT_TRUE(c);
    SetDecodeTarget(c.Get(), reference->record);
    const size_t half = reference->stored.size() / 2;
    std::vector<uint8_t> pcm =
        AudioOf(Convert(c.Get(), Join(reference->record, std::span(reference->stored).first(half))));

    std::vector<uint8_t> claimsExtra = reference->record.Header();
    claimsExtra[16] = 40;  // 40 extra bytes that are not there
    const std::vector<std::vector<uint8_t>> broken{{1, 0, 1}, std::vector<uint8_t>(17, 0), claimsExtra};
    for (const auto& input : broken) {
        HRESULT hr = S_OK;
        const std::vector<uint8_t> out = Convert(c.Get(), input, &hr);
        EXPECT_EQ(hr, E_INVALIDARG);
        EXPECT_NE(Narrow(TakeErrorText()).find("shorter than its header"), std::string::npos);
        EXPECT_TRUE(out.empty());
    }
    // More extra bytes than a format record can hold, even when present.
    std::vector<uint8_t> oversized = reference->record.Header();
    oversized[16] = 200;
    oversized.resize(18 + 200 + 10, 0);
    HRESULT hr = S_OK;
    EXPECT_TRUE(Convert(c.Get(), oversized, &hr).empty());
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_NE(Narrow(TakeErrorText()).find("at most 162"), std::string::npos);
    // A two-dimensional array is not a byte array.
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {20, 0}};
    Array square(SafeArrayCreate(VT_UI1, 2, bounds));
    SAFEARRAY* out = nullptr;
    EXPECT_EQ(c->Convert(square.get(), &out), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(c->Convert(nullptr, nullptr), E_POINTER);

    const std::vector<uint8_t> rest =
        AudioOf(Convert(c.Get(), Join(reference->record, std::span(reference->stored).subspan(half))));
    pcm.insert(pcm.end(), rest.begin(), rest.end());
    const std::vector<uint8_t> tail = AudioOf(Convert(c.Get(), {}));
    pcm.insert(pcm.end(), tail.begin(), tail.end());
    EXPECT_TRUE(pcm == reference->decoded) << "the stream went on as if the bad calls had not happened";
}

TEST_F(ConvertTest, UnknownInputFormatIsUnsupported)
{
    auto c = Create();
    ASSERT_TRUE(c);
    ASSERT_EQ(c->SetOutputFamily(20), S_OK);
    Record odd{0x7777, 1, 8000, 1000, 1, 0, {}};
    HRESULT hr = S_OK;
    Convert(c.Get(), Join(odd, std::vector<uint8_t>(100, 0x55)), &hr);
    EXPECT_EQ(hr, kUnsupported);
    EXPECT_NE(Narrow(TakeErrorText()).find("7777"), std::string::npos);
}

// A-law written by the converter from PCM of another rate and layout
// decodes with ffmpeg to the signal.
TEST_F(ConvertTest, EncodesALawEndToEnd)
{
    auto c = Create();
    ASSERT_TRUE(c);
    ASSERT_EQ(c->SetFormatALAW(8000, 1), S_OK);
    ASSERT_EQ(c->SetOutputFamily(17), S_OK);
    const std::vector<uint8_t> pcm = MakeSignal(16000, 2, 16000);
    std::vector<uint8_t> stored;
    Record header;
    for (size_t at = 0; at < pcm.size(); at += 4 * 997) {
        const size_t n = std::min<size_t>(4 * 997, pcm.size() - at);
        const std::vector<uint8_t> out =
            AudioOf(Convert(c.Get(), Join(Pcm(16000, 2, 16), std::span(pcm).subspan(at, n))), &header);
        stored.insert(stored.end(), out.begin(), out.end());
    }
    const std::vector<uint8_t> tail = AudioOf(Convert(c.Get(), {}), &header);
    stored.insert(stored.end(), tail.begin(), tail.end());
    EXPECT_EQ(header.tag, 6);
    EXPECT_EQ(header.rate, 8000u);
    EXPECT_EQ(stored.size(), 8000u) << "16000 frames at 16000 Hz are 8000 frames at 8000 Hz";

    vekcom::ComPtr<IConverterOutputInfo> info;
    ASSERT_EQ(c->GetOutputInfo(info.Put()), S_OK);
    VARIANT samples, duration;
    ASSERT_EQ(info->get_Samples(&samples), S_OK);
    ASSERT_EQ(info->get_Duration(&duration), S_OK);
    EXPECT_EQ(samples.llVal, 8000);
    EXPECT_EQ(duration.llVal, 1000);

    TempDir dir;
    WriteWave(dir.File("alaw.wav"), header, stored);
    const auto decoded = RunCommand({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i",
                                     dir.File("alaw.wav").string(), "-f", "s16le", "-c:a", "pcm_s16le", "-"});
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 16000u);
    // The left channel's 440 Hz sine mixed with the right's 660 Hz: the
    // decoded signal carries real energy, not silence.
    double energy = 0;
    for (int16_t s : Samples(*decoded))
        energy += double(s) * s;
    EXPECT_GT(energy / 8000, 1e6);
}

TEST_F(ConvertTest, EncodingTakesPcmInputOnly)
{
    auto c = Create();
    ASSERT_TRUE(c);
    ASSERT_EQ(c->SetFormatGSM(8000), S_OK);
    ASSERT_EQ(c->SetOutputFamily(19), S_OK);
    Record alaw{6, 1, 8000, 8000, 1, 8, {}};
    HRESULT hr = S_OK;
    Convert(c.Get(), Join(alaw, std::vector<uint8_t>(800, 0xD5)), &hr);
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_NE(Narrow(TakeErrorText()).find("PCM"), std::string::npos);
    // GSM codes 320-sample blocks: a short input gives the header alone
    // until the drain pads the block.
    std::vector<uint8_t> out = Convert(c.Get(), Join(Pcm(8000, 1, 16), MakeSignal(8000, 1, 100)));
    EXPECT_EQ(out.size(), 18u + 2u);
    EXPECT_EQ(AudioOf(Convert(c.Get(), {})).size(), 65u);
}

}  // namespace
