// The 32-band polyphase filter bank of MPEG audio (ISO/IEC 11172-3), which
// Musepack stream version 7 shares: each call turns 32 new input samples
// into one sample of each of the 32 subbands. Analysis followed by the
// matching synthesis gives the input back 481 samples late, the delay a
// Musepack decoder removes.
#pragma once

#include <array>
#include <span>

namespace vek::codec::mpc7 {

inline constexpr int kBands = 32;
inline constexpr int kFilterDelay = 481;

class AnalysisFilterbank {
public:
    AnalysisFilterbank();
    // `input`: 32 samples, oldest first; `out`: the 32 subband samples.
    void Analyse(std::span<const float, kBands> input, std::span<float, kBands> out);
    void Reset();

private:
    std::array<float, 1024> history_{};  // doubled ring so a window is always contiguous
    int at_ = 0;
};

// The decoder side, for checks of the analysis.
class SynthesisFilterbank {
public:
    SynthesisFilterbank();
    void Synthesise(std::span<const float, kBands> bands, std::span<float, kBands> out);

private:
    std::array<float, 1024> v_{};
};

// The window of the analysis, C[i] of the standard, i = 0..511.
float AnalysisWindow(int i);

}  // namespace vek::codec::mpc7
