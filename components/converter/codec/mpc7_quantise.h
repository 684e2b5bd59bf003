// Quantisation of Musepack stream-version-7 subbands: scale factors (three
// per band and frame, one per 12 samples, in steps of about 1.58 dB), the
// transmission pattern (SCFI) that merges equal ones, and the choice of the
// quantiser resolution (0 = band not coded, 1..15) that keeps the
// quantisation noise below what the psychoacoustic model allows.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vek::codec::mpc7 {

inline constexpr int kFrameSubbandSamples = 36;
inline constexpr int kGranuleSamples = 12;
inline constexpr int kMaxResolution = 15;
inline constexpr int kMaxScaleIndex = 63;

// What one channel of one band codes in a frame.
struct BandCoding {
    int resolution = 0;
    int scfi = 0;
    std::array<int, 3> scale{};
    int codeSet = 0;  // resolutions 1..7: which of the two code sets
    std::array<int16_t, kFrameSubbandSamples> q{};
};

// The largest quantised magnitude of a resolution (2 D + 1 levels).
int MaxLevel(int resolution);
// The subband amplitude that scale index `index` stands for (index 1 is
// full scale; each step is 0.83298 times the one before).
float ScaleValue(int index);
// The largest index whose scale still covers `peak` (0..63).
int ScaleIndexFor(float peak);

// Scale indexes of the three granules and the pattern that sends them:
// granules whose indexes differ by at most one share the larger scale.
void ChooseScales(std::span<const float, kFrameSubbandSamples> y, BandCoding& band);

// Quantises `y` at `resolution` with the band's scales; returns the
// squared error.
double Quantise(std::span<const float, kFrameSubbandSamples> y, int resolution, BandCoding& band);

// The lowest resolution whose noise stays within `allowedNoise` (squared
// error over the 36 samples); 0 when the band's energy is within it.
void ChooseResolution(std::span<const float, kFrameSubbandSamples> y, double allowedNoise, BandCoding& band);

}  // namespace vek::codec::mpc7
