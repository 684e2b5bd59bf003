#include "decode_fixtures.h"

#include "support/media_tools.h"
#include "support/scratch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>

namespace vek::codec::testing {

namespace {

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint32_t Be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

std::string TempPath(const std::string& name) { return vektest::ProgramScratch("vek-decode").Path(name); }

bool RunWith(const std::string& words, const std::string& in, const std::string& out)
{
    std::vector<std::string> args = vektest::SplitWords(words);
    for (std::string& word : args) {
        if (word == "{in}")
            word = in;
        else if (word == "{out}")
            word = out;
    }
    return vektest::RunTool(args).Succeeded();
}

std::string MakeSource(const std::string& name, int rate, int channels, double seconds)
{
    static std::mutex lock;
    static std::map<std::string, std::string> made;
    std::lock_guard<std::mutex> guard(lock);
    if (auto it = made.find(name); it != made.end()) return it->second;
    std::string expr;
    for (int c = 0; c < channels; ++c) {
        if (c) expr += "|";
        expr += "0.4*sin(2*PI*" + std::to_string(300 + 110 * c) + "*t)+0.05*(random(" + std::to_string(c) + ")-0.5)";
    }
    const std::string path = TempPath(name + ".wav");
    const std::string layouts[] = {"", "mono", "stereo", "3.0", "quad", "5.0", "5.1", "6.1", "7.1"};
    const vektest::ToolRun run = vektest::RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                   "aevalsrc=" + expr + ":s=" + std::to_string(rate) +
                                                       ":d=" + std::to_string(seconds) + ":c=" + layouts[channels],
                                                   "-c:a", "pcm_s16le", path});
    if (!run.Succeeded()) return "";
    made[name] = path;
    return path;
}

bool FfmpegDecode(const std::string& file, const std::string& format, Bytes& out, const std::string& inputOptions)
{
    const vektest::PcmDecode decode =
        vektest::DecodeToPcm(file, {.format = format, .inputArgs = vektest::SplitWords(inputOptions)});
    out = decode.pcm;
    return decode.ran;
}

bool ParseWav(const Bytes& file, Stored& out)
{
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false, haveData = false;
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const uint32_t size = Le32(&file[at + 4]);
        const size_t body = at + 8;
        const size_t end = std::min(file.size(), body + size);
        if (std::memcmp(&file[at], "fmt ", 4) == 0) {
            Bytes fmt(file.begin() + ptrdiff_t(body), file.begin() + ptrdiff_t(end));
            if (fmt.size() < 18) fmt.resize(18, 0);
            size_t consumed = 0;
            const size_t declared = size_t(fmt[16] | (fmt[17] << 8));
            if (fmt.size() < 18 + declared) fmt.resize(18 + declared, 0);
            haveFormat = ParseWaveFormat(fmt, out.format, consumed);
        } else if (std::memcmp(&file[at], "data", 4) == 0) {
            out.data.assign(file.begin() + ptrdiff_t(body), file.begin() + ptrdiff_t(end));
            haveData = true;
        }
        at = body + size + (size & 1);
    }
    return haveFormat && haveData;
}

