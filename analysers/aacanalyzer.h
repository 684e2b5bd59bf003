// Measures an AAC elementary stream in ADTS framing: the first header
// within the first 4096 bytes gives the rate, channels, profile and the
// header template a decoder rebuilds headers from; a walk from there to the
// end of the file, in bounded blocks, counts the whole frames. Bytes that
// hold no header of the stream (junk, a damaged frame) are stepped over one
// at a time until the next header; a frame cut short by the end of the file
// is not counted.
#pragma once

#include "analysers/adtsheader.h"

#include <array>
#include <cstdint>
#include <string>

namespace vek {

class ByteSource;

class AacAnalyzer {
public:
    // Why a source was refused.
    enum class Fault : uint8_t {
        None,
        Adif,          // "ADIF" in the first 4096 bytes: an ADIF stream, not described
        NoHeader,      // no whole ADTS header in the first 4096 bytes
        NoWholeFrame,  // the first frame runs past the end of the file
    };

    // The bytes searched for the first header.
    static constexpr int64_t kSearchBytes = 4096;

    // Use once per file. True with the fields filled when at least one whole
    // frame was counted; false otherwise (see LastFault).
    bool Analyze(ByteSource& source);
    // The same over the file at `path` (a narrow, UTF-8 name), opened
    // read-only, shared for reading, with a sequential-scan hint.
    bool Analyze(const std::string& path);

    Fault LastFault() const { return fault_; }
    int32_t SampleRate() const { return sampleRate_; }
    // The ADTS channel configuration, 0 to 7.
    int32_t Channels() const { return channels_; }
    // The ADTS profile field, 0 to 3 (1 is LC).
    int32_t Profile() const { return profile_; }
    int64_t Frames() const { return frames_; }
    int64_t Samples() const { return frames_ * adts::kSamplesPerBlock; }
    int64_t FileLength() const { return fileLength_; }
    // Where the first frame starts, and the bytes from there to the end.
    int64_t FirstFrameOffset() const { return firstFrame_; }
    int64_t StreamLength() const { return fileLength_ - firstFrame_; }
    // Bytes stepped over between frames, and whether the last frame was cut.
    int64_t SkippedBytes() const { return skipped_; }
    bool TruncatedTail() const { return truncatedTail_; }
    // The first header's 7 bytes (a CRC after them is not part of it).
    const std::array<uint8_t, adts::kHeaderBytes>& HeaderTemplate() const { return template_; }
    int32_t HeaderLength() const { return headerLength_; }
    // The first header, decoded.
    const adts::Header& FirstHeader() const { return first_; }

private:
    bool FindFirstHeader(ByteSource& source);
    // Whether a header continues the stream the first header started.
    bool Continues(const adts::Header& h) const;
    void CountFrames(ByteSource& source);

    Fault fault_ = Fault::None;
    int32_t sampleRate_ = 0;
    int32_t channels_ = 0;
    int32_t profile_ = 0;
    int64_t frames_ = 0;
    int64_t fileLength_ = 0;
    int64_t firstFrame_ = 0;
    int64_t skipped_ = 0;
    bool truncatedTail_ = false;
    adts::Header first_;
    std::array<uint8_t, adts::kHeaderBytes> template_{};
    int32_t headerLength_ = 0;
};

}  // namespace vek
