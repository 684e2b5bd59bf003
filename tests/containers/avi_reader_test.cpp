// AviAudioReader over hand-built AVI images: reads and seeks by byte,
// the format record it hands on, the byte rate it supplies, the refusals,
// its use of the AVIFile library, and the seam adapter's origins.
#include "containers/aviaudioreader.h"
#include "containers/container_access.h"

#include "support/avi_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using vektest::AviChunk;
using vektest::AviImage;
using vektest::AviStream;
using vektest::Ramp;
using Bytes = std::vector<uint8_t>;

// One audio stream of the given record, its bytes in chunks of `chunk`.
Bytes AudioImage(AviStream stream, size_t total, size_t chunk = 1000, bool withVideo = false)
{
    AviImage image;
    if (withVideo) image.streams.push_back(vektest::VideoStream());
    image.streams.push_back(std::move(stream));
    const int number = withVideo ? 1 : 0;
    const Bytes audio = Ramp(total, 3);
    for (size_t at = 0; at < total; at += chunk) {
        if (withVideo) image.chunks.push_back(AviChunk{0, "dc", Ramp(50), 0});
        image.chunks.push_back(
            AviChunk{number, "wb",
                     Bytes(audio.begin() + ptrdiff_t(at), audio.begin() + ptrdiff_t(std::min(total, at + chunk))), 0});
    }
    return image.Build();
}

// Whether the AVIFile library is in use by anybody: its opens succeed only then.
bool LibraryInUse(const Bytes& image)
{
    PAVIFILE file = nullptr;
    const HRESULT hr = AVIFileOpenImage(&file, image.data(), image.size());
    if (file) AVIFileRelease(file);
    return hr != CO_E_NOTINITIALIZED;
}

TEST(AviReader, ReadsAndSeeksByByte)
{
    const Bytes image = AudioImage(vektest::PcmStream(2, 44100), 10000, 1000, true);
    vek::AviAudioReader reader;
    ASSERT_TRUE(reader.OpenImage(image));
    EXPECT_TRUE(reader.IsOpen());
    EXPECT_EQ(reader.Length(), 2500);
    EXPECT_EQ(reader.DataSize(), 10000);
    const Bytes audio = Ramp(10000, 3);
    Bytes buffer(4098);
    EXPECT_EQ(reader.Read(buffer.data(), 4096), 4096u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4096), Bytes(audio.begin(), audio.begin() + 4096));
    // Requests that are no multiple of the block align, and reads that
    // start inside a block, get their bytes.
    EXPECT_EQ(reader.Read(buffer.data(), 4098), 4098u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4098), Bytes(audio.begin() + 4096, audio.begin() + 8194));
    EXPECT_EQ(reader.Read(buffer.data(), 3), 3u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3), Bytes(audio.begin() + 8194, audio.begin() + 8197));
    EXPECT_EQ(reader.Position(), 8197);
    EXPECT_EQ(reader.Seek(4000), 4000);
    EXPECT_EQ(reader.Read(buffer.data(), 8), 8u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 8), Bytes(audio.begin() + 4000, audio.begin() + 4008));
    EXPECT_EQ(reader.Seek(4001), 4001);
    EXPECT_EQ(reader.Read(buffer.data(), 4098), 4098u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4098), Bytes(audio.begin() + 4001, audio.begin() + 8099));
    // Before the start: refused, the position stays.
    EXPECT_EQ(reader.Seek(-4), 0);
    EXPECT_EQ(reader.Position(), 8099);
    // Past the end: the position moves, nothing is left to read.
    EXPECT_EQ(reader.Seek(20000), 20000);
    EXPECT_EQ(reader.Read(buffer.data(), 4096), 0u);
    reader.Close();
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_EQ(reader.DataSize(), 0);
    EXPECT_EQ(reader.Length(), 0);
    EXPECT_EQ(reader.Read(buffer.data(), 4096), 0u);
}

TEST(AviReader, TheShortLastBlockIsRead)
{
    // 42 bytes of 4-byte blocks: ten whole ones and a short one.
    const Bytes image = AudioImage(vektest::PcmStream(2, 8000), 42, 10);
    vek::AviAudioReader reader;
    ASSERT_TRUE(reader.OpenImage(image));
    EXPECT_EQ(reader.Length(), 11);
    EXPECT_EQ(reader.DataSize(), 42);
    Bytes buffer(64);
    EXPECT_EQ(reader.Read(buffer.data(), 40), 40u);
    EXPECT_EQ(reader.Read(buffer.data(), 1), 1u);
    EXPECT_EQ(reader.Read(buffer.data(), 4), 1u);  // never past the end
    EXPECT_EQ(buffer[0], 44);
    ASSERT_TRUE(reader.Seek(0) == 0 && reader.Position() == 0);
    EXPECT_EQ(reader.Read(buffer.data(), 64), 42u);
    EXPECT_EQ(reader.Position(), 42);
}

