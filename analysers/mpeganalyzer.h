// Measures an MPEG audio stream (MPEG-1, MPEG-2, MPEG 2.5, layers I to III)
// from the file alone: where the first frame is, the stream's parameters,
// its bitrates and its length in frames.
//
// Two stages: the fast scan reads a bounded amount from the head of the file
// (at most about 4 MB past any leading ID3v2 tag), takes up to 500 headers
// and picks the stream's parameters by a majority vote; the exact walk then
// steps from frame to frame to the end of the stream. Information frames
// (stream totals written by encoders) are counted like any other frame; the
// fast scan also reads the one that heads the stream.
#pragma once

#include "analysers/mpeginfoframe.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vek {

class ByteSource;

class MpegAnalyzer {
public:
    static constexpr int kModeFast = 1;   // fast scan only
    static constexpr int kModeExact = 2;  // fast scan, then the exact walk (any value but 1)

    // Use once per stream. Both stages read `source` from its start, in
    // bounded blocks; a read that fails ends a stage as the end of the
    // source would. False when no first frame was found (a source of unknown
    // size, or fewer than two valid headers in the bytes scanned); true with
    // the fields below filled otherwise.
    bool Analyze(ByteSource& source, int mode);
    // The same over the file at `path` (a narrow, UTF-8 name), opened once
    // for each stage: for the scan sharing reading only, for the walk
    // sharing writing too, as a C runtime stream would. False as well when
    // the file does not open.
    bool Analyze(const std::string& path, int mode);

    int32_t sampleRate = 0;  // Hz
    // Channel code: 1 mono, 2 stereo or dual channel, 3 joint stereo. The fast
    // scan leaves 1 or 2; after the exact walk it is the first frame's code.
    // Consumers clamp it to 2.
    int32_t channels = 0;
    int16_t minimumBitrate = 0;  // kbit/s
    int16_t maximumBitrate = 0;
    int16_t averageBitrate = 0;
    int32_t layer = 0;    // 1 to 3
    int32_t version = 0;  // 1 MPEG-1, 2 MPEG-2, 3 MPEG 2.5
    // Length in nominal frames: units of 1152 sample frames for MPEG-1 and
    // 576 for MPEG-2 and 2.5, whatever the layer, so that frames x 1152
    // (halved when version > 1) is the stream's sample count. The fast scan
    // estimates it from the average bitrate; the exact walk counts real frames
    // and converts them to these units.
    int64_t frames = 0;
    int64_t firstFrameOffset = -1;  // file offset of the stream's first frame
    // File length after the fast scan; file length minus the first-frame
    // offset after the exact walk.
    int64_t dataLength = 0;
    int32_t nominalFrameLength = 0;  // bytes per nominal frame at the average bitrate (fast scan)

    // PCM sample frames of the stream: from the frame count with each layer's
    // own samples per frame after the exact walk (so layer I keeps the frames
    // that the nominal units truncate away), frames x unit after the fast scan.
    int64_t sampleFrames = 0;
    bool walked = false;  // the exact walk's counts replaced the fast estimates

    // The information frame that heads the stream (a Xing, Info or VBRI
    // tag), found by the fast scan: the first frame itself, or a frame of the
    // stream's rate and layer that ends where the first frame starts (an
    // encoder may mark it with another channel mode than the audio's).
    std::optional<mpeg::DecodedInfoFrame> infoFrame;
    int64_t infoFrameOffset = -1;  // its file offset; -1 without one
    // The stream's decoded length as that frame declares it (frames less the
    // encoder's delay and padding); -1 when it declares none.
    int64_t declaredSamples = -1;

    // Accounting, for tests and benchmarks.
    int64_t bytesRead = 0;  // bytes read from the source by both stages
    int64_t resyncs = 0;    // times the exact walk lost the frame chain

private:
    void ScanFast(ByteSource& source);
    void WalkExact(ByteSource& source);
};

}  // namespace vek
