#include "wma_reader.h"

#include "wma_errors.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>

namespace vekwma {

namespace {

constexpr int kMaxChannels = 8;
constexpr int kMaxSampleRate = 384000;
// Packets decoded and dropped before the one a seek needs: enough for the
// transform overlap and the bit reservoir of WMA superframes.
constexpr int64_t kWarmUpPackets = 3;

}  // namespace

Failure WmaReader::Open(SourceFactory source)
{
    source_ = std::move(source);
    Failure failure = StartPass(0);
    if (failure) return failure;
    failure = Count();
    if (failure) return failure;
    return StartPass(0);
}

Failure WmaReader::StartPass(int64_t firstPacket)
{
    pass_.reset();
    resampler_.reset();
    resamplerFormat_ = -1;
    pending_.clear();
    pendingStart_ = 0;
    auto bytes = source_();
    if (!bytes) return {VEKWMA_E_ACCESS, "The file cannot be opened for reading."};
    auto pass = std::make_unique<Pass>();
    std::string error;
    pass->input = OpenAsf(std::move(bytes), &error);
    if (!pass->input) return {VEKWMA_E_FORMAT, error};
    AVFormatContext* format = pass->input->format.get();

    const AVCodec* decoder = nullptr;
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder) return {VEKWMA_E_FORMAT, "The file holds no audio stream that can be decoded."};
    if (streamIndex_ >= 0 && stream != streamIndex_) return {VEKWMA_E_FORMAT, "The file changed while it was read."};
    const AVCodecParameters& parameters = *format->streams[stream]->codecpar;
    const int channels = parameters.ch_layout.nb_channels;
    if (channels < 1 || channels > kMaxChannels || parameters.sample_rate < 1 ||
        parameters.sample_rate > kMaxSampleRate)
        return {VEKWMA_E_FORMAT, "The audio stream's channel count or sample rate is out of range."};

    pass->codec.reset(avcodec_alloc_context3(decoder));
    pass->packet.reset(av_packet_alloc());
    pass->frame.reset(av_frame_alloc());
    if (!pass->codec || !pass->packet || !pass->frame) return {E_OUTOFMEMORY, "Out of memory."};
    if (avcodec_parameters_to_context(pass->codec.get(), &parameters) < 0 ||
        avcodec_open2(pass->codec.get(), decoder, nullptr) < 0)
        return {VEKWMA_E_CODEC, "The audio decoder refuses the stream's parameters."};

    if (streamIndex_ < 0) {
        streamIndex_ = stream;
        facts_ = StreamFacts();
        facts_.sampleRate = parameters.sample_rate;
        facts_.channels = channels;
        facts_.channelMask = ChannelMaskOf(
            channels, parameters.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? parameters.ch_layout.u.mask : 0);
        facts_.formatTag = int32_t(parameters.codec_tag & 0xFFFF);
        facts_.blockAlign = parameters.block_align;
        facts_.sampleSize = 16;
        facts_.bitrate = parameters.bit_rate > 0 && parameters.bit_rate <= INT32_MAX ? int32_t(parameters.bit_rate) : 0;
    }
    pass_ = std::move(pass);
    // Demux only up to the first packet wanted.
    while (pass_->nextPacket < firstPacket) {
        const int result = av_read_frame(pass_->input->format.get(), pass_->packet.get());
        if (result < 0) break;
        if (pass_->packet->stream_index == streamIndex_) ++pass_->nextPacket;
        av_packet_unref(pass_->packet.get());
    }
    return {};
}

bool WmaReader::Usable(const AVFrame& frame) const
{
    return frame.nb_samples > 0 && frame.ch_layout.nb_channels == facts_.channels &&
           (frame.sample_rate == 0 || frame.sample_rate == facts_.sampleRate);
}

bool WmaReader::DecodeNext(const FrameSink& sink)
{
    Pass& pass = *pass_;
    if (pass.drained) return false;
    AVFormatContext* format = pass.input->format.get();
    bool sent = false;
    while (!sent) {
        const int result = av_read_frame(format, pass.packet.get());
        if (result < 0) {
            // The end (or unreadable rest): drain the decoder.
            avcodec_send_packet(pass.codec.get(), nullptr);
            pass.drained = true;
            sent = true;
            break;
        }
        if (pass.packet->stream_index == streamIndex_) {
            // A packet the decoder refuses is skipped, as players do.
            lastPacketSize_ = pass.packet->size;
            avcodec_send_packet(pass.codec.get(), pass.packet.get());
            sent = true;
        }
        av_packet_unref(pass.packet.get());
    }
    while (avcodec_receive_frame(pass.codec.get(), pass.frame.get()) == 0) {
        if (Usable(*pass.frame)) sink(*pass.frame);
        av_frame_unref(pass.frame.get());
    }
    if (!pass.drained) ++pass.nextPacket;
    return true;
}

