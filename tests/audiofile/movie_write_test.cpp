// Creating movies (.mov, .mp4, .m4a, .3gp, .3g2) through CreateFile,
// WriteFile and CloseFile: every file read by ffprobe and decoded by ffmpeg
// to the written length (PCM exactly), and the atoms of small files checked
// byte by byte where their layout is fixed.
#include "media.h"
#include "probe.h"

#include "support/media_tools.h"
#include "support/movie_atoms.h"

#include <functional>

namespace {

using namespace audiotest;
using vektest::Be16;
using vektest::Be32;
using vektest::FindAtomPath;

constexpr int64_t kSourceFrames = 88200;  // SweepWave: 2 s at 44100 Hz

using Select = std::function<HRESULT(vek::RorizIzud3*)>;

struct Copied {
    HRESULT created = E_FAIL;
    HRESULT closed = E_FAIL;
    std::vector<HRESULT> writes;
    int64_t samples = 0;  // the object's count before the close
};

// The source read as PCM in blocks of `frames` and written with conversion
// into the chosen output.
Copied Copy(vek::RorizIzud3* writer, const std::string& source, const std::string& out, LONG frames = 44100)
{
    Copied result;
    auto reader = NewAudioFile();
    if (reader->OpenFile(Name(source).Get()) != S_OK) return result;
    result.created = writer->CreateFile(Name(out).Get(), 1000);
    if (result.created != S_OK) return result;
    for (int guard = 0; guard < 10000; ++guard) {
        SAFEARRAY* block = nullptr;
        if (reader->ReadFileSample(frames, &block) != S_OK || !block) break;
        result.writes.push_back(writer->WriteFile(block));
        SafeArrayDestroy(block);
    }
    result.samples = writer->Stream().Samples;
    result.closed = writer->CloseFile();
    return result;
}

HRESULT SelectAac(vek::RorizIzud3* audio, LONG rate, LONG channels, LONG bitrate)
{
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(u"VekFormatSettings.AudioFormatAAC.1", &clsid);
    vekcom::ComPtr<IAudioFormatAAC> format;
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFormatAAC, format.PutVoid());
    if (FAILED(hr)) return hr;
    format->put_SampleRate(rate);
    format->put_Channels(channels);
    format->put_Bitrate(bitrate);
    return audio->SetFormatAAC(format.Get());
}

Select Pcm(LONG rate, LONG channels, LONG bits)
{
    return [=](vek::RorizIzud3* a) { return a->SetFormatPCM(rate, channels, bits, 0); };
}

std::vector<uint8_t> MoovOf(const std::vector<uint8_t>& file)
{
    const auto moov = FindAtomPath(file, "moov");
    if (!moov) return {};
    return std::vector<uint8_t>(moov->payload.begin(), moov->payload.end());
}

std::optional<vektest::AtomView> StblAtom(std::span<const uint8_t> file, const std::string& child)
{
    return FindAtomPath(file, "moov/trak/mdia/minf/stbl/" + child);
}

class MovieWriteTest : public ::testing::Test {
protected:
    std::string Out(const std::string& name) { return Scratch() + "/movie-" + name; }
};

struct WriteCase {
    const char* file;
    Select select;
    const char* codec;  // ffprobe's codec_name
    int rate;
    int channels;
    int64_t frames;      // ffmpeg's decoded frames
    int64_t slack;       // of the decoded frames
    bool exact = false;  // ffmpeg's 16-bit decode is the source's PCM
};

