// Musepack SV7 encoding with the codec layer's own encoder, in this
// process on one thread: speed in multiples of real time, and quality
// against twolame (also a 32-band subband coder) at the layer II bitrate
// nearest ours, both decoded by ffmpeg. libmpcdec decodes our stream too,
// and must give back exactly the samples written.
#include "bench/converter_common.h"

#include "codec/codec.h"
#include "codec/encoders_musepack.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

using namespace vekbench;
using vek::codec::MusepackSettings;

constexpr double kTargetRealtime = 50.0;
constexpr float kQuality = 5.0f;

std::vector<uint8_t> ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<float> Floats(const std::vector<uint8_t>& s16)
{
    std::vector<float> out(s16.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = float(int16_t(uint16_t(s16[2 * i] | (s16[2 * i + 1] << 8)))) / 32768.0f;
    return out;
}

// The stream's header completed as the audio file object does at close.
void CompleteHeader(std::vector<uint8_t>& stream, int64_t frames)
{
    const uint32_t count = uint32_t((frames + 1151) / 1152);
    const uint32_t last = uint32_t(frames - (int64_t(count) - 1) * 1152);
    const uint16_t field = uint16_t(0x8000 | (last << 4));
    std::memcpy(&stream[4], &count, 4);
    std::memcpy(&stream[22], &field, 2);
}

struct Quality {
    double snr = 0, segmental = 0;
    int delay = 0;
};

// SNR and segmental SNR (1152-sample segments, each clamped to -10..35 dB)
// of `decoded` against `reference` (stereo, interleaved), at the delay of
// 0..1200 samples that fits best.
Quality Measure(const std::vector<float>& reference, const std::vector<float>& decoded)
{
    Quality q;
    double best = -1e300;
    const size_t probe = std::min<size_t>(reference.size() / 2, 44100 * 5);
    for (int d = 0; d <= 1200; ++d) {
        double dot = 0;
        for (size_t i = 4410; i < probe; i += 3) {
            const size_t at = (i + size_t(d)) * 2;
            if (at < decoded.size()) dot += double(reference[i * 2]) * decoded[at];
        }
        if (dot > best) best = dot, q.delay = d;
    }
    double signal = 0, noise = 0, segments = 0, segmentSum = 0;
    const size_t frames = reference.size() / 2;
    for (size_t start = 0; start + 1152 <= frames; start += 1152) {
        double s = 0, n = 0;
        for (size_t i = start; i < start + 1152; ++i)
            for (size_t c = 0; c < 2; ++c) {
                const double r = reference[i * 2 + c];
                const size_t at = (i + size_t(q.delay)) * 2 + c;
                const double e = r - (at < decoded.size() ? decoded[at] : 0.0);
                s += r * r, n += e * e;
            }
        signal += s, noise += n;
        segmentSum += std::clamp(10 * std::log10((s + 1e-20) / (n + 1e-20)), -10.0, 35.0);
        segments += 1;
    }
    q.snr = 10 * std::log10(signal / std::max(noise, 1e-30));
    q.segmental = segments ? segmentSum / segments : 0;
    return q;
}

bool FfmpegFloats(const fs::path& in, const fs::path& raw, std::vector<float>& out, std::string& error)
{
    const ProcessResult r = RunProcess(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in.string(), "-f", "f32le", "-ac", "2", raw.string()});
    if (r.status != 0) {
        error = ProcessProblem("ffmpeg", r);
        return false;
    }
    const std::vector<uint8_t> bytes = ReadAll(raw);
    out.resize(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return true;
}

// Frames libmpcdec (the codec layer's decoder) gives back, or -1.
int64_t LibraryFrames(const std::vector<uint8_t>& stream)
{
    vek::codec::WaveFormat record;
    record.formatTag = 0x0888;
    record.channels = 2;
    record.sampleRate = 44100;
    record.blockAlign = 1;
    record.bitsPerSample = 16;
    auto decoder = vek::codec::CreateDecoder(record, nullptr);
    if (!decoder) return -1;
    std::vector<vek::codec::AudioChunk> chunks;
    if (!decoder->Decode(stream, chunks) || !decoder->Drain(chunks)) return -1;
    int64_t frames = 0;
    for (const auto& c : chunks)
        frames += int64_t(c.Frames());
    return frames;
}

int Run(const Options& options)
{
    if (!HaveTools({"ffmpeg", "twolame"})) return 2;
    Signal signal;
    std::string error;
    if (!PrepareSignal(options, signal, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const std::vector<float> input = Floats(ReadAll(signal.raw));
    const double seconds = double(input.size() / 2) / 44100.0;
    const std::string label = "musepack q5 " + LengthLabel(options.seconds);

    std::string reason;
    auto encoder = vek::codec::CreateMusepackEncoder(MusepackSettings{44100, 2, kQuality}, &reason);
    if (!encoder) {
        std::printf("%s: failed (%s)\n", label.c_str(), reason.c_str());
        return 0;
    }
    std::vector<uint8_t> stream;
    const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
    const size_t total = input.size() * sizeof(float);
    const Stopwatch clock;
    for (size_t at = 0; at < total; at += 44100 * 8)
        encoder->Encode(std::span<const uint8_t>(bytes + at, std::min<size_t>(44100 * 8, total - at)), stream);
    encoder->Drain(stream);
    const double took = clock.Seconds();
    CompleteHeader(stream, int64_t(input.size() / 2));
    std::printf("%s encode: %.2f s on one thread, %.0fx real time (target >= %.0fx)\n", label.c_str(), took,
                seconds / took, kTargetRealtime);

    const ScratchFolder scratch;
    const fs::path ours = scratch.path() / "ours.mpc";
    std::ofstream(ours, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    const double kbps = double(stream.size()) * 8 / seconds / 1000;
    // The layer II bitrate nearest ours.
    const int rates[] = {112, 128, 160, 192, 224, 256, 320, 384};
    int twolameRate = rates[0];
    for (int r : rates)
        if (std::fabs(r - kbps) < std::fabs(twolameRate - kbps)) twolameRate = r;
    const fs::path mp2 = scratch.path() / "ref.mp2";
    const ProcessResult tl =
        RunProcess({"twolame", "--quiet", "-b", std::to_string(twolameRate), signal.wav.string(), mp2.string()});
    std::vector<float> oursDecoded, theirsDecoded;
    if (tl.status != 0) error = ProcessProblem("twolame", tl);
    if (!error.empty() || !FfmpegFloats(ours, scratch.path() / "ours.f32", oursDecoded, error) ||
        !FfmpegFloats(mp2, scratch.path() / "ref.f32", theirsDecoded, error)) {
        std::printf("%s quality: failed (%s)\n", label.c_str(), error.c_str());
        return 0;
    }
    const Quality a = Measure(input, oursDecoded), b = Measure(input, theirsDecoded);
    std::printf("%s quality (ffmpeg decodes both): ours %.1f kbit/s SNR %.2f dB, segmental %.2f dB (delay %d); "
                "twolame %d kbit/s SNR %.2f dB, segmental %.2f dB (delay %d); target: ours >= twolame\n",
                label.c_str(), kbps, a.snr, a.segmental, a.delay, twolameRate, b.snr, b.segmental, b.delay);
    const int64_t frames = LibraryFrames(stream);
    std::printf("%s libmpcdec: %lld frames, %lld written (%s)\n", label.c_str(), (long long)frames,
                (long long)(input.size() / 2),
                frames == int64_t(input.size() / 2) ? "equal, as required" : "DIFFERENT");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) return 2;
    return Run(options);
}
