// The AVIFile functions over hand-built files: streams and their
// descriptions, reads in samples of the block align, every index form
// giving the same bytes, searches, and files whose sizes lie.
#include "vekcom/fileapi.h"
#include "vekcom/vfw.h"

#include "support/avi_image.h"
#include "support/files.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using vektest::AviChunk;
using vektest::AviImage;
using vektest::AviIndex;
using vektest::AviStream;
using vektest::Ramp;
using Bytes = std::vector<uint8_t>;

struct FileRef {
    PAVIFILE file = nullptr;
    ~FileRef()
    {
        if (file) AVIFileRelease(file);
    }
};

struct StreamRef {
    PAVISTREAM stream = nullptr;
    ~StreamRef()
    {
        if (stream) AVIStreamRelease(stream);
    }
};

// Video and 16-bit stereo audio, interleaved: 10 audio chunks of 100 bytes
// (ramps from different starts), so that each chunk's bytes are its own.
AviImage Interleaved(AviIndex index)
{
    AviImage image;
    image.index = index;
    image.streams = {vektest::VideoStream(), vektest::PcmStream(2, 8000)};
    image.streams[1].name = "Sound";
    for (int i = 0; i < 10; ++i) {
        image.chunks.push_back(AviChunk{0, "dc", Ramp(30, uint8_t(200 + i)), 0});
        image.chunks.push_back(AviChunk{1, "wb", Ramp(100, uint8_t(i * 7)), 0});
    }
    return image;
}

Bytes AudioOf(const AviImage& image)
{
    Bytes audio;
    for (const AviChunk& c : image.chunks)
        if (c.stream == 1) audio.insert(audio.end(), c.payload.begin(), c.payload.end());
    return audio;
}

class AviFileTest : public ::testing::Test {
protected:
    void SetUp() override { AVIFileInit(); }
    void TearDown() override { AVIFileExit(); }

    // Opens bytes from memory (kept in `image`) and takes its first stream of `type`.
    HRESULT Open(const Bytes& bytes, DWORD type = streamtypeAUDIO)
    {
        if (audio.stream) AVIStreamRelease(audio.stream);
        if (file.file) AVIFileRelease(file.file);
        audio.stream = nullptr;
        file.file = nullptr;
        image = bytes;
        const HRESULT hr = AVIFileOpenImage(&file.file, image.data(), image.size());
        if (SUCCEEDED(hr)) {
            EXPECT_EQ(AVIFileGetStream(file.file, &audio.stream, type, 0), AVIERR_OK);
        }
        return hr;
    }
    AVISTREAMINFOA Info()
    {
        AVISTREAMINFOA info{};
        EXPECT_EQ(AVIStreamInfoA(audio.stream, &info, sizeof info), AVIERR_OK);
        return info;
    }
    // Every byte of the audio stream, read in samples of `count`.
    Bytes ReadAll(LONG count = 7)
    {
        Bytes all;
        const AVISTREAMINFOA info = Info();
        for (LONG at = 0; at < LONG(info.dwLength);) {
            Bytes piece(size_t(count) * info.dwSampleSize);
            LONG bytes = -1, samples = -1;
            EXPECT_EQ(AVIStreamRead(audio.stream, at, count, piece.data(), LONG(piece.size()), &bytes, &samples),
                      AVIERR_OK);
            if (samples <= 0) break;
            all.insert(all.end(), piece.begin(), piece.begin() + bytes);
            at += samples;
        }
        return all;
    }

    Bytes image;
    FileRef file;
    StreamRef audio;
};

