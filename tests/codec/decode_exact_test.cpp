// Decoders that must match ffmpeg's decode of the same stream bit for bit:
// PCM in its forms, G.711, the ADPCM family, G.72x, GSM, G.723.1, MACE and
// the QuickTime sample formats. Each row makes a stream with ffmpeg, wraps it
// into the record a container would build, and checks the decode in one
// piece, in random pieces, and a short prefix in 1-byte pieces.
#include "decode_fixtures.h"

#include "support/byte_image.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace vek::codec::testing {
namespace {

// What a make function fills in: the record and bytes for the decoder under test, and the file
// ffmpeg decodes for comparison. Both must carry the same coded bytes, even where the container
// around them differs, or the comparison means nothing.
struct Made {
    Stored stored;
    std::string referenceFile;     // what ffmpeg decodes for the reference
    std::string referenceOptions;  // input options for that decode
};

// Cases() fills the rows by position, so the field order matters. referenceFormat has to name the
// same sample type as expected, because raw bytes are compared: S24 goes with s24le.
struct ExactCase {
    std::string name;
    std::function<bool(Made&)> make;
    std::string referenceFormat;  // ffmpeg raw output format
    SampleFormat expected;
    uint32_t expectedMask = 0;
};

// Encodes a source with ffmpeg into WAVE and takes its record and data.
std::function<bool(Made&)> Wav(int rate, int channels, std::string args, std::function<void(Stored&)> adjust = {})
{
    return [=](Made& m) {
        const std::string name = "src" + std::to_string(rate) + "x" + std::to_string(channels);
        const std::string src = MakeSource(name, rate, channels, 1.3);
        static int serial = 0;
        const std::string out = TempPath("exact" + std::to_string(++serial) + ".wav");
        if (src.empty() || !RunWith("ffmpeg -nostdin -v error -y -i {in} " + args + " {out}", src, out)) return false;
        if (!ParseWav(ReadFileBytes(out), m.stored)) return false;
        if (adjust) adjust(m.stored);
        m.referenceFile = out;
        return true;
    };
}

// The record of a G.72x stream as the telephony setups build it.
std::function<void(Stored&)> G72x(uint16_t tag, uint16_t codeSize)
{
    return [=](Stored& s) {
        Bytes extra;
        if (tag == 0x0040)
            Append16(extra, 4);
        else
            Append16(extra, 0), Append16(extra, codeSize);
        s.format = Record(tag, 1, 8000, uint16_t(4 * codeSize), codeSize, extra);
    };
}

// The QuickTime sound record of tag 0x0FA1: 0, the format code, the four
// version-1 packet fields, then extension atoms.
WaveFormat QuickTimeRecord(const char* code, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t bytesPerSample,
                           const Bytes& extension = {})
{
    Bytes extra;
    Append32(extra, 0);
    // The first character goes into the top byte, but Append32 writes the low byte first, so the
    // code lies reversed in the record: twos is 0x74776F73 and is stored as 73 6F 77 74.
    Append32(extra, (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
                        (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3])));
    // A bytesPerSample of 0 zeroes all four packet fields, as in the MACE rows. For in24 in stereo
    // they become 1, 3, 6 and 3.
    Append32(extra, bytesPerSample ? 1 : 0);
    Append32(extra, bytesPerSample);
    Append32(extra, bytesPerSample * channels);
    Append32(extra, bytesPerSample);
    extra.insert(extra.end(), extension.begin(), extension.end());
    return Record(0x0FA1, channels, rate, uint16_t(channels * bits / 8), bits, extra);
}

Bytes BeAtom(const char* type, const Bytes& body) { return vektest::ByteImage().Atom(type, body).bytes; }

