#include "conversion_stream.h"

#include "codec/decode_common.h"
#include "containers/byte_reader.h"
#include "output_selection.h"

#include <algorithm>
#include <bit>
#include <optional>

namespace vekconv {

namespace {

namespace codec = vek::codec;
using codec::Status;

// Room a stage buffer may keep between calls; one call that needed more
// gives the rest back afterwards.
constexpr size_t kKeptRoom = size_t(8) << 20;

bool SameRecord(const codec::WaveFormat& a, const codec::WaveFormat& b)
{
    return a.formatTag == b.formatTag && a.channels == b.channels && a.sampleRate == b.sampleRate &&
           a.avgBytesPerSec == b.avgBytesPerSec && a.blockAlign == b.blockAlign && a.bitsPerSample == b.bitsPerSample &&
           a.extra == b.extra;
}

// Speakers only tell channels apart beyond stereo.
bool SameLayout(const codec::PcmFormat& a, const codec::PcmFormat& b)
{
    if (a.sampleRate != b.sampleRate || a.channels != b.channels || a.sample != b.sample) return false;
    return a.channels <= 2 || a.channelMask == b.channelMask;
}

// The rates the codec layer's decoders take.
constexpr uint32_t kDecoderMinRate = 1000;
constexpr uint32_t kDecoderMaxRate = 768000;

}  // namespace

// Little-endian PCM whose samples only change format, rate or channels on
// their way to the sink. It gives what the codec layer's PCM decoder gives
// for such a record (one chunk of the record's own samples per call, an
// incomplete frame kept for the next call and dropped at the end), and the
// chunk's room comes back to it (Recycle) once the chunk is converted, so
// that a steady stream allocates nothing here.
class PcmPassDecoder final : public codec::Decoder {
public:
    explicit PcmPassDecoder(const codec::PcmFormat& format) : format_(format) {}

    Status Decode(std::span<const uint8_t> input, std::vector<codec::AudioChunk>& out) override
    {
        const size_t frameBytes = format_.FrameBytes();
        codec::AudioChunk chunk{format_, std::move(spare_)};
        chunk.data.clear();
        if (!held_.empty()) {
            const size_t take = std::min(frameBytes - held_.size(), input.size());
            held_.insert(held_.end(), input.begin(), input.begin() + ptrdiff_t(take));
            input = input.subspan(take);
            if (held_.size() == frameBytes) {
                chunk.data.insert(chunk.data.end(), held_.begin(), held_.end());
                held_.clear();
            }
        }
        if (held_.empty()) {
            const size_t whole = input.size() / frameBytes * frameBytes;
            chunk.data.insert(chunk.data.end(), input.begin(), input.begin() + ptrdiff_t(whole));
            held_.assign(input.begin() + ptrdiff_t(whole), input.end());
        }
        if (chunk.data.empty())
            spare_ = std::move(chunk.data);
        else
            out.push_back(std::move(chunk));
        return Status::Ok();
    }

    Status Drain(std::vector<codec::AudioChunk>&) override
    {
        held_.clear();
        return Status::Ok();
    }

    void Reset() override { held_.clear(); }