TEST(AviReader, FormatRecords)
{
    struct Case {
        const char* name;
        Bytes record;
        uint16_t extraSize;  // what the reader reports
        uint32_t avgBytes;
    };
    const Case cases[] = {
        // PCM, A-law and mu-law carry no extra data whatever the stream stored.
        {"PCM with an extra size of 2", vektest::WaveRecord(1, 2, 44100, 176400, 4, 16, {1, 2}), 0, 176400},
        {"mu-law with extra data", vektest::WaveRecord(7, 1, 8000, 8000, 1, 8, {9, 9, 9, 9}), 0, 8000},
        {"ADPCM with its extra data", vektest::WaveRecord(2, 1, 22050, 11155, 512, 4, Bytes(32, 7)), 32, 11155},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AviStream stream = vektest::PcmStream(1, 8000);
        stream.format = c.record;
        const Bytes bytes = AudioImage(stream, 2048, 512);
        vek::AviAudioReader reader;
        ASSERT_TRUE(reader.OpenImage(bytes));
        EXPECT_EQ(reader.Format().StoredExtraSize(), c.extraSize);
        EXPECT_EQ(reader.Format().AvgBytesPerSec(), c.avgBytes);
        EXPECT_EQ(Bytes(reader.Format().Bytes().begin(), reader.Format().Bytes().begin() + 16),
                  Bytes(c.record.begin(), c.record.begin() + 16));
        EXPECT_TRUE(std::all_of(reader.Format().Bytes().begin() + 18 + c.extraSize, reader.Format().Bytes().end(),
                                [](uint8_t b) { return b == 0; }));
    }
    // An extra size claiming more than the stream stored is cut to what is there.
    AviStream cut = vektest::PcmStream(1, 8000);
    cut.format = vektest::WaveRecord(2, 1, 22050, 11155, 512, 4, Bytes(32, 7));
    cut.format.resize(22);
    const Bytes bytes = AudioImage(cut, 2048, 512);
    vek::AviAudioReader reader;
    ASSERT_TRUE(reader.OpenImage(bytes));
    EXPECT_EQ(reader.Format().StoredExtraSize(), 4);
}

// A record without a byte rate gets the stream's: MPEG audio the bitrate its
// frames can have nearest to the stream's mean, other formats the mean.
TEST(AviReader, SuppliesAMissingByteRate)
{
    // MPEG-1 layer III, 128 kbit/s, 44100 Hz: 417-byte frames (the header's
    // rate is one chunk, a frame, per 1152 samples).
    vektest::ByteImage frames;
    for (int i = 0; i < 20; ++i)
        frames.Frame(0xFFFB9064, 417, uint8_t(i));
    struct Case {
        const char* name;
        uint16_t tag;
        uint32_t scale, rate, sampleSize;
        uint32_t expected;
    };
    const Case cases[] = {
        {"MPEG, the nearest bitrate", 0x55, 1152, 44100, 0, 16000},
        {"MPEG, no rate in the header", 0x55, 0, 0, 0, 16000},
        {"MPEG at a mean between bitrates", 0x55, 1152, 32000, 0, 12000},
        {"another format: the header's rate", 0x31, 320, 8000, 65, 1625},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AviStream stream;
        stream.format = vektest::WaveRecord(c.tag, 1, 44100, 0, 1, 0, Bytes(12, 0));
        stream.scale = c.scale;
        stream.rate = c.rate;
        stream.sampleSize = c.sampleSize;
        AviImage image;
        image.streams = {stream};
        for (int i = 0; i < 20; ++i)
            image.chunks.push_back(
                AviChunk{0, "wb", Bytes(frames.bytes.begin() + i * 417, frames.bytes.begin() + (i + 1) * 417), 0});
        const Bytes bytes = image.Build();
        vek::AviAudioReader reader;
        ASSERT_TRUE(reader.OpenImage(bytes));
        EXPECT_EQ(reader.Format().AvgBytesPerSec(), c.expected);
        EXPECT_EQ(reader.Position(), 0);  // the frame was looked for without moving
        Bytes first(417);
        EXPECT_EQ(reader.Read(first.data(), 417), 417u);
        EXPECT_EQ(first, Bytes(frames.bytes.begin(), frames.bytes.begin() + 417));
    }
}

