// The codec-manager byte counts: GetByteCount's block tables, and the same
// counts through the platform's acmStreamOpen/acmStreamSize/acmStreamClose.
#include "converter_support.h"

#include <vekcom/msacm.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace convtest;

namespace {

// Result for well-formed requests that have no fixed answer, as opposed to E_INVALIDARG for
// malformed ones.
constexpr HRESULT kNotPossible = HRESULT(0x80040A02);

// Writes each value low byte first. The cast to uint16_t before the shift keeps negative numbers
// in two's complement, so -256 becomes 00 FF.
std::vector<uint8_t> Le16s(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(uint16_t(v) >> 8));
    }
    return out;
}

// The extra bytes hold the samples per block, the number of coefficient pairs (7) and the pairs
// themselves, 32 bytes in all. Mind the order: avg comes last among the parameters but before the
// block size in Record.
Record MsAdpcm(uint32_t rate, uint16_t channels, uint16_t block, uint16_t samples, uint32_t avg)
{
    Record r{2, channels, rate, avg, block, 4, {}};
    r.extra = Le16s({samples, 7, 256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232});
    return r;
}

// Wraps the record's header bytes in an array and asks for a count. Query 1 turns PCM bytes into
// encoded bytes, query 2 encoded bytes into PCM bytes.
HRESULT Count(IFormatConverter* c, const Record& record, LONG query, LONG bytes, LONG* result)
{
    Array header = MakeArray(record.Header());
    return c->GetByteCount(header.get(), query, bytes, result);
}

using ByteCountTest = ConverterTest;

// Query 1 rounds up to whole blocks, so that the result can hold all the input; query 2 rounds
// down, since a partial block decodes to nothing. The PCM side is 16-bit with the record's channel
// count, except for 8-bit PCM, which counts in its own size.
TEST_F(ByteCountTest, BlockCodecsCountWholeBlocks)
{
    auto c = Create();
    ASSERT_TRUE(c);
    const Record msStereo = MsAdpcm(44100, 2, 2048, 2036, 44359);
    const Record ima{0x11, 1, 22050, 11100, 512, 4, Le16s({1017})};
    const Record gsm{0x31, 1, 8000, 1625, 65, 0, Le16s({320})};
    const Record pcm16 = Pcm(44100, 2, 16);
    const Record pcm8 = Pcm(8000, 1, 8);
    const Record alaw{6, 1, 8000, 8000, 1, 8, {}};
    // A block of 68 bytes covers both channels, 34 each, and holds 64 frames. As 16-bit stereo
    // these are 64 * 4 = 256 bytes.
    const Record ima4{0x0BC9, 2, 44100, 44100, 68, 4, Le16s({64})};
    const Record g726{0x64, 1, 8000, 3000, 12, 3, Le16s({0, 3})};
    const Record g721{0x40, 1, 8000, 4000, 4, 4, Le16s({4})};
    const Record vox{0x17, 1, 8000, 4000, 4, 4, {}};
    // The block size here is 2, yet the expected counts use frames of 10 bytes: 25 bytes hold two
    // frames of 80 samples, which makes 320 bytes of PCM.
    const Record g729{0x777, 1, 8000, 1000, 2, 16, {}};
    const Record g7231{0x42, 1, 8000, 800, 24, 0, {}};
    // The cases hold references to the records above, which therefore have to stay in scope for
    // the whole loop.
    const struct {
        const char* what;
        const Record& record;
        LONG query, bytes, expected;
    } cases[] = {
        {"MS ADPCM: one block of 2036 stereo frames", msStereo, 1, 2036 * 4, 2048},
        {"MS ADPCM: one frame more needs a second block", msStereo, 1, 2037 * 4, 4096},
        {"MS ADPCM: a block gives 2036 frames", msStereo, 2, 2048, 2036 * 4},
        {"MS ADPCM: a partial block gives nothing", msStereo, 2, 2047, 0},
        {"MS ADPCM: two blocks and a part", msStereo, 2, 4096 + 100, 2 * 2036 * 4},
        {"IMA ADPCM: 1017 frames in 512 bytes", ima, 1, 1017 * 2, 512},
        {"IMA ADPCM: two blocks", ima, 2, 1024, 2 * 1017 * 2},
        {"GSM: 320 samples in 65 bytes", gsm, 1, 320 * 2, 65},
        {"GSM: one more sample", gsm, 1, 321 * 2, 130},
        {"GSM: two blocks", gsm, 2, 130, 1280},
        {"PCM: whole frames", pcm16, 1, 1001, 1004},
        {"PCM: frames the bytes hold", pcm16, 2, 1003, 1000},
        {"PCM 8-bit counts in its own size", pcm8, 1, 5, 5},
        {"A-law: a byte per sample", alaw, 1, 200, 100},
        {"A-law: back to 16 bits", alaw, 2, 100, 200},
        {"QuickTime IMA4: 64 frames per packet pair", ima4, 1, 64 * 4, 68},
        {"G.726 3-bit: 32 samples in 12 bytes", g726, 2, 12, 64},
        {"G.721: 8 samples in 4 bytes", g721, 2, 4, 16},
        {"VOX: 8 samples in 4 bytes", vox, 1, 2, 4},
        {"G.729: 80 samples in 10 bytes", g729, 1, 160, 10},
        {"G.729: two frames and a part", g729, 2, 25, 320},
        {"G.723.1 at 6.3 kbit/s: 240 samples in 24 bytes", g7231, 2, 48, 960},
        {"zero bytes", msStereo, 1, 0, 0},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        // Starts at -1, so that the cases expecting 0 also prove that the call stored a result.
        LONG result = -1;
        EXPECT_EQ(Count(c.Get(), each.record, each.query, each.bytes, &result), S_OK) << Narrow(TakeErrorText());
        EXPECT_EQ(result, each.expected);
    }
}