void WmaReader::Note(int64_t packet, int64_t framesBefore)
{
    if (packet % kIndexStride == 0) framesBefore_.push_back(framesBefore);
}

bool WmaReader::CodesFixedFrames() const
{
    // WMA v1 and v2 without the bit reservoir: every packet of block_align
    // bytes is one coded frame of a fixed length (flags at byte 2 of v1's
    // extra data, byte 4 of v2's; bit 1 is the reservoir).
    const AVCodecParameters& parameters = *pass_->input->format->streams[streamIndex_]->codecpar;
    size_t flagsAt = 0;
    if (parameters.codec_id == AV_CODEC_ID_WMAV1)
        flagsAt = 2;
    else if (parameters.codec_id == AV_CODEC_ID_WMAV2)
        flagsAt = 4;
    else
        return false;
    if (parameters.block_align <= 0 || !parameters.extradata || size_t(parameters.extradata_size) < flagsAt + 2)
        return false;
    const uint16_t flags = uint16_t(parameters.extradata[flagsAt] | parameters.extradata[flagsAt + 1] << 8);
    return (flags & 0x0002) == 0;
}

// The rest of a stream of fixed frames counted from its packets: the
// decoder hands out one frame per packet from the third on and the last one
// when drained. False when a packet breaks the pattern.
bool WmaReader::CountRemainingFixed(int64_t frameLength, int64_t& frames)
{
    AVFormatContext* format = pass_->input->format.get();
    const int blockAlign = format->streams[streamIndex_]->codecpar->block_align;
    int64_t packets = pass_->nextPacket;
    for (;;) {
        const int result = av_read_frame(format, pass_->packet.get());
        if (result < 0) break;
        const bool ours = pass_->packet->stream_index == streamIndex_;
        const int size = pass_->packet->size;
        av_packet_unref(pass_->packet.get());
        if (!ours) continue;
        if (size != blockAlign) return false;
        Note(packets, (packets - 2) * frameLength);
        ++packets;
    }
    // The drain hands out the last frame.
    frames = (packets - 1) * frameLength;
    return true;
}

Failure WmaReader::Count()
{
    // The decoder's output for the first packets shows whether the stream
    // may be counted from its packets alone.
    constexpr int64_t kProbePackets = 6;
    const bool fixed = CodesFixedFrames();
    int64_t frames = 0;
    std::vector<int64_t> emitted;
    bool regular = fixed;
    framesBefore_.clear();
    for (;;) {
        if (!pass_->drained) Note(pass_->nextPacket, frames);
        int64_t given = 0;
        if (!DecodeNext([&](const AVFrame& frame) { given += frame.nb_samples; })) break;
        frames += given;
        if (!fixed || pass_->drained) continue;
        regular = regular && lastPacketSize_ == pass_->input->format->streams[streamIndex_]->codecpar->block_align;
        emitted.push_back(given);
        if (int64_t(emitted.size()) < kProbePackets) continue;
        const int64_t length = emitted[2];
        regular = regular && emitted[0] == 0 && emitted[1] == 0 && length > 0 &&
                  std::all_of(emitted.begin() + 2, emitted.end(), [&](int64_t n) { return n == length; });
        if (regular && CountRemainingFixed(length, frames)) break;
        // Not the pattern: count by decoding, from the start.
        const Failure failure = StartPass(0);
        if (failure) return failure;
        return CountByDecoding();
    }
    return Counted(frames);
}

Failure WmaReader::CountByDecoding()
{
    int64_t frames = 0;
    framesBefore_.clear();
    for (;;) {
        if (!pass_->drained) Note(pass_->nextPacket, frames);
        if (!DecodeNext([&](const AVFrame& frame) { frames += frame.nb_samples; })) break;
    }
    return Counted(frames);
}

Failure WmaReader::Counted(int64_t frames)
{
    if (frames <= 0) return {VEKWMA_E_FORMAT, "The audio stream holds no decodable audio."};
    facts_.samples = frames;
    if (facts_.bitrate <= 0) {
        // No bitrate in the header: the file's bytes over its length.
        const int64_t bytes = pass_->input->bytes->Size();
        facts_.bitrate = int32_t(std::min<int64_t>(INT32_MAX, bytes * 8 * facts_.sampleRate / frames));
    }
    facts_.size = ByteOfFrame(facts_, frames);
    return {};
}

