#include "encode_helpers.h"

#include <gtest/gtest.h>

#include "support/byte_image.h"
#include "support/files.h"
#include "support/run_tool.h"

#include <cmath>
#include <cstring>

namespace encode_test {

namespace {

void WriteFile(const std::filesystem::path& path, std::span<const uint8_t> bytes)
{
    ASSERT_TRUE(vektest::WriteFileBytes(path, bytes)) << "cannot write " << path;
}

// The 80-bit extended float of an AIFF COMM chunk, for whole rates.
void PutExtended(vektest::ByteImage& out, uint32_t rate)
{
    int exponent = 16383 + 31;
    uint64_t mantissa = uint64_t(rate) << 32;
    while (mantissa && !(mantissa & (uint64_t(1) << 63))) {
        mantissa <<= 1;
        --exponent;
    }
    out.Be16(uint16_t(rate ? exponent : 0)).Be64(mantissa);
}

}  // namespace

std::vector<int16_t> MakeSignal(uint32_t rate, uint16_t channels, size_t frames)
{
    std::vector<int16_t> out(frames * channels);
    uint32_t seed = 12345;
    for (size_t i = 0; i < frames; ++i) {
        for (uint16_t ch = 0; ch < channels; ++ch) {
            seed = seed * 1664525u + 1013904223u;
            const double noise = (double(seed >> 8) / double(1 << 24) - 0.5) * 0.02;
            const double freq = 440.0 * (1.0 + 0.5 * ch);
            const double v = 0.5 * std::sin(2.0 * M_PI * freq * double(i) / rate) + noise;
            out[i * channels + ch] = int16_t(std::lround(v * 32767.0));
        }
    }
    return out;
}

std::vector<uint8_t> AsBytes(std::span<const int16_t> samples)
{
    std::vector<uint8_t> out(samples.size() * 2);
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

std::vector<int16_t> AsSamples(std::span<const uint8_t> bytes)
{
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

std::vector<uint8_t> EncodeAll(vek::codec::Encoder& encoder, std::span<const uint8_t> input,
                               const std::vector<size_t>& pieces)
{
    std::vector<uint8_t> out;
    size_t at = 0;
    for (size_t k = 0; at < input.size(); ++k) {
        const size_t n = pieces.empty() ? input.size() : std::min(pieces[k % pieces.size()], input.size() - at);
        vek::codec::Status status = encoder.Encode(input.subspan(at, n), out);
        EXPECT_TRUE(status.ok) << status.message;
        at += n;
    }
    vek::codec::Status status = encoder.Drain(out);
    EXPECT_TRUE(status.ok) << status.message;
    return out;
}

std::vector<uint8_t> RecordBytes(const vek::codec::WaveFormat& format)
{
    std::vector<uint8_t> out;
    format.AppendTo(out);
    return out;
}

void WriteWave(const std::filesystem::path& path, const vek::codec::WaveFormat& format, std::span<const uint8_t> data)
{
    vektest::ByteImage wave;
    wave.Chunk("fmt ", RecordBytes(format)).Chunk("data", data);
    WriteFile(path, vektest::ByteImage().Form("RIFF", "WAVE", wave.bytes).bytes);
}

void WriteAifcIma4(const std::filesystem::path& path, uint32_t rate, uint16_t channels,
                   std::span<const uint8_t> packets)
{
    vektest::ByteImage comm;
    comm.Be16(channels).Be32(uint32_t(packets.size() / (34u * channels)));  // packet frames
    comm.Be16(16);
    PutExtended(comm, rate);
    comm.FourCc("ima4").Be16(0);  // empty compression name, padded to even
    vektest::ByteImage body;
    body.FourCc("AIFC").FourCc("FVER").Be32(4).Be32(0xA2805140);
    body.FourCc("COMM").Be32(uint32_t(comm.size())).Raw(comm.bytes);
    body.FourCc("SSND").Be32(uint32_t(8 + packets.size())).Be32(0).Be32(0).Raw(packets);
    WriteFile(path, vektest::ByteImage().FourCc("FORM").Be32(uint32_t(body.size())).Raw(body.bytes).bytes);
}

void WriteRaw(const std::filesystem::path& path, std::span<const uint8_t> data) { WriteFile(path, data); }

std::optional<std::vector<uint8_t>> RunCommand(const std::vector<std::string>& args)
{
    const vektest::ToolRun run = vektest::RunTool(args);
    if (!run.Succeeded()) return std::nullopt;
    return std::vector<uint8_t>(run.out.begin(), run.out.end());
}

double SnrDb(std::span<const int16_t> reference, std::span<const int16_t> decoded, uint16_t channels, size_t maxLag,
             size_t* lag)
{
    double best = -1e9;
    const size_t refFrames = reference.size() / channels;
    const size_t decFrames = decoded.size() / channels;
    for (size_t d = 0; d <= maxLag && d < decFrames; ++d) {
        const size_t frames = std::min(refFrames, decFrames - d);
        double signal = 0, noise = 0;
        for (size_t i = 0; i < frames * channels; ++i) {
            const double r = reference[i];
            const double e = r - double(decoded[i + d * channels]);
            signal += r * r;
            noise += e * e;
        }
        const double snr = noise == 0 ? 200.0 : 10.0 * std::log10(signal / noise);
        if (snr > best) {
            best = snr;
            if (lag) *lag = d;
        }
    }
    return best;
}

}  // namespace encode_test