TEST_F(ByteCountTest, FormatsWithoutFixedBlocksAreNotPossible)
{
    auto c = Create();
    ASSERT_TRUE(c);
    Record mp3{0x55, 2, 44100, 16000, 1, 0, Le16s({1, 2, 0, 417, 1, 1393})};
    Record aac{0xA106, 2, 44100, 16000, 1, 16, {}};
    Record g7231Mixed{0x42, 1, 8000, 800, 2, 16, {}};
    Record unknown{0x4321, 1, 8000, 800, 2, 16, {}};
    Record tooManySamples = MsAdpcm(44100, 2, 2048, 3000, 44359);
    Record gsmStereo{0x31, 2, 8000, 1625, 65, 0, Le16s({320})};
    for (const Record* r : {&mp3, &aac, &g7231Mixed, &unknown, &tooManySamples, &gsmStereo}) {
        SCOPED_TRACE(r->tag);
        LONG result = -1;
        EXPECT_EQ(Count(c.Get(), *r, 1, 4096, &result), kNotPossible);
        EXPECT_FALSE(TakeErrorText().empty());
    }
    // A result beyond 32 bits is not possible either.
    Record gsm{0x31, 1, 8000, 1625, 65, 0, Le16s({320})};
    LONG result = 0;
    // 0x7FFFFFFF bytes hold 33038209 blocks of 65. At 640 PCM bytes each that is about 21 billion,
    // far beyond what a LONG can hold.
    EXPECT_EQ(Count(c.Get(), gsm, 2, 0x7FFFFFFF, &result), kNotPossible);
}

// Each call breaks one rule and keeps the rest valid, so the code returned belongs to that rule:
// an unknown query, a negative count, a null result pointer, a header of 10 bytes.
TEST_F(ByteCountTest, BadArgumentsAreRefused)
{
    auto c = Create();
    ASSERT_TRUE(c);
    const Record pcm = Pcm(44100, 2, 16);
    LONG result = 0;
    EXPECT_EQ(Count(c.Get(), pcm, 3, 100, &result), E_INVALIDARG);
    EXPECT_EQ(Count(c.Get(), pcm, 1, -1, &result), E_INVALIDARG);
    EXPECT_EQ(Count(c.Get(), pcm, 1, 100, nullptr), E_POINTER);
    Array shortHeader = MakeArray(std::vector<uint8_t>(10, 0));
    EXPECT_EQ(c->GetByteCount(shortHeader.get(), 1, 100, &result), E_INVALIDARG);
    EXPECT_FALSE(TakeErrorText().empty());
}

// ---------------------------------------------------------------- the platform

// A WAVEFORMATEX with its extra bytes behind it, as hosts lay it out.
struct WaveFormatBuffer {
    std::vector<uint8_t> bytes;
    explicit WaveFormatBuffer(const Record& r) : bytes(r.Header()) {}
    // Points into the vector, so the buffer object must outlive each use of the pointer.
    WAVEFORMATEX* get() { return reinterpret_cast<WAVEFORMATEX*>(bytes.data()); }
};

using AcmTest = ConverterTest;

