// Measures a Musepack stream-version-7 file: finds the "MP+" header (after
// an ID3v2 tag, if the file starts with one) and describes the stream from
// it. Also completes the header of a Musepack file a writer has closed.
#pragma once

#include "analysers/mpcheader.h"

#include <cstdint>
#include <string>

namespace vek {

class ByteSource;

class MpcAnalyzer {
public:
    // Use once per file. False when no "MP+" follows the ID3v2 tag (or an
    // ID3v2 tag claims more bytes than the file holds), or when the header
    // there is short or of another stream version (see Fault); true with the
    // fields below filled otherwise.
    bool Analyze(ByteSource& source);
    // The same over the file at `path` (a narrow, UTF-8 name), opened
    // read-only and shared for reading; false when it does not open.
    bool Analyze(const std::string& path);

    mpc::HeaderFault Fault() const { return fault_; }
    const mpc::StreamHeader& Header() const { return header_; }
    float Quality() const { return header_.Quality(); }
    // kbit/s from the file length and the frame count; 128 without frames.
    int32_t Bitrate() const { return bitrate_; }
    int32_t SampleRate() const { return header_.sampleRate; }
    int32_t StreamVersion() const { return header_.version; }
    int64_t Frames() const { return header_.frames; }
    int64_t FileLength() const { return fileLength_; }
    // Where the "MP+" header starts: the stream a decoder reads from there.
    int64_t HeaderOffset() const { return headerOffset_; }
    // frames x 1152; a gapless stream (the header's flag and a last-frame
    // length of 1 to 1152) ends that many samples into its last frame.
    int64_t TotalSamples() const
    {
        const int64_t whole = Frames() * mpc::kFrameSamples;
        const int32_t last = header_.lastFrameSamples;
        if (!header_.gapless || Frames() == 0 || last < 1 || last > mpc::kFrameSamples) return whole;
        return whole - (mpc::kFrameSamples - last);
    }

private:
    // The offset of the first "MP+" at or after `from`, or -1.
    int64_t FindHeader(ByteSource& source, int64_t from) const;

    mpc::HeaderFault fault_ = mpc::HeaderFault::None;
    mpc::StreamHeader header_;
    int32_t bitrate_ = 0;
    int64_t fileLength_ = 0;
    int64_t headerOffset_ = 0;
};

// Completes the header of the Musepack file at `path` that a writer has
// closed: the frame count at offset 4 and, at offset 22, the gapless flag
// with the valid samples of the last frame (1 to 1152). False, the file
// unchanged, when it does not open for writing or does not start with
// "MP+".
bool PatchMpcHeader(const std::string& path, int64_t frames, int64_t lastFrameSamples);

}  // namespace vek
