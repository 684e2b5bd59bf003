// AVI files through the audio file object: files made by ffmpeg (PCM, MS
// ADPCM and MP3 audio, with and without video, with and without an index)
// open with the description of their audio's format record, hand out the
// stored bytes ffmpeg sees as packets and the PCM ffmpeg decodes, and seek
// exactly; hand-built files that lie fail cleanly or read what is there.
#include "media.h"

#include "support/avi_image.h"
#include "support/media_tools.h"
#include "support/run_tool.h"
#include "support/scratch.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

using namespace audiotest;

namespace {

constexpr HRESULT kFileFormatError = HRESULT(0x80040304);

// ffmpeg writing OUT with a 64x48 test picture (unless `video` is empty)
// beside `seconds` of a tone per channel.
std::string Made(const std::string& name, int rate, int channels, const std::string& audio,
                 const std::string& video = "-c:v mjpeg", double seconds = 2.0)
{
    const std::string tones[] = {"sin(440*2*PI*t)", "0.5*sin(660*2*PI*t)"};
    std::string expression = tones[0];
    if (channels == 2) expression += "|" + tones[1];
    std::string command = "ffmpeg -hide_banner -loglevel error -y ";
    if (!video.empty()) command += "-f lavfi -i testsrc=size=64x48:rate=5 ";
    command += "-f lavfi -i 'aevalsrc=" + expression + ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds) +
               (channels == 2 ? ":c=stereo" : ":c=mono") + "' ";
    if (!video.empty()) command += "-map 0:v -map 1:a " + video + " ";
    command += "-t " + std::to_string(seconds) + " " + audio + " -fflags +bitexact -flags:a +bitexact OUT";
    return Media(name, command);
}

// The audio stream's packets, end to end, as ffprobe finds them in the file
// (ffprobe gives the offset of each payload).
std::vector<uint8_t> PacketBytes(const std::string& path)
{
    const std::optional<std::vector<vektest::Packet>> packets = vektest::ProbePackets(path);
    EXPECT_TRUE(packets.has_value());
    const std::vector<uint8_t> file = ReadFileBytes(path);
    std::vector<uint8_t> bytes;
    for (const vektest::Packet& p : packets.value_or(std::vector<vektest::Packet>{})) {
        const std::vector<uint8_t> piece = Slice(file, size_t(p.offset), size_t(p.size));
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    return bytes;
}

// The file without its "idx1" chunk (ffmpeg writes it last), the RIFF size
// left as it was: readers walk the "movi" list.
std::string WithoutIndex(const std::string& path, const std::string& name)
{
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    const std::string id = "idx1";
    const auto at = std::find_end(bytes.begin(), bytes.end(), id.begin(), id.end());
    EXPECT_NE(at, bytes.end());
    bytes.erase(at, bytes.end());
    return WriteFileBytes(name, bytes);
}

int MaxSampleDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    int most = 0;
    for (size_t i = 0; i + 1 < std::min(a.size(), b.size()); i += 2)
        most = std::max(most, std::abs(int16_t(a[i] | a[i + 1] << 8) - int16_t(b[i] | b[i + 1] << 8)));
    return most;
}

struct AviCase {
    const char* name;
    std::string path;
    uint16_t tag;
    bool exact;  // the decode equals ffmpeg's sample for sample
};

std::vector<AviCase> Cases()
{
    const std::string pcmVideo = Made("pcm-mjpeg.avi", 44100, 2, "-c:a pcm_s16le");
    return {
        {"PCM with MJPEG video", pcmVideo, 1, true},
        {"PCM, mono, raw video", Made("pcm-raw.avi", 22050, 1, "-c:a pcm_s16le", "-c:v rawvideo"), 1, true},
        {"PCM without video", Made("pcm.avi", 8000, 2, "-c:a pcm_s16le", ""), 1, true},
        {"PCM without an index", WithoutIndex(pcmVideo, "pcm-noindex.avi"), 1, true},
        {"MS ADPCM with MJPEG video", Made("msadpcm-mjpeg.avi", 22050, 2, "-c:a adpcm_ms"), 2, true},
        {"MS ADPCM without video", Made("msadpcm.avi", 22050, 1, "-c:a adpcm_ms", ""), 2, true},
        {"MP3 with MJPEG video", Made("mp3-mjpeg.avi", 44100, 2, "-c:a libmp3lame -b:a 128k"), 0x55, false},
        // ffmpeg's default MP3 leaves the record's byte rate at 0.
        {"MP3 without video", Made("mp3.avi", 22050, 1, "-c:a libmp3lame", ""), 0x55, false},
        {"MP3 without an index",
         WithoutIndex(Made("mp3-raw.avi", 44100, 2, "-c:a libmp3lame -b:a 96k", "-c:v rawvideo"), "mp3-noindex.avi"),
         0x55, false},
    };
}

class AviTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VEKTEST_SKIP_WITHOUT("ffmpeg");
        audio = NewAudioFile();
    }
    HRESULT Open(const std::string& path) { return audio->OpenFile(Name(path).Get()); }
    LONG Kind()
    {
        Var v;
        vek::Bstr name(SysAllocString(u"FileKind"));
        audio->GetAdditionalParam(name.Get(), &v.v);
        return v.v.vt == VT_I4 ? v.v.lVal : -1;
    }
    // ReadFile in pieces of `piece` bytes to the end: the stored bytes.
    std::vector<uint8_t> ReadStored(LONG piece)
    {
        std::vector<uint8_t> stored;
        for (int guard = 0; guard < 100000; ++guard) {
            SAFEARRAY* array = nullptr;
            EXPECT_EQ(audio->ReadFile(piece, &array), S_OK);
            const std::vector<uint8_t> bytes = Take(array);
            const size_t head = vek::HeadSizeOf(bytes);
            if (head == 0 || bytes.size() == head) break;
            stored.insert(stored.end(), bytes.begin() + ptrdiff_t(head), bytes.end());
        }
        return stored;
    }
    int64_t Seek(int64_t position)
    {
        Var current;
        EXPECT_EQ(audio->SeekFile(I8(position), 3, &current.v), S_OK);
        return Quantity(current.v);
    }
    vekcom::ComPtr<vek::RorizIzud3> audio;
};

TEST_F(AviTest, FilesOfFfmpegOpenReadAndDecode)
{
    for (const AviCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Open(c.path), S_OK);
        const vek::StreamInfo& info = audio->Stream();
        EXPECT_EQ(Kind(), 21);
        EXPECT_EQ(audio->Access(), vek::access::Avi);
        EXPECT_TRUE(info.FormatString.View().starts_with(u"AVI: "));
        const vektest::StreamProbe probe =
            vektest::ProbeStream(c.path, {.streamEntries = "sample_rate,channels,block_align,duration"});
        EXPECT_EQ(info.SampleRate, vektest::FieldNumber(probe.stream, "sample_rate"));
        EXPECT_EQ(info.Channels, vektest::FieldNumber(probe.stream, "channels"));
        EXPECT_EQ(info.FormatTag, c.tag);
        EXPECT_EQ(info.BlockAlign, audio->SourceFormat().BlockAlign());
        EXPECT_GT(info.Bitrate, 0);

        // The stored bytes are the packets, read in pieces that are no
        // multiple of the block align.
        const std::vector<uint8_t> packets = PacketBytes(c.path);
        EXPECT_EQ(info.Size, int64_t(packets.size()));
        const std::vector<uint8_t> stored = ReadStored(LONG(3 * info.BlockAlign + 1));
        EXPECT_TRUE(stored == packets) << stored.size() << " bytes, not " << packets.size();
        EXPECT_EQ(info.Position, info.Size);
        if (c.tag == 1) {
            EXPECT_EQ(info.Samples, info.Size / info.BlockAlign);
            EXPECT_EQ(info.Duration, info.Samples * 1000 / info.SampleRate);
        }
        if (c.tag == 0x55) {
            // MP3 of a constant bitrate: the duration is the stream's.
            EXPECT_NEAR(double(info.Duration), std::stod(probe.stream.at("duration")) * 1000, 60);
        }

        // The PCM of the whole stream, from the start again.
        EXPECT_EQ(Seek(0), 0);
        const std::vector<uint8_t> pcm = ReadAllPcm(audio.Get(), 777);
        const std::vector<uint8_t> expected = FfmpegPcm16(c.path);
        if (c.exact) {
            EXPECT_EQ(pcm.size(), expected.size());
            EXPECT_TRUE(pcm == expected) << "largest difference " << MaxSampleDifference(pcm, expected);
        } else {
            // Decoders of MP3 may differ in the last bit and in their delay.
            const int64_t frameBytes = info.Channels * 2;
            EXPECT_NEAR(double(pcm.size()), double(expected.size()), double(2 * 1152 * frameBytes));
            EXPECT_GT(MaxSampleDifference(pcm, std::vector<uint8_t>(pcm.size(), 0)), 1000);  // not silence
        }
    }
}

