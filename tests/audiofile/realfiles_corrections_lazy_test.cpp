// Describing a file loads no codec: opening an MP3 made by lame and an Ogg
// Vorbis file made by oggenc through the audio file object (which hands the
// source's format to the write converter's setters) maps neither the codec
// plugin nor libavcodec, and so does choosing any output with a SetFormat...
// member; the plugin comes in with the first decode, and the first MP3
// encode brings in the light codecs plugin and lame alone. Checked in
// a child process, as in lazy_codecs_test.cpp, so that nothing an earlier
// test loaded counts.
#include "media.h"

#include "support/media_tools.h"
#include "support/run_tool.h"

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

bool CodecsMapped() { return Mapped("libvekcodecs.so") || Mapped("libavcodec.so"); }

vekcom::ComPtr<IRorizIzud3> CreateByProgId()
{
    vekcom::ComPtr<IRorizIzud3> audio;
    CLSID clsid{};
    if (SUCCEEDED(CLSIDFromProgID(u"VekRorizIzud3.RorizIzud3.1", &clsid)))
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IRorizIzud3, audio.PutVoid());
    return audio;
}

// What ffprobe says of a file, for the child to compare with.
struct Expected {
    std::string path;
    LONG rate = 0;
    LONG channels = 0;
    int64_t durationMs = 0;
};

Expected Probe(const std::string& path)
{
    Expected e;
    e.path = path;
    const vektest::StreamProbe probe = vektest::ProbeStream(path, {"sample_rate,channels", "duration", {}, {}});
    e.rate = LONG(vektest::FieldNumber(probe.stream, "sample_rate"));
    e.channels = LONG(vektest::FieldNumber(probe.stream, "channels"));
    e.durationMs =
        int64_t(std::atof(probe.format.count("duration") ? probe.format.at("duration").c_str() : "0") * 1000);
    return e;
}

// Opens and describes the file; the first problem in words, or "".
std::string Describe(IRorizIzud3* audio, const Expected& file)
{
    if (audio->OpenFile(Name(file.path).Get()) != S_OK) return "OpenFile of " + file.path + " failed";
    vekcom::ComPtr<IAudioInfo> info;
    LONG rate = 0, channels = 0;
    BSTR format = nullptr;
    Var duration;
    if (audio->get_AudioInfo(info.Put()) != S_OK || info->get_SampleRate(&rate) != S_OK ||
        info->get_Channels(&channels) != S_OK || info->get_Duration(&duration.v) != S_OK ||
        info->get_FormatString(&format) != S_OK)
        return "the AudioInfo of " + file.path + " cannot be read";
    const bool described = SysStringLen(format) > 0;
    SysFreeString(format);
    if (rate != file.rate || channels != file.channels)
        return file.path + " is described as " + std::to_string(rate) + " Hz, " + std::to_string(channels) +
               " channels";
    if (std::abs(Quantity(duration.v) - file.durationMs) > 60)
        return file.path + " lasts " + std::to_string(Quantity(duration.v)) + " ms, ffprobe says " +
               std::to_string(file.durationMs);
    if (!described) return file.path + " has no format string";
    return "";
}

// Every setter chooses its output (or refuses it) without a codec library.
std::string ChooseOutputs(IRorizIzud3* audio)
{
    struct Choice {
        const char* name;
        HRESULT expected;
        HRESULT result;
    };
    const Choice choices[] = {
        {"MP3", S_OK, audio->SetFormatMP3(44100, 128, 2)},
        {"MP3 at a bitrate MPEG lacks", E_INVALIDARG, audio->SetFormatMP3(44100, 130, 2)},
        {"MP2", S_OK, audio->SetFormatMP2(48000, 192, 2)},
        {"Ogg Vorbis by bitrate", S_OK, audio->SetFormatOggVorbis(44100, 2, 128, 0, 0, -1)},
        {"Ogg Vorbis by quality", S_OK, audio->SetFormatOggVorbis(22050, 1, 0, 0, 0, 4)},
        {"Ogg Vorbis without a mode", E_INVALIDARG, audio->SetFormatOggVorbis(96000, 2, 128, 0, 0, -1)},
        {"AC-3", S_OK, audio->SetFormatAC3(48000, 384, 6, 0x3F)},
        {"AMR", S_OK, audio->SetFormatAMR(16000, 8)},
        {"GSM", S_OK, audio->SetFormatGSM(8000)},
        {"MS ADPCM", S_OK, audio->SetFormatMSADPCM(22050, 2)},
        {"IMA ADPCM", S_OK, audio->SetFormatIMAADPCM(44100, 2, 1)},
        {"G.726", S_OK, audio->SetFormatG726(8000, 2)},
        {"G.729 at 16000 Hz", E_INVALIDARG, audio->SetFormatG729(16000)},
        {"VOX", S_OK, audio->SetFormatVOX(6000)},
    };
    for (const Choice& c : choices)
        if (c.result != c.expected)
            return std::string("SetFormat ") + c.name + " gave " + std::to_string(c.result) + " instead of " +
                   std::to_string(c.expected);
    return "";
}

