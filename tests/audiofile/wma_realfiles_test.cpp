// WMA files end to end through the real WMA components, once their module
// is built and registered: files made by ffmpeg are opened, described and
// decoded as ffmpeg decodes them, sought, written from WAVE and read back,
// their tags and markers round-tripped through the tag object, and the
// same done by vekaudio. Without the components every test skips.
#include "external/wmacomponents.h"
#include "media.h"
#include "metadata/tagobject.h"
#include "probe.h"
#include "support/run_tool.h"

#include <cstdlib>
#include <filesystem>

using namespace audiotest;

namespace {

namespace fs = std::filesystem;

// The components' module, registered in this program's registry when the
// build has it.
bool WmaComponentsRegistered()
{
    static const bool registered = [] {
        const char* modules = std::getenv("VEK_BUILD_MODULE_DIR");
        const char* bin = std::getenv("VEK_TEST_BIN");
        const std::string module = std::string(modules ? modules : "") + "/VekWma.so";
        if (modules && bin && fs::exists(module))
            vektest::RunTool({std::string(bin) + "/tools/vekregsvr", "/s", module});
        return bool(vek::TryCreateComponent(CLSID_VekWmaFile)) && bool(vek::TryCreateComponent(CLSID_VekWmaTags));
    }();
    return registered;
}

#define SKIP_WITHOUT_WMA_COMPONENTS()                                                                                  \
    if (!WmaComponentsRegistered())                                                                                    \
    GTEST_SKIP() << "the WMA components are not registered (CoCreateInstance of CLSID_VekWmaFile or "                  \
                    "CLSID_VekWmaTags failed): nothing to run end to end"

struct Made {
    const char* name;
    const char* codec;
    int rate, channels;
    const char* bitrate;
};
const Made kFiles[] = {
    {"v2-44k-stereo.wma", "wmav2", 44100, 2, "128k"},
    {"v2-22k-mono.wma", "wmav2", 22050, 1, "32k"},
    {"v1-48k-stereo.wma", "wmav1", 48000, 2, "96k"},
};

std::string MadeWma(const Made& m, const std::string& extra = "", const std::string& name = "")
{
    return Generated(name.empty() ? m.name : name, m.rate, m.channels, 2.0,
                     std::string("-c:a ") + m.codec + " -b:a " + m.bitrate + " " + extra);
}

vekcom::ComPtr<vek::RorizIzud3> WmaAudioFile()
{
    auto audio = NewAudioFile();
    audio->put_wmaFormatEnabled(VARIANT_TRUE);
    return audio;
}

std::string Tool()
{
    const char* bin = std::getenv("VEK_TEST_BIN");
    return std::string(bin ? bin : "") + "/tools/vekaudio";
}

TEST(WmaRealFiles, OpenDescribeAndDecodeAsFfmpegDoes)
{
    SKIP_WITHOUT_WMA_COMPONENTS();
    for (const Made& m : kFiles) {
        SCOPED_TRACE(m.name);
        const std::string path = MadeWma(m);
        auto audio = WmaAudioFile();
        ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
        const vek::StreamInfo& info = audio->Stream();
        EXPECT_EQ(info.SampleRate, m.rate);
        EXPECT_EQ(info.Channels, m.channels);
        EXPECT_EQ(std::u16string(info.FormatString.View().substr(0, 5)), u"WMA: ");
        const std::vector<uint8_t> reference = FfmpegPcm16(path);
        const int frameBytes = 2 * m.channels;
        EXPECT_NEAR(double(info.Samples), double(reference.size() / frameBytes), 2048.0);
        const std::vector<uint8_t> pcm = ReadAllPcm(audio.Get(), m.rate / 4);
        EXPECT_EQ(pcm.size(), reference.size());
        EXPECT_TRUE(pcm == reference) << "the decoded samples differ from ffmpeg's";
    }
}

TEST(WmaRealFiles, SeeksLandOnTheSampleAsked)
{
    SKIP_WITHOUT_WMA_COMPONENTS();
    const Made& m = kFiles[0];
    const std::string path = MadeWma(m);
    const std::vector<uint8_t> reference = FfmpegPcm16(path);
    auto audio = WmaAudioFile();
    ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
    const int frameBytes = 2 * m.channels;
    for (const int64_t sample : {int64_t(0), int64_t(12345), int64_t(44100), int64_t(70000)}) {
        Var landed;
        ASSERT_EQ(audio->SeekFileToSample(I8(sample), 3, &landed.v), S_OK);
        EXPECT_EQ(Quantity(landed.v), sample);
        SAFEARRAY* array = nullptr;
        ASSERT_EQ(audio->ReadFileSample(1000, &array), S_OK);
        const std::vector<uint8_t> got = Take(array);
        const size_t head = vek::HeadSizeOf(got);
        EXPECT_TRUE(Slice(got, head, 1000 * frameBytes) ==
                    Slice(reference, size_t(sample * frameBytes), 1000 * frameBytes))
            << "after a seek to " << sample;
    }
}

TEST(WmaRealFiles, WriteFromWaveAndReadBack)
{
    SKIP_WITHOUT_WMA_COMPONENTS();
    struct Case {
        LONG profile;
        int rate, channels;
    };
    for (const Case c : {Case{3, 44100, 2}, Case{5, 32000, 2}}) {
        SCOPED_TRACE(c.profile);
        const std::string source =
            Generated("src-" + std::to_string(c.rate) + ".wav", c.rate, c.channels, 1.5, "-c:a pcm_s16le");
        const std::string out = Scratch() + "/written-" + std::to_string(c.profile) + ".wma";
        auto reader = NewAudioFile();
        ASSERT_EQ(reader->OpenFile(Name(source).Get()), S_OK);
        auto writer = WmaAudioFile();
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(u"VekFormatSettings.AudioFormatWMA", &clsid), S_OK);
        vekcom::ComPtr<IAudioFormatWMA> profile;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFormatWMA, profile.PutVoid()), S_OK);
        ASSERT_EQ(profile->put_ProfileNum(c.profile), S_OK);
        ASSERT_EQ(writer->SetFormatWMA(profile.Get()), S_OK);
        ASSERT_EQ(writer->CreateFile(Name(out).Get(), 1000), S_OK);
        for (;;) {
            SAFEARRAY* block = nullptr;
            ASSERT_EQ(reader->ReadFileSample(c.rate / 10, &block), S_OK);
            if (!block) break;
            const HRESULT hr = writer->WriteFile(block);
            SafeArrayDestroy(block);
            ASSERT_EQ(hr, S_OK);
        }
        ASSERT_EQ(writer->CloseFile(), S_OK);
        const auto probe = Ffprobe(out);
        EXPECT_EQ(probe.count("codec_name") ? probe.at("codec_name") : "", "wmav2");
        EXPECT_EQ(ProbeNumber(probe, "sample_rate"), c.rate);
        EXPECT_EQ(ProbeNumber(probe, "channels"), c.channels);
        const size_t decoded = FfmpegPcm16(out).size() / size_t(2 * c.channels);
        EXPECT_NEAR(double(decoded), 1.5 * c.rate, 4096.0);
        auto again = WmaAudioFile();
        ASSERT_EQ(again->OpenFile(Name(out).Get()), S_OK);
        EXPECT_EQ(again->Stream().SampleRate, c.rate);
        EXPECT_EQ(again->Stream().Channels, c.channels);
    }
}