// Seeks by sample land where ffmpeg's decode has the same samples.
TEST_F(AviTest, SeeksBySampleAndByByte)
{
    for (const AviCase& c : Cases()) {
        if (!c.exact) continue;
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Open(c.path), S_OK);
        const std::vector<uint8_t> expected = FfmpegPcm16(c.path);
        const int64_t frameBytes = audio->Stream().Channels * 2;
        // For ADPCM a block's first sample; for PCM any sample.
        const int64_t perBlock = c.tag == 2 ? audio->SourceFormat().Extra16(0) : 1;
        for (int64_t block : {int64_t(3), int64_t(1), int64_t(0), int64_t(9)}) {
            const int64_t sample = block * perBlock * (c.tag == 2 ? 1 : 1001);
            Var current;
            ASSERT_EQ(audio->SeekFileToSample(I8(sample), 3, &current.v), S_OK);
            EXPECT_EQ(Quantity(current.v), sample);
            SAFEARRAY* array = nullptr;
            ASSERT_EQ(audio->ReadFileSample(500, &array), S_OK);
            const std::vector<uint8_t> got = Take(array);
            const size_t head = vek::HeadSizeOf(got);
            EXPECT_EQ(Slice(got, head, got.size()),
                      Slice(expected, size_t(sample * frameBytes), 500 * size_t(frameBytes)))
                << "sample " << sample;
        }
        // By byte: rounded down to the block align, then the stored bytes there.
        const std::vector<uint8_t> packets = PacketBytes(c.path);
        const int64_t align = audio->Stream().BlockAlign;
        EXPECT_EQ(Seek(5 * align + 1), 5 * align);
        SAFEARRAY* array = nullptr;
        ASSERT_EQ(audio->ReadFile(LONG(2 * align), &array), S_OK);
        const std::vector<uint8_t> got = Take(array);
        EXPECT_EQ(Slice(got, vek::HeadSizeOf(got), got.size()), Slice(packets, size_t(5 * align), size_t(2 * align)));
        // Past the end: the position moves, nothing is left.
        EXPECT_EQ(Seek(audio->Stream().Size + 10 * align), audio->Stream().Size + 10 * align);
        EXPECT_TRUE(ReadStored(4096).empty());
    }
}

// Read/write mode opens for reading: a write reaches nothing and says so.
TEST_F(AviTest, ReadWriteModeOpensForReadingAndWritesNothing)
{
    const std::string path = Made("pcm.avi", 8000, 2, "-c:a pcm_s16le", "");
    const std::vector<uint8_t> before = ReadFileBytes(path);
    ASSERT_EQ(audio->put_FileReadMode(2), S_OK);
    ASSERT_EQ(Open(path), S_OK);
    LONG status = 0;
    audio->get_Status(&status);
    EXPECT_EQ(status, 2);
    SAFEARRAY* array = nullptr;
    ASSERT_EQ(audio->ReadFile(400, &array), S_OK);
    SAFEARRAY* block = array;
    EXPECT_EQ(audio->WriteFile(block), HRESULT(0x80040303));
    SafeArrayDestroy(block);
    EXPECT_EQ(audio->CloseFile(), S_OK);
    EXPECT_EQ(ReadFileBytes(path), before);
}

