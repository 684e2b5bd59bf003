/*
 * Encodes PCM blocks of varying layouts into a WMA v2 stream in an ASF file. Each block passes
 * through a converter to the profile's rate, channels and sample format, then through a FIFO that
 * cuts it into frames of the encoder's size, and the resulting packets go to the muxer, which
 * writes through a custom I/O context on a file descriptor. Create must succeed before Write, and
 * Finish must follow the last Write, since the converter, the FIFO and the encoder can each still
 * hold audio. One frame and one packet object are reused throughout, so each step releases the
 * frame's previous contents before filling it.
 */
#include "wma_writer.h"

#include "wma_errors.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace vekwma {

namespace {

// Limits the encoded stream only; Configure takes input of up to 8 channels, which the converter
// mixes down.
constexpr int kMaxChannels = 2;

// Gives the packed formats, as the PCM comes interleaved in a single plane. Integer widths without
// a match, such as 24 bits, give NONE, which Configure rejects.
AVSampleFormat SampleFormatOf(const PcmLayout& layout)
{
    if (layout.floating) return layout.bits == 64 ? AV_SAMPLE_FMT_DBL : AV_SAMPLE_FMT_FLT;
    switch (layout.bits) {
    case 8: return AV_SAMPLE_FMT_U8;
    case 16: return AV_SAMPLE_FMT_S16;
    case 32: return AV_SAMPLE_FMT_S32;
    default: return AV_SAMPLE_FMT_NONE;
    }
}

// An opened WMA v2 encoder for the profile, or the reason it cannot be made.
CodecContext OpenEncoder(const Profile& profile, bool globalHeader, Failure* failure)
{
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
    if (!encoder) {
        *failure = {VEKWMA_E_CODEC, "No WMA v2 encoder is available."};
        return nullptr;
    }
    if (profile.channels < 1 || profile.channels > kMaxChannels || profile.sampleRate < 8000 ||
        profile.sampleRate > 48000 || profile.bitrate <= 0) {
        *failure = {VEKWMA_E_CODEC, "The WMA v2 encoder takes 1 or 2 channels at 8000 to 48000 Hz."};
        return nullptr;
    }
    CodecContext codec(avcodec_alloc_context3(encoder));
    if (!codec) {
        *failure = {E_OUTOFMEMORY, "Out of memory."};
        return nullptr;
    }
    codec->sample_rate = profile.sampleRate;
    av_channel_layout_default(&codec->ch_layout, profile.channels);
    codec->bit_rate = profile.bitrate;
    codec->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    // One tick is one sample, so timestamps given to the encoder are plain sample counts.
    codec->time_base = AVRational{1, profile.sampleRate};
    // Has to be set before the encoder is opened; it makes the encoder put its headers in
    // extradata, where the muxer looks for them.
    if (globalHeader) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // WMA v2 needs at least 24 kbit/s per stream at every rate it codes.
    if (profile.bitrate < 24000) {
        *failure = {VEKWMA_E_CODEC, "The WMA v2 encoder needs a bitrate of at least 24 kbit/s."};
        return nullptr;
    }
    if (avcodec_open2(codec.get(), encoder, nullptr) < 0) {
        *failure = {VEKWMA_E_CODEC, "The WMA v2 encoder refuses the profile's rate, channels and bitrate."};
        return nullptr;
    }
    return codec;
}

}  // namespace

// Tries the profile by really opening an encoder, which is closed again at once as the returned
// context is discarded. No file is involved.
Failure CheckProfile(const Profile& profile)
{
    Failure failure;
    OpenEncoder(profile, false, &failure);
    return failure;
}

// Facts known from the profile alone; Start adds the block align once the encoder is open, and the
// sample count and size grow while writing.
StreamFacts ProfileFacts(const Profile& profile)
{
    StreamFacts facts;
    facts.sampleRate = profile.sampleRate;
    facts.channels = profile.channels;
    facts.channelMask = ChannelMaskOf(profile.channels, 0);
    facts.bitrate = profile.bitrate;
    facts.formatTag = 0x0161;
    facts.sampleSize = 16;
    return facts;
}

WmaWriter::~WmaWriter() { Abandon(); }

