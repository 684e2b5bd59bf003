// Measures a DTS elementary stream (core frames in any of the four stored
// forms, all in the first frame's form): walks
// it frame by frame from its first byte, searching byte by byte for a sync
// wherever no core frame header stands (extension substreams between core
// frames are passed over that way), and takes the rate, channels and frame
// shape from the first frame. A frame cut short by the end of the file is
// not counted (it does not decode).
#pragma once

#include "analysers/dtsheader.h"

#include <cstdint>
#include <string>

namespace vek {

class ByteSource;

class DtsAnalyzer {
public:
    // Use once per file. False only when the source's length cannot be
    // told; a source without any frame gives true with every field 0.
    bool Analyze(ByteSource& source);
    // The same over the file at `path` (a narrow, UTF-8 name), opened
    // read-only and shared for reading; false when it does not open.
    bool Analyze(const std::string& path);

    int32_t SampleRate() const { return first_.sampleRate; }
    int32_t Channels() const { return first_.channels; }
    uint32_t ChannelMask() const { return first_.channelMask; }
    bool Lfe() const { return first_.lfe; }
    int32_t SamplesPerFrame() const { return first_.samplesPerFrame; }
    int32_t FrameBytes() const { return first_.frameBytes; }
    dts::StreamForm Form() const { return first_.form; }
    // kbit/s the first frame names; 0 for open, variable and lossless rates.
    double NominalBitrate() const { return first_.nominalBitrate; }
    // kbit/s of the frames' stored bytes over their duration; 0 without frames.
    double MeasuredBitrate() const;
    int64_t Frames() const { return frames_; }
    // The samples of every frame counted.
    int64_t Samples() const { return samples_; }
    int64_t FileLength() const { return fileLength_; }
    // Where the first frame starts; -1 without frames.
    int64_t FirstFrameOffset() const { return firstFrameOffset_; }
    // Bytes skipped between frames while searching for a sync.
    int64_t SkippedBytes() const { return skippedBytes_; }

private:
    dts::FrameHeader first_;
    int64_t frames_ = 0;
    int64_t samples_ = 0;
    int64_t frameBytes_ = 0;
    int64_t fileLength_ = 0;
    int64_t firstFrameOffset_ = -1;
    int64_t skippedBytes_ = 0;
};

}  // namespace vek