TEST_F(AviFileTest, OpensOnlyWhileTheLibraryIsInUse)
{
    const Bytes bytes = Interleaved(AviIndex::Relative).Build();
    AVIFileExit();
    PAVIFILE none = reinterpret_cast<PAVIFILE>(1);
    EXPECT_EQ(AVIFileOpenImage(&none, bytes.data(), bytes.size()), CO_E_NOTINITIALIZED);
    EXPECT_EQ(none, nullptr);
    AVIFileInit();
    AVIFileInit();
    ASSERT_EQ(Open(bytes), AVIERR_OK);
    AVIFileExit();
    // One use is left; with it gone, files still open keep working.
    PAVIFILE second = nullptr;
    EXPECT_EQ(AVIFileOpenImage(&second, bytes.data(), bytes.size()), AVIERR_OK);
    AVIFileRelease(second);
    AVIFileExit();
    EXPECT_EQ(AVIFileOpenImage(&second, bytes.data(), bytes.size()), CO_E_NOTINITIALIZED);
    EXPECT_EQ(ReadAll(), AudioOf(Interleaved(AviIndex::Relative)));
    AVIFileInit();  // for TearDown
}

TEST_F(AviFileTest, StreamsByTypeAndNumber)
{
    ASSERT_EQ(Open(Interleaved(AviIndex::Relative).Build()), AVIERR_OK);
    StreamRef any0, any1, video, missing;
    ASSERT_EQ(AVIFileGetStream(file.file, &any0.stream, 0, 0), AVIERR_OK);
    ASSERT_EQ(AVIFileGetStream(file.file, &any1.stream, 0, 1), AVIERR_OK);
    ASSERT_EQ(AVIFileGetStream(file.file, &video.stream, streamtypeVIDEO, 0), AVIERR_OK);
    EXPECT_EQ(AVIFileGetStream(file.file, &missing.stream, streamtypeAUDIO, 1), AVIERR_NODATA);
    EXPECT_EQ(AVIFileGetStream(file.file, &missing.stream, 0, 2), AVIERR_NODATA);
    EXPECT_EQ(missing.stream, nullptr);
    AVISTREAMINFOA info{};
    AVIStreamInfoA(any0.stream, &info, sizeof info);
    EXPECT_EQ(info.fccType, streamtypeVIDEO);
    EXPECT_EQ(info.dwLength, 10u);  // a sample per chunk
    EXPECT_EQ(info.dwSampleSize, 0u);
    AVIStreamInfoA(any1.stream, &info, sizeof info);
    EXPECT_EQ(info.fccType, streamtypeAUDIO);

    // Audio: samples of the block align (4), the rate given in them.
    info = Info();
    EXPECT_EQ(info.dwSampleSize, 4u);
    EXPECT_EQ(info.dwLength, 250u);
    EXPECT_EQ(info.dwScale, 4u);
    EXPECT_EQ(info.dwRate, 32000u);
    EXPECT_EQ(std::string(info.szName), "Sound");
    EXPECT_EQ(info.dwCaps, DWORD(AVIFILECAPS_CANREAD | AVIFILECAPS_ALLKEYFRAMES));
    // A short size copies part of the record.
    AVISTREAMINFOA part{};
    part.dwLength = 77;
    EXPECT_EQ(AVIStreamInfoA(audio.stream, &part, 8), AVIERR_OK);
    EXPECT_EQ(part.fccType, streamtypeAUDIO);
    EXPECT_EQ(part.dwLength, 77u);
    EXPECT_EQ(AVIStreamInfoA(audio.stream, &part, -1), AVIERR_BADSIZE);
}

