// Measures an AC-3 elementary stream: walks it frame by frame from its
// first byte, searching byte by byte for a sync wherever no frame header
// stands, and takes the rate and channels from the first frame and the
// bitrate range from all. A frame cut short by the end of the file is not
// counted (it does not decode).
#pragma once

#include "analysers/ac3header.h"

#include <cstdint>
#include <string>

namespace vek {

class ByteSource;

class Ac3Analyzer {
public:
    // Use once per file. False only when the source's length cannot be
    // told; a source without any frame gives true with every field 0.
    bool Analyze(ByteSource& source);
    // The same over the file at `path` (a narrow, UTF-8 name), opened
    // read-only and shared for reading; false when it does not open.
    bool Analyze(const std::string& path);

    int32_t SampleRate() const { return sampleRate_; }
    int32_t Channels() const { return channels_; }
    uint32_t ChannelMask() const { return channelMask_; }
    // kbit/s over the frames; 0 without frames.
    int32_t MinimumBitrate() const { return minimumBitrate_; }
    int32_t MaximumBitrate() const { return maximumBitrate_; }
    // Not measured: always 0.
    int32_t AverageBitrate() const { return 0; }
    int64_t Frames() const { return frames_; }
    int64_t Samples() const { return frames_ * ac3::kSamplesPerFrame; }
    int64_t FileLength() const { return fileLength_; }
    // Where the first frame starts; -1 without frames.
    int64_t FirstFrameOffset() const { return firstFrameOffset_; }
    // Bytes skipped between frames while searching for a sync (junk).
    int64_t SkippedBytes() const { return skippedBytes_; }

private:
    void CountFrame(const ac3::FrameHeader& header, int64_t offset);

    int32_t sampleRate_ = 0;
    int32_t channels_ = 0;
    uint32_t channelMask_ = 0;
    int32_t minimumBitrate_ = 0;
    int32_t maximumBitrate_ = 0;
    int64_t frames_ = 0;
    int64_t fileLength_ = 0;
    int64_t firstFrameOffset_ = -1;
    int64_t skippedBytes_ = 0;
};

}  // namespace vek