// Raw samples written by ffmpeg in a raw format, decoded by ffmpeg with the
// same format as the reference.
std::function<bool(Made&)> QuickTimeRaw(const char* code, const char* rawFormat, uint16_t bits, uint32_t bytesPerSample,
                                        Bytes extension = {})
{
    return [=](Made& m) {
        const std::string src = MakeSource("src44100x2", 44100, 2, 1.3);
        const std::string out = TempPath(std::string("qt-") + rawFormat + "-" + code + ".raw");
        if (!RunWith(std::string("ffmpeg -nostdin -v error -y -i {in} -f ") + rawFormat + " {out}", src, out))
            return false;
        m.stored.data = ReadFileBytes(out);
        m.stored.format = QuickTimeRecord(code, 2, 44100, bits, bytesPerSample, extension);
        m.referenceFile = out;
        m.referenceOptions = std::string("-f ") + rawFormat + " -ar 44100 -ac 2";
        return true;
    };
}

// Headerless codecs that ffmpeg cannot encode: random codes in a WAVE file
// that ffmpeg decodes (every byte sequence is a valid stream for them).
std::function<bool(Made&)> RandomWav(const std::string& name, WaveFormat record, size_t bytes)
{
    return [=](Made& m) {
        std::mt19937 rng(7);
        m.stored.format = record;
        m.stored.data.resize(bytes);
        for (auto& b : m.stored.data)
            b = uint8_t(rng());
        Bytes fmt;
        record.AppendTo(fmt);
        // Sizes as the payloads have them, with no pad byte after either.
        vektest::ByteImage chunks;
        chunks.ChunkHeader("fmt ", uint32_t(fmt.size())).Raw(fmt);
        chunks.ChunkHeader("data", uint32_t(bytes)).Raw(m.stored.data);
        m.referenceFile = TempPath(name + ".wav");
        WriteFileBytes(m.referenceFile, vektest::ByteImage().Form("RIFF", "WAVE", chunks.bytes).bytes);
        return true;
    };
}

// IFF chunk: type, then a big-endian size, then the body.
Bytes IffChunk(const char* type, const Bytes& body) { return vektest::ByteImage().BeChunk(type, body).bytes; }

Bytes Extended80(uint32_t rate)
{
    Bytes b(10, 0);
    int exponent = 31;
    while (exponent > 0 && !(rate & (1u << exponent)))
        --exponent;
    const uint64_t mantissa = uint64_t(rate) << (63 - exponent);
    const int biased = 16383 + exponent;
    b[0] = uint8_t(biased >> 8);
    b[1] = uint8_t(biased);
    for (int i = 0; i < 8; ++i)
        b[2 + i] = uint8_t(mantissa >> (56 - 8 * i));
    return b;
}

// MACE has no encoder: random codes in an AIFC file of that compression.
std::function<bool(Made&)> RandomMace(const char* code, uint16_t channels)
{
    return [=](Made& m) {
        std::mt19937 rng(11);
        const size_t unit = channels * (code[3] == '3' ? 2 : 1);
        Bytes data(unit * 3000);
        for (auto& b : data)
            b = uint8_t(rng());
        Bytes comm;
        comm.push_back(0), comm.push_back(uint8_t(channels));
        for (int s = 24; s >= 0; s -= 8)
            comm.push_back(uint8_t((data.size() / unit) >> s));
        comm.push_back(0), comm.push_back(8);
        Bytes rate = Extended80(22050);
        comm.insert(comm.end(), rate.begin(), rate.end());
        comm.insert(comm.end(), code, code + 4);
        comm.push_back(0), comm.push_back(0);  // empty name, padded
        Bytes ssnd(8, 0);
        ssnd.insert(ssnd.end(), data.begin(), data.end());
        Bytes form = {'A', 'I', 'F', 'C'};
        Bytes fver = IffChunk("FVER", {0xA2, 0x80, 0x51, 0x40});
        Bytes c = IffChunk("COMM", comm), s = IffChunk("SSND", ssnd);
        form.insert(form.end(), fver.begin(), fver.end());
        form.insert(form.end(), c.begin(), c.end());
        form.insert(form.end(), s.begin(), s.end());
        m.referenceFile = TempPath(std::string("mace-") + code + ".aifc");
        WriteFileBytes(m.referenceFile, IffChunk("FORM", form));
        m.stored.data = data;
        m.stored.format = QuickTimeRecord(code, channels, 22050, 8, 0);
        return true;
    };
}

