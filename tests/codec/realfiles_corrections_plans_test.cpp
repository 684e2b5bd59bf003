// The plans of the encoders' records (codec/encoder_plans.h) against the
// encoders themselves: over grids of settings, valid and not, a plan refuses
// exactly what its factory refuses and states the record the encoder
// writes. The plans' own tables and rules (libavcodec's AC-3 and AAC
// layouts, lame's constant bitrates) are held against the libraries.
#include "codec/encode_mpeg_internal.h"
#include "codec/encoder_plans.h"
#include "codec/encoders.h"
#include "codec/encoders_mpeg.h"
#include "codec/encoders_perceptual.h"
#include "codec/plan_perceptual.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <optional>
#include <set>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

using namespace vek::codec;

namespace {

using Plan = std::function<std::optional<WaveFormat>(std::string*)>;
using Factory = std::function<std::unique_ptr<Encoder>(std::string*)>;

std::vector<uint8_t> Bytes(const WaveFormat& f)
{
    std::vector<uint8_t> out;
    f.AppendTo(out);
    return out;
}

// The plan and the factory agree: both refuse, with the same reason, or
// both accept and the plan's record is the encoder's. Counts the accepted.
int ExpectSame(const Plan& plan, const Factory& make, const std::string& what)
{
    std::string planError, makeError;
    const std::optional<WaveFormat> record = plan(&planError);
    const std::unique_ptr<Encoder> encoder = make(&makeError);
    EXPECT_EQ(record.has_value(), encoder != nullptr)
        << what << ": plan '" << planError << "', factory '" << makeError << "'";
    if (record && encoder) {
        EXPECT_EQ(Bytes(*record), Bytes(encoder->OutputFormat())) << what;
        return 1;
    }
    if (!record && !encoder) {
        EXPECT_EQ(planError, makeError) << what;
    }
    return 0;
}

const std::vector<uint32_t> kRates = {0,     999,   1000,  6000,  7350,   8000,   11025, 12000, 16000,
                                      16537, 16538, 22050, 24000, 32000,  33075,  33076, 44100, 48000,
                                      48001, 64000, 88200, 96000, 192000, 384000, 384001};

TEST(EncoderPlans, BlockCodersPlanWhatTheirFactoriesMake)
{
    int accepted = 0;
    for (uint32_t rate : kRates) {
        const std::string at = std::to_string(rate) + " Hz";
        for (uint16_t channels = 0; channels <= 3; ++channels) {
            const std::string with = at + ", " + std::to_string(channels) + " channels";
            accepted +=
                ExpectSame([&](std::string* e) { return PlanAdpcmMsEncoder(rate, channels, e); },
                           [&](std::string* e) { return CreateAdpcmMsEncoder(rate, channels, e); }, "MS ADPCM " + with);
            for (int32_t platform = 0; platform <= 3; ++platform)
                accepted +=
                    ExpectSame([&](std::string* e) { return PlanAdpcmImaEncoder(rate, channels, platform, e); },
                               [&](std::string* e) { return CreateAdpcmImaEncoder(rate, channels, platform, e); },
                               "IMA ADPCM platform " + std::to_string(platform) + " " + with);
        }
        accepted += ExpectSame([&](std::string* e) { return PlanGsmEncoder(rate, e); },
                               [&](std::string* e) { return CreateGsmEncoder(rate, e); }, "GSM " + at);
        accepted += ExpectSame([&](std::string* e) { return PlanG721Encoder(rate, e); },
                               [&](std::string* e) { return CreateG721Encoder(rate, e); }, "G.721 " + at);
        for (int32_t size = 1; size <= 6; ++size) {
            const std::string bits = " " + std::to_string(size) + " bits " + at;
            accepted += ExpectSame([&](std::string* e) { return PlanG723Encoder(rate, size, e); },
                                   [&](std::string* e) { return CreateG723Encoder(rate, size, e); }, "G.723" + bits);
            accepted += ExpectSame([&](std::string* e) { return PlanG726Encoder(rate, size, e); },
                                   [&](std::string* e) { return CreateG726Encoder(rate, size, e); }, "G.726" + bits);
        }
        accepted += ExpectSame([&](std::string* e) { return PlanG729Encoder(rate, e); },
                               [&](std::string* e) { return CreateG729Encoder(rate, e); }, "G.729 " + at);
        accepted += ExpectSame([&](std::string* e) { return PlanVoxEncoder(rate, e); },
                               [&](std::string* e) { return CreateVoxEncoder(rate, e); }, "VOX " + at);
    }
    EXPECT_GT(accepted, 250) << "the grid holds many codable settings";
}

TEST(EncoderPlans, Mp2PlansWhatTwolameCodes)
{
    const std::vector<int32_t> bitrates = {0,   8,   16,  24,  32,  40,  48,  56,  64,  80,  96,
                                           112, 128, 144, 160, 192, 224, 256, 320, 384, 400, -8};
    int accepted = 0;
    for (uint32_t rate : {8000u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u, 96000u})
        for (int32_t bitrate : bitrates)
            for (uint16_t channels = 0; channels <= 3; ++channels)
                for (int32_t mode = -2; mode <= 4; ++mode) {
                    Mp2Settings s;
                    s.sampleRate = rate;
                    s.bitrate = bitrate;
                    s.channels = channels;
                    s.channelMode = MpegChannelMode(mode);
                    accepted +=
                        ExpectSame([&](std::string* e) { return PlanMp2Encoder(s, e); },
                                   [&](std::string* e) { return CreateMp2Encoder(s, e); },
                                   "MP2 " + std::to_string(rate) + " Hz " + std::to_string(bitrate) + " kbit/s " +
                                       std::to_string(channels) + " ch mode " + std::to_string(mode));
                }
    EXPECT_GT(accepted, 500);
}

// Constant bitrates are planned without lame (as the converter module plans
// them); lame agrees on every one, and the other methods are lame's to plan.
TEST(EncoderPlans, Mp3ConstantBitratesAreCodedAsPlannedWithoutLame)
{
    const std::vector<int32_t> bitrates = {0,  8,   16,  24,  32,  40,  48,  56,  64,  80,
                                           96, 112, 128, 144, 160, 192, 224, 256, 320, 330};
    int planned = 0;
    for (uint32_t rate : {8000u, 11025u, 12000u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u, 44000u})
        for (int32_t bitrate : bitrates)
            for (uint16_t channels = 0; channels <= 3; ++channels)
                for (int32_t mode = -1; mode <= 3; ++mode)
                    for (int32_t emphasis : {0, 1}) {
                        Mp3Settings s = Mp3CbrSettings(rate, bitrate, channels);
                        s.channelMode = MpegChannelMode(mode);
                        s.emphasis = emphasis;
                        s.bitReservoir = emphasis == 0;
                        const std::string what = "MP3 " + std::to_string(rate) + " Hz " + std::to_string(bitrate) +
                                                 " kbit/s " + std::to_string(channels) + " ch mode " +
                                                 std::to_string(mode);
                        ExpectSame([&](std::string* e) { return PlanMp3Encoder(s, e); },
                                   [&](std::string* e) { return CreateMp3Encoder(s, e); }, what);
                        if (!mpeg::Mp3SettingsProblem(s).empty()) continue;
                        const std::optional<WaveFormat> light = mpeg::Mp3ConstantBitrateRecord(s);
                        const std::optional<WaveFormat> lame = PlanMp3Encoder(s, nullptr);
                        ASSERT_TRUE(light && lame) << what;
                        EXPECT_EQ(Bytes(*light), Bytes(*lame)) << what;
                        ++planned;
                    }
    EXPECT_GT(planned, 1000);

    Mp3Settings vbr = Mp3CbrSettings(44100, 128, 2);
    vbr.codingMethod = Mp3CodingMethod::VbrNew;
    EXPECT_FALSE(mpeg::Mp3ConstantBitrateRecord(vbr)) << "lame decides a variable bitrate's record";
    Mp3Settings preset = Mp3CbrSettings(44100, 128, 2);
    preset.preset = 1003;
    EXPECT_FALSE(mpeg::Mp3ConstantBitrateRecord(preset)) << "lame decides a preset's record";
}

TEST(EncoderPlans, Mp3PresetsAndVariableBitratesPlanWhatLameCodes)
{
    std::vector<Mp3Settings> cases;
    for (uint32_t rate : {8000u, 22050u, 44100u, 48000u})
        for (uint16_t channels : {uint16_t(1), uint16_t(2)}) {
            Mp3Settings s = Mp3CbrSettings(rate, 0, channels);
            for (int32_t method : {1, 2, 3, 4}) {
                s.codingMethod = Mp3CodingMethod(method);
                s.abrBitrate = rate >= 32000 ? 160 : 40;
                cases.push_back(s);
            }
            s.codingMethod = Mp3CodingMethod::VbrNew;
            s.vbrQuality = 10;
            cases.push_back(s);
            s.vbrQuality = 2;
            for (int32_t preset : {410, 500, 505, 1000, 1003, 1007, 1008}) {
                s.preset = preset;
                cases.push_back(s);
            }
            s.preset = 0;
            for (int32_t alt : {7, 8, 128, 320, 321}) {
                s.altPreset = alt;
                cases.push_back(s);
            }
        }
    for (const Mp3Settings& s : cases)
        ExpectSame([&](std::string* e) { return PlanMp3Encoder(s, e); },
                   [&](std::string* e) { return CreateMp3Encoder(s, e); },
                   "MP3 " + std::to_string(s.sampleRate) + " Hz method " + std::to_string(int(s.codingMethod)) +
                       " preset " + std::to_string(s.preset) + "/" + std::to_string(s.altPreset));
}

// The layouts the AC-3 plan takes are the encoder's own list.
TEST(EncoderPlans, Ac3LayoutsAreTheEncodersList)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("ac3");
    ASSERT_TRUE(codec && codec->ch_layouts);
    std::set<uint32_t> listed;
    for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l)
        if (l->order == AV_CHANNEL_ORDER_NATIVE) listed.insert(uint32_t(l->u.mask));
    int taken = 0;
    for (uint32_t mask = 1; mask < (1u << 11); ++mask) {
        const int channels = std::popcount(mask);
        if (channels > 6) continue;
        Ac3Settings s;
        s.sampleRate = 48000;
        s.bitrate = 640;
        s.channels = channels;
        s.channelMask = mask;
        // A left-only mono mask is taken as the centre.
        const uint32_t coded = (mask & ~0x8u) == 0x1 ? (mask & 0x8u) | 0x4 : mask;
        EXPECT_EQ(perceptual::Ac3Layout(s, nullptr).has_value(), listed.count(coded) == 1) << std::hex << mask;
        taken += listed.count(coded) == 1;
    }
    EXPECT_EQ(taken, 18) << "16 layouts, and the two left-only masks";
}

