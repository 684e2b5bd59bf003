#include "codec/sample_convert.h"

#include "codec/decode_common.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vek::codec::detail {

namespace {

// The speakers of a mask as the real converter takes them: the mask when it
// names one speaker a channel, else the default layout, known here for mono
// (front centre) and stereo (front pair) only; 0 when not known.
uint32_t SpeakersOf(uint32_t mask, uint16_t channels)
{
    if (uint32_t usable = UsableMask(mask, channels)) return usable;
    if (channels == 1) return 0x4;
    if (channels == 2) return 0x3;
    return 0;
}

bool SameSpeakers(const PcmFormat& format, const PcmFormat& target)
{
    if (target.channelMask == 0 || format.channelMask == target.channelMask) return true;
    const uint32_t have = SpeakersOf(format.channelMask, format.channels);
    return have != 0 && have == SpeakersOf(target.channelMask, target.channels);
}

bool IsIntegerSample(SampleFormat f)
{
    return f == SampleFormat::U8 || f == SampleFormat::S16 || f == SampleFormat::S24 || f == SampleFormat::S32;
}

// One input sample: U8 and S16 as they are, S24 widened to 32 bits as the
// real converter widens it.
int32_t SampleAt(const uint8_t* p, SampleFormat f)
{
    switch (f) {
    case SampleFormat::U8: return int32_t(p[0]);
    case SampleFormat::S16: return int16_t(uint16_t(p[0] | (p[1] << 8)));
    case SampleFormat::S24: return int32_t((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24));
    default: return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
    }
}

// libswresample's formulas: exact scalings by powers of two, 32-bit samples
// rounded to float first, and truncation to 16 bits.
int16_t ToS16(int32_t v, SampleFormat from)
{
    switch (from) {
    case SampleFormat::U8: return int16_t((v - 0x80) * 256);
    case SampleFormat::S16: return int16_t(v);
    default: return int16_t(v >> 16);
    }
}

float ToFloat(int32_t v, SampleFormat from)
{
    switch (from) {
    case SampleFormat::U8: return float(v - 0x80) * (1.0f / (1 << 7));
    case SampleFormat::S16: return float(v) * (1.0f / (1 << 15));
    default: return float(v) * (1.0f / (1U << 31));
    }
}

// Rounded to the nearest (even on ties) and clipped, as libswresample's
// vector code does it: a value beyond the 32-bit range (or not a number)
// becomes the 32-bit minimum first, so -32768. Its scalar code, which it
// uses for the last few samples of a call, differs only there.
int16_t FloatToS16(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, sizeof v);
#if defined(__SSE2__)
    const int32_t rounded = _mm_cvtss_si32(_mm_set_ss(v * (1 << 15)));
#else
    const float scaled = v * (1 << 15);
    const int32_t rounded =
        scaled >= -2147483648.0f && scaled < 2147483648.0f ? int32_t(std::nearbyint(scaled)) : INT32_MIN;
#endif
    return int16_t(std::clamp<int32_t>(rounded, INT16_MIN, INT16_MAX));
}

// Decoded audio is long: eight samples a step where the vector unit has
// the same rounding and saturation, the rest one by one.
void ConvertFloatsToS16(const uint8_t* from, size_t samples, uint8_t* to)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(float(1 << 15));
    for (; i + 8 <= samples; i += 8) {
        const __m128i low =
            _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(reinterpret_cast<const float*>(from + i * 4)), scale));
        const __m128i high =
            _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(reinterpret_cast<const float*>(from + i * 4 + 16)), scale));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i * 2), _mm_packs_epi32(low, high));
    }
#endif
    for (; i < samples; ++i) {
        const uint16_t s = uint16_t(FloatToS16(from + i * 4));
        to[i * 2] = uint8_t(s);
        to[i * 2 + 1] = uint8_t(s >> 8);
    }
}

}  // namespace

bool IsSampleConversion(const PcmFormat& format, const PcmFormat& target)
{
    const bool integerIn =
        IsIntegerSample(format.sample) && (target.sample == SampleFormat::S16 || target.sample == SampleFormat::F32);
    const bool floatIn = format.sample == SampleFormat::F32 && target.sample == SampleFormat::S16;
    return format.sampleRate == target.sampleRate && format.channels == target.channels &&
           format.sample != target.sample && (integerIn || floatIn) && SameSpeakers(format, target);
}

void ConvertSamples(const AudioChunk& in, SampleFormat to, std::vector<uint8_t>& out)
{
    const size_t inBytes = BytesPerSample(in.format.sample);
    const size_t samples = in.Frames() * in.format.channels;
    const size_t outBytes = BytesPerSample(to);
    size_t at = out.size();
    out.resize(at + samples * outBytes);
    const uint8_t* from = in.data.data();
    size_t i = 0;
    if (in.format.sample == SampleFormat::F32) {
        ConvertFloatsToS16(from, samples, &out[at]);
        i = samples;
    }
    for (; i < samples; ++i, from += inBytes, at += outBytes) {
        const int32_t v = SampleAt(from, in.format.sample);
        if (to == SampleFormat::S16) {
            const uint16_t s = uint16_t(ToS16(v, in.format.sample));
            out[at] = uint8_t(s);
            out[at + 1] = uint8_t(s >> 8);
        } else {
            const float f = ToFloat(v, in.format.sample);
            std::memcpy(&out[at], &f, sizeof f);
        }
    }
}

}  // namespace vek::codec::detail
