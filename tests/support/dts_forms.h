// Restores a DTS core stream in the 16-bit big-endian form into the other
// three stored forms, frame by frame, as DTS audio CDs and WAVE files carry
// them: words byte-swapped, or the core's bits 14 to a 16-bit word (sign
// extended, so that the words look like 14-bit PCM) in either byte order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vektest {

enum class DtsForm { Le16, Be14, Le14 };

// One frame of core bytes in `form`; a frame ends on a whole word.
inline std::vector<uint8_t> RepackDtsFrame(std::span<const uint8_t> frame, DtsForm form)
{
    std::vector<uint16_t> words;
    if (form == DtsForm::Le16) {
        for (size_t at = 0; at < frame.size(); at += 2)
            words.push_back(uint16_t(frame[at] << 8 | (at + 1 < frame.size() ? frame[at + 1] : 0)));
    } else {
        uint32_t acc = 0;
        int held = 0;
        for (uint8_t byte : frame) {
            acc = (acc << 8 | byte) & 0xFFFFFF;
            held += 8;
            if (held >= 14) {
                words.push_back(uint16_t(acc >> (held - 14) & 0x3FFF));
                held -= 14;
            }
        }
        if (held > 0) words.push_back(uint16_t(acc << (14 - held) & 0x3FFF));
        for (uint16_t& w : words)
            if (w & 0x2000) w |= 0xC000;
    }
    const bool little = form != DtsForm::Be14;
    std::vector<uint8_t> out;
    for (uint16_t w : words) {
        out.push_back(uint8_t(little ? w : w >> 8));
        out.push_back(uint8_t(little ? w >> 8 : w));
    }
    return out;
}

// A whole stream of back-to-back 16-bit big-endian core frames in `form`;
// empty when the bytes are not such frames.
inline std::vector<uint8_t> RepackDtsStream(std::span<const uint8_t> stream, DtsForm form)
{
    std::vector<uint8_t> out;
    size_t at = 0;
    while (at + 11 <= stream.size()) {
        if (!(stream[at] == 0x7F && stream[at + 1] == 0xFE && stream[at + 2] == 0x80 && stream[at + 3] == 0x01))
            return {};
        // FSIZE: 14 bits starting 14 bits after the sync word.
        const uint32_t bits = uint32_t(stream[at + 5]) << 16 | uint32_t(stream[at + 6]) << 8 | stream[at + 7];
        const size_t size = ((bits >> 4) & 0x3FFF) + 1;
        if (size > stream.size() - at) return {};
        const std::vector<uint8_t> frame = RepackDtsFrame(stream.subspan(at, size), form);
        out.insert(out.end(), frame.begin(), frame.end());
        at += size;
    }
    return out;
}

}  // namespace vektest
