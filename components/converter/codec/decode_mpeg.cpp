// MPEG audio layers I to III through libmpg123's feeder: it resynchronises
// on junk and on a stream that starts mid-frame, reads the LAME/Xing info
// frame, and removes encoder delay and padding (gapless) where that frame
// gives them.
#include "codec/decode_families.h"
#include "codec/decode_common.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace vek::codec::detail {

namespace {

struct Mpg123Deleter {
    void operator()(mpg123_handle* h) const
    {
        mpg123_close(h);
        mpg123_delete(h);
    }
};

class MpegDecoder final : public Decoder {
public:
    bool Open(std::string* error)
    {
        static std::once_flag once;
        std::call_once(once, [] { mpg123_init(); });
        int err = MPG123_OK;
        handle_.reset(mpg123_new(nullptr, &err));
        mpg123_handle* h = handle_.get();
        if (!h) return Fail(error, "cannot create the MPEG decoder");
        mpg123_param(h, MPG123_FLAGS, MPG123_GAPLESS | MPG123_QUIET | MPG123_FORCE_FLOAT, 0);
        // Junk of any length before the first frame is skipped.
        mpg123_param(h, MPG123_RESYNC_LIMIT, -1, 0);
        mpg123_format_none(h);
        const long* rates = nullptr;
        size_t count = 0;
        mpg123_rates(&rates, &count);
        for (size_t i = 0; i < count; ++i)
            mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
        if (mpg123_open_feed(h) != MPG123_OK) return Fail(error, "cannot open the MPEG decoder");
        return true;
    }

    Status Decode(std::span<const uint8_t> input, std::vector<AudioChunk>& out) override
    {
        ChunkSink sink(out);
        // Fed in slices so that the library's input pool stays small.
        Status s = Status::Ok();
        while (s && !input.empty()) {
            const size_t n = std::min<size_t>(input.size(), kSlice);
            if (mpg123_feed(handle_.get(), input.data(), n) != MPG123_OK) {
                s = Status::Error("out of memory");
                break;
            }
            input = input.subspan(n);
            s = Pull();
        }
        // What this call decoded goes out as one piece: the chunk is made
        // once at its final size rather than grown frame by frame.
        Hand(sink);
        return s;
    }

    // The feeder decodes every complete frame as soon as it has it, so
    // nothing but an incomplete frame is held at the end; that is dropped.
    Status Drain(std::vector<AudioChunk>& out) override
    {
        ChunkSink sink(out);
        Status s = Pull();
        Hand(sink);
        Reset();
        return s;
    }

    void Reset() override
    {
        // The library announces a format only when it changes, so the last
        // one stays valid across a reopen.
        mpg123_close(handle_.get());
        mpg123_open_feed(handle_.get());
    }

private:
    static constexpr size_t kSlice = 1 << 14;
    // The decoded bytes of one MPEG frame at most: 1152 samples of two
    // channels in 32-bit floats. Room for 64 of them holds what a read of a
    // second or so decodes.
    static constexpr size_t kFrameRoom = 1152 * 2 * 4;
    // Room kept between calls; a larger call's room is given back.
    static constexpr size_t kKeptRoom = size_t(8) << 20;

    // Decodes what the library can into decoded_.
    Status Pull()
    {
        mpg123_handle* h = handle_.get();
        for (;;) {
            MakeRoom();
            size_t done = 0;
            const int rc = mpg123_read(h, decoded_.get() + filled_, room_ - filled_, &done);
            if (rc == MPG123_NEW_FORMAT) {
                // What came before belongs to the format before.
                pending_.push_back({format_, filled_});
                long rate = 0;
                int channels = 0, encoding = 0;
                mpg123_getformat(h, &rate, &channels, &encoding);
                format_.sampleRate = uint32_t(rate);
                format_.channels = uint16_t(channels);
                format_.sample = SampleFormat::F32;
                haveFormat_ = channels > 0 && rate > 0;
            }
            if (done > 0 && haveFormat_) filled_ += done - done % format_.FrameBytes();
            if (rc == MPG123_OK || rc == MPG123_NEW_FORMAT) continue;
            if (rc == MPG123_NEED_MORE || rc == MPG123_DONE) return Status::Ok();
            // A decoding error: start over on the bytes still to come.
            Reset();
            return Status::Ok();
        }
    }

    // Room for at least one more frame behind what is decoded.
    void MakeRoom()
    {
        if (room_ - filled_ >= kFrameRoom) return;
        const size_t room = std::max(room_ * 2, filled_ + 64 * kFrameRoom);
        auto bigger = std::make_unique_for_overwrite<uint8_t[]>(room);
        if (filled_) std::memcpy(bigger.get(), decoded_.get(), filled_);
        decoded_ = std::move(bigger);
        room_ = room;
    }

    // Hands everything decoded to the sink, in runs of one format each.
    void Hand(ChunkSink& sink)
    {
        size_t from = 0;
        for (const Run& run : pending_) {
            if (run.end > from) sink.Append(run.format, decoded_.get() + from, run.end - from);
            from = run.end;
        }
        if (filled_ > from) sink.Append(format_, decoded_.get() + from, filled_ - from);
        pending_.clear();
        filled_ = 0;
        if (room_ > kKeptRoom) {
            decoded_.reset();
            room_ = 0;
        }
    }

    // Where the bytes of an earlier format end in decoded_.
    struct Run {
        PcmFormat format;
        size_t end;
    };

    std::unique_ptr<mpg123_handle, Mpg123Deleter> handle_;
    PcmFormat format_;
    bool haveFormat_ = false;
    std::unique_ptr<uint8_t[]> decoded_;  // what the current call decoded, at its start
    size_t room_ = 0;
    size_t filled_ = 0;
    std::vector<Run> pending_;
};

}  // namespace

DecoderPtr CreateMpegDecoder(const WaveFormat&, std::string* error)
{
    auto d = std::make_unique<MpegDecoder>();
    if (!d->Open(error)) return nullptr;
    return d;
}

}  // namespace vek::codec::detail
