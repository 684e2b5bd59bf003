// The Huffman codes of a Musepack stream-version-7 frame: resolution
// differences, scale factor transmission patterns (SCFI), scale factor
// differences and the quantised samples of resolutions 1 to 7 (two code
// sets each; one bit per band picks the set). A code is written most
// significant bit first.
#pragma once

#include <cstdint>
#include <span>

namespace vek::codec::mpc7 {

// One code word as the format lists it: the code left-aligned in 16 bits,
// its length in bits, and the value it stands for.
struct CodeEntry {
    uint16_t code;
    uint8_t length;
    int8_t value;
};

struct Code {
    uint32_t bits = 0;
    uint8_t length = 0;  // 0: the value has no code
};

// A code table: the list of its entries and the codes by value.
class CodeTable {
public:
    CodeTable(std::span<const CodeEntry> entries, int minValue, int maxValue);
    const Code& Of(int value) const { return codes_[value - minValue_]; }
    bool Has(int value) const { return value >= minValue_ && value <= maxValue_ && Of(value).length != 0; }
    std::span<const CodeEntry> Entries() const { return entries_; }
    int MinValue() const { return minValue_; }
    int MaxValue() const { return maxValue_; }

private:
    std::span<const CodeEntry> entries_;
    int minValue_;
    int maxValue_;
    Code codes_[64];
};

// Resolution of band n from band n - 1: differences -5..3; 4 escapes to a
// 4-bit absolute resolution.
const CodeTable& ResolutionDeltaCodes();
inline constexpr int kResolutionEscape = 4;
// SCFI 0..3: 0 three scale factors, 1 the last two equal, 2 the first two
// equal, 3 all three equal.
const CodeTable& ScfiCodes();
// Scale factor differences -7..7; 8 escapes to a 6-bit absolute index.
const CodeTable& ScaleDeltaCodes();
inline constexpr int kScaleEscape = 8;
// Quantised samples of resolution 1..7, code set 0 or 1. Resolution 1 codes
// three samples per word (value (q0 + 1) + 3 (q1 + 1) + 9 (q2 + 1)),
// resolution 2 two (value (q0 + 2) + 5 (q1 + 2)), 3..7 one sample each.
const CodeTable& SampleCodes(int resolution, int set);

}  // namespace vek::codec::mpc7