TEST(WmaRealFiles, TagsAndMarkersRoundTripThroughTheTagObject)
{
    SKIP_WITHOUT_WMA_COMPONENTS();
    const std::string made =
        MadeWma(kFiles[0], "-metadata title='First title' -metadata artist='Someone'", "tagged-source.wma");
    const std::string path = Scratch() + "/tagged.wma";
    fs::copy_file(made, path, fs::copy_options::overwrite_existing);
    vekcom::ComPtr<vek::AudioFileInformation3> tags;
    ASSERT_EQ(vekcom::CreateObject(tags), S_OK);
    tags->put_wmaFormatEnabled(VARIANT_TRUE);
    VARIANT_BOOL result = VARIANT_FALSE;
    ASSERT_EQ(tags->GetAudioInformation(Name(path).Get(), &result), S_OK);
    ASSERT_EQ(result, VARIANT_TRUE);
    EXPECT_EQ(std::u16string(tags->Tags().Title.View()), u"First title");
    EXPECT_EQ(std::u16string(tags->Tags().Artist.View()), u"Someone");
    EXPECT_EQ(tags->Stream().SampleRate, 44100);

    tags->put_Album(Name("An album").Get());
    tags->put_Year(2027);
    // One second in: 44100 frames of 4 bytes.
    ASSERT_EQ(tags->InsertMarker(176400, 0, Name("chorus").Get(), nullptr), S_OK);
    ASSERT_EQ(tags->SetAudioInformation(Name(path).Get(), &result), S_OK);
    ASSERT_EQ(result, VARIANT_TRUE);

    vekcom::ComPtr<vek::AudioFileInformation3> reread;
    ASSERT_EQ(vekcom::CreateObject(reread), S_OK);
    reread->put_wmaFormatEnabled(VARIANT_TRUE);
    ASSERT_EQ(reread->GetAudioInformation(Name(path).Get(), &result), S_OK);
    EXPECT_EQ(std::u16string(reread->Tags().Title.View()), u"First title");
    EXPECT_EQ(std::u16string(reread->Tags().Album.View()), u"An album");
    EXPECT_EQ(reread->Tags().Year, 2027);
    ASSERT_EQ(reread->Markers().Count(), 1);
    EXPECT_EQ(reread->Markers().begin()->position, 176400u);
    EXPECT_EQ(reread->Markers().begin()->label, u"chorus");
    // The audio still decodes as before.
    EXPECT_TRUE(FfmpegPcm16(path) == FfmpegPcm16(made));
}