// Every kind and codec the writer describes: ffprobe's codec, rate,
// channels and duration; ffmpeg's decode of the whole length.
TEST_F(MovieWriteTest, WrittenMoviesAreReadAndDecodedByTheTools)
{
    const std::string source = SweepWave();
    const std::vector<uint8_t> original = FfmpegPcm16(source);
    const int64_t amrNarrow = kSourceFrames * 8000 / 44100, amrWide = kSourceFrames * 16000 / 44100;
    const WriteCase cases[] = {
        {"pcm16.mov", Pcm(44100, 2, 16), "pcm_s16le", 44100, 2, kSourceFrames, 0, true},
        {"pcm24.mov", Pcm(44100, 2, 24), "pcm_s24le", 44100, 2, kSourceFrames, 0, true},
        {"pcm8.mov", Pcm(44100, 2, 8), "pcm_u8", 44100, 2, kSourceFrames, 0},
        {"pcm16.mp4", Pcm(44100, 2, 16), "pcm_s16le", 44100, 2, kSourceFrames, 0, true},
        {"pcm16.3g2", Pcm(44100, 2, 16), "pcm_s16le", 44100, 2, kSourceFrames, 0, true},
        {"alaw.mov", [](vek::RorizIzud3* a) { return a->SetFormatALAW(44100, 2); }, "pcm_alaw", 44100, 2, kSourceFrames,
         1},
        {"ulaw.mov", [](vek::RorizIzud3* a) { return a->SetFormatULAW(44100, 2); }, "pcm_mulaw", 44100, 2,
         kSourceFrames, 1},
        {"ima4.mov", [](vek::RorizIzud3* a) { return a->SetFormatIMAADPCM(44100, 2, 1); }, "adpcm_ima_qt", 44100, 2,
         kSourceFrames, 64},
        {"ima.mov", [](vek::RorizIzud3* a) { return a->SetFormatIMAADPCM(44100, 2, 2); }, "adpcm_ima_wav", 44100, 2,
         kSourceFrames, 2048},
        {"msadpcm.mov", [](vek::RorizIzud3* a) { return a->SetFormatMSADPCM(44100, 2); }, "adpcm_ms", 44100, 2,
         kSourceFrames, 2048},
        {"aac.m4a", [](vek::RorizIzud3* a) { return SelectAac(a, 44100, 2, 128); }, "aac", 44100, 2, kSourceFrames,
         3072},
        {"aac.mp4", [](vek::RorizIzud3* a) { return SelectAac(a, 44100, 2, 128); }, "aac", 44100, 2, kSourceFrames,
         3072},
        {"aac.mov", [](vek::RorizIzud3* a) { return SelectAac(a, 48000, 1, 96); }, "aac", 48000, 1,
         kSourceFrames * 48000 / 44100, 3072},
        {"aac.3gp", [](vek::RorizIzud3* a) { return SelectAac(a, 22050, 1, 64); }, "aac", 22050, 1, kSourceFrames / 2,
         3072},
        {"amr.3gp", [](vek::RorizIzud3* a) { return a->SetFormatAMR(8000, 7); }, "amr_nb", 8000, 1, amrNarrow, 160},
        {"amr.3g2", [](vek::RorizIzud3* a) { return a->SetFormatAMR(8000, 0); }, "amr_nb", 8000, 1, amrNarrow, 160},
        {"amrwb.3gp", [](vek::RorizIzud3* a) { return a->SetFormatAMR(16000, 8); }, "amr_wb", 16000, 1, amrWide, 320},
        {"amr.mov", [](vek::RorizIzud3* a) { return a->SetFormatAMR(8000, 7); }, "amr_nb", 8000, 1, amrNarrow, 160},
        // MPEG audio: the encoder's delay and its reserved first frame decode too.
        {"mp3.mov", [](vek::RorizIzud3* a) { return a->SetFormatMP3(44100, 128, 2); }, "mp3", 44100, 2, kSourceFrames,
         4608},
        {"mp3.mp4", [](vek::RorizIzud3* a) { return a->SetFormatMP3(22050, 64, 1); }, "mp3", 22050, 1,
         kSourceFrames / 2, 4608},
        {"mp2.mov", [](vek::RorizIzud3* a) { return a->SetFormatMP2(44100, 192, 2); }, "mp2", 44100, 2, kSourceFrames,
         4608},
        {"gsm.mov", [](vek::RorizIzud3* a) { return a->SetFormatGSM(8000); }, "gsm_ms", 8000, 1, amrNarrow, 320},
        {"amr.mp4", [](vek::RorizIzud3* a) { return a->SetFormatAMR(8000, 4); }, "amr_nb", 8000, 1, amrNarrow, 160},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.file);
        auto writer = NewAudioFile();
        ASSERT_EQ(c.select(writer.Get()), S_OK);
        const std::string out = Out(c.file);
        const Copied copied = Copy(writer.Get(), source, out);
        ASSERT_EQ(copied.created, S_OK);
        for (HRESULT hr : copied.writes)
            EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(copied.closed, S_OK);
        EXPECT_TRUE(vektest::IsWellFormedAtomTree(ReadFileBytes(out)));

        const auto probe = Ffprobe(out);
        EXPECT_EQ(probe.count("codec_name") ? probe.at("codec_name") : "", c.codec);
        EXPECT_EQ(ProbeNumber(probe, "sample_rate"), c.rate);
        EXPECT_EQ(ProbeNumber(probe, "channels"), c.channels);
        const double seconds = probe.count("duration") ? std::stod(probe.at("duration")) : 0.0;
        EXPECT_NEAR(seconds, 2.0, double(c.slack) / c.rate + 0.01);

        const vektest::PcmDecode decoded = vektest::DecodeToPcm(out);
        ASSERT_TRUE(decoded.ran) << decoded.errors;
        const int64_t frames = int64_t(decoded.pcm.size()) / (2 * c.channels);
        EXPECT_NEAR(double(frames), double(c.frames), double(c.slack));
        if (c.exact) {
            EXPECT_TRUE(decoded.pcm == original) << "the PCM is not the source's";
        }

        // The library's own reader opens what its writer made and decodes it
        // to the same length, and to the source's samples where ffmpeg does.
        auto reader = NewAudioFile();
        ASSERT_EQ(reader->OpenFile(Name(out).Get()), S_OK);
        EXPECT_EQ(reader->Stream().SampleRate, c.rate);
        EXPECT_EQ(reader->Stream().Channels, c.channels);
        std::vector<uint8_t> head;
        const std::vector<uint8_t> pcm = ReadAllPcm(reader.Get(), 4410, &head);
        ASSERT_GE(head.size(), 18u);
        const size_t frameBytes = size_t(head[12] | head[13] << 8);  // the PCM's block align
        ASSERT_GT(frameBytes, 0u);
        EXPECT_NEAR(double(pcm.size() / frameBytes), double(c.frames), double(c.slack));
        // (24-bit tracks come back at their own size.)
        if (c.exact && frameBytes == size_t(2 * c.channels)) {
            EXPECT_TRUE(pcm == original) << "the library's decode is not the source's";
        }
    }
}