    void Recycle(std::vector<uint8_t>&& storage)
    {
        if (storage.capacity() > spare_.capacity() && storage.capacity() <= kKeptRoom) spare_ = std::move(storage);
    }

private:
    codec::PcmFormat format_;
    std::vector<uint8_t> held_;   // an incomplete frame
    std::vector<uint8_t> spare_;  // room for the next chunk
};

namespace {

// The PCM the codec layer's decoder makes of a plain PCM record (tag 1,
// tag 3, or the extensible record of PCM or float samples, with the block
// align of its samples), or nothing for any other record: its speakers are
// the extensible record's mask when that names one speaker per channel.
std::optional<codec::PcmFormat> PlainPcmOf(const codec::WaveFormat& input)
{
    std::optional<codec::PcmFormat> pcm = PcmFormatOfRecord(input);
    if (!pcm || input.sampleRate < kDecoderMinRate || input.sampleRate > kDecoderMaxRate) return std::nullopt;
    uint32_t mask = 0;
    if (input.formatTag == vek::formattag::Extensible) {
        mask = vek::Le32At(input.extra, 2).value_or(0);
        if (std::popcount(mask) != int(input.channels)) mask = 0;
    }
    pcm->channelMask = mask;
    return pcm;
}

}  // namespace

void TrimRoom(std::vector<uint8_t>& buffer)
{
    if (buffer.capacity() > kKeptRoom) {
        buffer.clear();
        buffer.shrink_to_fit();
    }
}

ConversionStream::ConversionStream(std::unique_ptr<codec::Encoder> sink, uint32_t mask)
    : sink_(std::move(sink)), mask_(mask)
{
    // Only the PCM encoder writes PCM records, and it copies samples of its
    // own stored format as they are.
    const auto stored = PcmFormatOfRecord(sink_->OutputFormat());
    const codec::PcmFormat& in = sink_->InputFormat();
    sinkStoresInput_ = stored && stored->sampleRate == in.sampleRate && stored->channels == in.channels &&
                       stored->sample == in.sample && in.FrameBytes() > 0;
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

bool ConversionStream::IsSinkLayout(const codec::PcmFormat& format) const
{
    // A target the converter refuses must reach it, to report why.
    const codec::PcmFormat& target = sink_->InputFormat();
    return codec::detail::CheckPcmTarget(target, nullptr) && codec::detail::IsInTargetLayout(format, target);
}

size_t ConversionStream::UnchangedBytes(const codec::WaveFormat& input, size_t size) const
{
    if (!sinkStoresInput_ || decoder_ || converter_ || !PassesThrough(input)) return 0;
    const size_t frameBytes = sink_->InputFormat().FrameBytes();
    // A partial frame held by the sink would have to be completed first.
    if (pcmBytes_ % frameBytes != 0) return 0;
    return size / frameBytes * frameBytes;
}

void ConversionStream::PassUnchanged(size_t bytes)
{
    ended_ = false;
    pcmBytes_ += bytes;
}

Status ConversionStream::Encode(std::span<const uint8_t> pcm, std::vector<uint8_t>& out)
{
    pcmBytes_ += pcm.size();
    return sink_->Encode(pcm, out);
}

// Chunks already in the sink's own layout skip the PCM converter while none
// is running: it would hand them on unchanged.
Status ConversionStream::ConvertChunks(std::vector<uint8_t>& out)
{
    for (const codec::AudioChunk& chunk : chunks_) {
        if (chunk.data.empty()) continue;
        const size_t frameBytes = chunk.format.FrameBytes();
        if (!converter_ && frameBytes && chunk.data.size() % frameBytes == 0 && IsSinkLayout(chunk.format)) {
            if (Status s = Encode(chunk.data, out); !s) return s;
            continue;
        }
        if (!converter_) {
            std::string error;
            converter_ = codec::CreatePcmConverter(sink_->InputFormat(), &error, quality_);
            if (!converter_) return Status::Error(error);
        }
        if (Status s = ConvertInto(chunk, out); !s) return s;
    }
    if (pcmPass_) {
        for (codec::AudioChunk& chunk : chunks_)
            pcmPass_->Recycle(std::move(chunk.data));
    }
    chunks_.clear();
    TrimRoom(pcm_);
    return Status::Ok();
}

// The PCM converter's output for chunk, through the sink. A sink that
// stores its input as it is and holds nothing would only copy the whole
// frames along: the converter then writes them straight into out, and
// only what is not a whole frame goes to the sink.
Status ConversionStream::ConvertInto(const codec::AudioChunk& chunk, std::vector<uint8_t>& out)
{
    const size_t frameBytes = sink_->InputFormat().FrameBytes();
    if (!sinkStoresInput_ || pcmBytes_ % frameBytes != 0) {
        pcm_.clear();
        if (Status s = converter_->Convert(chunk, pcm_); !s) return s;
        return Encode(pcm_, out);
    }
    const size_t at = out.size();
    Status s = converter_->Convert(chunk, out);
    if (!s) {
        out.resize(at);
        return s;
    }
    const size_t whole = (out.size() - at) / frameBytes * frameBytes;
    pcmBytes_ += whole;
    if (at + whole == out.size()) return Status::Ok();
    pcm_.assign(out.begin() + ptrdiff_t(at + whole), out.end());
    out.resize(at + whole);
    return Encode(pcm_, out);
}

Status ConversionStream::FinishInput(std::vector<uint8_t>& out)
{
    if (decoder_) {
        chunks_.clear();
        Status s = decoder_->Drain(chunks_);
        decoder_.reset();
        pcmPass_ = nullptr;
        decoderFormat_ = codec::WaveFormat{};
        if (!s) return s;
        if (s = ConvertChunks(out); !s) return s;
    }
    if (converter_) {
        pcm_.clear();
        Status s = converter_->Drain(pcm_);
        converter_.reset();
        if (!s) return s;
        return Encode(pcm_, out);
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
    if (!decoder_ || !SameRecord(input, decoderFormat_)) {
        if (Status s = FinishInput(out); !s) return s;
        std::string error;
        if (const auto pcm = PlainPcmOf(input)) {
            auto pass = std::make_unique<PcmPassDecoder>(*pcm);
            pcmPass_ = pass.get();
            decoder_ = std::move(pass);
        } else {
            decoder_ = codec::CreateDecoder(input, &error);
        }
        if (!decoder_) {
            inputUnsupported_ = true;
            return Status::Error(error.empty() ? "no decoder for this format" : error);
        }
        decoderFormat_ = input;
    }
    chunks_.clear();
    if (Status s = decoder_->Decode(bytes, chunks_); !s) return s;
    return ConvertChunks(out);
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
