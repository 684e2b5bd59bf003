// One stream through the converter: input bytes of one or more stored
// formats are decoded (PCM input is read as PCM), converted to the PCM the
// sink takes (rate, channels, sample format, speakers), and handed to the
// sink encoder, whose bytes are the stream's output. Decoding to PCM uses a
// PCM encoder as the sink, so both directions share this one path.
//
// The buffers between the stages belong to the stream and keep their room
// from call to call, so that a steady stream of blocks allocates nothing.
#pragma once

#include "codec/codec.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vekconv {

class PcmPassDecoder;

class ConversionStream {
public:
    // sink: the encoder of the output; mask: the output's speakers (for the
    // output information).
    ConversionStream(std::unique_ptr<vek::codec::Encoder> sink, uint32_t mask);

    // Takes stored bytes in format `input` (any split; a change of format
    // finishes what the previous format's decoder holds first) and appends
    // the output bytes they complete.
    vek::codec::Status Feed(const vek::codec::WaveFormat& input, std::span<const uint8_t> bytes,
                            std::vector<uint8_t>& out);
    // End of stream: everything held by the decoder, the PCM converter and
    // the sink is emitted. The stream stays drained (Ended) until it is
    // replaced.
    vek::codec::Status Drain(std::vector<uint8_t>& out);

    // How many leading bytes of `size` input bytes in format `input` Feed
    // would put out exactly as they are: the input is the PCM the sink
    // stores unchanged, nothing of an earlier input is held anywhere, and
    // only whole frames count. 0 when Feed has work to do. A caller that
    // copies those bytes itself reports them with PassUnchanged and feeds
    // the rest as usual.
    size_t UnchangedBytes(const vek::codec::WaveFormat& input, size_t size) const;
    void PassUnchanged(size_t bytes);

    bool Ended() const { return ended_; }
    // Rate-conversion quality for the PCM converters this stream creates.
    void SetResampleQuality(vek::codec::ResampleQuality quality) { quality_ = quality; }
    // Whether the last failure of Feed was an input format without a decoder.
    bool InputUnsupported() const { return inputUnsupported_; }
    const vek::codec::WaveFormat& OutputFormat() const { return sink_->OutputFormat(); }
    uint32_t ChannelMask() const { return mask_; }
    vek::codec::Encoder& Sink() { return *sink_; }
    // Sample frames handed to the sink so far, at the sink's rate.
    int64_t Frames() const;
    uint32_t Rate() const { return sink_->InputFormat().sampleRate; }

private:
    vek::codec::Status Encode(std::span<const uint8_t> pcm, std::vector<uint8_t>& out);
    vek::codec::Status ConvertChunks(std::vector<uint8_t>& out);
    vek::codec::Status ConvertInto(const vek::codec::AudioChunk& chunk, std::vector<uint8_t>& out);
    // Ends the current input format: drains the decoder and the PCM converter.
    vek::codec::Status FinishInput(std::vector<uint8_t>& out);
    bool PassesThrough(const vek::codec::WaveFormat& input) const;
    // Whether the PCM converter would hand `format` on unchanged (so that it
    // need not be made for it).
    bool IsSinkLayout(const vek::codec::PcmFormat& format) const;

    std::unique_ptr<vek::codec::Encoder> sink_;
    std::unique_ptr<vek::codec::PcmConverter> converter_;
    std::unique_ptr<vek::codec::Decoder> decoder_;
    // decoder_ when it is the stream's own decoder of plain PCM, which
    // takes the room of its chunks back.
    PcmPassDecoder* pcmPass_ = nullptr;
    vek::codec::WaveFormat decoderFormat_;  // the record the decoder was made for
    uint32_t mask_;
    uint64_t pcmBytes_ = 0;  // PCM bytes handed to the sink
    bool ended_ = false;
    // The sink stores its input PCM as it is (a PCM encoder of its own
    // sample format), holding back only an incomplete frame.
    bool sinkStoresInput_ = false;
    vek::codec::ResampleQuality quality_ = vek::codec::ResampleQuality::High;
    bool inputUnsupported_ = false;
    std::vector<vek::codec::AudioChunk> chunks_;  // the decoder's output of one call
    std::vector<uint8_t> pcm_;                    // the PCM converter's output of one chunk
};

// Lets a buffer that one unusually large call grew give its room back, so
// that a stream keeps only the room its steady blocks need.
void TrimRoom(std::vector<uint8_t>& buffer);

}  // namespace vekconv