// Whatever index the file has, or none, the stream is the same bytes.
TEST_F(AviFileTest, EveryIndexFormGivesTheSameStream)
{
    struct Case {
        const char* name;
        AviIndex index;
        bool records;
        int parts;
    };
    const Case cases[] = {
        {"idx1 from the movi list", AviIndex::Relative, false, 1},
        {"idx1 from the file start", AviIndex::Absolute, false, 1},
        {"no index", AviIndex::None, false, 1},
        {"no index, rec lists", AviIndex::None, true, 1},
        {"idx1 with rec lists", AviIndex::Relative, true, 1},
        {"OpenDML, one part", AviIndex::OpenDml, false, 1},
        {"OpenDML, three parts", AviIndex::OpenDml, false, 3},
        {"no index, three parts", AviIndex::None, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AviImage image = Interleaved(c.index);
        image.recordLists = c.records;
        for (size_t i = 0; i < image.chunks.size(); ++i)
            image.chunks[i].part = int(i * size_t(c.parts) / image.chunks.size());
        ASSERT_EQ(Open(image.Build()), AVIERR_OK);
        EXPECT_EQ(Info().dwLength, 250u);
        EXPECT_EQ(ReadAll(), AudioOf(image));
        EXPECT_EQ(ReadAll(250), AudioOf(image));
    }
}

TEST_F(AviFileTest, ReadsWholeSamples)
{
    // 42 bytes in chunks of 10, 0, 32: ten samples of 4 bytes and a short one of 2.
    AviImage image;
    image.streams = {vektest::PcmStream(2, 8000)};
    image.chunks = {{0, "wb", Ramp(10, 0), 0}, {0, "wb", {}, 0}, {0, "wb", Ramp(32, 10), 0}};
    ASSERT_EQ(Open(image.Build()), AVIERR_OK);
    EXPECT_EQ(Info().dwLength, 11u);
    struct Case {
        LONG start, samples, buffer;
        bool null;
        HRESULT result;
        LONG bytes, read;
    };
    const Case cases[] = {
        {0, 11, 0, true, AVIERR_OK, 42, 11},            // the size of everything
        {3, 2, 0, true, AVIERR_OK, 8, 2},               // the size of two samples
        {10, 5, 0, true, AVIERR_OK, 2, 1},              // only the short last one is left
        {0, 3, 12, false, AVIERR_OK, 12, 3},            // across the empty chunk
        {0, 3, 11, false, AVIERR_OK, 8, 2},             // as many as the buffer holds
        {0, 1, 3, false, AVIERR_BUFFERTOOSMALL, 0, 0},  // not even one
        {9, 2, 6, false, AVIERR_OK, 6, 2},              // a whole and the short one
        {9, 2, 5, false, AVIERR_OK, 4, 1},
        {0, AVISTREAMREAD_CONVENIENT, 100, false, AVIERR_OK, 42, 11},
        {11, 1, 4, false, AVIERR_OK, 0, 0},  // at the end: nothing, no error
        {50, 1, 4, false, AVIERR_OK, 0, 0},
        {-1, 1, 4, false, AVIERR_BADPARAM, 0, 0},
        {0, -2, 4, false, AVIERR_BADPARAM, 0, 0},
        {0, 1, -4, false, AVIERR_BADSIZE, 0, 0},
    };
    const Bytes expected = Ramp(42);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << ", samples " << c.samples << ", buffer " << c.buffer);
        Bytes buffer(size_t(std::max<LONG>(c.buffer, 0)) + 8, 0xEE);
        LONG bytes = -1, samples = -1;
        EXPECT_EQ(AVIStreamRead(audio.stream, c.start, c.samples, c.null ? nullptr : buffer.data(), c.buffer, &bytes,
                                &samples),
                  c.result);
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(samples, c.read);
        if (!c.null && c.bytes > 0) {
            const Bytes got(buffer.begin(), buffer.begin() + c.bytes);
            EXPECT_EQ(got, Bytes(expected.begin() + c.start * 4, expected.begin() + c.start * 4 + c.bytes));
            EXPECT_EQ(buffer[size_t(c.bytes)], 0xEE);  // nothing past what was reported
        }
    }
}

