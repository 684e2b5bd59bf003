// A stand-in for the WMA file component: the members the audio file object
// calls, by name, over an in-memory PCM stream, recording every call.
// Positions and sizes are stored-stream bytes at the bitrate (kbit/s x
// 125 bytes a second), as the component counts them: ReadBlock(n) hands
// out the frames n stored bytes stand for.
#pragma once

#include "support/dispatch_double.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace audiotest {

class WmaFileDouble : public vektest::DispatchDouble {
public:
    WmaFileDouble();

    // The stream OpenForReading finds: its PCM format and bytes.
    int32_t sampleRate = 44100;
    int32_t channels = 2;
    int32_t sampleSize = 16;
    int32_t channelsMask = 3;
    std::vector<uint8_t> pcm;
    // What its output info reports besides.
    int32_t bitrate = 128;
    int32_t formatTag = 0x0161;
    int32_t blockAlign = 5945;
    double compressRate = 11.025;
    std::u16string formatString = u"WMA v2, 128 kbps";
    // When set, Size and Samples go out as these types whatever the range
    // mode (to see the owner's reading rules).
    VARTYPE quantityType = VT_EMPTY;

    // State the calls leave.
    int32_t rangeMode = 0;  // 0 until SetRangeMode
    int64_t position = 0;   // stored bytes
    int64_t nextFrame = 0;  // the frame ReadBlock hands out next
    bool open = false;
    std::u16string path;
    // Bytes of audio written (behind each WriteBlock array's head).
    std::vector<uint8_t> written;
    int64_t writtenFrames = 0;

    // A one-second stream of distinct bytes.
    void FillStream(int64_t frames);
    int32_t FrameBytes() const { return channels * sampleSize / 8; }
    int64_t Frames() const { return int64_t(pcm.size()) / std::max(FrameBytes(), 1); }
    int64_t ByteOfFrame(int64_t frame) const { return frame * bitrate * 125 / sampleRate; }
    int64_t FrameOfByte(int64_t byte) const { return byte * sampleRate / (int64_t(bitrate) * 125); }

private:
    VARIANT Quantity(int64_t value) const;
    std::vector<uint8_t> Head() const;
};

}  // namespace audiotest
