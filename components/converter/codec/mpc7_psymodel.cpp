#include "codec/mpc7_psymodel.h"

#include <algorithm>
#include <cmath>

namespace vek::codec::mpc7 {

namespace {

double BarkOf(double hz) { return 13.0 * std::atan(0.00076 * hz) + 3.5 * std::atan((hz / 7500.0) * (hz / 7500.0)); }

// Threshold in quiet in dB SPL (Terhardt), floored where it would mask
// nothing above the hearing range.
double QuietThresholdDb(double hz)
{
    const double k = std::max(hz, 20.0) / 1000.0;
    const double db = 3.64 * std::pow(k, -0.8) - 6.5 * std::exp(-0.6 * (k - 3.3) * (k - 3.3)) + 1e-3 * k * k * k * k;
    return std::min(db, 96.0);
}

// Spreading of a masker over `dz` Bark (maskee minus masker), in dB.
double SpreadingDb(double dz)
{
    const double x = dz + 0.474;
    return 15.81 + 7.5 * x - 17.5 * std::sqrt(1.0 + x * x);
}

constexpr double kFullScaleDb = 96.0;  // a full-scale sine peaks at 96 dB SPL
constexpr float kTiny = 1e-20f;

}  // namespace

PsychoModel::PsychoModel(uint32_t sampleRate)
    : window_(kFftSize), quietPower_(kBins), barkOfBin_(kBins), fft_(kFftSize), twiddle_(kFftSize / 2),
      reversed_(kFftSize), power_(kBins)
{
    for (int i = 0; i < kFftSize; ++i)
        window_[size_t(i)] = float(0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / kFftSize));
    // A full-scale sine through the Hann window peaks at (N / 4)^2 in power.
    const double sinePeak = double(kFftSize) * kFftSize / 16.0;
    for (int k = 0; k < kBins; ++k) {
        const double hz = (k + 0.5) * sampleRate / kFftSize;
        barkOfBin_[size_t(k)] = std::min(kBarkBands - 1, int(BarkOf(hz)));
        quietPower_[size_t(k)] = float(sinePeak * std::pow(10.0, (QuietThresholdDb(hz) - kFullScaleDb) / 10.0));
    }
    for (int maskee = 0; maskee < kBarkBands; ++maskee)
        for (int masker = 0; masker < kBarkBands; ++masker)
            spreading_[size_t(maskee)][size_t(masker)] = float(std::pow(10.0, SpreadingDb(maskee - masker) / 10.0));
    for (int i = 0; i < kFftSize / 2; ++i)
        twiddle_[size_t(i)] = std::polar(1.0f, float(-2 * M_PI * i / kFftSize));
    const int bits = 10;
    for (int i = 0; i < kFftSize; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        reversed_[size_t(i)] = uint16_t(r);
    }
}

void PsychoModel::Transform(std::span<const float, kFftSize> samples)
{
    for (int i = 0; i < kFftSize; ++i)
        fft_[reversed_[size_t(i)]] = {samples[size_t(i)] * window_[size_t(i)], 0.0f};
    for (int len = 2; len <= kFftSize; len <<= 1) {
        const int half = len / 2;
        const int step = kFftSize / len;
        for (int start = 0; start < kFftSize; start += len) {
            for (int j = 0; j < half; ++j) {
                const std::complex<float> t = twiddle_[size_t(j * step)] * fft_[size_t(start + j + half)];
                const std::complex<float> u = fft_[size_t(start + j)];
                fft_[size_t(start + j)] = u + t;
                fft_[size_t(start + j + half)] = u - t;
            }
        }
    }
    for (int k = 0; k < kBins; ++k)
        power_[size_t(k)] = std::norm(fft_[size_t(k)]);
}

void PsychoModel::MaskRatios(std::span<const float, kFftSize> samples, std::array<float, 32>& smrDb)
{
    Transform(samples);
    std::array<double, kBarkBands> energy{}, logSum{};
    std::array<int, kBarkBands> count{};
    for (int k = 0; k < kBins; ++k) {
        const int b = barkOfBin_[size_t(k)];
        energy[size_t(b)] += power_[size_t(k)];
        logSum[size_t(b)] += std::log(double(power_[size_t(k)]) + kTiny);
        ++count[size_t(b)];
    }
    std::array<float, kBarkBands> threshold{};
    for (int b = 0; b < kBarkBands; ++b) {
        if (count[size_t(b)] == 0) continue;
        double spread = 0.0;
        for (int m = 0; m < kBarkBands; ++m)
            spread += spreading_[size_t(b)][size_t(m)] * energy[size_t(m)];
        // Spectral flatness: 0 dB for noise, strongly negative for a tone.
        const double mean = energy[size_t(b)] / count[size_t(b)] + kTiny;
        const double flatnessDb = 10.0 * (logSum[size_t(b)] / count[size_t(b)] - std::log(mean)) / std::log(10.0);
        const double tonality = std::clamp(flatnessDb / -25.0, 0.0, 1.0);
        const double offsetDb = tonality * (14.5 + b) + (1.0 - tonality) * 5.5;
        threshold[size_t(b)] = float(spread * std::pow(10.0, -offsetDb / 10.0) / count[size_t(b)]);
    }
    constexpr int kBinsPerBand = kBins / 32;
    for (int sb = 0; sb < 32; ++sb) {
        double signal = 0.0;
        float lowest = 3e38f;
        for (int k = sb * kBinsPerBand; k < (sb + 1) * kBinsPerBand; ++k) {
            signal += power_[size_t(k)];
            lowest = std::min(lowest, std::max(threshold[size_t(barkOfBin_[size_t(k)])], quietPower_[size_t(k)]));
        }
        smrDb[size_t(sb)] = float(10.0 * std::log10((signal + kTiny) / (double(lowest) * kBinsPerBand + kTiny)));
    }
}

}  // namespace vek::codec::mpc7