TEST_F(AviFileTest, FindsSamples)
{
    ASSERT_EQ(Open(Interleaved(AviIndex::Relative).Build()), AVIERR_OK);
    struct Case {
        LONG position, flags, found;
    };
    const Case audioCases[] = {
        {1000, FIND_ANY | FIND_FROM_START, 249},  // the last sample at or before
        {100, FIND_ANY | FIND_FROM_START, 100},
        {100, FIND_KEY | FIND_PREV, 100},
        {100, FIND_ANY | FIND_NEXT, 100},
        {250, FIND_ANY | FIND_NEXT, -1},
        {-1, FIND_ANY | FIND_FROM_START, -1},
        {-5, FIND_ANY | FIND_NEXT, 0},
        {100, FIND_FORMAT | FIND_PREV, 0},
        {100, FIND_FORMAT | FIND_NEXT, -1},
        {30, FIND_ANY | FIND_PREV | FIND_SIZE, 4},
        {249, FIND_ANY | FIND_PREV | FIND_LENGTH, -1},
        {30, FIND_ANY, -1},   // no direction
        {30, FIND_PREV, -1},  // no type
    };
    for (const Case& c : audioCases)
        EXPECT_EQ(AVIStreamFindSample(audio.stream, c.position, c.flags), c.found)
            << "position " << c.position << ", flags " << std::hex << c.flags;
    // Sample 30 is byte 120: the second chunk's 20th byte.
    const LONG offset = AVIStreamFindSample(audio.stream, 30, FIND_ANY | FIND_PREV | FIND_OFFSET);
    ASSERT_GT(offset, 0);
    EXPECT_EQ(image[size_t(offset)], uint8_t(7 + 20));
}

TEST_F(AviFileTest, FindsNonEmptyAndKeyChunksOfVideo)
{
    AviImage image;
    image.streams = {vektest::VideoStream()};
    image.chunks = {{0, "dc", Ramp(8), 0}, {0, "dc", {}, 0}, {0, "dc", Ramp(8), 0}};
    ASSERT_EQ(Open(image.Build(), streamtypeVIDEO), AVIERR_OK);
    PAVISTREAM video = audio.stream;
    EXPECT_EQ(AVIStreamFindSample(video, 1, FIND_ANY | FIND_PREV), 0);
    EXPECT_EQ(AVIStreamFindSample(video, 1, FIND_ANY | FIND_NEXT), 2);
    EXPECT_EQ(AVIStreamFindSample(video, 1, FIND_KEY | FIND_NEXT), 1);
    EXPECT_EQ(AVIStreamFindSample(video, 2, FIND_ANY | FIND_PREV | FIND_SIZE), 8);
    // Variable-size samples: each read takes whole chunks.
    Bytes buffer(20);
    LONG got = 0, samples = 0;
    EXPECT_EQ(AVIStreamRead(video, 0, 3, buffer.data(), 12, &got, &samples), AVIERR_OK);
    EXPECT_EQ(got, 8);
    EXPECT_EQ(samples, 2);
}

TEST_F(AviFileTest, FormatsAsStored)
{
    AviImage image = Interleaved(AviIndex::Relative);
    image.streams[1].format = vektest::WaveRecord(2, 1, 22050, 11155, 512, 4, Bytes(32, 0x5A));
    ASSERT_EQ(Open(image.Build()), AVIERR_OK);
    LONG size = 18;
    EXPECT_EQ(AVIStreamReadFormat(audio.stream, 0, nullptr, &size), AVIERR_OK);
    EXPECT_EQ(size, 50);
    Bytes format(50);
    LONG cut = 20;
    EXPECT_EQ(AVIStreamReadFormat(audio.stream, 0, format.data(), &cut), AVIERR_OK);
    EXPECT_EQ(cut, 20);
    EXPECT_EQ(Bytes(format.begin(), format.begin() + 20),
              Bytes(image.streams[1].format.begin(), image.streams[1].format.begin() + 20));
    EXPECT_EQ(format[20], 0);
    EXPECT_EQ(AVIStreamReadFormat(audio.stream, 0, format.data(), nullptr), AVIERR_BADPARAM);

    // An empty format is one of 0 bytes.
    image.streams[1].format.clear();
    ASSERT_EQ(Open(image.Build()), AVIERR_OK);
    EXPECT_EQ(AVIStreamReadFormat(audio.stream, 0, nullptr, &size), AVIERR_OK);
    EXPECT_EQ(size, 0);
    LONG none = 10;
    EXPECT_EQ(AVIStreamReadFormat(audio.stream, 0, format.data(), &none), AVIERR_OK);
    EXPECT_EQ(none, 0);

    image.streams[1].hasFormat = false;
    ASSERT_EQ(Open(image.Build()), AVIERR_OK);
    EXPECT_EQ(AVIStreamReadFormat(audio.stream, 0, nullptr, &size), AVIERR_NODATA);
    // Without a block align, the header's sample size is the unit.
    EXPECT_EQ(Info().dwSampleSize, 4u);
}

