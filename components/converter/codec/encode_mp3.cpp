// MPEG layer III through lame.
#include "codec/encode_mpeg_internal.h"
#include "codec/encoders_mpeg.h"
#include "containers/byte_reader.h"

#include <lame/lame.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace vek::codec {

namespace {

using mpeg::Version;

struct LameCloser {
    void operator()(lame_global_flags* g) const { lame_close(g); }
};
using LamePtr = std::unique_ptr<lame_global_flags, LameCloser>;

// Largest layer III frame (320 kbit/s at 32000 Hz, padded) and lame's
// advice for the flush buffer.
constexpr size_t kMaxFrameBytes = 2880;
constexpr size_t kFlushBytes = 7200;
// Frames handed to lame per call, which bounds the output buffer.
constexpr size_t kChunkFrames = 4608;
// What readers of the 0x0055 record take as the decoder's delay in samples.
constexpr uint16_t kRecordCodecDelay = 1393;

// lame reports through printf-style callbacks; while a context is being set
// up its complaints are kept here for the error message. Initial-exec: a
// pointer fits the loader's static TLS reserve for dlopen'ed libraries, and
// the dynamic model's lookups through __tls_get_addr are what this
// toolchain's leak checker mis-tracks (it crashed at process exit).
__attribute__((tls_model("initial-exec"))) thread_local std::string* tlsLameComplaint = nullptr;

void KeepLameComplaint(const char* format, va_list args)
{
    if (!tlsLameComplaint) return;
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    if (line.empty()) return;
    if (!tlsLameComplaint->empty()) *tlsLameComplaint += "; ";
    *tlsLameComplaint += line;
}

void IgnoreLameMessage(const char*, va_list) {}

std::string RateText(uint32_t rate) { return std::to_string(rate) + " Hz"; }

bool ValidPreset(int32_t p) { return (p >= 410 && p <= 500 && p % 10 == 0) || (p >= 1000 && p <= 1007); }

// The first reason the settings cannot be coded, or empty.
std::string CheckBitrates(const Mp3Settings& s, Version v)
{
    const auto table = mpeg::Layer3Bitrates(v);
    const std::string where = std::string(mpeg::VersionName(v)) + " layer III at " + RateText(s.sampleRate);
    const std::string allowed = " (allowed: " + mpeg::JoinBitrates(table) + " kbit/s)";
    if (s.codingMethod == Mp3CodingMethod::Cbr) {
        if (!mpeg::Contains(table, s.bitrate))
            return std::to_string(s.bitrate) + " kbit/s is not a bitrate of " + where + allowed;
        return {};
    }
    if (s.bitrate != 0 && !mpeg::Contains(table, s.bitrate))
        return "minimum bitrate " + std::to_string(s.bitrate) + " kbit/s is not a bitrate of " + where + allowed;
    if (s.vbrBitrate != 0 && !mpeg::Contains(table, s.vbrBitrate))
        return "maximum bitrate " + std::to_string(s.vbrBitrate) + " kbit/s is not a bitrate of " + where + allowed;
    if (s.bitrate != 0 && s.vbrBitrate != 0 && s.bitrate > s.vbrBitrate)
        return "minimum bitrate " + std::to_string(s.bitrate) + " kbit/s is above the maximum " +
               std::to_string(s.vbrBitrate) + " kbit/s";
    if (s.codingMethod == Mp3CodingMethod::Abr) {
        if (s.abrBitrate < table.front() || s.abrBitrate > table.back())
            return "ABR target " + std::to_string(s.abrBitrate) + " kbit/s is outside the " +
                   std::to_string(table.front()) + "-" + std::to_string(table.back()) + " kbit/s of " + where;
        if ((s.bitrate != 0 && s.abrBitrate < s.bitrate) || (s.vbrBitrate != 0 && s.abrBitrate > s.vbrBitrate))
            return "ABR target " + std::to_string(s.abrBitrate) +
                   " kbit/s lies outside the minimum and maximum bitrates";
    } else if (s.vbrQuality < 0 || s.vbrQuality > 9) {
        return "VBR quality " + std::to_string(s.vbrQuality) + " is outside 0-9";
    }
    return {};
}

std::string CheckFilter(const char* name, int32_t frequency, int32_t width, uint32_t rate)
{
    if (frequency < -1) return std::string(name) + " frequency " + std::to_string(frequency) + " Hz is negative";
    if (frequency > int64_t(rate / 2))
        return std::string(name) + " frequency " + std::to_string(frequency) + " Hz is above half the rate (" +
               std::to_string(rate / 2) + " Hz)";
    if (width < 0) return std::string(name) + " width " + std::to_string(width) + " Hz is negative";
    return {};
}

std::string CheckSettings(const Mp3Settings& s)
{
    if (s.channels != 1 && s.channels != 2) return std::to_string(s.channels) + " channels; layer III codes 1 or 2";
    const auto version = mpeg::VersionOfRate(s.sampleRate);
    if (!version)
        return RateText(s.sampleRate) +
               " is not a layer III sample rate (8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000)";
    if (s.preset != 0 && s.altPreset != 0) return "Preset and AltPreset cannot both be set";
    if (s.preset != 0 && !ValidPreset(s.preset))
        return "preset " + std::to_string(s.preset) + " is unknown (410-500 in steps of 10, or 1000-1007)";
    if (s.altPreset != 0 && (s.altPreset < 8 || s.altPreset > 320))
        return "AltPreset " + std::to_string(s.altPreset) + " is outside the ABR presets 8-320 kbit/s";
    if (s.preset == 0 && s.altPreset == 0) {
        const int32_t method = int32_t(s.codingMethod);
        if (method < 0 || method > 3) return "VBR coding method " + std::to_string(method) + " is unknown (0-3)";
        if (std::string reason = CheckBitrates(s, *version); !reason.empty()) return reason;
    }
    const int32_t mode = int32_t(s.channelMode);
    if (mode < -1 || mode > 3) return "stereo type " + std::to_string(mode) + " is unknown (-1-3)";
    if (s.encoderQuality < -1 || s.encoderQuality > 9)
        return "encoder quality " + std::to_string(s.encoderQuality) + " is outside 0-9";
    if (s.emphasis != 0 && s.emphasis != 1 && s.emphasis != 3)
        return "emphasis " + std::to_string(s.emphasis) + " is not 0 (none), 1 (50/15 us) or 3 (CCITT J.17)";
    const int32_t ath = int32_t(s.athMode);
    if (ath < 0 || ath > 3) return "ATH control mode " + std::to_string(ath) + " is unknown (0-3)";
    if (std::string r = CheckFilter("low-pass", s.lowPassFrequency, s.lowPassWidth, s.sampleRate); !r.empty()) return r;
    if (std::string r = CheckFilter("high-pass", s.highPassFrequency, s.highPassWidth, s.sampleRate); !r.empty())
        return r;
    if (s.lowPassFrequency > 0 && s.highPassFrequency > 0 && s.highPassFrequency >= s.lowPassFrequency)
        return "high-pass frequency " + std::to_string(s.highPassFrequency) +
               " Hz is not below the low-pass frequency " + std::to_string(s.lowPassFrequency) + " Hz";
    return {};
}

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

// A lame context ready for a new stream of checked settings, or null with
// the reason.
LamePtr OpenLame(const Mp3Settings& s, std::string& reason)
{
    LamePtr g(lame_init());
    if (!g) {
        reason = "lame could not be initialised (out of memory)";
        return nullptr;
    }
    std::string complaint;
    tlsLameComplaint = &complaint;
    lame_set_errorf(g.get(), KeepLameComplaint);
    lame_set_debugf(g.get(), IgnoreLameMessage);
    lame_set_msgf(g.get(), IgnoreLameMessage);
    lame_set_write_id3tag_automatic(g.get(), 0);
    lame_set_in_samplerate(g.get(), int(s.sampleRate));
    lame_set_out_samplerate(g.get(), int(s.sampleRate));
    lame_set_num_channels(g.get(), s.channels);
    ApplyRateControl(g.get(), s);
    ApplyCoding(g.get(), s);
    const int rc = lame_init_params(g.get());
    tlsLameComplaint = nullptr;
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

// The 0x0055 record of the stream an initialised context codes.
WaveFormat RecordOf(lame_global_flags* g, uint32_t rate)
{
    const bool cbr = lame_get_VBR(g) == vbr_off;
    const uint32_t kbps = uint32_t(cbr ? lame_get_brate(g) : lame_get_VBR_mean_bitrate_kbps(g));
    WaveFormat f;
    f.formatTag = formattag::MpegLayer3;
    f.channels = lame_get_mode(g) == MONO ? 1 : 2;
    f.sampleRate = rate;
    f.avgBytesPerSec = kbps * 125;
    f.blockAlign = 1;
    f.bitsPerSample = 0;
    uint32_t blockSize = kbps * 144000 / rate;
    if (rate < 32000) blockSize /= 2;  // 576-sample frames
    ByteWriter extra;
    extra.Put16(1);  // id: MPEG
    extra.Put32(2);  // flags: padding off
    extra.Put16(uint16_t(blockSize));
    extra.Put16(1);  // frames per block
    extra.Put16(kRecordCodecDelay);
    f.extra = extra.Take();
    return f;
}

class LameEncoder final : public Mp3Encoder {
public:
    LameEncoder(const Mp3Settings& settings, LamePtr lame)
        : settings_(settings), lame_(std::move(lame)), output_(RecordOf(lame_.get(), settings.sampleRate)),
          pcm_(settings.channels)
    {
        input_.sampleRate = settings.sampleRate;
        input_.channels = settings.channels;
        input_.sample = SampleFormat::S16;
    }

    const WaveFormat& OutputFormat() const override { return output_; }
    const PcmFormat& InputFormat() const override { return input_; }

    Status Encode(std::span<const uint8_t> pcm, std::vector<uint8_t>& out) override
    {
        if (pcm.empty()) return Status::Ok();
        if (!lame_) {
            if (Status s = StartStream(); !s) return s;
        }
        pcm_.Take(pcm, samples_);
        const size_t frames = samples_.size() / settings_.channels;
        for (size_t at = 0; at < frames; at += kChunkFrames) {
            const size_t n = std::min(kChunkFrames, frames - at);
            if (Status s = EncodeFrames(samples_.data() + at * settings_.channels, n, out); !s) return s;
        }
        return Status::Ok();
    }

    Status Drain(std::vector<uint8_t>& out) override
    {
        pcm_.Clear();
        if (!lame_) return Status::Ok();  // no stream since the last drain
        const size_t start = out.size();
        out.resize(start + kFlushBytes);
        const int written = lame_encode_flush(lame_.get(), out.data() + start, int(kFlushBytes));
        if (written < 0) {
            out.resize(start);
            lame_.reset();
            return Status::Error("MP3: lame failed to flush the stream (" + std::to_string(written) + ")");
        }
        out.resize(start + size_t(written));
        KeepInfoFrame();
        lame_.reset();
        return Status::Ok();
    }

    std::span<const uint8_t> InfoFrame() const override { return infoFrame_; }

    Status WriteInfoFrame(const std::string& fileName) const override
    {
        if (!settings_.writeVbrHeader) return Status::Ok();
        if (lame_)
            return Status::Error("MP3: the stream is not finished; drain the encoder before writing its info frame");
        if (infoFrame_.empty()) return Status::Ok();  // lame reserved no frame at this bitrate
        return WriteMp3InfoFrame(fileName, infoFrame_);
    }

private:
    Status StartStream()
    {
        std::string reason;
        lame_ = OpenLame(settings_, reason);
        if (!lame_) return Status::Error("MP3: " + reason);
        infoFrame_.clear();
        return Status::Ok();
    }

    Status EncodeFrames(int16_t* samples, size_t frames, std::vector<uint8_t>& out)
    {
        // lame's bound for the bytes a call can produce.
        const size_t capacity = frames * 5 / 4 + kFlushBytes;
        const size_t start = out.size();
        out.resize(start + capacity);
        int written = 0;
        if (settings_.channels == 2)
            written =
                lame_encode_buffer_interleaved(lame_.get(), samples, int(frames), out.data() + start, int(capacity));
        else
            written = lame_encode_buffer(lame_.get(), samples, samples, int(frames), out.data() + start, int(capacity));
        if (written < 0) {
            out.resize(start);
            return Status::Error("MP3: lame failed to encode (" + std::to_string(written) + ")");
        }
        out.resize(start + size_t(written));
        return Status::Ok();
    }

    void KeepInfoFrame()
    {
        infoFrame_.assign(kMaxFrameBytes, 0);
        const size_t size = lame_get_lametag_frame(lame_.get(), infoFrame_.data(), infoFrame_.size());
        infoFrame_.resize(size <= kMaxFrameBytes ? size : 0);
    }

    Mp3Settings settings_;
    LamePtr lame_;  // null between a drain and the next stream
    WaveFormat output_;
    PcmFormat input_;
    mpeg::PcmInput pcm_;
    std::vector<int16_t> samples_;    // scratch: whole input frames
    std::vector<uint8_t> infoFrame_;  // of the last drained stream
};

}  // namespace

Mp3Settings Mp3CbrSettings(uint32_t rate, int32_t bitrate, uint16_t channels)
{
    Mp3Settings s;
    s.sampleRate = rate;
    s.bitrate = bitrate;
    s.channels = channels;
    return s;
}

std::unique_ptr<Mp3Encoder> CreateMp3Encoder(const Mp3Settings& settings, std::string* error)
{
    if (std::string reason = CheckSettings(settings); !reason.empty()) {
        mpeg::SetError(error, "MP3: " + reason);
        return nullptr;
    }
    std::string reason;
    LamePtr lame = OpenLame(settings, reason);
    if (!lame) {
        mpeg::SetError(error, "MP3: " + reason);
        return nullptr;
    }
    return std::make_unique<LameEncoder>(settings, std::move(lame));
}

}  // namespace vek::codec