// A QuickTime movie of 16-bit stereo PCM: no "ftyp", the "mdat" first and
// sized to its payload, one chunk, and tables that count sample frames.
TEST_F(MovieWriteTest, PcmMovieHasTheFixedLayout)
{
    auto writer = NewAudioFile();
    ASSERT_EQ(writer->SetFormatPCM(44100, 2, 16, 0), S_OK);
    const std::string out = Out("layout.mov");
    ASSERT_EQ(Copy(writer.Get(), SweepWave(), out, 4096).closed, S_OK);
    const std::vector<uint8_t> file = ReadFileBytes(out);
    const auto top = vektest::AtomsIn(file);
    ASSERT_TRUE(top && top->size() == 2);
    EXPECT_EQ((*top)[0].type, "mdat");
    EXPECT_EQ((*top)[0].offset, 0u);
    EXPECT_EQ((*top)[0].size, 8u + kSourceFrames * 4);
    EXPECT_EQ((*top)[1].type, "moov");

    const auto entry = StblAtom(file, "stsd/sowt");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->size, 16u + 20u);
    EXPECT_EQ(Be16(entry->payload, 8), 0);    // version
    EXPECT_EQ(Be16(entry->payload, 16), 2);   // channels
    EXPECT_EQ(Be16(entry->payload, 18), 16);  // sample size
    EXPECT_EQ(Be32(entry->payload, 24), 44100u << 16);
    const auto stsc = StblAtom(file, "stsc"), stsz = StblAtom(file, "stsz"), stts = StblAtom(file, "stts");
    const auto stco = StblAtom(file, "stco");
    ASSERT_TRUE(stsc && stsz && stts && stco);
    EXPECT_EQ(std::vector<uint32_t>(
                  {Be32(stsc->payload, 4), Be32(stsc->payload, 8), Be32(stsc->payload, 12), Be32(stsc->payload, 16)}),
              std::vector<uint32_t>({1, 1, uint32_t(kSourceFrames), 1}));
    EXPECT_EQ(Be32(stsz->payload, 4), 1u);
    EXPECT_EQ(Be32(stsz->payload, 8), uint32_t(kSourceFrames));
    EXPECT_EQ(Be32(stts->payload, 8), uint32_t(kSourceFrames));
    EXPECT_EQ(Be32(stts->payload, 12), 1u);
    EXPECT_EQ(Be32(stco->payload, 4), 1u);
    EXPECT_EQ(Be32(stco->payload, 8), 8u);
    const auto mdhd = FindAtomPath(file, "moov/trak/mdia/mdhd");
    ASSERT_TRUE(mdhd);
    EXPECT_EQ(Be32(mdhd->payload, 12), 44100u);
    EXPECT_EQ(Be32(mdhd->payload, 16), uint32_t(kSourceFrames));
    const auto mvhd = FindAtomPath(file, "moov/mvhd");
    ASSERT_TRUE(mvhd);
    EXPECT_EQ(Be32(mvhd->payload, 12), 600u);
    EXPECT_EQ(Be32(mvhd->payload, 16), 1200u);
    EXPECT_EQ(Be32(mvhd->payload, 96), 2u);                       // next track id
    EXPECT_TRUE(FindAtomPath(file, "moov/trak/mdia/minf/hdlr"));  // the data handler of QuickTime
}