std::string DescribeWithoutCodecs(const Expected& mp3, const Expected& ogg, const std::string& encoded)
{
    auto audio = CreateByProgId();
    if (!audio) return "the audio file object cannot be created by ProgID";
    for (const Expected& file : {mp3, ogg}) {
        if (std::string problem = Describe(audio.Get(), file); !problem.empty()) return problem;
        if (CodecsMapped()) return "describing " + file.path + " loaded the codec plugin";
        if (audio->CloseFile() != S_OK) return "CloseFile failed";
    }
    if (!Mapped("VekConverter.so")) return "the converter module was not loaded";
    if (std::string problem = ChooseOutputs(audio.Get()); !problem.empty()) return problem;
    if (CodecsMapped()) return "choosing an output loaded the codec plugin";

    // The first MP3 encode brings in lame through the light codecs plugin.
    if (audio->SetFormatMP3(44100, 128, 2) != S_OK || audio->CreateFile(Name(encoded).Get(), 1000) != S_OK)
        return "creating the MP3 failed";
    std::vector<uint8_t> block;
    const uint8_t head[18] = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 0, 0};
    block.assign(head, head + sizeof head);
    for (int i = 0; i < 44100; ++i)
        for (int c = 0; c < 2; ++c) {
            const int16_t v = int16_t((i * (c + 3) * 37) % 16000 - 8000);
            block.push_back(uint8_t(v));
            block.push_back(uint8_t(uint16_t(v) >> 8));
        }
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, ULONG(block.size()));
    std::copy(block.begin(), block.end(), static_cast<uint8_t*>(array->pvData));
    const HRESULT written = audio->WriteFile(array);
    SafeArrayDestroy(array);
    if (written != S_OK || audio->CloseFile() != S_OK) return "writing the MP3 failed";
    if (!Mapped("libvekcodecchecks.so") || !Mapped("libmp3lame.so")) return "the MP3 was encoded without lame";
    if (CodecsMapped()) return "encoding the MP3 loaded the codec plugin";
    return "";
}

TEST(LazyDescribe, OpeningMp3AndOggLoadsNoCodec)
{
    VEKTEST_SKIP_WITHOUT("lame");
    VEKTEST_SKIP_WITHOUT("oggenc");
    VEKTEST_SKIP_WITHOUT("ffprobe");
    if (CodecsMapped()) GTEST_SKIP() << "an earlier test of this process loaded the codec plugin";
    const std::string tone = "sox -n -r 44100 -c 2 -b 16 -t wav - synth 2.5 sine 440 sine 660";
    const Expected mp3 = Probe(Media("lazy-lame.mp3", tone + " | lame --quiet -b 160 - OUT"));
    const Expected ogg = Probe(Media("lazy-oggenc.ogg", tone + " | oggenc -Q -q 3 -o OUT -"));
    ASSERT_EQ(mp3.rate, 44100);
    ASSERT_EQ(ogg.channels, 2);
    const std::string encoded = Scratch() + "/lazy-encoded.mp3";
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            const std::string failure = DescribeWithoutCodecs(mp3, ogg, encoded);
            std::fprintf(stderr, "%s\n", failure.empty() ? "described without codecs" : failure.c_str());
            std::_Exit(failure.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "described without codecs");
    // What the child encoded is an MP3 that ffprobe reads as one second.
    const Expected made = Probe(encoded);
    EXPECT_EQ(made.rate, 44100);
    EXPECT_NEAR(double(made.durationMs), 1000.0, 60.0);
}

}  // namespace
