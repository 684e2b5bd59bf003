// Ogg Vorbis through libvorbisenc and libogg.
#include "codec/encode_block.h"
#include "codec/encoders_perceptual.h"
#include "codec/plan_perceptual.h"
#include "codec/vorbis_setup.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>

namespace vek::codec {

namespace {

// Speaker masks of the input by channel count: the layouts the Vorbis
// channel order defines, in WAVE order.
constexpr std::array<uint32_t, 8> kLayouts = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};

// For each Vorbis channel, the WAVE-ordered input channel that feeds it
// (Vorbis puts the centre between the fronts and the LFE last).
constexpr std::array<std::array<uint8_t, 8>, 8> kVorbisOrder = {{
    {0},
    {0, 1},
    {0, 2, 1},
    {0, 1, 2, 3},
    {0, 2, 1, 3, 4},
    {0, 2, 1, 4, 5, 3},
    {0, 2, 1, 5, 6, 4, 3},
    {0, 2, 1, 6, 7, 4, 5, 3},
}};

// Frames handed to libvorbis per analysis buffer.
constexpr size_t kPiece = 4096;

using perceptual::VorbisMode;

// One logical Ogg stream: the libvorbis analysis state and the Ogg packer.
class Stream {
public:
    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream()
    {
        if (packer_) ogg_stream_clear(&os_);
        if (block_) vorbis_block_clear(&vb_);
        if (dsp_) vorbis_dsp_clear(&vd_);
        vorbis_comment_clear(&vc_);
        vorbis_info_clear(&vi_);
    }

    // Sets up the encoder for the mode; false with the reason.
    bool Init(int channels, int rate, const VorbisMode& mode, std::string& why)
    {
        vorbis_info_init(&vi_);
        vorbis_comment_init(&vc_);
        return SetUpVorbisInfo(vi_, channels, rate, mode, why);
    }

    long NominalBitrate() const { return vi_.bitrate_nominal; }

    // Starts the logical stream: the three header packets, each on its own
    // page (the first page must hold the identification header alone, and
    // audio must start on a fresh page).
    bool Start(uint32_t serial, std::vector<uint8_t>& out)
    {
        if (vorbis_analysis_init(&vd_, &vi_) != 0) return false;
        dsp_ = true;
        if (vorbis_block_init(&vd_, &vb_) != 0) return false;
        block_ = true;
        if (ogg_stream_init(&os_, int(serial)) != 0) return false;
        packer_ = true;
        ogg_packet headers[3];
        if (vorbis_analysis_headerout(&vd_, &vc_, &headers[0], &headers[1], &headers[2]) != 0) return false;
        for (ogg_packet& header : headers) {
            if (ogg_stream_packetin(&os_, &header) != 0) return false;
            Flush(out);
        }
        return true;
    }

    // Hands `frames` interleaved float frames (WAVE order) to the encoder,
    // spread straight into its planes. The frames may sit at any address:
    // PCM passed on from a caller's array follows a head of any length.
    bool Write(const uint8_t* frameBytes, size_t frames, std::vector<uint8_t>& out)
    {
        const size_t channels = size_t(vi_.channels);
        const size_t stride = channels * sizeof(float);
        const auto& order = kVorbisOrder[channels - 1];
        float** planes = vorbis_analysis_buffer(&vd_, int(frames));
        if (!planes) return false;
        for (size_t ch = 0; ch < channels; ++ch) {
            const uint8_t* from = frameBytes + order[ch] * sizeof(float);
            float* to = planes[ch];
            for (size_t i = 0; i < frames; ++i, from += stride) {
                float v;
                std::memcpy(&v, from, sizeof v);
                to[i] = std::isfinite(v) ? v : 0.0f;  // the analysis cannot take NaN or infinity
            }
        }
        return vorbis_analysis_wrote(&vd_, int(frames)) == 0 && Pump(out);
    }

    // Ends the stream: the last packets, the end-of-stream page.
    bool Finish(std::vector<uint8_t>& out)
    {
        if (vorbis_analysis_wrote(&vd_, 0) != 0 || !Pump(out)) return false;
        Flush(out);
        return true;
    }

private:
    // Moves every finished packet into the packer and full pages to `out`.
    bool Pump(std::vector<uint8_t>& out)
    {
        while (vorbis_analysis_blockout(&vd_, &vb_) == 1) {
            if (vorbis_analysis(&vb_, nullptr) != 0 || vorbis_bitrate_addblock(&vb_) != 0) return false;
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&vd_, &packet) == 1) {
                if (ogg_stream_packetin(&os_, &packet) != 0) return false;
                ogg_page page;
                while (ogg_stream_pageout(&os_, &page) != 0)
                    Append(page, out);
            }
        }
        return true;
    }

    void Flush(std::vector<uint8_t>& out)
    {
        ogg_page page;
        while (ogg_stream_flush(&os_, &page) != 0)
            Append(page, out);
    }

    static void Append(const ogg_page& page, std::vector<uint8_t>& out)
    {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    }

    vorbis_info vi_{};
    vorbis_comment vc_{};
    vorbis_dsp_state vd_{};
    vorbis_block vb_{};
    ogg_stream_state os_{};
    bool dsp_ = false, block_ = false, packer_ = false;
};

