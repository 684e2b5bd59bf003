// Ogg streams: Vorbis (tag 0x674F) and Speex (tag 0xA109). The stored bytes
// are the file's Ogg pages from the first page on. The first logical stream
// of the codec is decoded (other multiplexed streams are skipped); a new
// beginning-of-stream page after the end of one link starts the next link of
// a chained file. For Vorbis the output is cut to the last page's granule
// position, which removes the padding of the last packet.
#include "codec/decode_families.h"
#include "codec/decode_support.h"

#include <ogg/ogg.h>
#include <speex/speex.h>
#include <speex/speex_callbacks.h>
#include <speex/speex_header.h>
#include <speex/speex_stereo.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <cstring>

namespace vek::codec::detail {

namespace {

// The codec side of one logical stream; called once per packet.
class OggCodec {
public:
    virtual ~OggCodec() = default;
    virtual bool Identify(const ogg_packet& first) = 0;
    // Header or audio packet; `frames` receives the sample frames emitted.
    virtual Status Packet(ogg_packet& op, ChunkSink& sink, size_t& frames) = 0;
    virtual void Restart() = 0;  // position lost (seek): keep the headers
    virtual void Clear() = 0;    // a new link: forget the headers
    // Whether the last page's granule position cuts the output (as ffmpeg
    // does for Vorbis but not for Speex, whose granules exclude the
    // encoder's look-ahead).
    virtual bool TrimsToGranule() const = 0;
};

class OggDecoder final : public Decoder {
public:
    explicit OggDecoder(std::unique_ptr<OggCodec> codec) : codec_(std::move(codec)) { ogg_sync_init(&sync_); }
    ~OggDecoder() override
    {
        if (streamOpen_) ogg_stream_clear(&stream_);
        ogg_sync_clear(&sync_);
    }

    Status Decode(std::span<const uint8_t> input, std::vector<AudioChunk>& out) override
    {
        ChunkSink sink(out);
        while (!input.empty()) {
            const size_t n = std::min<size_t>(input.size(), kSlice);
            char* buffer = ogg_sync_buffer(&sync_, long(n));
            if (!buffer) return Status::Error("out of memory");
            std::memcpy(buffer, input.data(), n);
            ogg_sync_wrote(&sync_, long(n));
            input = input.subspan(n);
            ogg_page page;
            int rc;
            while ((rc = ogg_sync_pageout(&sync_, &page)) != 0) {
                if (rc < 0) continue;  // bytes skipped to regain page sync
                Status s = HandlePage(page, sink);
                if (!s) return s;
            }
        }
        return Status::Ok();
    }

    // Pages are decoded as soon as they are complete; a last incomplete page
    // cannot be decoded and is dropped.
    Status Drain(std::vector<AudioChunk>&) override
    {
        Reset();
        return Status::Ok();
    }

    void Reset() override
    {
        ogg_sync_reset(&sync_);
        if (streamOpen_) ogg_stream_reset(&stream_);
        codec_->Restart();
        positionKnown_ = false;
        ended_ = false;
    }

private:
    static constexpr size_t kSlice = 1 << 16;

    Status HandlePage(ogg_page& page, ChunkSink& sink)
    {
        const int serial = ogg_page_serialno(&page);
        if (ogg_page_bos(&page)) {
            if (!streamOpen_ || ended_ || serial == serial_) return OpenLink(page, sink);
            return Status::Ok();
        }
        if (!streamOpen_ || serial != serial_) return Status::Ok();
        if (ogg_stream_pagein(&stream_, &page) != 0) return Status::Ok();
        Status s = DrainPackets(sink);
        if (!s) return s;
        const int64_t granule = ogg_page_granulepos(&page);
        if (granule >= 0) {
            if (!positionKnown_) {
                position_ = granule;  // re-anchored after a seek
                positionKnown_ = true;
            } else if (ogg_page_eos(&page) && position_ > granule && codec_->TrimsToGranule()) {
                position_ -= int64_t(sink.TrimTail(size_t(position_ - granule)));
            }
        }
        if (ogg_page_eos(&page)) ended_ = true;
        return Status::Ok();
    }

    Status OpenLink(ogg_page& page, ChunkSink& sink)
    {
        ogg_stream_state candidate;
        if (ogg_stream_init(&candidate, ogg_page_serialno(&page)) != 0) return Status::Error("out of memory");
        ogg_packet first;
        if (ogg_stream_pagein(&candidate, &page) != 0 || ogg_stream_packetout(&candidate, &first) != 1 ||
            !codec_->Identify(first)) {
            ogg_stream_clear(&candidate);
            return Status::Ok();
        }
        if (streamOpen_) ogg_stream_clear(&stream_);
        stream_ = candidate;  // libogg state is plain data that owns heap buffers
        streamOpen_ = true;
        serial_ = ogg_page_serialno(&page);
        ended_ = false;
        position_ = 0;
        positionKnown_ = true;
        codec_->Clear();
        size_t frames = 0;
        Status s = codec_->Packet(first, sink, frames);
        if (!s) return s;
        return DrainPackets(sink);
    }

