#include "codec/encode_block.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace vek::codec::encode {

static_assert(std::endian::native == std::endian::little, "PCM bytes are read as host samples");

void SetError(std::string* error, std::string message)
{
    if (error) *error = std::move(message);
}

bool CheckRateAndChannels(const char* name, uint32_t rate, uint32_t minRate, uint32_t maxRate, uint16_t channels,
                          uint16_t maxChannels, std::string* error)
{
    if (rate < minRate || rate > maxRate) {
        SetError(error, std::string(name) + ": sample rate " + std::to_string(rate) + " Hz is outside " +
                            std::to_string(minRate) + "-" + std::to_string(maxRate) + " Hz");
        return false;
    }
    if (channels < 1 || channels > maxChannels) {
        SetError(error, std::string(name) + ": " + std::to_string(channels) + " channels (1-" +
                            std::to_string(maxChannels) + " allowed)");
        return false;
    }
    return true;
}

BlockEncoder::BlockEncoder(WaveFormat output, size_t chunkFrames, size_t padFrames, size_t tailFrames)
    : output_(std::move(output)), chunkFrames_(chunkFrames), padFrames_(padFrames), tailFrames_(tailFrames)
{
    assert(padFrames_ > 0 && chunkFrames_ % padFrames_ == 0);
    input_.sampleRate = output_.sampleRate;
    input_.channels = output_.channels;
    input_.sample = SampleFormat::S16;
}

Status BlockEncoder::EncodeHeld(size_t frames, std::vector<uint8_t>& out)
{
    const size_t count = frames * input_.channels;
    samples_.resize(count);
    std::memcpy(samples_.data(), held_.data(), count * sizeof(int16_t));
    return EncodeFrames(std::span<const int16_t>(samples_.data(), count), frames, out);
}

// The codec gets every whole chunk of the held bytes and the new ones in
// one call; they are put together straight in the sample scratch, and only
// what is left over (less than a chunk) is held.
Status BlockEncoder::Encode(std::span<const uint8_t> pcm, std::vector<uint8_t>& out)
{
    const size_t frameBytes = input_.FrameBytes();
    const size_t whole = (held_.size() + pcm.size()) / frameBytes / chunkFrames_ * chunkFrames_;
    if (whole == 0) {
        held_.insert(held_.end(), pcm.begin(), pcm.end());
        return Status::Ok();
    }
    coded_ = true;
    const size_t bytes = whole * frameBytes;
    const size_t fromHeld = std::min(held_.size(), bytes);
    const size_t fromInput = bytes - fromHeld;
    const size_t count = whole * input_.channels;
    samples_.resize(count);
    auto* to = reinterpret_cast<uint8_t*>(samples_.data());
    if (fromHeld) std::memcpy(to, held_.data(), fromHeld);
    if (fromInput) std::memcpy(to + fromHeld, pcm.data(), fromInput);
    held_.erase(held_.begin(), held_.begin() + ptrdiff_t(fromHeld));
    held_.insert(held_.end(), pcm.begin() + ptrdiff_t(fromInput), pcm.end());
    return EncodeFrames(std::span<const int16_t>(samples_.data(), count), whole, out);
}

Status BlockEncoder::Drain(std::vector<uint8_t>& out)
{
    const size_t frameBytes = input_.FrameBytes();
    // A trailing partial frame holds no complete sample for every channel.
    size_t frames = held_.size() / frameBytes;
    held_.resize(frames * frameBytes);
    if (coded_ || frames > 0) frames += tailFrames_;
    coded_ = false;
    Status status = Status::Ok();
    if (frames > 0) {
        const size_t padded = (frames + padFrames_ - 1) / padFrames_ * padFrames_;
        held_.resize(padded * frameBytes, 0);
        status = EncodeHeld(padded, out);
    }
    held_.clear();
    Status finished = Finish(out);
    return status ? finished : status;
}

}  // namespace vek::codec::encode
