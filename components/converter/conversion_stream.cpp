#include "conversion_stream.h"

#include "output_selection.h"

namespace vekconv {

namespace {

namespace codec = vek::codec;
using codec::Status;

std::vector<uint8_t> Serialised(const codec::WaveFormat& f)
{
    std::vector<uint8_t> bytes;
    f.AppendTo(bytes);
    return bytes;
}

// Speakers only tell channels apart beyond stereo.
bool SameLayout(const codec::PcmFormat& a, const codec::PcmFormat& b)
{
    if (a.sampleRate != b.sampleRate || a.channels != b.channels || a.sample != b.sample) return false;
    return a.channels <= 2 || a.channelMask == b.channelMask;
}

}  // namespace

bool IsPcmTag(uint16_t tag) { return tag == 0x0001 || tag == 0x0003 || tag == 0xFFFE; }

ConversionStream::ConversionStream(std::unique_ptr<codec::Encoder> sink, uint32_t mask)
    : sink_(std::move(sink)), mask_(mask)
{
}

int64_t ConversionStream::Frames() const
{
    const size_t frameBytes = sink_->InputFormat().FrameBytes();
    return frameBytes ? int64_t(pcmBytes_ / frameBytes) : 0;
}

bool ConversionStream::PassesThrough(const codec::WaveFormat& input) const
{
    const auto pcm = PcmFormatOfRecord(input);
    return pcm && SameLayout(*pcm, sink_->InputFormat());
}

Status ConversionStream::Encode(std::span<const uint8_t> pcm, std::vector<uint8_t>& out)
{
    pcmBytes_ += pcm.size();
    return sink_->Encode(pcm, out);
}

Status ConversionStream::ConvertChunks(const std::vector<codec::AudioChunk>& chunks, std::vector<uint8_t>& out)
{
    std::vector<uint8_t> pcm;
    for (const codec::AudioChunk& chunk : chunks) {
        if (chunk.data.empty()) continue;
        if (!converter_) {
            std::string error;
            converter_ = codec::CreatePcmConverter(sink_->InputFormat(), &error, quality_);
            if (!converter_) return Status::Error(error);
        }
        pcm.clear();
        if (Status s = converter_->Convert(chunk, pcm); !s) return s;
        if (Status s = Encode(pcm, out); !s) return s;
    }
    return Status::Ok();
}

Status ConversionStream::FinishInput(std::vector<uint8_t>& out)
{
    if (decoder_) {
        std::vector<codec::AudioChunk> chunks;
        Status s = decoder_->Drain(chunks);
        decoder_.reset();
        decoderFormat_.clear();
        if (!s) return s;
        if (s = ConvertChunks(chunks, out); !s) return s;
    }
    if (converter_) {
        std::vector<uint8_t> pcm;
        Status s = converter_->Drain(pcm);
        converter_.reset();
        if (!s) return s;
        return Encode(pcm, out);
    }
    return Status::Ok();
}

Status ConversionStream::Feed(const codec::WaveFormat& input, std::span<const uint8_t> bytes, std::vector<uint8_t>& out)
{
    ended_ = false;
    if (PassesThrough(input)) {
        if (Status s = FinishInput(out); !s) return s;
        return Encode(bytes, out);
    }
    std::vector<uint8_t> format = Serialised(input);
    if (!decoder_ || format != decoderFormat_) {
        if (Status s = FinishInput(out); !s) return s;
        std::string error;
        decoder_ = codec::CreateDecoder(input, &error);
        if (!decoder_) {
            inputUnsupported_ = true;
            return Status::Error(error.empty() ? "no decoder for this format" : error);
        }
        decoderFormat_ = std::move(format);
    }
    std::vector<codec::AudioChunk> chunks;
    if (Status s = decoder_->Decode(bytes, chunks); !s) return s;
    return ConvertChunks(chunks, out);
}

Status ConversionStream::Drain(std::vector<uint8_t>& out)
{
    if (ended_) return Status::Ok();
    Status s = FinishInput(out);
    if (s) s = sink_->Drain(out);
    ended_ = true;
    return s;
}

}  // namespace vekconv