TEST_F(AviFileTest, ObjectsOutliveTheirFileAndRefuseWhenGone)
{
    ASSERT_EQ(Open(Interleaved(AviIndex::Relative).Build()), AVIERR_OK);
    EXPECT_EQ(AVIFileRelease(file.file), 0u);
    file.file = nullptr;
    EXPECT_EQ(ReadAll(), AudioOf(Interleaved(AviIndex::Relative)));
    EXPECT_EQ(AVIStreamRelease(audio.stream), 0u);
    AVISTREAMINFOA info{};
    EXPECT_EQ(AVIStreamInfoA(audio.stream, &info, sizeof info), AVIERR_BADHANDLE);
    EXPECT_EQ(AVIStreamFindSample(audio.stream, 0, FIND_ANY | FIND_NEXT), -1);
    EXPECT_EQ(AVIStreamRelease(audio.stream), 0u);
    audio.stream = nullptr;
    PAVISTREAM stream = nullptr;
    int local = 0;
    EXPECT_EQ(AVIFileGetStream(reinterpret_cast<PAVIFILE>(&local), &stream, 0, 0), AVIERR_BADHANDLE);
    EXPECT_EQ(AVIFileRelease(reinterpret_cast<PAVIFILE>(&local)), 0u);
}

// Files whose sizes or fields lie: refused, or read as far as they really go.
TEST_F(AviFileTest, HostileFiles)
{
    const AviImage good = Interleaved(AviIndex::Relative);
    const Bytes base = good.Build();
    const Bytes audio = AudioOf(good);
    auto find = [&](const Bytes& bytes, const std::string& id) {
        return size_t(std::search(bytes.begin(), bytes.end(), id.begin(), id.end()) - bytes.begin());
    };
    auto with = [&](Bytes bytes, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
        return bytes;
    };
    const size_t strf = find(base, "strf") + 16;  // the audio stream's: after the video's
    const size_t audioStrf = find(Bytes(base.begin() + ptrdiff_t(strf), base.end()), "strf") + strf;
    const size_t idx1 = find(base, "idx1");
    const size_t firstAudioEntry = idx1 + 8 + 16;  // the entries alternate: video, audio, ...
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<Bytes> audio;  // nothing: refused
    };
    Bytes truncated = base;
    truncated.resize(find(base, "movi") - 40);
    const uint32_t toIdx1 = uint32_t(idx1 - find(base, "movi"));
    const Case cases[] = {
        {"not RIFF", with(base, 0, 0x46464952 + 1), std::nullopt},
        {"a WAVE form", with(base, 8, 0x45564157), std::nullopt},
        {"strf larger than its strl", with(base, audioStrf + 4, 5000), std::nullopt},
        {"strf larger than the file", with(base, audioStrf + 4, 0x7FFFFFF0), std::nullopt},
        {"cut inside the header list", truncated, std::nullopt},
        {"short stream header", with(base, find(base, "strh") + 4, 40), std::nullopt},
        {"idx1 entry past the file", with(base, firstAudioEntry + 8, 0x7FFFFFF0),
         Bytes(audio.begin() + 100, audio.end())},
        {"idx1 entry size past the file", with(base, firstAudioEntry + 12, 0xFFFFFFF0),
         std::nullopt /* filled below */},
        {"idx1 claims more than the file", with(base, idx1 + 4, 0xFFFFFFF0), audio},
        {"idx1 entry outside the movi list", with(base, firstAudioEntry + 8, toIdx1),
         Bytes(audio.begin() + 100, audio.end())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HRESULT hr = Open(c.bytes);
        if (std::string(c.name) == "idx1 entry size past the file") {
            // The first audio chunk runs to the end of the movi list.
            ASSERT_EQ(hr, AVIERR_OK);
            const size_t data = find(base, "01wb") + 8;
            Bytes expected(base.begin() + ptrdiff_t(data), base.begin() + ptrdiff_t(idx1));
            expected.insert(expected.end(), audio.begin() + 100, audio.end());
            EXPECT_EQ(ReadAll(), expected);
            continue;
        }
        if (!c.audio) {
            EXPECT_EQ(hr, AVIERR_BADFORMAT);
            EXPECT_EQ(file.file, nullptr);
            continue;
        }
        ASSERT_EQ(hr, AVIERR_OK);
        EXPECT_EQ(ReadAll(), *c.audio);
    }
}