TEST(WmaRealFiles, VekaudioInfoConvertAndTags)
{
    SKIP_WITHOUT_WMA_COMPONENTS();
    const std::string path = MadeWma(kFiles[1]);
    struct Case {
        std::vector<std::string> args;
        std::string expected;  // in the output
    };
    const std::string converted = Scratch() + "/cli-converted.wma";
    const Case cases[] = {
        {{"info", path}, "WMA: "},
        {{"convert", SweepWave(), converted, "--format", "wma:#3", "--quiet"}, ""},
        {{"tags", path}, "22050"},
        {{"formats"}, "WMA (kind 33, family 40) through the WMA components: registered"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> command{Tool()};
        command.insert(command.end(), c.args.begin(), c.args.end());
        const vektest::ToolRun run = vektest::RunTool(command);
        EXPECT_EQ(run.status, 0) << c.args[0] << ": " << run.err;
        EXPECT_NE(run.out.find(c.expected), std::string::npos) << c.args[0] << ": " << run.out;
    }
    const auto probe = Ffprobe(converted);
    EXPECT_EQ(probe.count("codec_name") ? probe.at("codec_name") : "", "wmav2");
    EXPECT_EQ(ProbeNumber(probe, "bit_rate") / 1000, 64);
}

// Without the components, vekaudio says so and lists the profiles all the same.
TEST(WmaRealFiles, VekaudioFormatsListsTheProfiles)
{
    const vektest::ToolRun run = vektest::RunTool({Tool(), "formats"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("WMA (kind 33, family 40) through the WMA components: "), std::string::npos);
    EXPECT_NE(run.out.find("#1     128      44100    2"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  wma             Bitrate,SampleRate,Channels"), std::string::npos) << run.out;
}

// A registry of its own in which the build's modules but the WMA one are
// registered; the tool is run with it through env.
std::string RegistryWithoutWma()
{
    const std::string registry = Scratch() + "/registry-without-wma";
    const char* modules = std::getenv("VEK_BUILD_MODULE_DIR");
    const char* bin = std::getenv("VEK_TEST_BIN");
    for (const char* module : {"VekRorizIzud3.so", "VekConverter.so", "VekFormatSettings.so"}) {
        const vektest::ToolRun run =
            vektest::RunTool({"env", "VEK_COM_REGISTRY=" + registry, std::string(bin ? bin : "") + "/tools/vekregsvr",
                              "/s", std::string(modules ? modules : "") + "/" + module});
        EXPECT_TRUE(run.Succeeded()) << module << ": " << run.err;
    }
    return registry;
}

// Without the file component a WMA output cannot be written: convert says
// so and leaves no file, rather than writing something else as ".wma".
TEST(WmaRealFiles, VekaudioRefusesWmaOutputWithoutTheComponent)
{
    const std::string out = Scratch() + "/cli-refused.wma";
    const std::string registry = "VEK_COM_REGISTRY=" + RegistryWithoutWma();
    const vektest::ToolRun formats = vektest::RunTool({"env", registry, Tool(), "formats"});
    EXPECT_NE(formats.out.find("through the WMA components: not registered"), std::string::npos) << formats.out;
    for (const std::string format : {"wma:#3", "wma:64,44100,2"}) {
        const vektest::ToolRun run =
            vektest::RunTool({"env", registry, Tool(), "convert", SweepWave(), out, "--format", format});
        EXPECT_EQ(run.status, 1) << format;
        EXPECT_NE(run.err.find("the WMA file component is not registered"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(out)) << format;
    }
    const vektest::ToolRun unknown =
        vektest::RunTool({"env", registry, Tool(), "convert", SweepWave(), out, "--format", "wma:#99"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("there is no profile '#99'"), std::string::npos) << unknown.err;
}

}  // namespace