TEST(EncoderPlans, Ac3PlansWhatTheEncoderCodes)
{
    const std::vector<int32_t> bitrates = {0, 32, 33, 48, 96, 192, 640, 700};
    for (int32_t rate : {22050, 32000, 44100, 48000})
        for (int32_t bitrate : bitrates)
            for (int32_t channels = 0; channels <= 7; ++channels)
                for (uint32_t mask : {0x0u, 0x1u, 0x9u, 0x3u, 0x103u, 0x3Fu, 0x6u, 0x60Fu, 0x63Fu}) {
                    Ac3Settings s;
                    s.sampleRate = rate;
                    s.bitrate = bitrate;
                    s.channels = channels;
                    s.channelMask = mask;
                    ExpectSame([&](std::string* e) { return PlanAc3Encoder(s, e); },
                               [&](std::string* e) { return CreateAc3Encoder(s, e); },
                               "AC-3 " + std::to_string(rate) + " Hz " + std::to_string(bitrate) + " kbit/s " +
                                   std::to_string(channels) + " ch mask " + std::to_string(mask));
                }
}

// Whether libavcodec's AAC encoder opens for the layout (what the factory
// before the plans asked it).
bool AacEncoderTakes(uint32_t mask)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!context) return false;
    context->sample_rate = 48000;
    context->time_base = AVRational{1, 48000};
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->bit_rate = 64000 * std::popcount(mask);
    const bool taken =
        av_channel_layout_from_mask(&context->ch_layout, mask) == 0 && avcodec_open2(context, codec, nullptr) == 0;
    avcodec_free_context(&context);
    return taken;
}