void WmaReader::TakeFrame(const AVFrame& frame)
{
    if (pass_->nextPacket < warmUpEnd_) return;
    int64_t skip = std::min<int64_t>(drop_, frame.nb_samples);
    drop_ -= skip;
    const int count = frame.nb_samples - int(skip);
    if (count <= 0) return;
    if (!resampler_ || resamplerFormat_ != frame.format) {
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, facts_.channels);
        SwrContext* made = nullptr;
        if (swr_alloc_set_opts2(&made, &layout, AV_SAMPLE_FMT_S16, facts_.sampleRate, &layout,
                                AVSampleFormat(frame.format), facts_.sampleRate, 0, nullptr) < 0 ||
            (dither_ != 0 && av_opt_set_int(made, "dither_method", dither_, 0) < 0) || swr_init(made) < 0) {
            swr_free(&made);
            failed_ = true;
            failure_ = "The decoded audio cannot be converted to 16-bit PCM.";
            return;
        }
        resampler_.reset(made);
        resamplerFormat_ = frame.format;
    }
    const size_t frameBytes = size_t(facts_.channels) * 2;
    const size_t at = pending_.size();
    pending_.resize(at + size_t(frame.nb_samples) * frameBytes);
    uint8_t* out = pending_.data() + at;
    // Convert the whole frame (the converter keeps no state between calls
    // at one rate), then cut the dropped frames.
    const int converted = swr_convert(resampler_.get(), &out, frame.nb_samples,
                                      const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
    if (converted < 0) {
        pending_.resize(at);
        failed_ = true;
        failure_ = "The decoded audio cannot be converted to 16-bit PCM.";
        return;
    }
    if (skip > 0) std::memmove(out, out + size_t(skip) * frameBytes, size_t(count) * frameBytes);
    pending_.resize(at + size_t(std::max(0, converted - int(skip))) * frameBytes);
}

Failure WmaReader::Read(int64_t frames, std::vector<uint8_t>& out)
{
    if (!pass_) return {VEKWMA_E_STATE, "No stream is open."};
    frames = std::clamp<int64_t>(frames, 0, facts_.samples - next_);
    const size_t frameBytes = size_t(facts_.channels) * 2;
    const size_t wanted = size_t(frames) * frameBytes;
    while (pending_.size() - pendingStart_ < wanted && !failed_) {
        if (!DecodeNext([this](const AVFrame& frame) { TakeFrame(frame); })) break;
    }
    if (failed_) return {VEKWMA_E_CODEC, failure_};
    const size_t given = std::min(wanted, pending_.size() - pendingStart_);
    if (given < wanted) {
        // The stream ended early (a packet that did not decode as counted):
        // its length is what came out.
        facts_.samples = next_ + int64_t(given / frameBytes);
        facts_.size = ByteOfFrame(facts_, facts_.samples);
    }
    out.insert(out.end(), pending_.begin() + ptrdiff_t(pendingStart_),
               pending_.begin() + ptrdiff_t(pendingStart_ + given));
    pendingStart_ += given;
    next_ += int64_t(given / frameBytes);
    // Keep the buffer from growing: drop what was read once it is most of it.
    if (pendingStart_ > 0 && pendingStart_ * 2 >= pending_.size()) {
        pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(pendingStart_));
        pendingStart_ = 0;
    }
    return {};
}

Failure WmaReader::Seek(int64_t frame)
{
    if (!pass_ && framesBefore_.empty()) return {VEKWMA_E_STATE, "No stream is open."};
    frame = std::clamp<int64_t>(frame, 0, facts_.samples);
    // The last packet whose decode starts at or before the frame.
    const auto after = std::upper_bound(framesBefore_.begin(), framesBefore_.end(), frame);
    const int64_t entry = int64_t(after - framesBefore_.begin()) - 1;
    const int64_t packet = entry * kIndexStride;
    const int64_t first = packet - kWarmUpPackets;
    failed_ = false;
    Failure failure;
    if (first <= 0) {
        // From the start the decode is the counted one itself.
        failure = StartPass(0);
        warmUpEnd_ = 0;
        drop_ = frame;
    } else {
        failure = StartPass(first);
        warmUpEnd_ = packet;
        drop_ = frame - framesBefore_[size_t(entry)];
    }
    next_ = frame;
    return failure;
}

}  // namespace vekwma
