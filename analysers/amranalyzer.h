// Measures an AMR or AMR-WB storage file (one channel): its band from the
// magic line, its codec mode and bitrate from the first speech frame, and
// its length by walking every frame, so that the frame and sample counts
// are those a decoder gives (every whole frame decodes to 20 ms, whatever
// its type; a frame cut short by the end of the file is dropped).
#pragma once

#include "analysers/amrheader.h"
#include "containers/frame_map.h"

#include <cstdint>
#include <string>

namespace vek {

class ByteSource;

// Frame lengths by table-of-contents byte, that byte included.
FrameLengths AmrFrameLengths(amr::Band band);

class AmrAnalyzer {
public:
    // Use once per file. False for a source without a single-channel magic
    // line (see Fault); true with the fields below filled otherwise. A file
    // without any whole speech frame (an empty stream, or only comfort-noise
    // and no-data frames) has codec mode -1 and bitrate 0.
    bool Analyze(ByteSource& source);
    // The same over the file at `path` (a narrow, UTF-8 name), opened
    // read-only and shared for reading; false when it does not open.
    bool Analyze(const std::string& path);

    // Why the magic line was refused (None when it was not).
    amr::HeaderFault Fault() const { return fault_; }
    amr::Band Band() const { return band_; }
    // kbit/s of the codec mode.
    float Bitrate() const { return bitrate_; }
    // Whole frames after the magic line, every type counted.
    int64_t Frames() const { return map_.Frames(); }
    int64_t FileLength() const { return fileLength_; }
    // Sample frames the frames decode to.
    int64_t Samples() const { return Frames() * samplesPerFrame_; }
    // Bytes of the magic line: where the frames start.
    int64_t HeaderLength() const { return headerLength_; }
    // Bytes of the first speech frame, its table-of-contents byte included.
    int32_t FrameSize() const { return frameSize_; }
    // The first speech frame's type; -1 until one was found.
    int32_t CodecMode() const { return codecMode_; }
    int32_t SampleRate() const { return sampleRate_; }
    int32_t SamplesPerFrame() const { return samplesPerFrame_; }
    // Where each frame starts, counted from the end of the magic line.
    const FrameMap& Map() const { return map_; }

private:
    // The first speech frame from the end of the magic line on.
    void FindSpeechFrame(ByteSource& source);

    amr::HeaderFault fault_ = amr::HeaderFault::None;
    amr::Band band_ = amr::Band::Narrow;
    float bitrate_ = 0.0f;
    int64_t fileLength_ = 0;
    int64_t headerLength_ = 0;
    int32_t frameSize_ = 0;
    int32_t codecMode_ = -1;
    int32_t sampleRate_ = 0;
    int32_t samplesPerFrame_ = 0;
    FrameMap map_;
};

}  // namespace vek