// Every layout of the eleven front, side and back speakers: the AAC plan
// takes the ones the encoder opens for.
TEST(EncoderPlans, AacTakesTheLayoutsTheEncoderCodes)
{
    QuietCodecLibraries();
    int taken = 0;
    for (uint32_t mask = 1; mask < (1u << 11); ++mask) {
        const int channels = std::popcount(mask);
        if (channels > 8) continue;
        AacSettings s;
        s.sampleRate = 48000;
        s.channels = channels;
        s.bitrate = 64 * channels;
        s.channelMask = mask;
        const bool planned = PlanAacEncoder(s, nullptr).has_value();
        EXPECT_EQ(planned, AacEncoderTakes(mask)) << std::hex << mask;
        taken += planned;
    }
    EXPECT_EQ(taken, 26);
}

TEST(EncoderPlans, AacPlansWhatTheEncoderCodes)
{
    QuietCodecLibraries();
    for (int32_t rate : {7350, 8000, 22050, 44100, 96000, 44000})
        for (int32_t channels = 0; channels <= 9; ++channels)
            for (bool lfe : {false, true})
                for (int32_t bitrate : {-1, 0, 1, 128, 6144 * rate / 1024 * channels / 1000 + 1}) {
                    AacSettings s;
                    s.sampleRate = rate;
                    s.channels = channels;
                    s.lfe = lfe;
                    s.bitrate = bitrate;
                    s.quality = bitrate == 0 && lfe ? 500 : 100;
                    s.bandwidth = lfe ? rate / 2 : 0;
                    s.type = channels == 9 ? 1 : 2;
                    ExpectSame([&](std::string* e) { return PlanAacEncoder(s, e); },
                               [&](std::string* e) { return CreateAacEncoder(s, e); },
                               "AAC " + std::to_string(rate) + " Hz " + std::to_string(channels) + " ch " +
                                   std::to_string(bitrate) + " kbit/s");
                }
}

