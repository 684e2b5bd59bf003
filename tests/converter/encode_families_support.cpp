#include "encode_families_support.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace convtest {

namespace fs = std::filesystem;

namespace {

const std::string kFfmpeg = "ffmpeg -nostdin -hide_banner -loglevel error ";

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string ShellWord(const std::string& text)
{
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::vector<double> Pcm16::Channel(uint16_t channel) const
{
    std::vector<double> out;
    if (channel >= channels) return out;
    out.reserve(Frames());
    for (size_t i = channel; i < samples.size(); i += channels) out.push_back(samples[i]);
    return out;
}

std::optional<ProbedStream> Probe(const fs::path& file, const std::string& inputOptions)
{
    const auto text = RunCommand("ffprobe -v error -select_streams a:0 -show_entries "
                                 "stream=codec_name,sample_rate,channels,bit_rate:format=bit_rate -of compact " +
                                 inputOptions + " " + ShellWord(file.string()));
    if (!text) return std::nullopt;
    ProbedStream out;
    int64_t containerBitrate = 0;
    std::istringstream lines(std::string(text->begin(), text->end()));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string section;
        std::getline(fields, section, '|');
        for (std::string field; std::getline(fields, field, '|');) {
            const size_t eq = field.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
            const long long number = std::atoll(value.c_str());  // "N/A" reads as 0
            if (section == "format") {
                if (key == "bit_rate") containerBitrate = number;
            } else if (key == "codec_name") {
                out.codec = value;
            } else if (key == "sample_rate") {
                out.rate = uint32_t(number);
            } else if (key == "channels") {
                out.channels = uint16_t(number);
            } else if (key == "bit_rate") {
                out.bitrate = number;
            }
        }
    }
    if (out.codec.empty()) return std::nullopt;
    if (out.bitrate == 0) out.bitrate = containerBitrate;
    return out;
}

ReferenceDecode DecodeWithFfmpeg(const fs::path& file, const std::string& inputOptions)
{
    ReferenceDecode out;
    const fs::path errors = file.string() + ".ffmpeg-errors";
    const auto pcm = RunCommand(kFfmpeg + inputOptions + " -i " + ShellWord(file.string()) +
                                " -f s16le -c:a pcm_s16le - 2>" + ShellWord(errors.string()));
    out.errors = ReadText(errors);
    std::error_code ignored;
    fs::remove(errors, ignored);
    if (!pcm) return out;
    out.ran = true;
    out.samples = Samples(*pcm);
    return out;
}

std::optional<Pcm16> FfmpegPcm(const std::string& arguments, uint32_t rate, uint16_t channels)
{
    const auto pcm = RunCommand(kFfmpeg + arguments + " -ar " + std::to_string(rate) + " -ac " +
                                std::to_string(channels) + " -f s16le -c:a pcm_s16le -");
    if (!pcm) return std::nullopt;
    return Pcm16{rate, channels, Samples(*pcm)};
}

Match BestMatch(const std::vector<double>& decoded, const std::vector<double>& reference, long firstLag, long lastLag,
                size_t window)
{
    Match best;
    const long n = long(reference.size());
    const long length = std::min<long>(long(window), n / 2);
    if (length <= 0) return best;
    const long start = (n - length) / 2;
    double refEnergy = 0;
    for (long i = start; i < start + length; ++i) refEnergy += reference[size_t(i)] * reference[size_t(i)];
    for (long lag = firstLag; lag <= lastLag; ++lag) {
        if (start + lag < 0 || start + lag + length > long(decoded.size())) continue;
        double cross = 0, energy = 0;
        for (long i = start; i < start + length; ++i) {
            const double d = decoded[size_t(i + lag)];
            cross += d * reference[size_t(i)];
            energy += d * d;
        }
        const double r = energy > 0 && refEnergy > 0 ? cross / std::sqrt(energy * refEnergy) : 0;
        if (r > best.correlation) best = {r, lag};
    }
    return best;
}

double Rms(const std::vector<double>& samples)
{
    if (samples.empty()) return 0;
    double sum = 0;
    for (double s : samples) sum += s * s;
    return std::sqrt(sum / double(samples.size()));
}

}  // namespace convtest
