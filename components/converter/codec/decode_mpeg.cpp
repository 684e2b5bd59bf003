// MPEG audio layers I to III through libmpg123's feeder: it resynchronises
// on junk and on a stream that starts mid-frame, reads the LAME/Xing info
// frame, and removes encoder delay and padding (gapless) where that frame
// gives them.
#include "codec/decode_families.h"
#include "codec/decode_support.h"

#include <mpg123.h>

#include <mutex>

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
        for (size_t i = 0; i < count; ++i) mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
        if (mpg123_open_feed(h) != MPG123_OK) return Fail(error, "cannot open the MPEG decoder");
        return true;
    }

    Status Decode(std::span<const uint8_t> input, std::vector<AudioChunk>& out) override
    {
        ChunkSink sink(out);
        // Fed in slices so that the library's input pool stays small.
        while (!input.empty()) {
            const size_t n = std::min<size_t>(input.size(), kSlice);
            if (mpg123_feed(handle_.get(), input.data(), n) != MPG123_OK) return Status::Error("out of memory");
            input = input.subspan(n);
            Status s = Pull(sink);
            if (!s) return s;
        }
        return Status::Ok();
    }

    // The feeder decodes every complete frame as soon as it has it, so
    // nothing but an incomplete frame is held at the end; that is dropped.
    Status Drain(std::vector<AudioChunk>& out) override
    {
        ChunkSink sink(out);
        Status s = Pull(sink);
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

    Status Pull(ChunkSink& sink)
    {
        mpg123_handle* h = handle_.get();
        for (;;) {
            size_t done = 0;
            const int rc = mpg123_read(h, buffer_, sizeof buffer_, &done);
            if (rc == MPG123_NEW_FORMAT) {
                long rate = 0;
                int channels = 0, encoding = 0;
                mpg123_getformat(h, &rate, &channels, &encoding);
                format_.sampleRate = uint32_t(rate);
                format_.channels = uint16_t(channels);
                format_.sample = SampleFormat::F32;
                haveFormat_ = channels > 0 && rate > 0;
            }
            if (done > 0 && haveFormat_) sink.Append(format_, buffer_, done - done % format_.FrameBytes());
            if (rc == MPG123_OK || rc == MPG123_NEW_FORMAT) continue;
            if (rc == MPG123_NEED_MORE || rc == MPG123_DONE) return Status::Ok();
            // A decoding error: start over on the bytes still to come.
            Reset();
            return Status::Ok();
        }
    }

    std::unique_ptr<mpg123_handle, Mpg123Deleter> handle_;
    PcmFormat format_;
    bool haveFormat_ = false;
    alignas(8) uint8_t buffer_[1152 * 2 * 4 * 8];
};

}  // namespace

DecoderPtr CreateMpegDecoder(const WaveFormat&, std::string* error)
{
    auto d = std::make_unique<MpegDecoder>();
    if (!d->Open(error)) return nullptr;
    return d;
}

}  // namespace vek::codec::detail