class VorbisEncoder final : public Encoder {
public:
    VorbisEncoder(WaveFormat output, const VorbisMode& mode) : output_(std::move(output)), mode_(mode)
    {
        input_.sampleRate = output_.sampleRate;
        input_.channels = output_.channels;
        input_.sample = SampleFormat::F32;
        input_.channelMask = kLayouts[output_.channels - 1];
    }

    const WaveFormat& OutputFormat() const override { return output_; }
    const PcmFormat& InputFormat() const override { return input_; }

    // Whole frames go to the encoder in pieces of kPiece frames counted
    // from the first byte not yet coded; only an incomplete frame is kept.
    Status Encode(std::span<const uint8_t> pcm, std::vector<uint8_t>& out) override
    {
        Status status = EnsureStream(out);
        if (!status) return status;
        const size_t frameBytes = sizeof(float) * input_.channels;
        if (!held_.empty()) {
            // The first piece starts with the kept bytes: it is put
            // together here, the rest is read where it lies.
            const size_t frames = std::min(kPiece, (held_.size() + pcm.size()) / frameBytes);
            const size_t take = frames * frameBytes > held_.size() ? frames * frameBytes - held_.size() : 0;
            if (frames == 0) {
                held_.insert(held_.end(), pcm.begin(), pcm.end());
                return Status::Ok();
            }
            held_.insert(held_.end(), pcm.begin(), pcm.begin() + std::ptrdiff_t(take));
            pcm = pcm.subspan(take);
            const bool written = stream_->Write(held_.data(), frames, out);
            held_.clear();
            if (!written) return Status::Error("Ogg Vorbis: encoding failed");
        }
        const size_t frames = pcm.size() / frameBytes;
        for (size_t done = 0; done < frames;) {
            const size_t n = std::min(kPiece, frames - done);
            if (!stream_->Write(pcm.data() + done * frameBytes, n, out))
                return Status::Error("Ogg Vorbis: encoding failed");
            done += n;
        }
        held_.assign(pcm.begin() + std::ptrdiff_t(frames * frameBytes), pcm.end());
        return Status::Ok();
    }

    Status Drain(std::vector<uint8_t>& out) override
    {
        Status status = EnsureStream(out);
        held_.clear();  // less than one frame: nothing to code
        if (status && !stream_->Finish(out)) status = Status::Error("Ogg Vorbis: finishing the stream failed");
        stream_.reset();
        started_ = false;
        return status;
    }

    // Sets up the first stream, which checks that the mode opens; false
    // with the reason.
    bool Prepare(std::string& why)
    {
        auto stream = std::make_unique<Stream>();
        if (!stream->Init(output_.channels, int(output_.sampleRate), mode_, why)) return false;
        output_.avgBytesPerSec = uint32_t(std::max(0L, stream->NominalBitrate()) / 8);
        stream_ = std::move(stream);
        return true;
    }

private:
    // Sets up (after a drain) and starts the stream before its first bytes.
    Status EnsureStream(std::vector<uint8_t>& out)
    {
        if (!stream_) {
            std::string why;
            if (!Prepare(why)) return Status::Error("Ogg Vorbis: " + why);
        }
        if (started_) return Status::Ok();
        if (!stream_->Start(NextSerial(), out)) return Status::Error("Ogg Vorbis: starting the stream failed");
        started_ = true;
        return Status::Ok();
    }

    // Each logical stream gets its own serial number, so that streams
    // written one after another can be chained in one file.
    uint32_t NextSerial()
    {
        uint32_t serial;
        do
            serial = uint32_t(random_());
        while (serial == lastSerial_);
        lastSerial_ = serial;
        return serial;
    }

    WaveFormat output_;
    PcmFormat input_;
    VorbisMode mode_;
    std::unique_ptr<Stream> stream_;  // null after a drain until the next stream
    bool started_ = false;            // the stream's headers are out
    std::vector<uint8_t> held_;       // input bytes not yet coded (less than a frame between calls)
    std::mt19937 random_{std::random_device{}()};
    uint32_t lastSerial_ = 0;
};

}  // namespace

std::unique_ptr<Encoder> CreateVorbisEncoder(const VorbisSettings& settings, std::string* error)
{
    const std::optional<VorbisMode> mode = perceptual::ChooseVorbisMode(settings, error);
    if (!mode) return nullptr;
    auto encoder = std::make_unique<VorbisEncoder>(perceptual::VorbisRecord(settings), *mode);
    std::string why;
    if (!encoder->Prepare(why)) {
        encode::SetError(error, "Ogg Vorbis: " + why + " (" + std::to_string(settings.sampleRate) + " Hz, " +
                                    std::to_string(settings.channels) + " channels)");
        return nullptr;
    }
    return encoder;
}

}  // namespace vek::codec
