// MPEG layer III through lame.
#include "codec/encode_mpeg_internal.h"
#include "codec/encoders_mpeg.h"
#include "codec/lame_setup.h"

#include <algorithm>

namespace vek::codec {

namespace {

// Largest layer III frame (320 kbit/s at 32000 Hz, padded) and lame's
// advice for the flush buffer.
constexpr size_t kMaxFrameBytes = 2880;
constexpr size_t kFlushBytes = 7200;
// Frames handed to lame per call, which bounds the output buffer.
constexpr size_t kChunkFrames = 4608;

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

std::unique_ptr<Mp3Encoder> CreateMp3Encoder(const Mp3Settings& settings, std::string* error)
{
    if (std::string reason = mpeg::Mp3SettingsProblem(settings); !reason.empty()) {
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