    Status DrainPackets(ChunkSink& sink)
    {
        ogg_packet op;
        int rc;
        while ((rc = ogg_stream_packetout(&stream_, &op)) != 0) {
            if (rc < 0) continue;  // a gap in the packet sequence
            size_t frames = 0;
            Status s = codec_->Packet(op, sink, frames);
            if (!s) return s;
            position_ += int64_t(frames);
        }
        return Status::Ok();
    }

    std::unique_ptr<OggCodec> codec_;
    ogg_sync_state sync_;
    ogg_stream_state stream_{};
    bool streamOpen_ = false;
    bool ended_ = false;
    int serial_ = 0;
    int64_t position_ = 0;  // sample frames emitted in this link
    bool positionKnown_ = true;
};

// ---------------------------------------------------------------- Vorbis
// libvorbis checks the three headers; libavcodec's decoder, opened with them,
// decodes the audio packets (it is the faster of the two and gives ffmpeg's
// samples). Channels come out in the WAVE speaker order.
class VorbisCodec final : public OggCodec {
public:
    VorbisCodec()
    {
        vorbis_info_init(&info_);
        vorbis_comment_init(&comment_);
    }
    ~VorbisCodec() override { Free(); }

    bool Identify(const ogg_packet& first) override
    {
        return vorbis_synthesis_idheader(const_cast<ogg_packet*>(&first)) == 1;
    }

    Status Packet(ogg_packet& op, ChunkSink& sink, size_t& frames) override
    {
        if (headers_ < 3) return Header(op);
        if (!decoder_ || op.bytes <= 0) return Status::Ok();
        const size_t before = sink.FramesWritten();
        Status s = decoder_->Send({op.packet, size_t(op.bytes)}, sink);
        frames += sink.FramesWritten() - before;
        return s;
    }

    // Headers cut off by a seek cannot be completed from later pages.
    void Restart() override
    {
        if (decoder_)
            decoder_->Reset();
        else if (headers_ > 0)
            Clear();
    }
    bool TrimsToGranule() const override { return true; }

    void Clear() override
    {
        Free();
        vorbis_info_init(&info_);
        vorbis_comment_init(&comment_);
        headers_ = 0;
    }

private:
    Status Header(ogg_packet& op)
    {
        // Without the identification header (stream joined after a seek)
        // nothing can be decoded until a stream starts again.
        if (headers_ == 0 && vorbis_synthesis_idheader(&op) != 1) return Status::Ok();
        if (vorbis_synthesis_headerin(&info_, &comment_, &op) != 0) return Status::Error("invalid Vorbis header");
        packets_[headers_].assign(op.packet, op.packet + op.bytes);
        if (++headers_ < 3) return Status::Ok();
        if (info_.channels < 1 || info_.channels > int(kMaxChannels))
            return Status::Error("unsupported Vorbis channel count " + std::to_string(info_.channels));
        if (info_.rate < long(kMinSampleRate) || info_.rate > long(kMaxSampleRate))
            return Status::Error("unsupported Vorbis sample rate " + std::to_string(info_.rate));
        AvParams p;
        p.codec = AV_CODEC_ID_VORBIS;
        p.sampleRate = int(info_.rate);
        p.channels = info_.channels;
        p.extradata = XiphLaced();
        std::string error;
        decoder_ = AvDecoder::Open(p, &error);
        if (!decoder_) return Status::Error("invalid Vorbis header");
        return Status::Ok();
    }

    // The three headers in Xiph lacing: count - 1, the sizes of all but the
    // last (in 255-steps), then the headers.
    std::vector<uint8_t> XiphLaced() const
    {
        std::vector<uint8_t> b = {2};
        for (int i = 0; i < 2; ++i) {
            size_t n = packets_[i].size();
            for (; n >= 255; n -= 255)
                b.push_back(255);
            b.push_back(uint8_t(n));
        }
        for (const auto& h : packets_)
            b.insert(b.end(), h.begin(), h.end());
        return b;
    }

    void Free()
    {
        decoder_.reset();
        vorbis_comment_clear(&comment_);
        vorbis_info_clear(&info_);
    }

    vorbis_info info_;
    vorbis_comment comment_;
    std::vector<uint8_t> packets_[3];
    int headers_ = 0;
    std::unique_ptr<AvDecoder> decoder_;
};

// ---------------------------------------------------------------- Speex
// Packets: the 80-byte header, the comments, `extra_headers` further
// headers, then audio packets of `frames_per_packet` frames. In-band stereo
// information is applied to mono frames for a two-channel stream.
class SpeexCodec final : public OggCodec {
public:
    SpeexCodec() { speex_bits_init(&bits_); }
    ~SpeexCodec() override
    {
        Free();
        speex_bits_destroy(&bits_);
    }