// QuickTime IMA4 from ffmpeg's AIFC writer, described as the AIFF reader
// describes it (block align and samples per block of the WAVE layout, which
// the decoder must ignore).
bool Ima4(Made& m)
{
    const std::string src = MakeSource("src22050x2", 22050, 2, 1.3);
    const std::string out = TempPath("ima4.aifc");
    if (!RunWith("ffmpeg -nostdin -v error -y -i {in} -c:a adpcm_ima_qt -f aiff {out}", src, out)) return false;
    if (!ParseAiffSound(ReadFileBytes(out), m.stored.data)) return false;
    Bytes extra;
    Append16(extra, 1017);
    m.stored.format = Record(0x0BC9, 2, 22050, 1024, 4, extra);
    m.referenceFile = out;
    return true;
}

// Marks 24-bit samples as little-endian: enda holds a big-endian 16-bit 1. The qt_in24 row has the
// same format code without these atoms and is big-endian.
Bytes EndaLittle()
{
    Bytes ext = BeAtom("frma", {'i', 'n', '2', '4'});
    const Bytes enda = BeAtom("enda", {0, 1});
    ext.insert(ext.end(), enda.begin(), enda.end());
    return ext;
}

std::vector<ExactCase> Cases()
{
    // At 8000 samples per second the bit rate sets the code size: 16k gives 2 bits, 40k gives 5.
    // It must agree with the codeSize handed to G72x in the same row.
    auto g726 = [](const char* rate) { return std::string("-ar 8000 -ac 1 -c:a g726 -b:a ") + rate; };
    return {
        {"pcm_u8", Wav(22050, 1, "-c:a pcm_u8"), "u8", SampleFormat::U8},
        {"pcm_s16", Wav(44100, 2, "-c:a pcm_s16le"), "s16le", SampleFormat::S16},
        // ffmpeg writes these in the extensible record, whose mask is reported.
        {"pcm_s24", Wav(48000, 2, "-c:a pcm_s24le"), "s24le", SampleFormat::S24, 0x3},
        {"pcm_s32", Wav(44100, 1, "-c:a pcm_s32le"), "s32le", SampleFormat::S32, 0x4},
        {"float32", Wav(44100, 2, "-c:a pcm_f32le"), "f32le", SampleFormat::F32, 0x3},
        {"float64", Wav(16000, 1, "-c:a pcm_f64le"), "f64le", SampleFormat::F64, 0x4},
        {"extensible_5_1", Wav(48000, 6, "-c:a pcm_s16le"), "s16le", SampleFormat::S16, 0x3F},
        {"alaw", Wav(8000, 1, "-c:a pcm_alaw"), "s16le", SampleFormat::S16},
        {"mulaw", Wav(8000, 2, "-c:a pcm_mulaw"), "s16le", SampleFormat::S16},
        {"ms_adpcm_mono", Wav(8000, 1, "-c:a adpcm_ms"), "s16le", SampleFormat::S16},
        {"ms_adpcm_stereo", Wav(22050, 2, "-c:a adpcm_ms -block_size 512"), "s16le", SampleFormat::S16},
        {"ima_adpcm_mono", Wav(11025, 1, "-c:a adpcm_ima_wav"), "s16le", SampleFormat::S16},
        {"ima_adpcm_stereo", Wav(44100, 2, "-c:a adpcm_ima_wav"), "s16le", SampleFormat::S16},
        {"ima4_quicktime", Ima4, "s16le", SampleFormat::S16},
        {"g726_2bit", Wav(8000, 1, g726("16k"), G72x(0x0064, 2)), "s16le", SampleFormat::S16},
        {"g726_3bit", Wav(8000, 1, g726("24k"), G72x(0x0064, 3)), "s16le", SampleFormat::S16},
        {"g726_4bit", Wav(8000, 1, g726("32k"), G72x(0x0064, 4)), "s16le", SampleFormat::S16},
        {"g726_5bit", Wav(8000, 1, g726("40k"), G72x(0x0064, 5)), "s16le", SampleFormat::S16},
        {"g721", Wav(8000, 1, g726("32k"), G72x(0x0040, 4)), "s16le", SampleFormat::S16},
        {"g723_3bit", Wav(8000, 1, g726("24k"), G72x(0x0014, 3)), "s16le", SampleFormat::S16},
        {"g723_5bit", Wav(8000, 1, g726("40k"), G72x(0x0014, 5)), "s16le", SampleFormat::S16},
        {"gsm610", Wav(8000, 1, "-c:a libgsm_ms -b:a 13k"), "s16le", SampleFormat::S16},
        {"g723_1", Wav(8000, 1, "-c:a g723_1 -b:a 6300"), "s16le", SampleFormat::S16},
        {"vox_oki", RandomWav("vox", Record(0x0017, 1, 8000, 4, 4), 6001), "s16le", SampleFormat::S16},
        {"qt_twos", QuickTimeRaw("twos", "s16be", 16, 2), "s16le", SampleFormat::S16},
        {"qt_sowt", QuickTimeRaw("sowt", "s16le", 16, 2), "s16le", SampleFormat::S16},
        {"qt_twos_8bit", QuickTimeRaw("twos", "s8", 8, 1), "u8", SampleFormat::U8},
        {"qt_raw_8bit", QuickTimeRaw("raw ", "u8", 8, 1), "u8", SampleFormat::U8},
        {"qt_in24", QuickTimeRaw("in24", "s24be", 24, 3), "s24le", SampleFormat::S24},
        {"qt_in24_little", QuickTimeRaw("in24", "s24le", 24, 3, EndaLittle()), "s24le", SampleFormat::S24},
        {"qt_in32", QuickTimeRaw("in32", "s32be", 32, 4), "s32le", SampleFormat::S32},
        {"qt_fl32", QuickTimeRaw("fl32", "f32be", 32, 4), "f32le", SampleFormat::F32},
        {"qt_fl64", QuickTimeRaw("fl64", "f64be", 64, 8), "f64le", SampleFormat::F64},
        {"qt_mace3", RandomMace("MAC3", 2), "s16le", SampleFormat::S16},
        {"qt_mace6", RandomMace("MAC6", 1), "s16le", SampleFormat::S16},
    };
}

