#include "codec/mpc7_filterbank.h"

#include <cmath>

namespace vek::codec::mpc7 {

namespace {

// The first half of the synthesis window (D[0..256] of the standard) in
// units of 2^-16; the second half mirrors it, negated except at multiples of
// 64. The analysis window C is D / 32.
constexpr int kHalfWindow[257] = {
    0,      -1,     -1,     -1,     -1,     -1,     -1,     -2,     -2,     -2,     -2,     -3,     -3,     -4,
    -4,     -5,     -5,     -6,     -7,     -7,     -8,     -9,     -10,    -11,    -13,    -14,    -16,    -17,
    -19,    -21,    -24,    -26,    -29,    -31,    -35,    -38,    -41,    -45,    -49,    -53,    -58,    -63,
    -68,    -73,    -79,    -85,    -91,    -97,    -104,   -111,   -117,   -125,   -132,   -139,   -147,   -154,
    -161,   -169,   -176,   -183,   -190,   -196,   -202,   -208,   213,    218,    222,    225,    227,    228,
    228,    227,    224,    221,    215,    208,    200,    189,    177,    163,    146,    127,    106,    83,
    57,     29,     -2,     -36,    -72,    -111,   -153,   -197,   -244,   -294,   -347,   -401,   -459,   -519,
    -581,   -645,   -711,   -779,   -848,   -919,   -991,   -1064,  -1137,  -1210,  -1283,  -1356,  -1428,  -1498,
    -1567,  -1634,  -1698,  -1759,  -1817,  -1870,  -1919,  -1962,  -2001,  -2032,  -2057,  -2075,  -2085,  -2087,
    -2080,  -2063,  2037,   2000,   1952,   1893,   1822,   1739,   1644,   1535,   1414,   1280,   1131,   970,
    794,    605,    402,    185,    -45,    -288,   -545,   -814,   -1095,  -1388,  -1692,  -2006,  -2330,  -2663,
    -3004,  -3351,  -3705,  -4063,  -4425,  -4788,  -5153,  -5517,  -5879,  -6237,  -6589,  -6935,  -7271,  -7597,
    -7910,  -8209,  -8491,  -8755,  -8998,  -9219,  -9416,  -9585,  -9727,  -9838,  -9916,  -9959,  -9966,  -9935,
    -9863,  -9750,  -9592,  -9389,  -9139,  -8840,  -8492,  -8092,  -7640,  -7134,  6574,   5959,   5288,   4561,
    3776,   2935,   2037,   1082,   70,     -998,   -2122,  -3300,  -4533,  -5818,  -7154,  -8540,  -9975,  -11455,
    -12980, -14548, -16155, -17799, -19478, -21189, -22929, -24694, -26482, -28289, -30112, -31947, -33791, -35640,
    -37489, -39336, -41176, -43006, -44821, -46617, -48390, -50137, -51853, -53534, -55178, -56778, -58333, -59838,
    -61289, -62684, -64019, -65290, -66494, -67629, -68692, -69679, -70590, -71420, -72169, -72835, -73415, -73908,
    -74313, -74630, -74856, -74992, 75038};

struct Tables {
    float window[512];            // D
    float analysis[kBands][64];   // cos((2k + 1)(i - 16) pi / 64)
    float synthesis[64][kBands];  // cos((16 + i)(2k + 1) pi / 64)
    Tables()
    {
        for (int i = 0; i < 512; ++i) {
            if (i <= 256)
                window[i] = float(kHalfWindow[i]) / 65536.0f;
            else
                window[i] = float(kHalfWindow[512 - i]) / 65536.0f * ((512 - i) % 64 ? -1.0f : 1.0f);
        }
        for (int k = 0; k < kBands; ++k)
            for (int i = 0; i < 64; ++i)
                analysis[k][i] = float(std::cos((2 * k + 1) * (i - 16) * M_PI / 64));
        for (int i = 0; i < 64; ++i)
            for (int k = 0; k < kBands; ++k)
                synthesis[i][k] = float(std::cos((16 + i) * (2 * k + 1) * M_PI / 64));
    }
};

const Tables& Shared()
{
    static const Tables tables;
    return tables;
}

}  // namespace

float AnalysisWindow(int i) { return Shared().window[i] / 32.0f; }

AnalysisFilterbank::AnalysisFilterbank() { Shared(); }

void AnalysisFilterbank::Reset()
{
    history_.fill(0.0f);
    at_ = 0;
}

void AnalysisFilterbank::Analyse(std::span<const float, kBands> input, std::span<float, kBands> out)
{
    const Tables& t = Shared();
    // X[0] is the newest sample: the window runs from at_ (newest) onwards.
    at_ = (at_ - kBands + 512) % 512;
    for (int j = 0; j < kBands; ++j) {
        const float x = input[size_t(kBands - 1 - j)];
        history_[size_t(at_ + j)] = x;
        history_[size_t(at_ + j + 512)] = x;
    }
    const float* x = &history_[size_t(at_)];
    float y[64];
    for (int i = 0; i < 64; ++i) {
        float sum = 0.0f;
        for (int j = 0; j < 8; ++j)
            sum += t.window[i + 64 * j] * x[i + 64 * j];
        y[i] = sum / 32.0f;
    }
    for (int k = 0; k < kBands; ++k) {
        float sum = 0.0f;
        for (int i = 0; i < 64; ++i)
            sum += t.analysis[k][i] * y[i];
        out[size_t(k)] = sum;
    }
}

SynthesisFilterbank::SynthesisFilterbank() { Shared(); }

void SynthesisFilterbank::Synthesise(std::span<const float, kBands> bands, std::span<float, kBands> out)
{
    const Tables& t = Shared();
    for (int i = 1023; i >= 64; --i)
        v_[size_t(i)] = v_[size_t(i - 64)];
    for (int i = 0; i < 64; ++i) {
        float sum = 0.0f;
        for (int k = 0; k < kBands; ++k)
            sum += t.synthesis[i][k] * bands[size_t(k)];
        v_[size_t(i)] = sum;
    }
    for (int j = 0; j < kBands; ++j) {
        float sum = 0.0f;
        for (int i = 0; i < 8; ++i) {
            sum += v_[size_t(i * 128 + j)] * t.window[i * 64 + j];
            sum += v_[size_t(i * 128 + 96 + j)] * t.window[i * 64 + 32 + j];
        }
        out[size_t(j)] = sum;
    }
}

}  // namespace vek::codec::mpc7
