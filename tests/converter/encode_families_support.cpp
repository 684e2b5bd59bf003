#include "encode_families_support.h"

#include "support/media_tools.h"
#include "support/run_tool.h"

#include <cmath>
#include <cstdlib>
#include <map>

namespace convtest {

namespace fs = std::filesystem;

std::vector<double> Pcm16::Channel(uint16_t channel) const
{
    std::vector<double> out;
    if (channel >= channels) return out;
    out.reserve(Frames());
    for (size_t i = channel; i < samples.size(); i += channels)
        out.push_back(samples[i]);
    return out;
}

std::optional<ProbedStream> Probe(const fs::path& file, const std::string& inputOptions)
{
    const vektest::StreamProbe probe =
        vektest::ProbeStream(file.string(), {.streamEntries = "codec_name,sample_rate,channels,bit_rate",
                                             .formatEntries = "bit_rate",
                                             .inputArgs = vektest::SplitWords(inputOptions)});
    if (!probe.ran) return std::nullopt;
    ProbedStream out;
    // "N/A" reads as 0.
    const auto number = [](const std::map<std::string, std::string>& fields, const char* key) {
        const auto it = fields.find(key);
        return it == fields.end() ? 0 : std::atoll(it->second.c_str());
    };
    if (const auto codec = probe.stream.find("codec_name"); codec != probe.stream.end()) out.codec = codec->second;
    out.rate = uint32_t(number(probe.stream, "sample_rate"));
    out.channels = uint16_t(number(probe.stream, "channels"));
    out.bitrate = number(probe.stream, "bit_rate");
    if (out.codec.empty()) return std::nullopt;
    if (out.bitrate == 0) out.bitrate = number(probe.format, "bit_rate");
    return out;
}

ReferenceDecode DecodeWithFfmpeg(const fs::path& file, const std::string& inputOptions)
{
    ReferenceDecode out;
    const vektest::PcmDecode pcm = vektest::DecodeToPcm(
        file.string(), {.format = "s16le", .codec = "pcm_s16le", .inputArgs = vektest::SplitWords(inputOptions)});
    out.errors = pcm.errors;
    if (!pcm.ran) return out;
    out.ran = true;
    out.samples = Samples(pcm.pcm);
    return out;
}

std::optional<Pcm16> FfmpegPcm(const std::vector<std::string>& arguments, uint32_t rate, uint16_t channels)
{
    std::vector<std::string> args{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    args.insert(args.end(), {"-ar", std::to_string(rate), "-ac", std::to_string(channels), "-f", "s16le", "-c:a",
                             "pcm_s16le", "-"});
    const auto pcm = RunCommand(args);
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
    for (long i = start; i < start + length; ++i)
        refEnergy += reference[size_t(i)] * reference[size_t(i)];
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
    for (double s : samples)
        sum += s * s;
    return std::sqrt(sum / double(samples.size()));
}

}  // namespace convtest