bool ParseAiffSound(const Bytes& file, Bytes& out)
{
    if (file.size() < 12 || std::memcmp(file.data(), "FORM", 4) != 0) return false;
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const uint32_t size = Be32(&file[at + 4]);
        if (std::memcmp(&file[at], "SSND", 4) == 0 && at + 16 <= file.size()) {
            const size_t start = at + 16 + Be32(&file[at + 8]);
            const size_t end = std::min(file.size(), at + 8 + size_t(size));
            if (start > end) return false;
            out.assign(file.begin() + ptrdiff_t(start), file.begin() + ptrdiff_t(end));
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

Decoded DecodePieces(const WaveFormat& format, const std::vector<Bytes>& pieces)
{
    Decoded d;
    auto decoder = CreateDecoder(format, &d.error);
    if (!decoder) {
        d.ok = false;
        return d;
    }
    std::vector<AudioChunk> chunks;
    for (const Bytes& piece : pieces) {
        Status s = decoder->Decode(piece, chunks);
        if (!s) {
            d.ok = false;
            d.error = s.message;
        }
    }
    Status s = decoder->Drain(chunks);
    if (!s) {
        d.ok = false;
        d.error = s.message;
    }
    bool first = true;
    for (const AudioChunk& c : chunks) {
        if (c.data.empty()) continue;
        if (first)
            d.format = c.format;
        else if (c.format.sampleRate != d.format.sampleRate || c.format.channels != d.format.channels ||
                 c.format.sample != d.format.sample || c.format.channelMask != d.format.channelMask)
            d.uniform = false;
        first = false;
        d.data.insert(d.data.end(), c.data.begin(), c.data.end());
    }
    return d;
}

Decoded DecodeWhole(const WaveFormat& format, const Bytes& stored) { return DecodePieces(format, {stored}); }

std::vector<Bytes> RandomPieces(const Bytes& stored, uint32_t seed, size_t maxPiece)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> size(1, std::max<size_t>(1, maxPiece));
    std::vector<Bytes> pieces;
    for (size_t at = 0; at < stored.size();) {
        const size_t n = std::min(size(rng), stored.size() - at);
        pieces.emplace_back(stored.begin() + ptrdiff_t(at), stored.begin() + ptrdiff_t(at + n));
        at += n;
    }
    return pieces;
}

Decoded DecodeSplit(const WaveFormat& format, const Bytes& stored, uint32_t seed, size_t maxPiece)
{
    return DecodePieces(format, RandomPieces(stored, seed, maxPiece));
}

std::vector<double> ToDoubles(const Bytes& data, SampleFormat format)
{
    std::vector<double> v;
    const size_t n = data.size() / BytesPerSample(format);
    v.reserve(n);
    const uint8_t* p = data.data();
    for (size_t i = 0; i < n; ++i) {
        switch (format) {
        case SampleFormat::U8: v.push_back((int(p[i]) - 128) / 128.0); break;
        case SampleFormat::S16: v.push_back(int16_t(p[2 * i] | (p[2 * i + 1] << 8)) / 32768.0); break;
        case SampleFormat::S24: {
            const int32_t s =
                int32_t((uint32_t(p[3 * i]) << 8) | (uint32_t(p[3 * i + 1]) << 16) | (uint32_t(p[3 * i + 2]) << 24));
            v.push_back(s / 2147483648.0);
            break;
        }
        case SampleFormat::S32: v.push_back(int32_t(Le32(p + 4 * i)) / 2147483648.0); break;
        case SampleFormat::F32: {
            float f;
            std::memcpy(&f, p + 4 * i, 4);
            v.push_back(f);
            break;
        }
        case SampleFormat::F64: {
            double f;
            std::memcpy(&f, p + 8 * i, 8);
            v.push_back(f);
            break;
        }
        }
    }
    return v;
}

double SnrDb(const std::vector<double>& reference, const std::vector<double>& test)
{
    const size_t n = std::min(reference.size(), test.size());
    double signal = 0, noise = 0;
    for (size_t i = 0; i < n; ++i) {
        signal += reference[i] * reference[i];
        noise += (reference[i] - test[i]) * (reference[i] - test[i]);
    }
    if (noise == 0) return 200;
    return 10 * std::log10(signal / noise);
}

double MaxAbsDiff(const std::vector<double>& a, const std::vector<double>& b)
{
    double m = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

void Append16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void Append32(Bytes& b, uint32_t v)
{
    Append16(b, uint16_t(v));
    Append16(b, uint16_t(v >> 16));
}

WaveFormat Record(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits, Bytes extra)
{
    WaveFormat f;
    f.formatTag = tag;
    f.channels = channels;
    f.sampleRate = rate;
    f.blockAlign = blockAlign;
    f.bitsPerSample = bits;
    f.avgBytesPerSec = rate * blockAlign;
    f.extra = std::move(extra);
    return f;
}

}  // namespace vek::codec::testing
