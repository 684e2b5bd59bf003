// Helpers shared by the decoders: those of decode_common.h (output sink,
// unit buffer, record readers), and the libavcodec wrapper that several
// decoders drive with packets they frame themselves.
#pragma once

#include "codec/codec.h"
#include "codec/decode_common.h"

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vek::codec::detail {

// ---------------------------------------------------------------- libavcodec
struct AvParams {
    AVCodecID codec = AV_CODEC_ID_NONE;
    int sampleRate = 0;
    int channels = 0;
    uint32_t channelMask = 0;
    int bitsPerCodedSample = 0;
    int blockAlign = 0;
    int64_t bitRate = 0;
    std::vector<uint8_t> extradata;
};

// One libavcodec decoder fed with whole packets. Frames come out in the
// decoder's own sample format, interleaved.
class AvDecoder {
public:
    ~AvDecoder();
    static std::unique_ptr<AvDecoder> Open(const AvParams& params, std::string* error);
    // Decodes one packet; a packet the library rejects as invalid is skipped
    // (the library's own concealment covers the gap where it has one).
    Status Send(std::span<const uint8_t> packet, ChunkSink& sink);
    Status Flush(ChunkSink& sink);  // end of stream: emits delayed frames, then resets
    void Reset();
    AVCodecContext* Context() { return ctx_; }

private:
    AvDecoder() = default;
    Status Receive(ChunkSink& sink);
    Status EmitFrame(const AVFrame& frame, ChunkSink& sink);
    AVCodecContext* ctx_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
};

// A libavcodec parser in front of a decoder: splits a byte stream at frame
// boundaries (resynchronising after junk) and decodes each frame.
class AvParsedDecoder {
public:
    ~AvParsedDecoder();
    static std::unique_ptr<AvParsedDecoder> Open(const AvParams& params, std::string* error);
    Status Decode(std::span<const uint8_t> input, ChunkSink& sink);
    Status Drain(ChunkSink& sink);
    void Reset();

private:
    AvParsedDecoder() = default;
    std::unique_ptr<AvDecoder> decoder_;
    AVCodecParserContext* parser_ = nullptr;
    // The parser writes what it learns into a context of its own, so that the
    // open decoder's settings stay as they are.
    AVCodecContext* parserContext_ = nullptr;
    AvParams params_;
    std::vector<uint8_t> slice_;
    // Far above the largest frame of the parsed formats (DTS-HD: 64 KiB).
    static constexpr size_t kMaxFrameSearch = 1 << 20;
    size_t sinceFrame_ = 0;  // bytes parsed since the last frame came out
};

SampleFormat FromAvSampleFormat(AVSampleFormat f, bool* ok);

}  // namespace vek::codec::detail