// Releases in reverse order of dependence: the format context points to io_, and io_ writes to the
// descriptor. Can be called repeatedly, since the descriptor is set to -1 after closing. It leaves
// codec_ alone and removes no file.
void WmaWriter::Abandon()
{
    format_.reset();
    io_.reset();
    if (descriptor_ >= 0) close(descriptor_);
    descriptor_ = -1;
}

Failure WmaWriter::Create(const std::string& path, const Profile& profile)
{
    Failure failure = Start(path, profile);
    if (failure) {
        // A file begun but not finished holds no valid stream; a file that
        // could not be opened is not touched.
        const bool opened = descriptor_ >= 0;
        // Resets descriptor_, which is why opened is read before it.
        Abandon();
        codec_.reset();
        if (opened) unlink(path.c_str());
    }
    return failure;
}

Failure WmaWriter::Start(const std::string& path, const Profile& profile)
{
    Abandon();
    path_ = path;
    facts_ = ProfileFacts(profile);
    AVFormatContext* made = nullptr;
    if (avformat_alloc_output_context2(&made, av_guess_format("asf", nullptr, nullptr), nullptr, nullptr) < 0 || !made)
        return {E_OUTOFMEMORY, "Out of memory."};
    format_.reset(made);
    Failure failure;
    // The encoder is opened before the file, because O_TRUNC below would empty an existing file
    // even for a profile that is then refused.
    codec_ = OpenEncoder(profile, (format_->oformat->flags & AVFMT_GLOBALHEADER) != 0, &failure);
    if (!codec_) return failure;
    facts_.blockAlign = codec_->block_align;

    descriptor_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor_ < 0) return {VEKWMA_E_ACCESS, "The file cannot be created."};
    io_ = NewOutputIo(descriptor_);
    stream_ = avformat_new_stream(format_.get(), nullptr);
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    // The initial capacity is one frame; av_audio_fifo_write enlarges the FIFO when more is
    // queued.
    fifo_.reset(av_audio_fifo_alloc(codec_->sample_fmt, profile.channels, codec_->frame_size));
    if (!io_ || !stream_ || !frame_ || !packet_ || !fifo_) return {E_OUTOFMEMORY, "Out of memory."};
    format_->pb = io_.get();
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avcodec_parameters_from_context(stream_->codecpar, codec_.get()) < 0) return {E_OUTOFMEMORY, "Out of memory."};
    // Only a request: writing the header may replace it with the muxer's own time base, so
    // SendFrame rescales each packet.
    stream_->time_base = codec_->time_base;
    const int result = avformat_write_header(format_.get(), nullptr);
    if (result < 0) return {VEKWMA_E_ACCESS, "The file's header cannot be written (" + AvErrorText(result) + ")."};
    nextPts_ = 0;
    // WMA decoders hand out nothing for the first coded frame: one frame of
    // silence goes first, so that the first frame written is decoded.
    std::vector<uint8_t*> planes(size_t(AV_NUM_DATA_POINTERS), nullptr);
    if (av_samples_alloc(planes.data(), nullptr, profile.channels, codec_->frame_size, codec_->sample_fmt, 0) < 0)
        return {E_OUTOFMEMORY, "Out of memory."};
    av_samples_set_silence(planes.data(), 0, codec_->frame_size, profile.channels, codec_->sample_fmt);
    // Queued directly and not through Convert, so facts_.samples leaves this silence out. It still
    // takes up timestamps: with a frame size of 2048, the caller's first sample gets timestamp
    // 2048.
    const int queued = av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(planes.data()), codec_->frame_size);
    // av_samples_alloc makes one buffer for all planes, and planes[0] is its start, so this frees
    // everything.
    av_freep(&planes[0]);
    if (queued < codec_->frame_size) return {E_OUTOFMEMORY, "Out of memory."};
    // Without a converter, the first Write has to build one for its layout.
    input_ = PcmLayout();
    resampler_.reset();
    UpdateSize();
    return {};
}

void WmaWriter::UpdateSize()
{
    // The position includes bytes still waiting in the I/O buffer. With no io_ the last values
    // stay.
    if (io_) facts_.size = facts_.position = avio_tell(io_.get());
}