TEST_F(AviFileTest, OpenDmlIndexesThatLie)
{
    AviImage image = Interleaved(AviIndex::OpenDml);
    for (size_t i = 0; i < image.chunks.size(); ++i)
        image.chunks[i].part = i < 10 ? 0 : 1;
    const Bytes base = image.Build();
    auto find = [&](const std::string& id, size_t from = 0) {
        return size_t(std::search(base.begin() + ptrdiff_t(from), base.end(), id.begin(), id.end()) - base.begin());
    };
    auto with = [&](size_t at, uint32_t value) {
        Bytes bytes = base;
        for (int i = 0; i < 4; ++i)
            bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
        return bytes;
    };
    const size_t superIndex = find("indx", find("indx") + 4) + 8;  // the audio stream's
    const size_t firstIx = find("ix01") + 8;
    const Bytes audio = AudioOf(image);
    const Bytes secondPart(audio.begin() + 500, audio.end());

    // Entries in use beyond the chunk are not there.
    ASSERT_EQ(Open(with(firstIx + 4, 0xFFFFFFFF)), AVIERR_OK);
    EXPECT_EQ(ReadAll(), audio);
    // A super index entry past the file names nothing.
    ASSERT_EQ(Open(with(superIndex + 24, 0xFFFFFFF0)), AVIERR_OK);
    EXPECT_EQ(ReadAll(), secondPart);
    // A super index entry that names no index chunk.
    ASSERT_EQ(Open(with(superIndex + 24, 16)), AVIERR_OK);
    EXPECT_EQ(ReadAll(), secondPart);

    // One chunk named over and over: more chunks than the file can hold.
    AviImage many;
    many.index = AviIndex::OpenDml;
    many.streams = {vektest::PcmStream(2, 8000)};
    many.chunks = {{0, "wb", Ramp(4), 0}};
    Bytes bytes = many.Build();
    const std::string ixId = "ix00";
    const size_t ix = size_t(std::search(bytes.begin(), bytes.end(), ixId.begin(), ixId.end()) - bytes.begin());
    vektest::ByteImage entries;
    const uint32_t repeated = 4000;
    for (uint32_t i = 0; i < repeated; ++i)
        entries.Le32(vektest::ReadLe32(bytes, ix + 8 + 24)).Le32(4);
    Bytes lying(bytes.begin(), bytes.begin() + ptrdiff_t(ix + 8 + 24));
    lying.insert(lying.end(), entries.bytes.begin(), entries.bytes.end());
    for (int i = 0; i < 4; ++i) {
        lying[ix + 4 + size_t(i)] = uint8_t((24 + entries.size()) >> (8 * i));
        lying[ix + 8 + 4 + size_t(i)] = uint8_t(repeated >> (8 * i));
    }
    EXPECT_EQ(Open(lying), AVIERR_BADFORMAT);
}