    bool Identify(const ogg_packet& first) override
    {
        return first.bytes >= 80 && std::memcmp(first.packet, "Speex   ", 8) == 0;
    }

    Status Packet(ogg_packet& op, ChunkSink& sink, size_t& frames) override
    {
        const long index = packets_++;
        if (index == 0) return Header(op);
        if (!state_ || index < 2 + extraHeaders_) return Status::Ok();
        if (op.bytes <= 0) return Status::Ok();
        speex_bits_read_from(&bits_, reinterpret_cast<char*>(op.packet), int(op.bytes));
        for (int j = 0; j < framesPerPacket_; ++j) {
            buffer_.resize(size_t(frameSize_) * 2);
            const int rc = speex_decode_int(state_, &bits_, buffer_.data());
            if (rc < 0 || speex_bits_remaining(&bits_) < 0) break;  // end of packet or corrupt frame
            if (format_.channels == 2) speex_decode_stereo_int(buffer_.data(), frameSize_, stereo_);
            sink.Append(format_, reinterpret_cast<const uint8_t*>(buffer_.data()),
                        size_t(frameSize_) * format_.FrameBytes());
            frames += size_t(frameSize_);
        }
        return Status::Ok();
    }

    void Restart() override
    {
        if (!state_) packets_ = 0;  // no header yet: wait for a stream start
        if (state_) speex_decoder_ctl(state_, SPEEX_RESET_STATE, nullptr);
        // Packets after a seek are audio packets.
        if (state_ && packets_ < 2 + extraHeaders_) packets_ = 2 + extraHeaders_;
    }

    void Clear() override
    {
        Free();
        packets_ = 0;
    }
    bool TrimsToGranule() const override { return false; }

private:
    Status Header(ogg_packet& op)
    {
        if (!Identify(op)) {
            packets_ = 0;  // joined after a seek before any header: wait for a stream start
            return Status::Ok();
        }
        SpeexHeader* h = speex_packet_to_header(reinterpret_cast<char*>(op.packet), int(op.bytes));
        if (!h) return Status::Error("invalid Speex header");
        const int mode = h->mode, channels = h->nb_channels, rate = h->rate;
        const int perPacket = h->frames_per_packet, extra = h->extra_headers;
        speex_header_free(h);
        if (mode < 0 || mode >= SPEEX_NB_MODES) return Status::Error("invalid Speex mode " + std::to_string(mode));
        if (channels < 1 || channels > 2)
            return Status::Error("unsupported Speex channel count " + std::to_string(channels));
        if (rate < int(kMinSampleRate) || rate > 48000) return Status::Error("invalid Speex sample rate");
        state_ = speex_decoder_init(speex_lib_get_mode(mode));
        if (!state_) return Status::Error("cannot create the Speex decoder");
        int one = 1;
        speex_decoder_ctl(state_, SPEEX_SET_ENH, &one);
        speex_decoder_ctl(state_, SPEEX_GET_FRAME_SIZE, &frameSize_);
        int r = rate;
        speex_decoder_ctl(state_, SPEEX_SET_SAMPLING_RATE, &r);
        if (frameSize_ <= 0 || frameSize_ > 2048) return Status::Error("invalid Speex frame size");
        framesPerPacket_ = std::clamp(perPacket, 1, 64);
        extraHeaders_ = std::clamp(extra, 0, 16);
        if (channels == 2) {
            stereo_ = speex_stereo_state_init();
            SpeexCallback callback{};
            callback.callback_id = SPEEX_INBAND_STEREO;
            callback.func = speex_std_stereo_request_handler;
            callback.data = stereo_;
            speex_decoder_ctl(state_, SPEEX_SET_HANDLER, &callback);
        }
        format_.sampleRate = uint32_t(rate);
        format_.channels = uint16_t(channels);
        format_.sample = SampleFormat::S16;
        return Status::Ok();
    }

    void Free()
    {
        if (state_) speex_decoder_destroy(state_);
        if (stereo_) speex_stereo_state_destroy(stereo_);
        state_ = nullptr;
        stereo_ = nullptr;
    }

    SpeexBits bits_;
    void* state_ = nullptr;
    SpeexStereoState* stereo_ = nullptr;
    long packets_ = 0;
    int frameSize_ = 0;
    int framesPerPacket_ = 1;
    int extraHeaders_ = 0;
    PcmFormat format_;
    std::vector<int16_t> buffer_;
};

}  // namespace

DecoderPtr CreateVorbisDecoder(const WaveFormat&, std::string*)
{
    return std::make_unique<OggDecoder>(std::make_unique<VorbisCodec>());
}

DecoderPtr CreateSpeexDecoder(const WaveFormat&, std::string*)
{
    return std::make_unique<OggDecoder>(std::make_unique<SpeexCodec>());
}

}  // namespace vek::codec::detail
