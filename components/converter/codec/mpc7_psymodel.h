// The psychoacoustic model of the Musepack encoder, of the kind MPEG layer
// II encoders use: a 1024-point FFT of the frame, band energies over the
// critical (Bark) bands, a tonality estimate per band from its spectral
// flatness, a spreading function across the bands, the masking offset of
// tonal and noise-like maskers, and the absolute threshold of hearing. The
// result is each subband's signal-to-mask ratio.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace vek::codec::mpc7 {

inline constexpr int kFftSize = 1024;

class PsychoModel {
public:
    explicit PsychoModel(uint32_t sampleRate);
    // `samples`: kFftSize input samples around the frame (full scale 1.0).
    // Fills the signal-to-mask ratio of each of the 32 subbands in dB; a
    // subband whose signal lies below its threshold has a negative ratio.
    void MaskRatios(std::span<const float, kFftSize> samples, std::array<float, 32>& smrDb);

private:
    static constexpr int kBins = kFftSize / 2;
    static constexpr int kBarkBands = 26;

    void Transform(std::span<const float, kFftSize> samples);

    std::vector<float> window_;
    std::vector<float> quietPower_;  // threshold in quiet per bin
    std::vector<int> barkOfBin_;
    std::array<std::array<float, kBarkBands>, kBarkBands> spreading_{};  // [maskee][masker], linear
    std::vector<std::complex<float>> fft_;
    std::vector<std::complex<float>> twiddle_;
    std::vector<uint16_t> reversed_;
    std::vector<float> power_;
};

}  // namespace vek::codec::mpc7
