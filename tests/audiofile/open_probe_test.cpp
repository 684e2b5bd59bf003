// The kind probe hands the WAVE file it opened to the open: one open and one
// chunk walk, whatever the layout, with the open's own share mode, and
// nothing left open when the open fails.
#include "media.h"

#include <vekcom/fileapi.h>

#include <filesystem>

using namespace audiotest;

namespace {

void Put32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

void PutChunk(std::vector<uint8_t>& out, const char* id, const std::vector<uint8_t>& payload)
{
    out.insert(out.end(), id, id + 4);
    Put32(out, uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    if (payload.size() & 1) out.push_back(0);
}

// 16-bit stereo PCM at 44100 Hz.
std::vector<uint8_t> PcmFmt() { return {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0}; }

std::vector<uint8_t> Ramp(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 7 + i / 251);
    return bytes;
}

struct Chunk {
    const char* id;
    std::vector<uint8_t> payload;
};

std::vector<uint8_t> Riff(const char* form, const std::vector<Chunk>& chunks)
{
    std::vector<uint8_t> body(form, form + 4);
    for (const Chunk& chunk : chunks)
        PutChunk(body, chunk.id, chunk.payload);
    std::vector<uint8_t> file{'R', 'I', 'F', 'F'};
    Put32(file, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

size_t OpenDescriptors()
{
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Whether another handle can have the file exclusively, so that nothing of
// ours (handle or share lock) holds it.
bool NobodyHoldsIt(const std::string& path)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

int64_t InfoQuantity(vek::RorizIzud3* audio, HRESULT (STDMETHODCALLTYPE IAudioInfo::*get)(VARIANT*))
{
    vekcom::ComPtr<IAudioInfo> info;
    EXPECT_EQ(audio->get_AudioInfo(info.Put()), S_OK);
    Var value;
    EXPECT_EQ((info.Get()->*get)(&value.v), S_OK);
    return Quantity(value.v);
}

}  // namespace

// Layouts whose chunks the probe's first read holds in part, in whole or not
// at all: each is opened once and reads exactly its first "data" chunk.
TEST(OpenProbe, EveryLayoutOpensOnceAndReadsItsData)
{
    const std::vector<uint8_t> small = Ramp(8), large = Ramp(70000), other = Ramp(400);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const std::vector<uint8_t>* data;
    };
    const Case cases[] = {
        {"shorter than the probe block", Riff("WAVE", {{"fmt ", PcmFmt()}, {"data", small}}), &small},
        {"headers beyond the first read",
         Riff("WAVE", {{"JUNK", Ramp(99999)}, {"fmt ", PcmFmt()}, {"LIST", Ramp(30001)}, {"data", large}}), &large},
        {"data before fmt", Riff("WAVE", {{"data", large}, {"fmt ", PcmFmt()}}), &large},
        {"two data chunks", Riff("WAVE", {{"fmt ", PcmFmt()}, {"data", small}, {"data", other}}), &small},
        {"chunk after the data", Riff("WAVE", {{"fmt ", PcmFmt()}, {"data", large}, {"LIST", Ramp(70001)}}), &large},
    };
    auto audio = NewAudioFile();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Named otherwise: the content decides.
        const std::string path = WriteFileBytes("layout.raw", c.file);
        ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
        EXPECT_EQ(audio->Access(), vek::access::RiffWave);
        EXPECT_EQ(InfoQuantity(audio.Get(), &IAudioInfo::get_Size), int64_t(c.data->size()));
        EXPECT_EQ(InfoQuantity(audio.Get(), &IAudioInfo::get_Samples), int64_t(c.data->size() / 4));
        EXPECT_EQ(ReadAllPcm(audio.Get(), 4096), *c.data);
        ASSERT_EQ(audio->CloseFile(), S_OK);
        EXPECT_TRUE(NobodyHoldsIt(path));
    }
}

// An open leaves no handle and no share lock behind once it failed or was
// closed: whether the probe opened the file and found no WAVE, found a WAVE
// the open then refused, found MPEG audio in a WAVE wrapper (read through
// another container), or could not open it at all.
TEST(OpenProbe, FailedOpensLeaveNothingOpen)
{
    auto audio = NewAudioFile();
    const std::string good = WriteFileBytes("good.wav", Riff("WAVE", {{"fmt ", PcmFmt()}, {"data", Ramp(4000)}}));
    // The first open loads what every later one reuses.
    ASSERT_EQ(audio->OpenFile(Name(good).Get()), S_OK);
    ASSERT_EQ(audio->CloseFile(), S_OK);
    const size_t before = OpenDescriptors();
    struct Case {
        const char* name;
        std::string path;
        HRESULT result;
    };
    const Case cases[] = {
        {"no RIFF at all", WriteFileBytes("noise.wav", std::vector<uint8_t>(5000, 0x5A)), HRESULT(0x80040304)},
        {"another form", WriteFileBytes("movie.wav", Riff("AVI ", {{"fmt ", PcmFmt()}, {"data", Ramp(64)}})),
         HRESULT(0x80040304)},
        {"no data chunk", WriteFileBytes("nodata.wav", Riff("WAVE", {{"fmt ", PcmFmt()}})), HRESULT(0x80040304)},
        {"no WAVE under an MPEG name", WriteFileBytes("nodata.mp3", Riff("WAVE", {{"fmt ", PcmFmt()}})),
         HRESULT(0x80040304)},
        {"missing", Scratch() + "/missing.wav", HRESULT(0x80040304)},
        {"a good file, opened and closed", good, S_OK},
        {"MPEG in a WAVE wrapper, opened and closed",
         Generated("probe-wrapped-mp3.wav", 44100, 2, 0.5, "-c:a libmp3lame -b:a 128k -f wav"), S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(audio->OpenFile(Name(c.path).Get()), c.result);
        if (c.result == S_OK) {
            EXPECT_EQ(audio->CloseFile(), S_OK);
        }
        LONG status = -1;
        audio->get_Status(&status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(OpenDescriptors(), before);
        if (std::filesystem::exists(c.path)) {
            EXPECT_TRUE(NobodyHoldsIt(c.path));
        }
    }
}

// The handle the probe hands on was opened with the object's share mode: a
// second object is refused as it is by an open of its own, and the first
// object's file is free again once it is closed.
TEST(OpenProbe, TheHandedOnFileKeepsTheShareMode)
{
    const std::string path = WriteFileBytes("shared.wav", Riff("WAVE", {{"fmt ", PcmFmt()}, {"data", Ramp(4000)}}));
    auto first = NewAudioFile();
    auto second = NewAudioFile();
    // 0x10: others may write but not read.
    ASSERT_EQ(first->put_FileShareMode(0x10), S_OK);
    ASSERT_EQ(first->OpenFile(Name(path).Get()), S_OK);
    HANDLE reader =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(second->OpenFile(Name(path).Get()), HRESULT(0x80040304));
    ASSERT_EQ(first->CloseFile(), S_OK);
    EXPECT_EQ(second->OpenFile(Name(path).Get()), S_OK);
    // A reader denying writes meets a second object that wants to write.
    ASSERT_EQ(second->CloseFile(), S_OK);
    reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    ASSERT_EQ(second->put_FileReadMode(2), S_OK);
    EXPECT_EQ(second->OpenFile(Name(path).Get()), HRESULT(0x80040304));
    ASSERT_EQ(second->put_FileReadMode(1), S_OK);
    EXPECT_EQ(second->OpenFile(Name(path).Get()), S_OK);
    CloseHandle(reader);
}