Failure WmaWriter::Configure(const PcmLayout& layout)
{
    // An unchanged layout keeps its converter, because during a rate change that holds samples
    // which belong before the next block.
    if (resampler_ && layout == input_) return {};
    if (resampler_) {
        // The converter of the previous layout hands out what it holds.
        Failure failure = Convert(nullptr, 0);
        if (failure) return failure;
    }
    // The layout is checked here, before Write uses it to step through the block.
    const AVSampleFormat format = SampleFormatOf(layout);
    if (format == AV_SAMPLE_FMT_NONE || layout.channels < 1 || layout.channels > 8 || layout.sampleRate < 1 ||
        layout.sampleRate > 384000)
        return {E_INVALIDARG, "The block's PCM format cannot be encoded (8, 16 or 32-bit integer or float samples)."};
    AVChannelLayout in{};
    av_channel_layout_default(&in, layout.channels);
    SwrContext* made = nullptr;
    // The converter's options must be set before swr_init, so highQuality_ takes effect only when
    // a converter is built and not for one already in use.
    if (swr_alloc_set_opts2(&made, &codec_->ch_layout, codec_->sample_fmt, codec_->sample_rate, &in, format,
                            layout.sampleRate, 0, nullptr) < 0 ||
        (highQuality_ &&
         (av_opt_set_int(made, "filter_size", 64, 0) < 0 || av_opt_set_int(made, "phase_shift", 12, 0) < 0)) ||
        swr_init(made) < 0) {
        swr_free(&made);
        return {VEKWMA_E_CODEC, "The block's PCM cannot be converted to the profile's format."};
    }
    resampler_.reset(made);
    // Stored only after the converter is ready, so that input_ describes the converter in
    // resampler_.
    input_ = layout;
    return {};
}

// Converts frames of input and appends the result to the FIFO. A null input with 0 frames drains
// what the converter still holds; Configure and Finish use it that way.
Failure WmaWriter::Convert(const uint8_t* const* input, int frames)
{
    // An upper bound that counts samples buffered from earlier calls. The real number is made, and
    // only that many go into the FIFO.
    const int room = swr_get_out_samples(resampler_.get(), frames);
    if (room < 0) return {VEKWMA_E_CODEC, "The PCM cannot be converted."};
    if (room == 0) return {};
    AVFrame* converted = frame_.get();
    av_frame_unref(converted);
    converted->format = codec_->sample_fmt;
    converted->nb_samples = room;
    if (av_channel_layout_copy(&converted->ch_layout, &codec_->ch_layout) < 0 || av_frame_get_buffer(converted, 0) < 0)
        return {E_OUTOFMEMORY, "Out of memory."};
    const int made =
        swr_convert(resampler_.get(), converted->extended_data, room, const_cast<const uint8_t**>(input), frames);
    if (made < 0) return {VEKWMA_E_CODEC, "The PCM cannot be converted."};
    if (made > 0 && av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(converted->extended_data), made) < made)
        return {E_OUTOFMEMORY, "Out of memory."};
    // Counted at the profile's rate and not the input's: one second of 44100 Hz input for a 48000
    // Hz profile adds about 48000 once the converter is drained.
    facts_.samples += made;
    av_frame_unref(converted);
    return {};
}

Failure WmaWriter::Write(const PcmLayout& layout, std::span<const uint8_t> pcm)
{
    if (!format_ || !codec_) return {VEKWMA_E_STATE, "No stream is being written."};
    if (pcm.empty()) return {};
    Failure failure = Configure(layout);
    if (failure) return failure;
    const size_t frameBytes = size_t(layout.channels) * size_t(layout.bits / 8);
    // Whole frames only, in pieces the converter's counts hold.
    const size_t piece = size_t(1) << 16;
    // For 16-bit stereo a frame is 4 bytes, so 1,000,003 bytes are 250,000 frames: three pieces of
    // 65,536 and one of 53,392. The 3 bytes left over are dropped, not kept for the next call.
    for (size_t at = 0; at + frameBytes <= pcm.size();) {
        const size_t frames = std::min(piece, (pcm.size() - at) / frameBytes);
        const uint8_t* planes[1] = {pcm.data() + at};
        failure = Convert(planes, int(frames));
        if (failure) return failure;
        // Encoding after each piece keeps the FIFO small; less than one encoder frame stays in it
        // for the next piece or call.
        failure = EncodeFrames(false);
        if (failure) return failure;
        at += frames * frameBytes;
    }
    UpdateSize();
    return {};
}