// A file that shrinks while open: reads give what is really there and the
// position counts only that.
TEST_F(AviTest, AFileCutWhileOpenReadsWhatIsLeft)
{
    const std::string path =
        WriteFileBytes("shrinking.avi", ReadFileBytes(Made("pcm.avi", 8000, 2, "-c:a pcm_s16le", "")));
    ASSERT_EQ(Open(path), S_OK);
    const std::vector<uint8_t> packets = PacketBytes(path);
    const std::optional<std::vector<vektest::Packet>> list = vektest::ProbePackets(path);
    ASSERT_TRUE(list && list->size() > 3);
    // Keep the first two packets and 101 bytes of the third.
    const vektest::Packet third = (*list)[2];
    std::filesystem::resize_file(path, uint64_t(third.offset + 101));
    const size_t kept = size_t((*list)[0].size + (*list)[1].size) + 100;  // whole 4-byte blocks
    SAFEARRAY* array = nullptr;
    ASSERT_EQ(audio->ReadFile(LONG(audio->Stream().Size), &array), S_OK);
    const std::vector<uint8_t> got = Take(array);
    EXPECT_EQ(Slice(got, vek::HeadSizeOf(got), got.size()), Slice(packets, 0, kept));
    EXPECT_EQ(audio->Stream().Position, int64_t(kept));
    ASSERT_EQ(audio->ReadFile(4096, &array), S_OK);
    EXPECT_EQ(Take(array).size(), vek::HeadSizeOf(got));
}

// Hand-built files whose fields lie: ErrorCode 4 and a closed object, or
// the audio that is really there.
TEST_F(AviTest, HostileFilesFailCleanly)
{
    vektest::AviImage good;
    good.streams = {vektest::VideoStream(), vektest::PcmStream(2, 8000)};
    for (int i = 0; i < 4; ++i) {
        good.chunks.push_back({0, "dc", vektest::Ramp(20), 0});
        good.chunks.push_back({1, "wb", vektest::Ramp(400, uint8_t(i)), 0});
    }
    const std::vector<uint8_t> base = good.Build();
    // The bytes with the 32-bit field `field` bytes after the first `id`
    // from `from` set to value.
    auto patched = [&](const std::string& id, size_t from, size_t field, uint32_t value) {
        std::vector<uint8_t> bytes = base;
        const size_t at =
            size_t(std::search(bytes.begin() + ptrdiff_t(from), bytes.end(), id.begin(), id.end()) - bytes.begin()) +
            field;
        for (size_t i = 0; i < 4; ++i)
            bytes.at(at + i) = uint8_t(value >> (8 * i));
        return bytes;
    };
    const std::string auds = "auds";
    const size_t audioList = size_t(std::search(base.begin(), base.end(), auds.begin(), auds.end()) - base.begin());
    const std::string idx1 = "idx1";
    const size_t index = size_t(std::search(base.begin(), base.end(), idx1.begin(), idx1.end()) - base.begin());
    vektest::AviImage zeroAlign = good, zeroChannels = good, videoOnly = good;
    zeroAlign.streams[1].format = vektest::WaveRecord(1, 2, 8000, 32000, 0, 16);
    zeroChannels.streams[1].format = vektest::WaveRecord(1, 0, 8000, 32000, 4, 16);
    videoOnly.streams.pop_back();
    videoOnly.chunks.erase(std::remove_if(videoOnly.chunks.begin(), videoOnly.chunks.end(),
                                          [](const vektest::AviChunk& c) { return c.stream == 1; }),
                           videoOnly.chunks.end());
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int64_t size;  // -1: refused
    };
    const Case cases[] = {
        {"strf larger than its parent", patched("strf", audioList, 4, 0x10000), -1},
        {"a zero block align", zeroAlign.Build(), -1},
        {"a zero channel count", zeroChannels.Build(), -1},
        {"only a video stream", videoOnly.Build(), -1},
        {"an index entry past the file", patched("01wb", index, 8, 0x7FFFFFF0), 1200},
        {"noise", vektest::Ramp(3000), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteFileBytes("hostile.avi", c.bytes);
        const HRESULT hr = Open(path);
        if (c.size < 0) {
            EXPECT_EQ(hr, kFileFormatError);
            EXPECT_EQ(TakeErrorText(), u"File format error.");
            LONG status = -1;
            audio->get_Status(&status);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(audio->Stream().SampleRate, 0);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(audio->Stream().Size, c.size);
        EXPECT_EQ(int64_t(ReadStored(1000).size()), c.size);
    }
}

}  // namespace
