#include "codec/mpc7_quantise.h"

#include <algorithm>
#include <cmath>

namespace vek::codec::mpc7 {

namespace {

constexpr int kLevels[kMaxResolution + 1] = {0, 1, 2, 3, 4, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191};
constexpr double kScaleStep = 0.83298066476582673961;

struct ScaleTable {
    float value[kMaxScaleIndex + 1];
    ScaleTable()
    {
        for (int i = 0; i <= kMaxScaleIndex; ++i)
            value[i] = float(std::pow(kScaleStep, i - 1));
    }
};

const ScaleTable& Scales()
{
    static const ScaleTable table;
    return table;
}

}  // namespace

int MaxLevel(int resolution) { return kLevels[resolution]; }

float ScaleValue(int index) { return Scales().value[index]; }

int ScaleIndexFor(float peak)
{
    if (!(peak > 0.0f)) return kMaxScaleIndex;
    const double index = std::floor(1.0 + std::log(double(peak)) / std::log(kScaleStep));
    if (index < 0.0) return 0;
    if (index > kMaxScaleIndex) return kMaxScaleIndex;
    int i = int(index);
    // Rounding of the logarithm must never leave the peak above the scale.
    while (i > 0 && ScaleValue(i) < peak)
        --i;
    return i;
}

void ChooseScales(std::span<const float, kFrameSubbandSamples> y, BandCoding& band)
{
    std::array<int, 3> index{};
    for (int g = 0; g < 3; ++g) {
        float peak = 0.0f;
        for (int k = 0; k < kGranuleSamples; ++k)
            peak = std::max(peak, std::fabs(y[size_t(g * kGranuleSamples + k)]));
        index[size_t(g)] = ScaleIndexFor(peak);
    }
    auto close = [&](int a, int b) { return std::abs(index[size_t(a)] - index[size_t(b)]) <= 1; };
    if (close(0, 1) && close(1, 2) && close(0, 2)) {
        const int shared = std::min({index[0], index[1], index[2]});
        band.scfi = 3;
        band.scale = {shared, shared, shared};
    } else if (close(1, 2)) {
        const int shared = std::min(index[1], index[2]);
        band.scfi = 1;
        band.scale = {index[0], shared, shared};
    } else if (close(0, 1)) {
        const int shared = std::min(index[0], index[1]);
        band.scfi = 2;
        band.scale = {shared, shared, index[2]};
    } else {
        band.scfi = 0;
        band.scale = index;
    }
}

double Quantise(std::span<const float, kFrameSubbandSamples> y, int resolution, BandCoding& band)
{
    const int levels = kLevels[resolution];
    const float half = float(2 * levels + 1) / 2.0f;
    double noise = 0.0;
    for (int g = 0; g < 3; ++g) {
        const float scale = ScaleValue(band.scale[size_t(g)]);
        const float toLevel = half / scale;
        const float toValue = scale / half;
        for (int k = g * kGranuleSamples; k < (g + 1) * kGranuleSamples; ++k) {
            const int q = std::clamp(int(std::lround(y[size_t(k)] * toLevel)), -levels, levels);
            band.q[size_t(k)] = int16_t(q);
            const double error = double(y[size_t(k)]) - double(q) * toValue;
            noise += error * error;
        }
    }
    return noise;
}

void ChooseResolution(std::span<const float, kFrameSubbandSamples> y, double allowedNoise, BandCoding& band)
{
    double energy = 0.0;
    for (float v : y)
        energy += double(v) * v;
    band.resolution = 0;
    if (energy <= allowedNoise || energy == 0.0) return;
    ChooseScales(y, band);
    // The noise is measured, not estimated: the scales of a granule may leave
    // its samples far below full scale.
    for (int r = 1; r <= kMaxResolution; ++r) {
        if (Quantise(y, r, band) <= allowedNoise || r == kMaxResolution) {
            band.resolution = r;
            return;
        }
    }
}

}  // namespace vek::codec::mpc7
