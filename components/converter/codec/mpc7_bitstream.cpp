#include "codec/mpc7_bitstream.h"

#include "codec/mpc7_tables.h"

#include <cstdlib>

namespace vek::codec::mpc7 {

// ---------------------------------------------------------------- bit writer
void BitWriter::Put(uint32_t value, int bits)
{
    const uint64_t mask = bits >= 32 ? 0xFFFFFFFFull : ((1ull << bits) - 1);
    pending_ = (pending_ << bits) | (uint64_t(value) & mask);
    used_ += bits;
    if (used_ >= 32) {
        used_ -= 32;
        words_.push_back(uint32_t(pending_ >> used_));
        pending_ &= (1ull << used_) - 1;
    }
}

void BitWriter::Append(const BitWriter& other)
{
    for (uint32_t word : other.words_)
        Put(word, 32);
    if (other.used_ > 0) Put(uint32_t(other.pending_), other.used_);
}

void BitWriter::TakeWords(std::vector<uint8_t>& out)
{
    for (uint32_t word : words_) {
        out.push_back(uint8_t(word));
        out.push_back(uint8_t(word >> 8));
        out.push_back(uint8_t(word >> 16));
        out.push_back(uint8_t(word >> 24));
    }
    words_.clear();
}

void BitWriter::TakeAll(std::vector<uint8_t>& out)
{
    if (used_ > 0) Put(0, 32 - used_);
    TakeWords(out);
}

void BitWriter::Clear()
{
    words_.clear();
    pending_ = 0;
    used_ = 0;
}

// ---------------------------------------------------------------- header
namespace {

int RateIndex(uint32_t rate)
{
    switch (rate) {
    case 48000: return 1;
    case 37800: return 2;
    case 32000: return 3;
    default: return 0;  // 44100
    }
}

void PutCode(const Code& code, BitWriter& out) { out.Put(code.bits, code.length); }

// A resolution from the band below: a difference code, or the escape and
// the resolution itself.
void PutResolution(int resolution, int below, BitWriter& out)
{
    const int delta = resolution - below;
    const CodeTable& codes = ResolutionDeltaCodes();
    if (delta >= -5 && delta <= 3) {
        PutCode(codes.Of(delta), out);
    } else {
        PutCode(codes.Of(kResolutionEscape), out);
        out.Put(uint32_t(resolution), 4);
    }
}

void PutScale(int index, int reference, BitWriter& out)
{
    const int delta = index - reference;
    const CodeTable& codes = ScaleDeltaCodes();
    if (delta >= -7 && delta <= 7) {
        PutCode(codes.Of(delta), out);
    } else {
        PutCode(codes.Of(kScaleEscape), out);
        out.Put(uint32_t(index), 6);
    }
}

void PutScales(const BandCoding& band, int& last, BitWriter& out)
{
    const std::array<int, 3>& s = band.scale;
    PutScale(s[0], last, out);
    switch (band.scfi) {
    case 0:
        PutScale(s[1], s[0], out);
        PutScale(s[2], s[1], out);
        break;
    case 1: PutScale(s[1], s[0], out); break;
    case 2: PutScale(s[2], s[1], out); break;
    default: break;  // 3: one for all
    }
    last = s[2];
}

// The value a code word of resolution 1 or 2 stands for at sample k.
int GroupValue(const BandCoding& band, int k)
{
    if (band.resolution == 1)
        return (band.q[size_t(k)] + 1) + 3 * (band.q[size_t(k + 1)] + 1) + 9 * (band.q[size_t(k + 2)] + 1);
    return (band.q[size_t(k)] + 2) + 5 * (band.q[size_t(k + 1)] + 2);
}

int GroupSize(int resolution) { return resolution == 1 ? 3 : resolution == 2 ? 2 : 1; }

int CodeValue(const BandCoding& band, int k) { return band.resolution <= 2 ? GroupValue(band, k) : band.q[size_t(k)]; }

size_t SampleBits(const BandCoding& band, int set)
{
    const CodeTable& codes = SampleCodes(band.resolution, set);
    size_t bits = 0;
    for (int k = 0; k < kFrameSubbandSamples; k += GroupSize(band.resolution))
        bits += codes.Of(CodeValue(band, k)).length;
    return bits;
}

void PutSamples(const BandCoding& band, BitWriter& out)
{
    const int r = band.resolution;
    if (r == 0) return;
    if (r <= 7) {
        const int set = SampleBits(band, 1) < SampleBits(band, 0) ? 1 : 0;
        out.Put(uint32_t(set), 1);
        const CodeTable& codes = SampleCodes(r, set);
        for (int k = 0; k < kFrameSubbandSamples; k += GroupSize(r))
            PutCode(codes.Of(CodeValue(band, k)), out);
        return;
    }
    const int offset = MaxLevel(r);
    for (int k = 0; k < kFrameSubbandSamples; ++k)
        out.Put(uint32_t(band.q[size_t(k)] + offset), r - 1);
}

}  // namespace

void WriteStreamHeader(const StreamSettings& settings, BitWriter& out)
{
    out.Put(0x072B504D, 32);  // "MP+" and stream version 7, little-endian
    out.Put(0, 32);           // frame count, completed at close
    out.Put(0, 1);            // intensity stereo: never
    out.Put(1, 1);            // mid/side flags per band
    out.Put(uint32_t(settings.maxBand), 6);
    out.Put(uint32_t(settings.profile), 4);
    out.Put(0, 2);  // link
    out.Put(uint32_t(RateIndex(settings.sampleRate)), 2);
    out.Put(0, 16);  // maximum level: not measured
    out.Put(0, 32);  // title gain and peak
    out.Put(0, 32);  // album gain and peak
    out.Put(1, 1);   // gapless: the last frame's length is given
    out.Put(0, 11);  // that length, completed at close
    out.Put(0, 1);   // fast seeking: no
    out.Put(0, 19);
    out.Put(kEncoderVersion, 8);
}

void WriteFrame(const FrameCoding& frame, int maxBand, ScaleState& state, BitWriter& out)
{
    const auto& left = frame.band[0];
    const auto& right = frame.band[1];
    int used = 0;
    for (int n = 0; n <= maxBand; ++n) {
        if (n == 0) {
            out.Put(uint32_t(left[0].resolution), 4);
            out.Put(uint32_t(right[0].resolution), 4);
        } else {
            PutResolution(left[size_t(n)].resolution, left[size_t(n - 1)].resolution, out);
            PutResolution(right[size_t(n)].resolution, right[size_t(n - 1)].resolution, out);
        }
        if (left[size_t(n)].resolution != 0 || right[size_t(n)].resolution != 0) {
            out.Put(frame.midSide[size_t(n)] ? 1 : 0, 1);
            used = n + 1;
        }
    }
    for (int n = 0; n < used; ++n)
        for (int c = 0; c < 2; ++c)
            if (frame.band[size_t(c)][size_t(n)].resolution != 0)
                PutCode(ScfiCodes().Of(frame.band[size_t(c)][size_t(n)].scfi), out);
    for (int n = 0; n < used; ++n)
        for (int c = 0; c < 2; ++c)
            if (frame.band[size_t(c)][size_t(n)].resolution != 0)
                PutScales(frame.band[size_t(c)][size_t(n)], state.last[size_t(c)][size_t(n)], out);
    for (int n = 0; n < used; ++n)
        for (int c = 0; c < 2; ++c)
            PutSamples(frame.band[size_t(c)][size_t(n)], out);
}

}  // namespace vek::codec::mpc7
