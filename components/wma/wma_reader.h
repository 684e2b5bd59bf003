// Decoding the audio stream of an ASF file to interleaved 16-bit PCM, with
// sample-exact seeking.
//
// Opening counts the stream's frames and notes, for every 16th packet, how
// many frames the decoder had handed out before it (a small note whatever
// the file holds): by decoding the whole stream once, or, for WMA v1 and v2
// streams of fixed frames (no bit reservoir) whose first packets decode as
// such, from the packets alone.
//
// A seek to frame t restarts a fresh decoder a few packets before the last
// noted packet whose output starts at or before t, drops what those warm-up
// packets give, and drops the frames before t from the rest, so that the
// PCM after a seek is the same as that of an uninterrupted decode from the
// start.
#pragma once

#include "av_io.h"
#include "stream_facts.h"

#include <vekcom/types.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswresample/swresample.h>
}

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vekwma {

struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

struct ResamplerDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
using Resampler = std::unique_ptr<SwrContext, ResamplerDeleter>;

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;

struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

// A failure with its code and message for the error information.
struct Failure {
    HRESULT code = S_OK;
    std::string message;
    explicit operator bool() const { return FAILED(code); }
};

class WmaReader {
public:
    using SourceFactory = std::function<std::unique_ptr<InputBytes>()>;

    // Opens the first audio stream that libavcodec decodes and counts it.
    Failure Open(SourceFactory source);

    // Rate, channels, format tag, bitrate, block align, frames and the mask
    // of the stream; samples 16 bits.
    const StreamFacts& Facts() const { return facts_; }
    // The frame the next Read starts at.
    int64_t NextFrame() const { return next_; }

    // Appends up to frames frames of interleaved 16-bit PCM to out; fewer
    // only at the end of the stream.
    Failure Read(int64_t frames, std::vector<uint8_t>& out);
    // Makes frame (clamped to 0 .. frames) the next one read.
    Failure Seek(int64_t frame);
    // The dither method (libswresample's numbering, 0 none) of the
    // conversion to 16 bits, for converters made from now on.
    void SetDither(int method) { dither_ = method; }

private:
    // One decode from a packet on: a fresh demuxer and decoder.
    struct Pass {
        std::unique_ptr<AsfInput> input;
        CodecContext codec;
        Packet packet;
        Frame frame;
        int64_t nextPacket = 0;  // index among the stream's packets
        bool drained = false;
    };
    using FrameSink = std::function<void(const AVFrame&)>;

    Failure StartPass(int64_t firstPacket);
    // Decodes the next packet (or drains at the end) into sink; false once
    // nothing more comes.
    bool DecodeNext(const FrameSink& sink);
    bool Usable(const AVFrame& frame) const;
    Failure Count();
    bool CodesFixedFrames() const;
    bool CountRemainingFixed(int64_t frameLength, int64_t& frames);
    Failure CountByDecoding();
    Failure Counted(int64_t frames);
    void TakeFrame(const AVFrame& frame);

    SourceFactory source_;
    int streamIndex_ = -1;
    StreamFacts facts_;
    // Frames handed out before packets 0, kIndexStride, 2 * kIndexStride, ...
    // are decoded (a seek decodes at most that many packets more).
    static constexpr int64_t kIndexStride = 16;
    void Note(int64_t packet, int64_t framesBefore);
    std::vector<int64_t> framesBefore_;
    std::unique_ptr<Pass> pass_;
    Resampler resampler_;
    int resamplerFormat_ = -1;
    int dither_ = 0;
    int lastPacketSize_ = 0;
    // Decoded PCM not yet read, and how many frames of decoded output the
    // pass still drops (warm-up before warmUpEnd_, then `drop_` frames).
    std::vector<uint8_t> pending_;
    size_t pendingStart_ = 0;
    int64_t warmUpEnd_ = 0;
    int64_t drop_ = 0;
    int64_t next_ = 0;
    bool failed_ = false;
    std::string failure_;
};

}  // namespace vekwma
