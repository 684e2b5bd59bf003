// The converter module's plans of the encoders' records: the light ones need
// no plugin at all; those only lame and libvorbisenc can make come from the
// light codecs plugin, never from the codec plugin, and without it fail naming
// the file.
#include "codec/encoder_plans.h"
#include "codec/encoders_musepack.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace vek::codec;

bool Mapped(const std::string& fileName)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(fileName) != std::string::npos) return true;
    return false;
}

Mp3Settings VariableBitrate()
{
    Mp3Settings s = Mp3CbrSettings(44100, 0, 2);
    s.codingMethod = Mp3CodingMethod::VbrNew;
    return s;
}

TEST(LoaderPlans, LightPlansNeedNoPlugin)
{
    std::string error;
    const auto gsm = PlanGsmEncoder(8000, &error);
    ASSERT_TRUE(gsm) << error;
    EXPECT_EQ(gsm->avgBytesPerSec, 1625u);
    const auto mp3 = PlanMp3Encoder(Mp3CbrSettings(22050, 64, 1), &error);
    ASSERT_TRUE(mp3) << error;
    EXPECT_EQ(mp3->channels, 1);
    EXPECT_EQ(mp3->avgBytesPerSec, 8000u);
    AacSettings aac;
    aac.channels = 6;
    EXPECT_TRUE(PlanAacEncoder(aac, &error)) << error;
    aac.channelMask = 0x7E;
    EXPECT_FALSE(PlanAacEncoder(aac, &error));
    EXPECT_EQ(error, "AAC: channel mask 0x7E is not a layout the encoder takes");
    // Settings the checks refuse are refused without asking any library.
    VorbisSettings vorbis;
    vorbis.channels = 0;
    EXPECT_FALSE(PlanVorbisEncoder(vorbis, &error));
    EXPECT_EQ(error, "Ogg Vorbis: 0 channels (1-8 allowed)");
    Mp3Settings preset = VariableBitrate();
    preset.preset = 411;
    EXPECT_FALSE(PlanMp3Encoder(preset, &error));
    EXPECT_NE(error.find("preset 411 is unknown"), std::string::npos) << error;
    EXPECT_TRUE(PlanMusepackEncoder({48000, 1, 5.0f}, &error)) << error;
    EXPECT_FALSE(PlanMusepackEncoder({22050, 2, 5.0f}, &error));
    EXPECT_FALSE(Mapped("libvekcodecs.so"));
    EXPECT_FALSE(Mapped("libvekcodecchecks.so"));
}

#ifndef VEK_LOADER_HAS_PLUGIN

TEST(LoaderPlans, MissingSettingsPluginIsAnErrorNamingIt)
{
    auto names = [](const std::string& error) {
        return error.find("cannot load the codec library") != std::string::npos &&
               error.find("codecs/libvekcodecchecks.so") != std::string::npos;
    };
    std::string error;
    EXPECT_FALSE(PlanMp3Encoder(VariableBitrate(), &error));
    EXPECT_TRUE(names(error)) << error;
    error.clear();
    EXPECT_FALSE(PlanVorbisEncoder(VorbisSettings{}, &error));
    EXPECT_TRUE(names(error)) << error;
}

#else

// The light codecs plugin makes the plans lame and libvorbisenc decide, and
// the codec plugin stays out.
TEST(LoaderPlans, SettingsPluginPlansWithoutTheCodecPlugin)
{
    std::string error;
    const auto vorbis = PlanVorbisEncoder(VorbisSettings{44100, 2, 160, 0, 0, -1}, &error);
    ASSERT_TRUE(vorbis) << error;
    EXPECT_EQ(vorbis->avgBytesPerSec, 20000u);
    EXPECT_FALSE(PlanVorbisEncoder(VorbisSettings{96000, 2, 128, 0, 0, -1}, &error));
    EXPECT_NE(error.find("no mode for these settings"), std::string::npos) << error;
    const auto mp3 = PlanMp3Encoder(VariableBitrate(), &error);
    ASSERT_TRUE(mp3) << error;
    EXPECT_EQ(mp3->formatTag, 0x55);
    EXPECT_TRUE(Mapped("libvekcodecchecks.so"));
    EXPECT_FALSE(Mapped("libvekcodecs.so"));
    EXPECT_FALSE(Mapped("libavcodec.so"));
}

#endif

}  // namespace
