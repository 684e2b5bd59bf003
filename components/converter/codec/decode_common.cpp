#include "codec/decode_common.h"

#include <algorithm>
#include <bit>
#include <cstdio>

namespace vek::codec::detail {

std::string TagText(uint16_t tag)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", unsigned(tag));
    return text;
}

bool SameFormat(const PcmFormat& a, const PcmFormat& b)
{
    return a.sampleRate == b.sampleRate && a.channels == b.channels && a.sample == b.sample &&
           a.channelMask == b.channelMask;
}

uint32_t UsableMask(uint32_t mask, uint16_t channels) { return std::popcount(mask) == int(channels) ? mask : 0; }

bool Fail(std::string* error, std::string message)
{
    if (error) *error = std::move(message);
    return false;
}

bool CheckPcmTarget(const PcmFormat& target, std::string* error)
{
    constexpr uint32_t kMinTargetRate = 8000;
    constexpr uint32_t kMaxTargetRate = 192000;
    if (target.sampleRate < kMinTargetRate || target.sampleRate > kMaxTargetRate)
        return Fail(error, "unsupported target sample rate " + std::to_string(target.sampleRate));
    if (target.channels < 1 || target.channels > kMaxChannels)
        return Fail(error, "unsupported target channel count " + std::to_string(target.channels));
    if (target.channelMask && !UsableMask(target.channelMask, target.channels))
        return Fail(error, "channel mask does not match the channel count");
    return true;
}

namespace {

// The speakers a mask stands for; 0 when not known without the converter.
uint32_t KnownSpeakers(uint32_t mask, uint16_t channels)
{
    if (const uint32_t usable = UsableMask(mask, channels)) return usable;
    if (channels == 1) return 0x4;
    if (channels == 2) return 0x3;
    return 0;
}

}  // namespace

bool IsInTargetLayout(const PcmFormat& format, const PcmFormat& target)
{
    if (format.sampleRate != target.sampleRate || format.channels != target.channels || format.sample != target.sample)
        return false;
    if (format.channels == 1 || target.channelMask == 0 || format.channelMask == target.channelMask) return true;
    const uint32_t have = KnownSpeakers(format.channelMask, format.channels);
    return have != 0 && have == KnownSpeakers(target.channelMask, target.channels);
}

bool CheckStreamShape(const WaveFormat& f, uint32_t maxChannels, std::string* error)
{
    if (f.channels == 0 || f.channels > maxChannels)
        return Fail(error, "unsupported channel count " + std::to_string(f.channels) + " for format tag " +
                               TagText(f.formatTag));
    if (f.sampleRate < kMinSampleRate || f.sampleRate > kMaxSampleRate)
        return Fail(error, "unsupported sample rate " + std::to_string(f.sampleRate) + " for format tag " +
                               TagText(f.formatTag));
    return true;
}

// ---------------------------------------------------------------- ChunkSink
AudioChunk& ChunkSink::Current(const PcmFormat& format)
{
    if (out_.size() > first_ && SameFormat(out_.back().format, format)) return out_.back();
    out_.push_back(AudioChunk{format, {}});
    return out_.back();
}

uint8_t* ChunkSink::Reserve(const PcmFormat& format, size_t frames)
{
    AudioChunk& chunk = Current(format);
    const size_t old = chunk.data.size();
    chunk.data.resize(old + frames * format.FrameBytes());
    frames_ += frames;
    return chunk.data.data() + old;
}

void ChunkSink::Append(const PcmFormat& format, const uint8_t* data, size_t bytes)
{
    if (bytes == 0) return;
    AudioChunk& chunk = Current(format);
    chunk.data.insert(chunk.data.end(), data, data + bytes);
    frames_ += bytes / format.FrameBytes();
}

size_t ChunkSink::TrimTail(size_t frames)
{
    size_t trimmed = 0;
    while (frames > 0 && out_.size() > first_) {
        AudioChunk& last = out_.back();
        const size_t have = last.Frames();
        const size_t cut = std::min(have, frames);
        last.data.resize((have - cut) * last.format.FrameBytes());
        frames -= cut;
        trimmed += cut;
        frames_ -= std::min(frames_, cut);
        if (last.data.empty())
            out_.pop_back();
        else
            break;
    }
    return trimmed;
}

}  // namespace vek::codec::detail
