// Encoding PCM to MP3 and to Ogg Vorbis through the audio file object loads
// lame and libvorbisenc through the light codecs plugin alone: neither the
// codec plugin nor libavcodec is mapped. Checked in a child process, as in
// lazy_codecs_test.cpp, so that nothing an earlier test loaded counts. The
// MP3 is lame's own file for the same input, byte for byte.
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

bool CodecsMapped() { return Mapped("libvekcodecs.so") || Mapped("libavcodec.so") || Mapped("libswresample.so"); }

vekcom::ComPtr<IRorizIzud3> CreateByProgId()
{
    vekcom::ComPtr<IRorizIzud3> audio;
    CLSID clsid{};
    if (SUCCEEDED(CLSIDFromProgID(u"VekRorizIzud3.RorizIzud3.1", &clsid)))
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IRorizIzud3, audio.PutVoid());
    return audio;
}

// Writes the WAVE file's samples to `out` in the chosen format, in arrays
// of about a second (the 18-byte PCM record, then the samples).
std::string WriteEncoded(IRorizIzud3* audio, const std::string& wave, const std::string& out)
{
    const std::vector<uint8_t> source = ReadFileBytes(wave);
    const RiffLayout layout = ReadRiffLayout(source);
    if (layout.fmt.size() < 16 || layout.dataOffset + layout.dataSize > source.size()) return wave + " is not a WAVE";
    if (audio->CreateFile(Name(out).Get(), 1000) != S_OK) return "CreateFile of " + out + " failed";
    const uint8_t record[18] = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 0, 0};
    constexpr size_t kPiece = 44100 * 4;
    for (size_t at = 0; at < layout.dataSize; at += kPiece) {
        const size_t n = std::min(kPiece, layout.dataSize - at);
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, ULONG(sizeof record + n));
        auto* bytes = static_cast<uint8_t*>(array->pvData);
        std::copy(record, record + sizeof record, bytes);
        std::copy_n(source.begin() + ptrdiff_t(layout.dataOffset + at), n, bytes + sizeof record);
        const HRESULT written = audio->WriteFile(array);
        SafeArrayDestroy(array);
        if (written != S_OK) return "WriteFile of " + out + " failed";
    }
    if (audio->CloseFile() != S_OK) return "CloseFile of " + out + " failed";
    return "";
}

// What the child checks; the first failure in words, or "".
std::string EncodeWithLightLibraries(const std::string& wave, const std::string& mp3, const std::string& ogg)
{
    auto audio = CreateByProgId();
    if (!audio) return "the audio file object cannot be created by ProgID";
    if (audio->SetFormatMP3(44100, 128, 2) != S_OK) return "SetFormatMP3 failed";
    if (std::string problem = WriteEncoded(audio.Get(), wave, mp3); !problem.empty()) return problem;
    if (!Mapped("VekConverter.so")) return "the converter module was not loaded";
    if (!Mapped("libvekcodecchecks.so") || !Mapped("libmp3lame.so")) return "the MP3 was encoded without lame";
    if (CodecsMapped()) return "encoding the MP3 loaded the codec plugin";

    if (audio->SetFormatOggVorbis(44100, 2, 0, 0, 0, 4) != S_OK) return "SetFormatOggVorbis failed";
    if (std::string problem = WriteEncoded(audio.Get(), wave, ogg); !problem.empty()) return problem;
    if (!Mapped("libvorbisenc.so")) return "the Ogg Vorbis file was encoded without libvorbisenc";
    if (CodecsMapped()) return "encoding the Ogg Vorbis file loaded the codec plugin";
    return "";
}

TEST(LazyEncoders, Mp3AndVorbisEncodeWithoutTheCodecPlugin)
{
    VEKTEST_SKIP_WITHOUT("lame");
    VEKTEST_SKIP_WITHOUT("ffprobe");
    if (CodecsMapped()) GTEST_SKIP() << "an earlier test of this process loaded the codec plugin";
    const std::string wave = Media("light-tone.wav", "sox -n -r 44100 -c 2 -b 16 OUT synth 1.5 sine 440 sine 660");
    ASSERT_FALSE(wave.empty());
    const std::string mp3 = Scratch() + "/light.mp3";
    const std::string ogg = Scratch() + "/light.ogg";
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            const std::string failure = EncodeWithLightLibraries(wave, mp3, ogg);
            std::fprintf(stderr, "%s\n", failure.empty() ? "encoded with the light libraries" : failure.c_str());
            std::_Exit(failure.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "encoded with the light libraries");

    // lame's own file at 128 kbit/s, without the replay gain it alone computes.
    const std::string reference = Scratch() + "/light-lame.mp3";
    ASSERT_TRUE(vektest::RunTool({"lame", "--quiet", "--noreplaygain", "-b", "128", wave, reference}).Succeeded());
    const std::vector<uint8_t> ours = ReadFileBytes(mp3);
    EXPECT_GT(ours.size(), 20000u);
    EXPECT_TRUE(ours == ReadFileBytes(reference)) << "the MP3 differs from lame's";

    const vektest::StreamProbe probe =
        vektest::ProbeStream(ogg, {"codec_name,sample_rate,channels", "duration", {}, {}});
    ASSERT_TRUE(probe.ran);
    EXPECT_EQ(probe.stream.count("codec_name") ? probe.stream.at("codec_name") : "", "vorbis");
    EXPECT_EQ(vektest::FieldNumber(probe.stream, "sample_rate"), 44100);
    EXPECT_NEAR(std::atof(probe.format.count("duration") ? probe.format.at("duration").c_str() : "0"), 1.5, 0.05);
}

}  // namespace