TEST_F(AviFileTest, FilesOnDisk)
{
    vektest::ScratchDir scratch("vekavi");
    const AviImage image = Interleaved(AviIndex::Relative);
    const std::string path = scratch.Path("a.avi");
    ASSERT_TRUE(vektest::WriteFileBytes(path, image.Build()));
    struct Case {
        UINT mode;
        LPCLSID handler;
        HRESULT result;
    };
    CLSID some{};
    const Case cases[] = {
        {OF_READ, nullptr, AVIERR_OK},
        {OF_READ | OF_SHARE_DENY_WRITE, nullptr, AVIERR_OK},
        {OF_READ | OF_SHARE_DENY_NONE, nullptr, AVIERR_OK},
        {OF_WRITE, nullptr, AVIERR_READONLY},
        {OF_READWRITE, nullptr, AVIERR_READONLY},
        {OF_CREATE, nullptr, AVIERR_READONLY},
        {0x50, nullptr, AVIERR_BADFLAGS},
        {OF_READ, &some, AVIERR_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        FileRef opened;
        EXPECT_EQ(AVIFileOpenA(&opened.file, path.c_str(), c.mode, c.handler), c.result) << std::hex << c.mode;
    }
    FileRef missing;
    EXPECT_EQ(AVIFileOpenA(&missing.file, scratch.Path("none.avi").c_str(), OF_READ, nullptr), AVIERR_FILEOPEN);
    EXPECT_EQ(missing.file, nullptr);

    // Exclusive: nobody else opens the file meanwhile.
    ASSERT_EQ(AVIFileOpenA(&file.file, path.c_str(), OF_READ | OF_SHARE_EXCLUSIVE, nullptr), AVIERR_OK);
    HANDLE other = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    ASSERT_EQ(AVIFileGetStream(file.file, &audio.stream, streamtypeAUDIO, 0), AVIERR_OK);
    EXPECT_EQ(ReadAll(), AudioOf(image));
}

// A file that shrinks under an open stream: the read fails and reports
// only the whole samples that arrived.
TEST_F(AviFileTest, ReadsThatFailReportWhatArrived)
{
    vektest::ScratchDir scratch("vekavi");
    AviImage image;
    image.index = AviIndex::Relative;
    image.streams = {vektest::PcmStream(2, 8000)};
    image.chunks = {{0, "wb", Ramp(100, 0), 0}, {0, "wb", Ramp(100, 100), 0}};
    const Bytes bytes = image.Build();
    const std::string path = scratch.Path("shrinks.avi");
    ASSERT_TRUE(vektest::WriteFileBytes(path, bytes));
    ASSERT_EQ(AVIFileOpenA(&file.file, path.c_str(), OF_READ, nullptr), AVIERR_OK);
    ASSERT_EQ(AVIFileGetStream(file.file, &audio.stream, streamtypeAUDIO, 0), AVIERR_OK);
    const std::string id = "00wb";
    const auto first = std::search(bytes.begin(), bytes.end(), id.begin(), id.end());
    const size_t second = size_t(std::search(first + 8, bytes.end(), id.begin(), id.end()) - bytes.begin()) + 8;
    std::filesystem::resize_file(path, second + 31);  // 31 of the second chunk's bytes are left
    Bytes buffer(200);
    LONG got = -1, samples = -1;
    EXPECT_EQ(AVIStreamRead(audio.stream, 0, 50, buffer.data(), 200, &got, &samples), AVIERR_FILEREAD);
    EXPECT_EQ(got, 128);  // 100 + 28: the whole samples of what arrived
    EXPECT_EQ(samples, 32);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 128), Bytes(Ramp(128, 0)));
}

}  // namespace
