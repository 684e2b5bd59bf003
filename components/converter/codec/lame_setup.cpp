// lame contexts for checked layer III settings, and the record of the
// stream they code.
#include "codec/lame_setup.h"

#include "codec/encode_mpeg_internal.h"
#include "codec/encoder_plans.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace vek::codec {

namespace {

// lame reports through printf-style callbacks without a context of the
// caller's; while a context is being set up (one at a time) its complaints
// are kept here for the error message. No thread-local: this toolchain's
// leak checker mis-tracks the thread-local storage of dlopen'ed libraries
// and crashed at process exit.
std::mutex setupMutex;
std::string* setupComplaint = nullptr;  // under setupMutex

void KeepLameComplaint(const char* format, va_list args)
{
    if (!setupComplaint) return;
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    if (line.empty()) return;
    if (!setupComplaint->empty()) *setupComplaint += "; ";
    *setupComplaint += line;
}

void IgnoreLameMessage(const char*, va_list) {}

std::string RateText(uint32_t rate) { return std::to_string(rate) + " Hz"; }

void ApplyRateControl(lame_global_flags* g, const Mp3Settings& s)
{
    if (s.preset != 0 || s.altPreset != 0) {
        // The V0..V9 presets tune the VBR mode in force, so it is chosen
        // first (the newer search, as lame's own -V does); the named and the
        // ABR presets choose their mode themselves.
        if (s.preset >= 410 && s.preset <= 500) lame_set_VBR(g, vbr_mtrh);
        lame_set_preset(g, s.preset != 0 ? s.preset : s.altPreset);
        return;
    }
    switch (s.codingMethod) {
    case Mp3CodingMethod::Cbr:
        lame_set_VBR(g, vbr_off);
        lame_set_brate(g, s.bitrate);
        return;
    case Mp3CodingMethod::Abr:
        lame_set_VBR(g, vbr_abr);
        lame_set_VBR_mean_bitrate_kbps(g, s.abrBitrate);
        break;
    case Mp3CodingMethod::VbrOld:
    case Mp3CodingMethod::VbrNew:
        lame_set_VBR(g, s.codingMethod == Mp3CodingMethod::VbrOld ? vbr_rh : vbr_mtrh);
        lame_set_VBR_q(g, s.vbrQuality);
        break;
    }
    if (s.bitrate != 0) lame_set_VBR_min_bitrate_kbps(g, s.bitrate);
    if (s.vbrBitrate != 0) lame_set_VBR_max_bitrate_kbps(g, s.vbrBitrate);
    if (s.strictMinBitrate) lame_set_VBR_hard_min(g, 1);
}

void ApplyCoding(lame_global_flags* g, const Mp3Settings& s)
{
    if (s.channelMode != MpegChannelMode::Auto) lame_set_mode(g, MPEG_mode(int32_t(s.channelMode)));
    if (s.encoderQuality >= 0) lame_set_quality(g, s.encoderQuality);
    lame_set_bWriteVbrTag(g, s.writeVbrHeader ? 1 : 0);
    lame_set_disable_reservoir(g, s.bitReservoir ? 0 : 1);
    if (s.blockTypeControl) lame_set_allow_diff_short(g, 1);
    if (!s.shortBlocks) lame_set_no_short_blocks(g, 1);
    lame_set_emphasis(g, s.emphasis);
    lame_set_strict_ISO(g, s.strictIso ? 1 : 0);
    switch (s.athMode) {
    case Mp3AthMode::Normal: break;
    case Mp3AthMode::Only: lame_set_ATHonly(g, 1); break;
    case Mp3AthMode::ShortOnly: lame_set_ATHshort(g, 1); break;
    case Mp3AthMode::Off: lame_set_noATH(g, 1); break;
    }
    if (s.lowPassFrequency != 0) lame_set_lowpassfreq(g, s.lowPassFrequency);
    if (s.highPassFrequency != 0) lame_set_highpassfreq(g, s.highPassFrequency);
    if (s.lowPassWidth > 0) lame_set_lowpasswidth(g, s.lowPassWidth);
    if (s.highPassWidth > 0) lame_set_highpasswidth(g, s.highPassWidth);
    lame_set_error_protection(g, s.errorProtection ? 1 : 0);
}

}  // namespace

LamePtr OpenLame(const Mp3Settings& s, std::string& reason)
{
    LamePtr g(lame_init());
    if (!g) {
        reason = "lame could not be initialised (out of memory)";
        return nullptr;
    }
    std::string complaint;
    int rc = 0;
    {
        std::lock_guard lock(setupMutex);
        setupComplaint = &complaint;
        lame_set_errorf(g.get(), KeepLameComplaint);
        lame_set_debugf(g.get(), IgnoreLameMessage);
        lame_set_msgf(g.get(), IgnoreLameMessage);
        lame_set_write_id3tag_automatic(g.get(), 0);
        lame_set_in_samplerate(g.get(), int(s.sampleRate));
        lame_set_out_samplerate(g.get(), int(s.sampleRate));
        lame_set_num_channels(g.get(), s.channels);
        ApplyRateControl(g.get(), s);
        ApplyCoding(g.get(), s);
        rc = lame_init_params(g.get());
        setupComplaint = nullptr;
        // What lame reports while coding goes nowhere.
        lame_set_errorf(g.get(), IgnoreLameMessage);
    }
    if (rc < 0) {
        reason = "lame refused the settings" + (complaint.empty() ? std::string() : " (" + complaint + ")");
        return nullptr;
    }
    // lame quietly resamples or picks the nearest bitrate where it cannot
    // code what was asked; the record must describe the real stream.
    if (lame_get_out_samplerate(g.get()) != int(s.sampleRate)) {
        reason = "lame would resample " + RateText(s.sampleRate) + " to " +
                 RateText(uint32_t(lame_get_out_samplerate(g.get())));
        return nullptr;
    }
    if (lame_get_VBR(g.get()) == vbr_off && s.preset == 0 && s.altPreset == 0 && lame_get_brate(g.get()) != s.bitrate) {
        reason = "lame would code " + std::to_string(lame_get_brate(g.get())) + " kbit/s instead of " +
                 std::to_string(s.bitrate) + " kbit/s";
        return nullptr;
    }
    return g;
}

WaveFormat RecordOf(lame_global_flags* g, uint32_t rate)
{
    const bool cbr = lame_get_VBR(g) == vbr_off;
    const uint32_t kbps = uint32_t(cbr ? lame_get_brate(g) : lame_get_VBR_mean_bitrate_kbps(g));
    return mpeg::Layer3Record(rate, lame_get_mode(g) == MONO ? 1 : 2, kbps);
}

std::optional<WaveFormat> PlanMp3Encoder(const Mp3Settings& settings, std::string* error)
{
    if (std::string reason = mpeg::Mp3SettingsProblem(settings); !reason.empty()) {
        mpeg::SetError(error, "MP3: " + reason);
        return std::nullopt;
    }
    std::string reason;
    LamePtr lame = OpenLame(settings, reason);
    if (!lame) {
        mpeg::SetError(error, "MP3: " + reason);
        return std::nullopt;
    }
    return RecordOf(lame.get(), settings.sampleRate);
}

}  // namespace vek::codec