// The sample size says what the samples are: 8-bit as unsigned "raw ",
// 24-bit as "sowt" of 24 bits.
TEST_F(MovieWriteTest, SampleSizeIsTheRealOne)
{
    for (const auto& [bits, code] : {std::pair<LONG, const char*>{8, "raw "}, {24, "sowt"}}) {
        SCOPED_TRACE(bits);
        auto writer = NewAudioFile();
        ASSERT_EQ(writer->SetFormatPCM(44100, 2, bits, 0), S_OK);
        const std::string out = Out("bits" + std::to_string(bits) + ".mov");
        ASSERT_EQ(Copy(writer.Get(), SweepWave(), out).closed, S_OK);
        const std::vector<uint8_t> file = ReadFileBytes(out);
        const auto entry = StblAtom(file, std::string("stsd/") + code);
        ASSERT_TRUE(entry);
        EXPECT_EQ(Be16(entry->payload, 18), bits);
    }
}

// A 3GPP file: its brands, then "mdat", then "moov"; AMR mode 7 has a
// 17-byte "damr" with mode set 0x0080 and frames of 32 bytes.
TEST_F(MovieWriteTest, AmrThreeGppHasItsBrandsAndDecoderConfiguration)
{
    auto writer = NewAudioFile();
    ASSERT_EQ(writer->SetFormatAMR(8000, 7), S_OK);
    const std::string out = Out("layout.3gp");
    ASSERT_EQ(Copy(writer.Get(), SweepWave(), out).closed, S_OK);
    const std::vector<uint8_t> file = ReadFileBytes(out);
    const std::vector<uint8_t> ftyp{0, 0, 0,   28,  'f', 't', 'y', 'p', '3', 'g', 'p', '4', 0,   0,
                                    3, 0, '3', 'g', 'p', '4', '3', 'g', 'p', '5', '3', 'g', '2', 'a'};
    ASSERT_GE(file.size(), ftyp.size());
    EXPECT_TRUE(std::equal(ftyp.begin(), ftyp.end(), file.begin()));
    const auto top = vektest::AtomsIn(file);
    ASSERT_TRUE(top && top->size() == 3);
    EXPECT_EQ((*top)[1].type, "mdat");
    EXPECT_EQ((*top)[2].type, "moov");

    const auto entry = StblAtom(file, "stsd/samr");
    ASSERT_TRUE(entry);
    const std::vector<uint8_t> damr{0, 0, 0, 17, 'd', 'a', 'm', 'r', 'v', 'e', 'k', ' ', 1, 0x00, 0x80, 0, 1};
    ASSERT_EQ(entry->size, 16u + 20u + damr.size());
    EXPECT_TRUE(std::equal(damr.begin(), damr.end(), entry->payload.begin() + 28));
    const auto stsz = StblAtom(file, "stsz"), stts = StblAtom(file, "stts");
    ASSERT_TRUE(stsz && stts);
    EXPECT_EQ(Be32(stsz->payload, 4), 32u);
    const uint32_t frames = Be32(stsz->payload, 8);
    EXPECT_EQ(uint64_t(frames) * 32, (*top)[1].size - 8);
    EXPECT_EQ(Be32(stts->payload, 8), frames);
    EXPECT_EQ(Be32(stts->payload, 12), 160u);
}