TEST(EncoderPlans, AmrAndVorbisPlanWhatTheirEncodersCode)
{
    for (int32_t rate : {8000, 12000, 16000})
        for (int32_t mode = -1; mode <= 9; ++mode) {
            AmrSettings s{rate, mode};
            ExpectSame([&](std::string* e) { return PlanAmrEncoder(s, e); },
                       [&](std::string* e) { return CreateAmrEncoder(s, e); },
                       "AMR " + std::to_string(rate) + " Hz mode " + std::to_string(mode));
        }
    const std::vector<VorbisSettings> vorbis = {
        {44100, 2, 128, 0, 0, -1}, {44100, 2, 0, 0, 0, 5},     {8000, 1, 0, 0, 0, 10},      {48000, 6, 0, 0, 0, 0},
        {96000, 2, 128, 0, 0, -1}, {44100, 2, 9000, 0, 0, -1}, {44100, 2, 0, 64, 192, -1},  {22050, 1, 0, 0, 48, -1},
        {44100, 9, 128, 0, 0, -1}, {44100, 2, 0, 0, 0, -1},    {44100, 2, 128, 160, 0, -1}, {999, 1, 0, 0, 0, 3},
    };
    for (const VorbisSettings& s : vorbis)
        ExpectSame([&](std::string* e) { return PlanVorbisEncoder(s, e); },
                   [&](std::string* e) { return CreateVorbisEncoder(s, e); },
                   "Vorbis " + std::to_string(s.sampleRate) + " Hz " + std::to_string(s.channels) + " ch q " +
                       std::to_string(s.quality));
}

}  // namespace