// Opens a stream for a pair of formats and sizes it from both ends. A size given for one side is
// answered with the size of the other, whichever side is PCM.
TEST_F(AcmTest, StreamSizesComeFromTheConverterTables)
{
    WaveFormatBuffer adpcm(MsAdpcm(44100, 2, 2048, 2036, 44359));
    WaveFormatBuffer pcm(Pcm(44100, 2, 16));
    HACMSTREAM stream = nullptr;
    ASSERT_EQ(acmStreamOpen(&stream, nullptr, adpcm.get(), pcm.get(), nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME),
              MMSYSERR_NOERROR);
    ASSERT_NE(stream, nullptr);
    DWORD size = 0;
    // DESTINATION means that the given size is the output: 8144 bytes of PCM need one ADPCM block
    // of 2048 as input. SOURCE asks the reverse, and two blocks give 16288 bytes.
    EXPECT_EQ(acmStreamSize(stream, 2036 * 4, &size, ACM_STREAMSIZEF_DESTINATION), MMSYSERR_NOERROR);
    EXPECT_EQ(size, 2048u);
    EXPECT_EQ(acmStreamSize(stream, 4096, &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
    EXPECT_EQ(size, 2u * 2036 * 4);
    EXPECT_EQ(acmStreamSize(stream, 4096, &size, 7), MMSYSERR_INVALFLAG);
    EXPECT_EQ(acmStreamSize(stream, 4096, nullptr, ACM_STREAMSIZEF_SOURCE), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
    // A closed handle must be recognised as such, by the size query and by a second close alike.
    EXPECT_EQ(acmStreamSize(stream, 4096, &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_INVALHANDLE);

    // The encoding direction: PCM to GSM, and a mono PCM side for stereo A-law.
    WaveFormatBuffer pcm8k(Pcm(8000, 1, 16));
    WaveFormatBuffer gsm(Record{0x31, 1, 8000, 1625, 65, 0, Le16s({320})});
    ASSERT_EQ(acmStreamOpen(&stream, nullptr, pcm8k.get(), gsm.get(), nullptr, 0, 0, 0), MMSYSERR_NOERROR);
    // The roles are now swapped: PCM is the source, and 640 bytes, or 320 samples, fill one GSM
    // block.
    EXPECT_EQ(acmStreamSize(stream, 640, &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
    EXPECT_EQ(size, 65u);
    EXPECT_EQ(acmStreamSize(stream, 130, &size, ACM_STREAMSIZEF_DESTINATION), MMSYSERR_NOERROR);
    EXPECT_EQ(size, 1280u);
    EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);

    WaveFormatBuffer alawStereo(Record{6, 2, 8000, 16000, 2, 8, {}});
    ASSERT_EQ(acmStreamOpen(&stream, nullptr, alawStereo.get(), pcm8k.get(), nullptr, 0, 0, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamSize(stream, 200, &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
    EXPECT_EQ(size, 200u) << "100 frames of A-law stereo give 100 mono 16-bit frames";
    EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
}

TEST_F(AcmTest, OpenRefusesWhatCannotBeSized)
{
    WaveFormatBuffer mp3(Record{0x55, 2, 44100, 16000, 1, 0, Le16s({1, 2, 0, 417, 1, 1393})});
    WaveFormatBuffer pcm(Pcm(44100, 2, 16));
    WaveFormatBuffer pcm22(Pcm(22050, 2, 16));
    WaveFormatBuffer alaw(Record{6, 2, 44100, 88200, 2, 8, {}});
    // Starts as a non-null value, so the check after the first call shows that a failed open
    // clears the handle.
    HACMSTREAM stream = reinterpret_cast<HACMSTREAM>(1);
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, mp3.get(), pcm.get(), nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, alaw.get(), pcm22.get(), nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE)
        << "rates differ";
    // The rates agree here, but neither side is PCM.
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, alaw.get(), alaw.get(), nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE);
    // A query just asks whether the conversion is possible, so it needs no place for a handle. The
    // same call without the flag is refused.
    EXPECT_EQ(acmStreamOpen(nullptr, nullptr, alaw.get(), pcm.get(), nullptr, 0, 0, ACM_STREAMOPENF_QUERY),
              MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamOpen(nullptr, nullptr, alaw.get(), pcm.get(), nullptr, 0, 0, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, alaw.get(), pcm.get(), nullptr, 0, 0, ACM_STREAMOPENF_ASYNC),
              MMSYSERR_INVALFLAG);
    EXPECT_EQ(acmStreamOpen(&stream, reinterpret_cast<HACMDRIVER>(8), alaw.get(), pcm.get(), nullptr, 0, 0, 0),
              MMSYSERR_INVALHANDLE);
    // The address of a local variable is not null but was not returned by acmStreamOpen, and close
    // must reject it.
    EXPECT_EQ(acmStreamClose(reinterpret_cast<HACMSTREAM>(&stream), 0), MMSYSERR_INVALHANDLE);
}

// Points the component registry at an empty place, so that the converter cannot be found, and
// expects an ordinary "not possible" from the open.
TEST_F(AcmTest, MissingConverterIsNotPossible)
{
    TempDir dir;
    // Copied into a string because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string saved = std::getenv("VEK_COM_REGISTRY");
    const std::string empty = dir.File("empty-registry").string();
    setenv("VEK_COM_REGISTRY", empty.c_str(), 1);
    WaveFormatBuffer alaw(Record{6, 1, 8000, 8000, 1, 8, {}});
    WaveFormatBuffer pcm(Pcm(8000, 1, 16));
    HACMSTREAM stream = nullptr;
    const MMRESULT result = acmStreamOpen(&stream, nullptr, alaw.get(), pcm.get(), nullptr, 0, 0, 0);
    // Restored straight after the call and before the checks, so that later tests in this process
    // find the converter again.
    setenv("VEK_COM_REGISTRY", saved.c_str(), 1);
    EXPECT_EQ(result, ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(stream, nullptr);
}

}  // namespace