// AAC in MP4: the frames without their ADTS headers, one table entry each,
// 1024 samples a frame, and the AudioSpecificConfig of LC 44100 Hz stereo
// (0x12 0x10) in "esds".
TEST_F(MovieWriteTest, AacFramesAreStoredWithoutHeaders)
{
    auto writer = NewAudioFile();
    ASSERT_EQ(SelectAac(writer.Get(), 44100, 2, 128), S_OK);
    const std::string out = Out("layout.m4a");
    ASSERT_EQ(Copy(writer.Get(), SweepWave(), out).closed, S_OK);
    const std::vector<uint8_t> file = ReadFileBytes(out);
    const auto mdat = FindAtomPath(file, "mdat");
    const auto stsz = StblAtom(file, "stsz"), stts = StblAtom(file, "stts");
    ASSERT_TRUE(mdat && stsz && stts);
    EXPECT_EQ(Be32(stsz->payload, 4), 0u);
    const uint32_t frames = Be32(stsz->payload, 8);
    ASSERT_GT(frames, 80u);
    uint64_t total = 0;
    for (uint32_t i = 0; i < frames; ++i)
        total += Be32(stsz->payload, 12 + 4 * i);
    EXPECT_EQ(total, mdat->payload.size());
    EXPECT_NE(mdat->payload[0], 0xFF) << "an ADTS header was stored";
    EXPECT_EQ(Be32(stts->payload, 8), frames);
    EXPECT_EQ(Be32(stts->payload, 12), 1024u);

    const auto esds = StblAtom(file, "stsd/mp4a");
    ASSERT_TRUE(esds);
    const std::vector<uint8_t> config{0x05, 0x80, 0x80, 0x80, 0x02, 0x12, 0x10, 0x06};
    const auto found = std::search(esds->payload.begin(), esds->payload.end(), config.begin(), config.end());
    EXPECT_NE(found, esds->payload.end());

    // ffmpeg's stream copy gives back the frames stored.
    const auto packets = vektest::ProbePackets(out);
    ASSERT_TRUE(packets);
    EXPECT_EQ(packets->size(), frames);
}

// Rates above 65535 get a version-2 description ("lpcm" with its 64-bit
// rate), which ffprobe reads at the right rate.
TEST_F(MovieWriteTest, HighRatesGetAVersionTwoDescription)
{
    const std::string source = Generated("tone96k.wav", 96000, 2, 0.5, "-c:a pcm_s16le");
    for (const char* name : {"hires.mov", "hires.mp4"}) {
        SCOPED_TRACE(name);
        auto writer = NewAudioFile();
        ASSERT_EQ(writer->SetFormatPCM(96000, 2, 24, 0), S_OK);
        const std::string out = Out(name);
        ASSERT_EQ(Copy(writer.Get(), source, out).closed, S_OK);
        const std::vector<uint8_t> file = ReadFileBytes(out);
        const auto entry = StblAtom(file, "stsd/lpcm");
        ASSERT_TRUE(entry);
        EXPECT_EQ(Be16(entry->payload, 8), 2);  // version
        const auto probe = Ffprobe(out);
        EXPECT_EQ(probe.count("codec_name") ? probe.at("codec_name") : "", "pcm_s24le");
        EXPECT_EQ(ProbeNumber(probe, "sample_rate"), 96000);
        EXPECT_EQ(ProbeNumber(probe, "channels"), 2);
        EXPECT_TRUE(vektest::DecodeToPcm(out).pcm == FfmpegPcm16(source));
    }
}

// A created movie that got no audio still closes as a movie without a
// track, its "mdat" empty.
TEST_F(MovieWriteTest, EmptyMovieHasNoTrack)
{
    auto writer = NewAudioFile();
    ASSERT_EQ(writer->SetFormatPCM(44100, 2, 16, 0), S_OK);
    const std::string out = Out("empty.mp4");
    ASSERT_EQ(writer->CreateFile(Name(out).Get(), 1000), S_OK);
    ASSERT_EQ(writer->CloseFile(), S_OK);
    const std::vector<uint8_t> file = ReadFileBytes(out);
    EXPECT_TRUE(vektest::IsWellFormedAtomTree(file));
    EXPECT_TRUE(FindAtomPath(file, "moov/mvhd"));
    EXPECT_FALSE(FindAtomPath(file, "moov/trak"));
    const auto mdat = FindAtomPath(file, "mdat");
    ASSERT_TRUE(mdat);
    EXPECT_EQ(mdat->size, 8u);
}

}  // namespace

