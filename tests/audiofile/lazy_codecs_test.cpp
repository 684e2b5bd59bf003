// The codec libraries are loaded when a codec is first needed: a process
// that only opens, reads and writes PCM (and G.711) WAVE files through COM
// never maps the codec plugin or a codec library; the first compressed
// stream brings in its library and decodes (MPEG audio: libmpg123 through
// the light codecs plugin, still without the codec plugin).
#include "media.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

using namespace audiotest;

namespace {

bool Mapped(const std::string& fileName)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(fileName) != std::string::npos) return true;
    return false;
}

// The audio file object as a host makes it: by ProgID from the registry.
vekcom::ComPtr<IRorizIzud3> CreateByProgId()
{
    vekcom::ComPtr<IRorizIzud3> audio;
    CLSID clsid{};
    if (SUCCEEDED(CLSIDFromProgID(u"VekRorizIzud3.RorizIzud3.1", &clsid)))
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IRorizIzud3, audio.PutVoid());
    return audio;
}

// Reads up to `blocks` arrays of `frames` frames; their payloads (heads
// left out) are appended to *payload, the arrays themselves to *arrays.
bool ReadBlocks(IRorizIzud3* audio, LONG frames, int blocks, std::vector<uint8_t>* payload,
                std::vector<SAFEARRAY*>* arrays = nullptr)
{
    for (int i = 0; i < blocks; ++i) {
        SAFEARRAY* array = nullptr;
        if (audio->ReadFileSample(frames, &array) != S_OK) return false;
        if (!array) return true;
        if (arrays) {
            SAFEARRAY* copy = nullptr;
            if (SafeArrayCopy(array, &copy) != S_OK) return false;
            arrays->push_back(copy);
        }
        const std::vector<uint8_t> bytes = Take(array);
        const size_t head = vek::HeadSizeOf(bytes);
        if (head == 0) return false;
        payload->insert(payload->end(), bytes.begin() + ptrdiff_t(head), bytes.end());
    }
    return true;
}

// What the child process checks; the first failure in words, or "".
std::string PcmNeedsNoCodecs(const std::string& wave, const std::string& alaw, const std::string& copy,
                             const std::string& mp3)
{
    {
        // G.711 is decoded (and its record checked) without a codec library too.
        auto reader = CreateByProgId();
        if (!reader || reader->OpenFile(Name(alaw).Get()) != S_OK) return "OpenFile of the A-law WAVE failed";
        vekcom::ComPtr<IAudioInfo> info;
        LONG rate = 0;
        if (reader->get_AudioInfo(info.Put()) != S_OK || info->get_SampleRate(&rate) != S_OK || rate != 8000)
            return "the A-law WAVE is not described as 8000 Hz";
        std::vector<uint8_t> pcm;
        if (!ReadBlocks(reader.Get(), 800, 2, &pcm) || pcm.size() != 2 * 800 * 2)
            return "reading the A-law WAVE failed";
    }
    {
        auto reader = CreateByProgId();
        if (!reader) return "the audio file object cannot be created by ProgID";
        if (reader->OpenFile(Name(wave).Get()) != S_OK) return "OpenFile of the WAVE failed";
        vekcom::ComPtr<IAudioInfo> info;
        LONG rate = 0, channels = 0;
        if (reader->get_AudioInfo(info.Put()) != S_OK || info->get_SampleRate(&rate) != S_OK ||
            info->get_Channels(&channels) != S_OK || rate != 44100 || channels != 2)
            return "the WAVE is not described as 44100 Hz stereo";

        auto writer = CreateByProgId();
        if (writer->SetFormatPCM(44100, 2, 16, 0) != S_OK) return "SetFormatPCM failed";
        if (writer->CreateFile(Name(copy).Get(), 1000) != S_OK) return "CreateFile failed";
        std::vector<uint8_t> payload;
        std::vector<SAFEARRAY*> arrays;
        if (!ReadBlocks(reader.Get(), 4410, 1000, &payload, &arrays)) return "ReadFileSample of the WAVE failed";
        HRESULT written = S_OK;
        for (SAFEARRAY* array : arrays) {
            if (SUCCEEDED(written)) written = writer->WriteFile(array);
            SafeArrayDestroy(array);
        }
        if (written != S_OK) return "WriteFile failed";
        if (writer->CloseFile() != S_OK) return "CloseFile failed";

        const std::vector<uint8_t> source = ReadFileBytes(wave);
        const RiffLayout in = ReadRiffLayout(source);
        const std::vector<uint8_t> expected(source.begin() + ptrdiff_t(in.dataOffset),
                                            source.begin() + ptrdiff_t(in.dataOffset + in.dataSize));
        if (payload != expected) return "the PCM read differs from the file's data";
        const std::vector<uint8_t> copied = ReadFileBytes(copy);
        const RiffLayout out = ReadRiffLayout(copied);
        if (out.dataSize != in.dataSize ||
            !std::equal(expected.begin(), expected.end(), copied.begin() + ptrdiff_t(out.dataOffset)))
            return "the copy's data differs from the source's";
    }
    // Without the converter module the check below would prove nothing.
    if (!Mapped("VekConverter.so")) return "the converter module was not loaded";
    if (Mapped("libvekcodecs.so")) return "PCM loaded the codec plugin";
    if (Mapped("libavcodec.so") || Mapped("libmp3lame.so")) return "PCM loaded a codec library";

    auto audio = CreateByProgId();
    if (audio->OpenFile(Name(mp3).Get()) != S_OK) return "OpenFile of the MP3 failed";
    std::vector<uint8_t> pcm;
    if (!ReadBlocks(audio.Get(), 4410, 3, &pcm) || pcm.size() != 3 * 4410 * 4) return "reading the MP3 failed";
    int peak = 0;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2)
        peak = std::max(peak, std::abs(int(int16_t(pcm[i] | (pcm[i + 1] << 8)))));
    if (peak < 1000) return "the MP3 decoded to silence";
    if (!Mapped("libvekcodecchecks.so") || !Mapped("libmpg123.so")) return "the MP3 was read without libmpg123";
    if (Mapped("libvekcodecs.so") || Mapped("libavcodec.so")) return "reading the MP3 loaded the codec plugin";
    return "";
}

// In a child process of its own, so that nothing an earlier test loaded
// counts; the parent makes the files.
TEST(LazyCodecsTest, PcmOnlyProcessLoadsNoCodecLibrary)
{
    if (Mapped("libvekcodecs.so")) GTEST_SKIP() << "an earlier test of this process loaded the codec plugin";
    const std::string wave = Generated("lazy.wav", 44100, 2, 0.5, "-c:a pcm_s16le");
    const std::string mp3 = Generated("lazy.mp3", 44100, 2, 0.5, "-c:a libmp3lame -b:a 128k");
    const std::string alaw = Generated("lazy-alaw.wav", 8000, 1, 0.5, "-c:a pcm_alaw");
    const std::string copy = Scratch() + "/lazy-copy.wav";
    ASSERT_FALSE(wave.empty() || alaw.empty() || mp3.empty());
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            const std::string failure = PcmNeedsNoCodecs(wave, alaw, copy, mp3);
            std::fprintf(stderr, "%s\n", failure.empty() ? "all loaded as expected" : failure.c_str());
            std::_Exit(failure.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "all loaded as expected");
}

}  // namespace
