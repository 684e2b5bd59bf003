// Musepack (SV7 "MP+" and SV8 "MPCK") through libmpcdec. The stored bytes
// are the file's data from the stream header on. The library pulls its input
// through a reader, so the decoder keeps a window of received bytes and lets
// the library decode only while the window holds more than the library can
// ask for in one go; at the end of the stream the rest is decoded. The
// library removes its synthesis delay and honours the stream's sample count,
// so the output has exactly the stream's length.
//
// The format has no frame sync: a stream can be decoded from its header only.
// After Reset (a seek), bytes that do not start with a stream header give no
// audio (and are not kept); neither are bytes after the end of the stream.
#include "codec/decode_families.h"
#include "codec/decode_support.h"

#include <mpc/mpcdec.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace vek::codec::detail {

namespace {

// More than the library's input buffer (64 KiB) plus one frame.
constexpr size_t kMargin = 256 * 1024;
constexpr size_t kSlice = 64 * 1024;

class MusepackDecoder final : public Decoder {
public:
    MusepackDecoder()
    {
        reader_.read = &Read;
        reader_.seek = &Seek;
        reader_.tell = &Tell;
        reader_.get_size = &Size;
        reader_.canseek = &CanSeek;
        reader_.data = this;
    }
    ~MusepackDecoder() override { Close(); }

    Status Decode(std::span<const uint8_t> input, std::vector<AudioChunk>& out) override
    {
        ChunkSink sink(out);
        while (!input.empty() && !finished_ && !failed_) {
            const size_t n = std::min(input.size(), kSlice);
            Compact();
            window_.insert(window_.end(), input.begin(), input.begin() + n);
            input = input.subspan(n);
            Status s = Run(sink);
            if (!s) return s;
        }
        return Status::Ok();
    }

    Status Drain(std::vector<AudioChunk>& out) override
    {
        ChunkSink sink(out);
        eof_ = true;
        Status s = Run(sink);
        Reset();
        return s;
    }

    void Reset() override
    {
        Close();
        window_.clear();
        base_ = position_ = 0;
        eof_ = finished_ = failed_ = false;
    }

private:
    Status Run(ChunkSink& sink)
    {
        if (finished_ || failed_) return Status::Ok();
        if (!demux_) {
            if (!eof_ && Available() < kMargin) return Status::Ok();
            if (!StartsWithHeader()) {
                failed_ = true;
                return Status::Ok();
            }
            demux_ = mpc_demux_init(&reader_);
            if (!demux_) {
                failed_ = true;
                return Status::Error("invalid Musepack stream header");
            }
            mpc_streaminfo info;
            mpc_demux_get_info(demux_, &info);
            if (info.channels < 1 || info.channels > 2 || info.sample_freq < kMinSampleRate ||
                info.sample_freq > kMaxSampleRate) {
                failed_ = true;
                return Status::Error("unsupported Musepack stream parameters");
            }
            format_.sampleRate = info.sample_freq;
            format_.channels = uint16_t(info.channels);
            format_.sample = SampleFormat::F32;
        }
        while (eof_ || Available() >= kMargin) {
            mpc_frame_info frame{};
            frame.buffer = samples_;
            if (mpc_demux_decode(demux_, &frame) != MPC_STATUS_OK || frame.bits == -1) {
                finished_ = true;
                break;
            }
            const size_t frames = std::min<size_t>(frame.samples, MPC_FRAME_LENGTH * 4 / format_.channels);
            sink.Append(format_, reinterpret_cast<const uint8_t*>(samples_), frames * format_.FrameBytes());
        }
        return Status::Ok();
    }

    bool StartsWithHeader() const
    {
        if (window_.size() < 4) return false;
        return std::memcmp(window_.data(), "MP+", 3) == 0 || std::memcmp(window_.data(), "MPCK", 4) == 0;
    }

    size_t Available() const { return size_t(base_ + int64_t(window_.size()) - position_); }

    // Drops bytes the library has read; it never seeks back during decoding.
    void Compact()
    {
        const size_t consumed = size_t(position_ - base_);
        if (!demux_ || consumed < (1 << 20)) return;
        window_.erase(window_.begin(), window_.begin() + ptrdiff_t(consumed));
        base_ = position_;
    }

    void Close()
    {
        if (demux_) mpc_demux_exit(demux_);
        demux_ = nullptr;
    }

    static MusepackDecoder& Self(mpc_reader* r) { return *static_cast<MusepackDecoder*>(r->data); }
    static mpc_int32_t Read(mpc_reader* r, void* ptr, mpc_int32_t size)
    {
        MusepackDecoder& d = Self(r);
        if (size <= 0) return 0;
        const size_t n = std::min(size_t(size), d.Available());
        std::memcpy(ptr, d.window_.data() + (d.position_ - d.base_), n);
        d.position_ += int64_t(n);
        return mpc_int32_t(n);
    }
    static mpc_bool_t Seek(mpc_reader* r, mpc_int32_t offset)
    {
        MusepackDecoder& d = Self(r);
        if (offset < d.base_ || offset > d.base_ + int64_t(d.window_.size())) return MPC_FALSE;
        d.position_ = offset;
        return MPC_TRUE;
    }
    static mpc_int32_t Tell(mpc_reader* r) { return mpc_int32_t(Self(r).position_); }
    static mpc_int32_t Size(mpc_reader* r)
    {
        MusepackDecoder& d = Self(r);
        const int64_t known = d.base_ + int64_t(d.window_.size());
        return d.eof_ ? mpc_int32_t(std::min<int64_t>(known, INT32_MAX)) : INT32_MAX;
    }
    static mpc_bool_t CanSeek(mpc_reader*) { return MPC_FALSE; }

    mpc_reader reader_{};
    mpc_demux* demux_ = nullptr;
    std::vector<uint8_t> window_;
    int64_t base_ = 0;      // stream offset of window_[0]
    int64_t position_ = 0;  // the library's read position
    bool eof_ = false;
    bool finished_ = false;
    bool failed_ = false;
    PcmFormat format_;
    MPC_SAMPLE_FORMAT samples_[MPC_DECODER_BUFFER_LENGTH];
};

}  // namespace

DecoderPtr CreateMusepackDecoder(const WaveFormat&, std::string*) { return std::make_unique<MusepackDecoder>(); }

}  // namespace vek::codec::detail