namespace {

using namespace audiotest;

// An .aac file's stored frames written unconverted: the ADTS template its
// format carries becomes the AudioSpecificConfig of "esds", and the frames
// decode as the source's.
TEST(MovieWriteStoredTest, AdtsFramesFromAnAacFileBecomeAnMp4Track)
{
    const std::string source = Generated("stored.aac", 32000, 1, 1.0, "-c:a aac -b:a 64k");
    auto reader = NewAudioFile();
    ASSERT_EQ(reader->OpenFile(Name(source).Get()), S_OK);
    auto writer = NewAudioFile();
    const std::string out = Scratch() + "/movie-stored.m4a";
    ASSERT_EQ(writer->CreateFile(Name(out).Get(), 0), S_OK);
    for (int guard = 0; guard < 1000; ++guard) {
        SAFEARRAY* block = nullptr;
        // Blocks that end inside a frame: the writer completes it with the next.
        if (reader->ReadFile(1000, &block) != S_OK || !block) break;
        const bool empty = block->rgsabound[0].cElements <= 18;
        EXPECT_EQ(writer->WriteFile(block), S_OK);
        SafeArrayDestroy(block);
        if (empty) break;
    }
    ASSERT_EQ(writer->CloseFile(), S_OK);

    const std::vector<uint8_t> file = ReadFileBytes(out);
    const auto esds = vektest::FindAtomPath(file, "moov/trak/mdia/minf/stbl/stsd/mp4a");
    ASSERT_TRUE(esds);
    // LC (2), 32000 Hz (index 5), mono: 0x12 0x88.
    const std::vector<uint8_t> config{0x05, 0x80, 0x80, 0x80, 0x02, 0x12, 0x88, 0x06};
    EXPECT_NE(std::search(esds->payload.begin(), esds->payload.end(), config.begin(), config.end()),
              esds->payload.end());
    const auto probe = Ffprobe(out);
    EXPECT_EQ(probe.count("codec_name") ? probe.at("codec_name") : "", "aac");
    EXPECT_EQ(ProbeNumber(probe, "sample_rate"), 32000);
    const auto stored = vektest::ProbePackets(out), original = vektest::ProbePackets(source);
    ASSERT_TRUE(stored && original);
    EXPECT_EQ(stored->size(), original->size());
    EXPECT_TRUE(vektest::DecodeToPcm(out).pcm == vektest::DecodeToPcm(source).pcm);
}

}  // namespace

namespace {

using namespace audiotest;

// Arrays written unconverted whose format no sample description holds
// (12-bit PCM) are refused at the first write, and nothing reaches the
// track; 16-bit arrays afterwards are stored as they come.
TEST(MovieWriteStoredTest, FormatsNoDescriptionHoldsAreRefused)
{
    constexpr HRESULT kAudioFormatUnsupported = HRESULT(0x80040306);
    auto arrayOf = [](const vek::WaveFormat& format, size_t audioBytes) {
        std::vector<uint8_t> bytes(format.Bytes().begin(), format.Bytes().begin() + 18);
        for (size_t i = 0; i < audioBytes; ++i)
            bytes.push_back(uint8_t(i * 7));
        return vek::NewByteArray(bytes);
    };
    auto writer = NewAudioFile();
    const std::string out = Scratch() + "/movie-refused.mov";
    ASSERT_EQ(writer->CreateFile(Name(out).Get(), 0), S_OK);
    vek::WaveFormat twelve = vek::MakePcmFormat(8000, 1, 12);
    vek::SafeArrayPtr refused = arrayOf(twelve, 400);
    EXPECT_EQ(writer->WriteFile(refused.get()), kAudioFormatUnsupported);
    EXPECT_EQ(writer->Stream().Size, 0);
    vek::SafeArrayPtr held = arrayOf(vek::MakePcmFormat(8000, 1, 16), 1600);
    EXPECT_EQ(writer->WriteFile(held.get()), S_OK);
    ASSERT_EQ(writer->CloseFile(), S_OK);
    const auto probe = Ffprobe(out);
    EXPECT_EQ(probe.count("codec_name") ? probe.at("codec_name") : "", "pcm_s16le");
    EXPECT_EQ(ProbeNumber(probe, "duration_ts"), 800);
}

}  // namespace