class ExactDecode : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactDecode, MatchesReferenceInOnePieceAndInPieces)
{
    const ExactCase& c = GetParam();
    Made m;
    ASSERT_TRUE(c.make(m)) << "could not make the stream";
    ASSERT_FALSE(m.stored.data.empty());
    Bytes reference;
    ASSERT_TRUE(FfmpegDecode(m.referenceFile, c.referenceFormat, reference, m.referenceOptions));

    const Decoded whole = DecodeWhole(m.stored.format, m.stored.data);
    ASSERT_TRUE(whole.ok) << whole.error;
    EXPECT_TRUE(whole.uniform);
    EXPECT_EQ(whole.format.sample, c.expected);
    EXPECT_EQ(whole.format.channels, m.stored.format.channels);
    EXPECT_EQ(whole.format.channelMask, c.expectedMask);
    EXPECT_EQ(whole.data.size(), reference.size());
    EXPECT_TRUE(whole.data == reference) << "decoded samples differ from the reference";

    for (uint32_t seed : {1u, 2u}) {
        const Decoded split = DecodeSplit(m.stored.format, m.stored.data, seed, seed == 1 ? 97 : 5000);
        EXPECT_TRUE(split.ok) << split.error;
        EXPECT_TRUE(split.data == whole.data) << "split decode differs (seed " << seed << ")";
    }
    const Bytes prefix(m.stored.data.begin(),
                       m.stored.data.begin() + ptrdiff_t(std::min<size_t>(m.stored.data.size(), 1500)));
    const Decoded bytewise = DecodeSplit(m.stored.format, prefix, 3, 1);
    EXPECT_TRUE(bytewise.data == DecodeWhole(m.stored.format, prefix).data) << "1-byte pieces differ";
}

// Row names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Formats, ExactDecode, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ExactCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vek::codec::testing
