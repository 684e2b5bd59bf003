// Test helpers for the decoders and the PCM converter: streams made at test
// time with the reference tools into a temporary folder, the stored form a
// container would hand over (format record + stored bytes), and decoding in
// one piece or in random pieces.
#pragma once

#include "codec/codec.h"

#include "support/files.h"
#include "support/run_tool.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vek::codec::testing {

using Bytes = std::vector<uint8_t>;

using vektest::ReadFileBytes;
using vektest::WriteFileBytes;

// A file of this test program's scratch folder (removed when the program ends).
std::string TempPath(const std::string& name);
// Runs a tool: its fixed options as blank-separated words, with the words
// {in} and {out} replaced by the given files. True when it exits 0.
bool RunWith(const std::string& words, const std::string& in, const std::string& out);

// A 16-bit WAVE file of a sine per channel plus a little noise; made once
// per name.
std::string MakeSource(const std::string& name, int rate, int channels, double seconds);

// Reference decode with ffmpeg: raw samples of `format` ("s16le", "f32le",
// ...); inputOptions are blank-separated words before the file.
bool FfmpegDecode(const std::string& file, const std::string& format, Bytes& out, const std::string& inputOptions = "");

struct Stored {
    WaveFormat format;
    Bytes data;
};
// The "fmt " record and "data" payload of a RIFF WAVE file.
bool ParseWav(const Bytes& file, Stored& out);
// The sound data of an AIFF/AIFC file (after the SSND offset fields).
bool ParseAiffSound(const Bytes& file, Bytes& out);

struct Decoded {
    bool ok = true;
    std::string error;
    bool uniform = true;  // every chunk had the same format
    PcmFormat format;
    Bytes data;
    size_t Frames() const { return format.FrameBytes() ? data.size() / format.FrameBytes() : 0; }
};

// Feeds the pieces in order, then drains.
Decoded DecodePieces(const WaveFormat& format, const std::vector<Bytes>& pieces);
Decoded DecodeWhole(const WaveFormat& format, const Bytes& stored);
// Random pieces of 1..maxPiece bytes.
Decoded DecodeSplit(const WaveFormat& format, const Bytes& stored, uint32_t seed, size_t maxPiece);
std::vector<Bytes> RandomPieces(const Bytes& stored, uint32_t seed, size_t maxPiece);

std::vector<double> ToDoubles(const Bytes& data, SampleFormat format);  // full scale = 1.0
double SnrDb(const std::vector<double>& reference, const std::vector<double>& test);
double MaxAbsDiff(const std::vector<double>& a, const std::vector<double>& b);

WaveFormat Record(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits, Bytes extra = {});
void Append16(Bytes& b, uint16_t v);
void Append32(Bytes& b, uint32_t v);

}  // namespace vek::codec::testing
