/*
 * Turns an output name's extension and the shape of the source into a format text such as
 * "mp3:44100,128,2". One table maps each extension to a function that builds the text, fitting the
 * source's rate and channels to what the family takes or, for the speech formats, ignoring the
 * source. A second, separate list gives the reason for extensions that have no codec to write
 * them. Both lookups ignore case, expect the leading dot and return nothing when no entry matches.
 * There is no shared state beyond the constant tables.
 */
#include "output_choice.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <span>

namespace vekaudio {

namespace {

// The rates a family codes; the source's rate goes to the nearest of them.
constexpr std::array<long, 9> kMp3Rates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
constexpr std::array<long, 6> kMp2Rates = {16000, 22050, 24000, 32000, 44100, 48000};
constexpr std::array<long, 3> kAc3Rates = {32000, 44100, 48000};
constexpr std::array<long, 13> kAacRates = {7350,  8000,  11025, 12000, 16000, 22050, 24000,
                                            32000, 44100, 48000, 64000, 88200, 96000};

// The list must not be empty. As the comparison is strict and the lists ascend, a tie goes to the
// lower rate: for MP3, 14000 is 2000 away from both 12000 and 16000 and gives 12000. A rate above
// the list gets its top, so 96000 gives 48000.
long NearestRate(long rate, std::span<const long> rates)
{
    long best = rates.front();
    for (long candidate : rates)
        if (std::labs(candidate - rate) < std::labs(best - rate)) best = candidate;
    return best;
}

long RateOr(const SourceShape& s, long fallback) { return s.sampleRate > 0 ? s.sampleRate : fallback; }

// Limits the count to what the family takes: six channels become 2 for MP3 but stay 6 for AC-3. An
// unknown count (0) gives the fallback.
long ChannelsUpTo(const SourceShape& s, long most, long fallback)
{
    return s.channels > 0 ? std::min(s.channels, most) : fallback;
}

// The source's own sample size when it is integer PCM the writers keep,
// else 16 bits.
long PcmSize(const SourceShape& s)
{
    // Floating-point sources fail the first test and sizes such as 20 the second; both give 16.
    const bool kept =
        s.integerPcm && (s.sampleSize == 8 || s.sampleSize == 16 || s.sampleSize == 24 || s.sampleSize == 32);
    return kept ? s.sampleSize : 16;
}

std::string FormatText(const char* family, std::initializer_list<long> arguments)
{
    std::string text = std::string(family) + ":";
    bool first = true;
    for (long value : arguments) {
        if (!first) text += ',';
        text += std::to_string(value);
        first = false;
    }
    return text;
}

// A 48000 Hz stereo source of 24-bit integers gives "pcm:48000,2,24,0".
std::string Pcm(const SourceShape& s)
{
    return FormatText("pcm", {RateOr(s, 44100), ChannelsUpTo(s, 8, 2), PcmSize(s), 0});
}

std::string Mp3(const SourceShape& s)
{
    return FormatText("mp3", {NearestRate(RateOr(s, 44100), kMp3Rates), 128, ChannelsUpTo(s, 2, 2)});
}

std::string Mp2(const SourceShape& s)
{
    return FormatText("mp2", {NearestRate(RateOr(s, 44100), kMp2Rates), 128, ChannelsUpTo(s, 2, 2)});
}

// Quality 4 of libvorbisenc's 0-10 scale, about 128 kbit/s for stereo.
std::string Vorbis(const SourceShape& s)
{
    // The rate is clamped, not rounded to a list: 37800 stays as it is and 384000 becomes 192000.
    return FormatText("vorbis", {std::clamp(RateOr(s, 44100), 8000L, 192000L), ChannelsUpTo(s, 8, 2), 0, 0, 0, 4});
}

// 128 kbit/s, or less where the rate and channels cannot carry that much
// (an AAC frame holds at most 6144 bits a channel).
std::string Aac(const SourceShape& s)
{
    const long rate = NearestRate(RateOr(s, 44100), kAacRates);
    const long channels = ChannelsUpTo(s, 8, 2);
    // At 8000 Hz mono this is 6144 * 8000 / 1024 = 48000 bit/s, so 48 is used instead of 128. At
    // 44100 Hz stereo it is 529, and 128 stands.
    const long most = 6144L * rate / 1024 * channels / 1000;
    return FormatText("aac", {rate, channels, std::min(128L, most)});
}

std::string Ac3(const SourceShape& s)
{
    return FormatText("ac3", {NearestRate(RateOr(s, 44100), kAc3Rates), 192, ChannelsUpTo(s, 6, 2), 0});
}

// Telephony streams are mono at 8000 Hz, the rate their headerless files
// are read back at.
std::string Telephony(const char* family, std::initializer_list<long> rest)
{
    // Family "g723" with rest {3} gives "g723:8000,3"; an empty rest leaves "g723:8000".
    std::string text = FormatText(family, {8000});
    for (long value : rest)
        text += "," + std::to_string(value);
    return text;
}

// The sample size is 16 whatever the source has, unlike in Pcm.
std::string RawPcm(const SourceShape& s) { return FormatText("rawpcm", {RateOr(s, 44100), ChannelsUpTo(s, 8, 2), 16}); }

std::string Musepack(const SourceShape& s) { return FormatText("mpc", {RateOr(s, 44100), ChannelsUpTo(s, 2, 2)}); }

struct ExtensionRule {
    const char* extension;
    std::string (*choose)(const SourceShape&);
};

// Entries must be lower case with their dot, because the name is lowered before the comparison and
// the entry is not. The first match wins.
const ExtensionRule kRules[] = {
    {".wav", Pcm},
    {".tlt", Pcm},
    {".aif", Pcm},
    {".aiff", Pcm},
    {".aifc", Pcm},
    {".au", Pcm},
    {".lpcm", Pcm},
    {".pcm", RawPcm},
    {".raw", RawPcm},
    {".mp3", Mp3},
    {".mp2", Mp2},
    {".mp1", Mp2},
    {".mpeg", Mp2},
    {".ogg", Vorbis},
    {".m4a", Aac},
    {".mp4", Aac},
    {".mov", Aac},
    {".aac", Aac},
    {".ac3", Ac3},
    {".mpc", Musepack},
    {".mp+", Musepack},
    {".amr", [](const SourceShape&) { return std::string("amr:8000,7"); }},   // AMR-NB 12.2 kbit/s
    {".awb", [](const SourceShape&) { return std::string("amr:16000,8"); }},  // AMR-WB 23.85 kbit/s
    {".3gp", [](const SourceShape&) { return std::string("amr:8000,7"); }},
    {".3g2", [](const SourceShape&) { return std::string("amr:8000,7"); }},
    {".gsm", [](const SourceShape&) { return Telephony("gsm", {}); }},
    {".vox", [](const SourceShape&) { return Telephony("vox", {}); }},
    {".g721", [](const SourceShape&) { return Telephony("g721", {}); }},
    {".g723", [](const SourceShape&) { return Telephony("g723", {3}); }},
    {".g726", [](const SourceShape&) { return Telephony("g726", {4}); }},
    {".g729", [](const SourceShape&) { return Telephony("g729", {}); }},
};

std::string Lower(std::string_view text)
{
    std::string lower(text);
    // tolower is undefined for negative values, which a plain char outside ASCII can have, hence
    // the cast.
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

}  // namespace

std::optional<std::string> FormatForExtension(std::string_view extension, const SourceShape& source)
{
    const std::string lower = Lower(extension);
    for (const ExtensionRule& rule : kRules)
        if (lower == rule.extension) return rule.choose(source);
    return std::nullopt;
}

std::optional<std::string> NoFormatForExtension(std::string_view extension)
{
    struct Unwritten {
        const char* extension;
        const char* codec;
    };
    // No entry here is also in kRules. When a writer for one is added, its entry belongs there and
    // must leave this list, or the refusal would remain.
    static constexpr Unwritten kUnwritten[] = {{".spx", "Speex"}, {".dts", "DTS"}, {".g7231", "G.723.1"}};
    const std::string lower = Lower(extension);
    for (const Unwritten& u : kUnwritten)
        if (lower == u.extension)
            return std::string("this build writes no ") + u.codec +
                   " (--format SPEC or --format source chooses a format)";
    return std::nullopt;
}

}  // namespace vekaudio