TEST(AviReader, Refusals)
{
    struct Case {
        const char* name;
        Bytes image;
    };
    AviImage videoOnly;
    videoOnly.streams = {vektest::VideoStream()};
    videoOnly.chunks = {{0, "dc", Ramp(10), 0}};
    AviStream noFormat = vektest::PcmStream(2, 8000);
    noFormat.hasFormat = false;
    AviStream noBlockAlign = vektest::PcmStream(2, 8000);
    noBlockAlign.format = vektest::WaveRecord(1, 2, 8000, 32000, 0, 16);
    AviStream noChannels = vektest::PcmStream(2, 8000);
    noChannels.format = vektest::WaveRecord(1, 0, 8000, 32000, 4, 16);
    AviStream shortRecord = vektest::PcmStream(2, 8000);
    shortRecord.format.resize(12);
    const Case cases[] = {
        {"only a video stream", videoOnly.Build()},
        {"an audio stream without a format", AudioImage(noFormat, 400)},
        {"a block align of 0", AudioImage(noBlockAlign, 400)},
        {"no channels", AudioImage(noChannels, 400)},
        {"a record too short for its block align", AudioImage(shortRecord, 400)},
        {"no AVI at all", Ramp(400)},
        {"nothing", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = AudioImage(vektest::PcmStream(2, 8000), 400);
        vek::AviAudioReader reader;
        // A reader that held a file before: a failed open leaves it closed.
        ASSERT_TRUE(reader.OpenImage(before));
        EXPECT_FALSE(reader.OpenImage(c.image));
        EXPECT_FALSE(reader.IsOpen());
        EXPECT_EQ(reader.DataSize(), 0);
        EXPECT_EQ(reader.Format().FormatTag(), 0);
        uint8_t byte = 0;
        EXPECT_EQ(reader.Read(&byte, 1), 0u);
        EXPECT_EQ(reader.Seek(0), 0);
    }
    EXPECT_FALSE(vek::AviAudioReader().Open("/nonexistent-folder/a.avi", vek::openmode::Read, 0));
}

// Each open is one use of the library, ended by Close, whatever happened.
TEST(AviReader, UsesTheLibraryWhileOpen)
{
    const Bytes image = AudioImage(vektest::PcmStream(2, 8000), 400);
    ASSERT_FALSE(LibraryInUse(image));
    {
        vek::AviAudioReader first, second;
        ASSERT_TRUE(first.OpenImage(image));
        ASSERT_TRUE(second.OpenImage(image));
        EXPECT_TRUE(LibraryInUse(image));
        first.Close();
        first.Close();
        EXPECT_TRUE(LibraryInUse(image));
        uint8_t bytes[4];
        EXPECT_EQ(second.Read(bytes, 4), 4u);
        const Bytes noise = Ramp(10);
        EXPECT_FALSE(first.OpenImage(noise));
        EXPECT_TRUE(LibraryInUse(image));
    }
    EXPECT_FALSE(LibraryInUse(image));
}

// The seam turns every origin into a position from the start, in whole blocks.
TEST(AviReader, AccessSeeksFromEveryOrigin)
{
    const Bytes image = AudioImage(vektest::PcmStream(2, 8000), 42, 10);
    vek::AviAudioReader reader;
    ASSERT_TRUE(reader.OpenImage(image));
    vek::AviAccess access(reader);
    EXPECT_EQ(access.DataSize(), 42);
    access.Seek(8, vek::seekorigin::DataStart);
    EXPECT_EQ(access.Position(), 8);
    access.Seek(12, vek::seekorigin::Current);
    EXPECT_EQ(access.Position(), 20);
    access.Seek(-10, vek::seekorigin::End);  // byte 32, a block start
    EXPECT_EQ(access.Position(), 32);
    access.Seek(-1, vek::seekorigin::End);  // inside the short block: its start
    EXPECT_EQ(access.Position(), 40);
    EXPECT_EQ(access.Remaining(), 2);
    access.Seek(-100, vek::seekorigin::Current);  // before the start: stays
    EXPECT_EQ(access.Position(), 40);
    access.Seek(4, 7);  // no origin
    EXPECT_EQ(access.Position(), 40);
    uint8_t bytes[8];
    EXPECT_EQ(access.Read(bytes, 8), 2u);
    EXPECT_EQ(access.Write(std::span<const uint8_t>(bytes, 2)), 0);
    access.Finish(0);
    EXPECT_FALSE(reader.IsOpen());
}

}  // namespace
