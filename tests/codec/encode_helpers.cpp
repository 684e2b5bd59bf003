#include "encode_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/wait.h>

namespace encode_test {

namespace {

void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, uint16_t(v));
    Put16(out, uint16_t(v >> 16));
}
void Put16Be(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void Put32Be(std::vector<uint8_t>& out, uint32_t v)
{
    Put16Be(out, uint16_t(v >> 16));
    Put16Be(out, uint16_t(v));
}
void PutId(std::vector<uint8_t>& out, const char* id) { out.insert(out.end(), id, id + 4); }

void WriteFile(const std::filesystem::path& path, std::span<const uint8_t> bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(file.good()) << "cannot write " << path;
}

// The 80-bit extended float of an AIFF COMM chunk, for whole rates.
void PutExtended(std::vector<uint8_t>& out, uint32_t rate)
{
    int exponent = 16383 + 31;
    uint64_t mantissa = uint64_t(rate) << 32;
    while (mantissa && !(mantissa & (uint64_t(1) << 63))) {
        mantissa <<= 1;
        --exponent;
    }
    Put16Be(out, uint16_t(rate ? exponent : 0));
    Put32Be(out, uint32_t(mantissa >> 32));
    Put32Be(out, uint32_t(mantissa));
}

}  // namespace

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vek-encode-XXXXXX").string();
    if (mkdtemp(pattern.data()))
        path_ = pattern;
    else
        ADD_FAILURE() << "cannot create a temporary folder";
}

TempDir::~TempDir()
{
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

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

void WriteWave(const std::filesystem::path& path, const vek::codec::WaveFormat& format,
               std::span<const uint8_t> data)
{
    const std::vector<uint8_t> fmt = RecordBytes(format);
    std::vector<uint8_t> file;
    PutId(file, "RIFF");
    Put32(file, uint32_t(4 + 8 + fmt.size() + (fmt.size() & 1) + 8 + data.size() + (data.size() & 1)));
    PutId(file, "WAVE");
    PutId(file, "fmt ");
    Put32(file, uint32_t(fmt.size()));
    file.insert(file.end(), fmt.begin(), fmt.end());
    if (fmt.size() & 1) file.push_back(0);
    PutId(file, "data");
    Put32(file, uint32_t(data.size()));
    file.insert(file.end(), data.begin(), data.end());
    if (data.size() & 1) file.push_back(0);
    WriteFile(path, file);
}

void WriteAifcIma4(const std::filesystem::path& path, uint32_t rate, uint16_t channels,
                   std::span<const uint8_t> packets)
{
    std::vector<uint8_t> comm;
    Put16Be(comm, channels);
    Put32Be(comm, uint32_t(packets.size() / (34u * channels)));  // packet frames
    Put16Be(comm, 16);
    PutExtended(comm, rate);
    PutId(comm, "ima4");
    comm.push_back(0);  // empty compression name, padded to even
    comm.push_back(0);
    std::vector<uint8_t> body;
    PutId(body, "AIFC");
    PutId(body, "FVER");
    Put32Be(body, 4);
    Put32Be(body, 0xA2805140);
    PutId(body, "COMM");
    Put32Be(body, uint32_t(comm.size()));
    body.insert(body.end(), comm.begin(), comm.end());
    PutId(body, "SSND");
    Put32Be(body, uint32_t(8 + packets.size()));
    Put32Be(body, 0);
    Put32Be(body, 0);
    body.insert(body.end(), packets.begin(), packets.end());
    std::vector<uint8_t> file;
    PutId(file, "FORM");
    Put32Be(file, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    WriteFile(path, file);
}

void WriteRaw(const std::filesystem::path& path, std::span<const uint8_t> data) { WriteFile(path, data); }

std::optional<std::vector<uint8_t>> RunCommand(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::vector<uint8_t> out;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.insert(out.end(), buffer, buffer + n);
    const int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

double SnrDb(std::span<const int16_t> reference, std::span<const int16_t> decoded, uint16_t channels,
             size_t maxLag, size_t* lag)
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