// Sends one frame and writes every packet the encoder then has ready, which may be none. A null
// frame starts the encoder's drain, after which it accepts no more frames.
Failure WmaWriter::SendFrame(AVFrame* frame)
{
    if (avcodec_send_frame(codec_.get(), frame) < 0) return {VEKWMA_E_CODEC, "The WMA v2 encoder failed."};
    for (;;) {
        const int result = avcodec_receive_packet(codec_.get(), packet_.get());
        // EAGAIN means that the encoder wants another frame, EOF that it is fully drained; neither
        // is a failure.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) break;
        if (result < 0) return {VEKWMA_E_CODEC, "The WMA v2 encoder failed."};
        packet_->stream_index = stream_->index;
        // From samples to the stream's ticks: at 44100 Hz, timestamp 88200 becomes 2000 in a time
        // base of 1/1000.
        av_packet_rescale_ts(packet_.get(), codec_->time_base, stream_->time_base);
        // Takes over the packet's reference and leaves packet_ blank, so it needs no unref before
        // the next receive.
        const int written = av_interleaved_write_frame(format_.get(), packet_.get());
        if (written < 0) return {VEKWMA_E_ACCESS, "The file cannot be written (" + AvErrorText(written) + ")."};
    }
    return {};
}

// Encodes the whole frames in the FIFO and, with all set, the remainder as well. With 5000 samples
// and a frame size of 2048, two frames go out and 904 samples stay; with all, a third frame
// carries those 904 and 1144 of silence.
Failure WmaWriter::EncodeFrames(bool all)
{
    const int frameSize = codec_->frame_size;
    while (av_audio_fifo_size(fifo_.get()) >= frameSize || (all && av_audio_fifo_size(fifo_.get()) > 0)) {
        AVFrame* frame = frame_.get();
        av_frame_unref(frame);
        frame->format = codec_->sample_fmt;
        frame->nb_samples = frameSize;
        // A new buffer for each frame, as the encoder may keep a reference to the one before.
        if (av_channel_layout_copy(&frame->ch_layout, &codec_->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0)
            return {E_OUTOFMEMORY, "Out of memory."};
        // A short last frame is completed with silence.
        av_samples_set_silence(frame->extended_data, 0, frameSize, codec_->ch_layout.nb_channels, codec_->sample_fmt);
        // Reads at most what is queued, so the silence set above remains behind a short read.
        av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->extended_data), frameSize);
        frame->pts = nextPts_;
        nextPts_ += frameSize;
        Failure failure = SendFrame(frame);
        av_frame_unref(frame);
        if (failure) return failure;
    }
    return {};
}

// Drains the stages in the order the audio passes them: converter, FIFO, encoder, then the
// trailer. A failure skips the later stages, but everything is released either way.
Failure WmaWriter::Finish()
{
    if (!format_ || !codec_) return {VEKWMA_E_STATE, "No stream is being written."};
    Failure failure;
    // Without any Write there is no converter, and only the opening silence is encoded.
    if (resampler_) failure = Convert(nullptr, 0);
    if (!failure) failure = EncodeFrames(true);
    if (!failure) failure = SendFrame(nullptr);
    if (!failure) {
        const int result = av_write_trailer(format_.get());
        if (result < 0) failure = {VEKWMA_E_ACCESS, "The file cannot be finished (" + AvErrorText(result) + ")."};
    }
    // The buffered bytes must reach the descriptor before fsync can cover them.
    if (io_) avio_flush(io_.get());
    UpdateSize();
    // Buffered writes can fail without a muxer call returning the error; io_->error keeps it, and
    // fsync reports errors the system met while storing the data.
    if (!failure && descriptor_ >= 0 && (io_->error < 0 || fsync(descriptor_) != 0))
        failure = {VEKWMA_E_ACCESS, "The file cannot be written."};
    // With codec_ gone, a further Write or Finish returns VEKWMA_E_STATE until the next successful
    // Create.
    codec_.reset();
    resampler_.reset();
    Abandon();
    return failure;
}

}  // namespace vekwma
