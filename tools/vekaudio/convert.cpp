// vekaudio convert: reads IN as PCM with one audio file object and writes it
// with a second one into OUT, whose kind its extension names, in the output
// format that --format selects (or IN's own). Only the COM surface is used:
// the audio file object by ProgID and its IRorizIzud3 and IAudioInfo vtables.
#include "convert.h"
#include "batch.h"
#include "inputs.h"
#include "output_choice.h"
#include "pending_output.h"
#include "text.h"
#include "wma.h"

#include <VekRorizIzud3.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace vekaudio {

namespace {

// Converts one file by pumping blocks of samples from a reader object to a writer object of the
// same audio library. RunConvert passes folder jobs on to RunBatch and otherwise parses the
// options and calls Convert, which opens the reader first because the source's rate and channels
// help to choose the output format. PrepareWriter sets up the writer, and WriteOutput copies into
// a pending file that is committed only after a clean close. A status word travels back up and
// decides the exit status. Failures are recorded in gFailure on the way, and printed at once or
// carried by the JSON line.
constexpr const char* kUsage =
    "usage: vekaudio convert IN OUT [--format SPEC|source] [--param NAME=VALUE]... [-n] [--json] [--quiet]\n"
    "       vekaudio convert -o OUTDIR [--format SPEC|source] [--ext .EXT] [-j N] [-r] [--overwrite] [--json]\n"
    "                        [--param NAME=VALUE]... [--quiet] IN...\n"
    "  SPEC is a family and its arguments, e.g. mp3:44100,128,2 (see vekaudio formats); without --format\n"
    "  the family OUT's extension names, at IN's rate and channels; --format source keeps IN's own format\n";

using Audio = vekcom::ComPtr<IRorizIzud3>;

// The failure a --json result line carries; without --json it is printed
// at once.
struct Failure {
    // step names what was being done, often a path or a phrase such as "reading"; message says
    // what went wrong.
    std::string step, message;
    HRESULT code = S_OK;
    bool library = false;  // the message is the library's, with its code
};
// Holds the latest reported problem, as each report overwrites it. PrintResult reads it, so every
// path that returns "failed" or "exists" must have reported first.
Failure gFailure;
// Set by RunConvert once the options are parsed. Errors in the arguments themselves therefore
// appear as plain text even with --json.
bool gJsonResults = false;

void ReportProblem(const std::string& step, const std::string& message)
{
    gFailure = {step, message, S_OK, false};
    if (!gJsonResults) std::fprintf(stderr, "vekaudio: %s: %s\n", step.c_str(), message.c_str());
}

// The library's message for a failed call (its error information), with
// the failing step and the code.
void ReportFailure(const std::string& step, HRESULT hr)
{
    // Call this soon after the failed call: COM keeps one error object per thread, and
    // GetErrorInfo takes it away, so a second query would find nothing. With no description to be
    // had, the text becomes "call failed" and the code carries the information.
    std::string message;
    vekcom::ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) == S_OK && info) {
        BSTR text = nullptr;
        if (SUCCEEDED(info->GetDescription(&text))) message = Utf8(text);
        SysFreeString(text);
    }
    if (message.empty()) message = "call failed";
    gFailure = {step, message, hr, true};
    if (!gJsonResults) std::fprintf(stderr, "vekaudio: %s: %s (0x%08X)\n", step.c_str(), message.c_str(), unsigned(hr));
}

// Accepts text only if strtoll consumes all of it: "128" passes, while "128k", "1.5" and a number
// beyond 64 bits do not. The copy provides the terminating zero that a string_view does not
// promise.
std::optional<long long> WholeNumber(std::string_view text)
{
    if (text.empty()) return std::nullopt;
    std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(copy.c_str(), &end, 10);
    if (errno != 0 || end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

std::optional<double> RealNumber(std::string_view text)
{
    if (text.empty()) return std::nullopt;
    std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(copy.c_str(), &end);
    // strtod also understands "inf" and "nan", which are no use as a setting; isfinite turns them
    // away.
    if (errno != 0 || end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Keeps empty parts: "44100,,2" gives "44100", "" and "2". ParseFormat then rejects the empty one,
// so an argument in the middle cannot be left out to get its default.
std::vector<std::string> Split(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// ---------------------------------------------------------------- output formats

// One --format family: the member it calls, its arguments in order with the
// member's defaults.
struct OutputFormat {
    const char* family;
    const char* member;
    // names and defaults run in parallel and must have the same length. Their order is also the
    // order of the indexes that select uses, so a change to one means a change to all three.
    std::vector<const char*> names;
    std::vector<double> defaults;
    bool real;  // the last argument is a floating-point number
    // Is handed a full list in which missing arguments already have their defaults, so it indexes
    // without checking the size.
    std::function<HRESULT(IRorizIzud3*, const std::vector<double>&)> select;
};

// The cast drops any fraction. ParseFormat confines whole arguments to 32 bits, so the value fits
// a LONG.
LONG L(double value) { return LONG(value); }

// An IAudioFormatAAC object of the format-settings module with the rate,
// channels and bitrate given.
HRESULT SelectAac(IRorizIzud3* audio, const std::vector<double>& a)
{
    // Every step runs only if the one before it succeeded, and the first failing code is what the
    // caller gets. The indexes follow the "aac" row of OutputFormats: rate, channels, bitrate.
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(u"VekFormatSettings.AudioFormatAAC", &clsid);
    vekcom::ComPtr<IAudioFormatAAC> format;
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFormatAAC, format.PutVoid());
    // A creation that reports success without an object is turned into a failure here, before the
    // pointer is used.
    if (SUCCEEDED(hr) && !format) hr = E_NOINTERFACE;
    if (SUCCEEDED(hr)) hr = format->put_SampleRate(L(a[0]));
    if (SUCCEEDED(hr)) hr = format->put_Channels(L(a[1]));
    if (SUCCEEDED(hr)) hr = format->put_Bitrate(L(a[2]));
    return SUCCEEDED(hr) ? audio->SetFormatAAC(format.Get()) : hr;
}

const std::vector<OutputFormat>& OutputFormats()
{
    // Built on the first call and kept for the life of the program, which lets ChosenFormat hold a
    // pointer into it. The order of arguments differs between families: mp3 has the bitrate
    // second, aac has it last and wma has it first.
    static const std::vector<OutputFormat> formats{
        {"pcm",
         "SetFormatPCM",
         {"SampleRate", "Channels", "SampleSize", "ChannelsMask"},
         {8000, 1, 16, 0},
         false,
         [](IRorizIzud3* x, const std::vector<double>& a) {
             return x->SetFormatPCM(L(a[0]), L(a[1]), L(a[2]), L(a[3]));
         }},
        {"mp3",
         "SetFormatMP3",
         {"SampleRate", "Bitrate", "Channels"},
         {44100, 128, 2},
         false,
         [](IRorizIzud3* x, const std::vector<double>& a) { return x->SetFormatMP3(L(a[0]), L(a[1]), L(a[2])); }},
        {"wma", "SetFormatWMA", {"Bitrate", "SampleRate", "Channels"}, {128, 44100, 2}, false, SelectWmaProfile},
        {"mp2",
         "SetFormatMP2",
         {"SampleRate", "Bitrate", "Channels"},
         {44100, 128, 2},
         false,
         [](IRorizIzud3* x, const std::vector<double>& a) { return x->SetFormatMP2(L(a[0]), L(a[1]), L(a[2])); }},
        {"vorbis",
         "SetFormatOggVorbis",
         {"SampleRate", "Channels", "NominalBitrate", "MinBitrate", "MaxBitrate", "Quality"},
         {44100, 2, 128, 0, 0, -1},
         false,
         [](IRorizIzud3* x, const std::vector<double>& a) {
             // Quality is passed as a whole number like the other five, so a fraction in it is
             // refused by ParseFormat. The default is -1, not 0.
             return x->SetFormatOggVorbis(L(a[0]), L(a[1]), L(a[2]), L(a[3]), L(a[4]), L(a[5]));
         }},
        {"ac3",
         "SetFormatAC3",
         {"SampleRate", "Bitrate", "Channels", "ChannelsMask"},
         {44100, 192, 2, 0},
         false,
         [](IRorizIzud3* x, const std::vector<double>& a) {
             return x->SetFormatAC3(L(a[0]), L(a[1]), L(a[2]), L(a[3]));
         }},
        {"aac", "SetFormatAAC", {"SampleRate", "Channels", "Bitrate"}, {44100, 2, 128}, false, SelectAac},
        {"amr",
         "SetFormatAMR",
         {"SampleRate", "Mode"},
         {8000, 8},
         false,
         [](IRorizIzud3* x, const std::vector<double>& a) { return x->SetFormatAMR(L(a[0]), L(a[1])); }},
        {"gsm",
         "SetFormatGSM",
         {"SampleRate"},
         {8000},
         false,
         [](IRorizIzud3* x, const std::vector<double>& a) { return x->SetFormatGSM(L(a[0])); }},
        {"imaadpcm",
         "SetFormatIMAADPCM",
         {"SampleRate", "Channels", "Platform"},
         {44100, 2, 1},
         false,
         [](IRorizIzud3* x, const std::vector<double>& a) { return x->SetFormatIMAADPCM(L(a[0]), L(a[1]), L(a[2])); }},
        {"msadpcm",
         "SetFormatMSADPCM",
         {"SampleRate", "Channels"},
         {44100, 2},
         false,
         [](IRorizIzud3* x, const std::vector<double>& a) { return x->SetFormatMSADPCM(L(a[0]), L(a[1])); }},
        {"alaw",
         "SetFormatALAW",
         {"SampleRate", "Channels"},
         {8000, 1},
         false,
         [](IRorizIzud3* x, const std::vector<double>& a) { return x->SetFormatALAW(L(a[0]), L(a[1])); }},
        {"ulaw",
         "SetFormatULAW",
         {"SampleRate", "Channels"},
         {8000, 1},
         false,
         [](IRorizIzud3* x, const std::vector<double>& a) { return x->SetFormatULAW(L(a[0]), L(a[1])); }},
        {"g721",
         "SetFormatG721",
         {"SampleRate"},
         {8000},
         false,
         [](IRorizIzud3* x, const std::vector<double>& a) { return x->SetFormatG721(L(a[0])); }},
        {"g723",
         "SetFormatG723",
         {"SampleRate", "SampleSize"},
         {8000, 3},
         false,
         [](IRorizIzud3* x, const std::vector<double>& a) { return x->SetFormatG723(L(a[0]), L(a[1])); }},
        {"g726",
         "SetFormatG726",
         {"SampleRate", "SampleSize"},
         {8000, 4},
         false,
         [](IRorizIzud3* x, const std::vector<double>& a) { return x->SetFormatG726(L(a[0]), L(a[1])); }},
        {"g729",
         "SetFormatG729",
         {"SampleRate"},
         {8000},
         false,
         [](IRorizIzud3* x, const std::vector<double>& a) { return x->SetFormatG729(L(a[0])); }},
        {"vox",
         "SetFormatVOX",
         {"SampleRate"},
         {8000},
         false,
         [](IRorizIzud3* x, const std::vector<double>& a) { return x->SetFormatVOX(L(a[0])); }},
        {"dsp",
         "SetFormatDSP",
         {},
         {},
         false,
         [](IRorizIzud3* x, const std::vector<double>&) { return x->SetFormatDSP(); }},
        {"mpc",
         "SetFormatMPC",
         {"SampleRate", "Channels", "Quality"},
         {44100, 2, 5.0},
         true,
         [](IRorizIzud3* x, const std::vector<double>& a) { return x->SetFormatMPC(L(a[0]), L(a[1]), FLOAT(a[2])); }},
        {"rawpcm",
         "SetFormatUncompressedRAW",
         {"SampleRate", "Channels", "SampleSize", "ChannelsMask", "BitsOrder"},
         {44100, 2, 16, 0, 1},
         false,
         [](IRorizIzud3* x, const std::vector<double>& a) {
             return x->SetFormatUncompressedRAW(L(a[0]), L(a[1]), L(a[2]), L(a[3]), L(a[4]));
         }},
        {"rawcompressed",
         "SetFormatCompressedRAW",
         {"TypeCompress", "SampleRate", "Channels"},
         {1, 44100, 2},
         false,
         [](IRorizIzud3* x, const std::vector<double>& a) {
             return x->SetFormatCompressedRAW(L(a[0]), L(a[1]), L(a[2]));
         }},
        {"aifcpcm",
         "SetFormatUncompressedAIFC",
         {"SampleRate", "Channels", "SampleSize", "ChannelsMask", "BitsOrder"},
         {44100, 2, 16, 0, 1},
         false,
         [](IRorizIzud3* x, const std::vector<double>& a) {
             return x->SetFormatUncompressedAIFC(L(a[0]), L(a[1]), L(a[2]), L(a[3]), L(a[4]));
         }},
        {"aifccompressed",
         "SetFormatCompressedAIFC",
         {"TypeCompress", "SampleRate", "Channels"},
         {1, 44100, 2},
         false,
         [](IRorizIzud3* x, const std::vector<double>& a) {
             return x->SetFormatCompressedAIFC(L(a[0]), L(a[1]), L(a[2]));
         }},
    };
    return formats;
}

struct ChosenFormat {
    // Points into the static table of OutputFormats and owns nothing.
    const OutputFormat* format = nullptr;
    // Has as many entries as the family has names, whatever number the user gave.
    std::vector<double> arguments;
};

// "family:a,b,c" with missing trailing arguments at the member's defaults;
// nothing (and a message) for an unknown family or a bad argument.
std::optional<ChosenFormat> ParseFormat(std::string_view text)
{
    const size_t colon = text.find(':');
    // Without a colon the position is npos, and substr then returns the whole text as the family.
    const std::string family(text.substr(0, colon));
    ChosenFormat chosen;
    for (const OutputFormat& format : OutputFormats())
        if (family == format.family) chosen.format = &format;
    if (!chosen.format) {
        std::fprintf(stderr, "vekaudio: unknown output format '%s' (see vekaudio formats)\n", family.c_str());
        return std::nullopt;
    }
    // Starting from the defaults is what fills in missing trailing arguments: "mp3:48000" becomes
    // 48000, 128, 2. A bare "mp3" and "mp3:" both return the defaults as they are.
    chosen.arguments = chosen.format->defaults;
    if (colon == std::string_view::npos || colon + 1 == text.size()) return chosen;
    const std::vector<std::string> given = Split(text.substr(colon + 1), ',');
    // A family without arguments, such as dsp, refuses anything after its colon here.
    if (given.size() > chosen.arguments.size()) {
        std::fprintf(stderr, "vekaudio: %s takes at most %zu arguments\n", chosen.format->family,
                     chosen.arguments.size());
        return std::nullopt;
    }
    for (size_t i = 0; i < given.size(); ++i) {
        // Only the last argument of a family marked real may have a fraction: "mpc:44100,2,6.5" is
        // valid, "mpc:44100.5,2" is not.
        const bool real = chosen.format->real && i + 1 == chosen.arguments.size();
        const std::optional<double> value = real ? RealNumber(given[i]) : [&]() -> std::optional<double> {
            const auto whole = WholeNumber(given[i]);
            // The range check belongs to the later cast in L; a double holds every 32-bit integer
            // exactly, so nothing is lost in between.
            if (!whole || *whole < INT32_MIN || *whole > INT32_MAX) return std::nullopt;
            return double(*whole);
        }();
        if (!value) {
            std::fprintf(stderr, "vekaudio: %s: '%s' is not a valid %s\n", chosen.format->family, given[i].c_str(),
                         chosen.format->names[i]);
            return std::nullopt;
        }
        chosen.arguments[i] = *value;
    }
    return chosen;
}

// ---------------------------------------------------------------- parameters

struct Parameter {
    std::string name;
    std::string value;
};

// Whole numbers go as VT_I4, true and false as VT_BOOL, the rest as text.
HRESULT PassParameter(IRorizIzud3* audio, const Parameter& p)
{
    VARIANT value;
    VariantInit(&value);
    // "12" goes as a number, while "5000000000" is a whole number too large for VT_I4 and goes as
    // text.
    const auto number = WholeNumber(p.value);
    if (number && *number >= INT32_MIN && *number <= INT32_MAX) {
        value.vt = VT_I4;
        value.lVal = LONG(*number);
    } else if (p.value == "true" || p.value == "false") {
        value.vt = VT_BOOL;
        // VARIANT_TRUE is -1, not 1, so a plain C++ bool must not be stored here.
        value.boolVal = p.value == "true" ? VARIANT_TRUE : VARIANT_FALSE;
    } else {
        const std::u16string wide = Utf16(p.value);
        value.vt = VT_BSTR;
        value.bstrVal = SysAllocStringLen(wide.data(), UINT(wide.size()));
        // Nothing has been allocated at this point, so returning without VariantClear leaks
        // nothing.
        if (!value.bstrVal) return E_OUTOFMEMORY;
    }
    const Text name(p.name);
    const HRESULT hr = audio->SetAdditionalParam(name.Get(), value);
    // Frees the string allocated above; for the number and the boolean it merely resets the
    // variant.
    VariantClear(&value);
    return hr;
}

// ---------------------------------------------------------------- progress

// A one-line bar on a terminal: percent done, speed in multiples of real
// time and the time left, redrawn at most ten times a second.
class Progress {
public:
    explicit Progress(bool shown) : shown_(shown), start_(Clock::now()) {}

    // done and total are in samples, and rate turns them into seconds of audio. With 441000 of
    // 1764000 samples at 44100 done after 2 s, that is 10 s of audio, so 5.0x and 25%; the other
    // 30 s of audio take 6 s more.
    void Update(int64_t done, int64_t total, int64_t rate, bool last = false)
    {
        // Without a rate there is no way to turn samples into time, so no bar is drawn at all.
        if (!shown_ || rate <= 0) return;
        const auto now = Clock::now();
        if (!last && now - drawn_ < std::chrono::milliseconds(100)) return;
        drawn_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const double audio = double(done) / double(rate);
        const double speed = seconds > 0 ? audio / seconds : 0;
        // An unknown total leaves the bar at 0% while the speed is still shown.
        const double fraction = total > 0 ? std::clamp(double(done) / double(total), 0.0, 1.0) : 0;
        constexpr int kWidth = 30;
        const int filled = int(fraction * kWidth);
        std::string bar(size_t(filled), '#');
        bar.append(size_t(kWidth - filled), '-');
        const double left = speed > 0 && total > done ? double(total - done) / double(rate) / speed : 0;
        const long leftSeconds = long(std::lround(left));
        std::fprintf(stderr, "\r[%s] %3d%%  %6.1fx  %ld:%02ld left ", bar.c_str(), int(fraction * 100), speed,
                     leftSeconds / 60, leftSeconds % 60);
        // The newline ends the bar's line, so that the result printed next starts on a line of its
        // own.
        if (last) std::fputc('\n', stderr);
        std::fflush(stderr);
    }

private:
    using Clock = std::chrono::steady_clock;
    bool shown_;
    Clock::time_point start_;
    Clock::time_point drawn_{};
};

// ---------------------------------------------------------------- the conversion

struct Options {
    std::string in, out;
    // Empty together with sourceFormat false means that OUT's extension decides, in OutputChoice.
    std::optional<ChosenFormat> format;
    bool sourceFormat = false;  // --format source: the library's own rule
    std::vector<Parameter> params;
    bool quiet = false;
    bool json = false;
    bool keepExisting = false;  // -n: never replace an existing OUT
};

// Parses the arguments; nothing (after a message) for a usage error.
std::optional<Options> ParseOptions(const std::vector<std::string>& args)
{
    Options options;
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Advances i when the value is a separate argument, so the loop does not take it for a
        // file name. The message for a missing value is printed here, and callers just return.
        auto valueOf = [&](const char* option) -> std::optional<std::string> {
            const std::string prefix = std::string(option) + "=";
            if (arg.rfind(prefix, 0) == 0) return arg.substr(prefix.size());
            if (arg == option && i + 1 < args.size()) return args[++i];
            if (arg == option) std::fprintf(stderr, "vekaudio: %s needs a value\n", option);
            return std::nullopt;
        };
        if (arg == "--quiet" || arg == "-q") {
            options.quiet = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "-n" || arg == "--no-overwrite") {
            options.keepExisting = true;
        } else if (arg == "--overwrite" || arg == "-y") {
            options.keepExisting = false;
        } else if (arg == "--format" || arg.rfind("--format=", 0) == 0) {
            const auto text = valueOf("--format");
            if (!text) return std::nullopt;
            // Both fields are set afresh for each --format, so the last one on the command line
            // wins and the two never contradict each other.
            options.sourceFormat = *text == "source";
            options.format.reset();
            if (options.sourceFormat) continue;
            // Parsed at once, so a bad format is a usage error before either file is touched.
            options.format = ParseFormat(ExpandWmaProfile(*text));
            if (!options.format) return std::nullopt;
        } else if (arg == "--param" || arg.rfind("--param=", 0) == 0) {
            const auto param = valueOf("--param");
            if (!param) return std::nullopt;
            // Splits at the first '=', so the value may contain more of them: "a=b=c" is the name
            // "a" with the value "b=c". An empty value is allowed, an empty name is not.
            const size_t eq = param->find('=');
            if (eq == std::string::npos || eq == 0) {
                std::fprintf(stderr, "vekaudio: --param takes NAME=VALUE, not '%s'\n", param->c_str());
                return std::nullopt;
            }
            options.params.push_back({param->substr(0, eq), param->substr(eq + 1)});
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            std::fprintf(stderr, "vekaudio: unknown option '%s'\n", arg.c_str());
            return std::nullopt;
        } else {
            files.push_back(arg);
        }
    }
    // Exactly IN and OUT, in that order; options may stand before, between or after them.
    if (files.size() != 2) return std::nullopt;
    options.in = files[0];
    options.out = files[1];
    return options;
}

// The audio file object, with WMA enabled when the conversion involves it.
HRESULT NewAudioFile(Audio& audio, bool wma)
{
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(u"VekRorizIzud3.RorizIzud3", &clsid);
    if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IRorizIzud3, audio.PutVoid());
    if (SUCCEEDED(hr) && !audio) hr = E_NOINTERFACE;
    // Done right after creation, before the caller opens or selects anything on the object.
    if (SUCCEEDED(hr) && wma) EnableWma(audio.Get());
    return hr;
}

// Any type other than VT_I8 is read as a 32-bit number, so the variant must hold one of these two
// widths.
int64_t QuantityOf(const VARIANT& value) { return value.vt == VT_I8 ? int64_t(value.llVal) : int64_t(value.lVal); }

struct StreamFacts {
    LONG sampleRate = 0, channels = 0, sampleSize = 0, formatTag = 0;
    // Samples drive the progress bar and the report; the duration is shown as milliseconds.
    int64_t samples = 0;
    int64_t duration = 0;
    std::string formatString;
};

// Collects what the object says of its current file. A getter that fails leaves its field at zero
// or empty, so callers must cope with a rate of 0, as CopyAudio and Progress do.
StreamFacts FactsOf(IRorizIzud3* audio)
{
    StreamFacts facts;
    vekcom::ComPtr<IAudioInfo> info;
    if (FAILED(audio->get_AudioInfo(info.Put())) || !info) return facts;
    info->get_SampleRate(&facts.sampleRate);
    info->get_Channels(&facts.channels);
    info->get_SampleSize(&facts.sampleSize);
    info->get_FormatTag(&facts.formatTag);
    VARIANT value;
    VariantInit(&value);
    if (SUCCEEDED(info->get_Samples(&value))) facts.samples = QuantityOf(value);
    // Leaves the variant empty again, ready to receive the duration.
    VariantClear(&value);
    if (SUCCEEDED(info->get_Duration(&value))) facts.duration = QuantityOf(value);
    VariantClear(&value);
    BSTR text = nullptr;
    if (SUCCEEDED(info->get_FormatString(&text))) facts.formatString = Utf8(text);
    // Freeing a null string is allowed, so this needs no test for a getter that failed.
    SysFreeString(text);
    return facts;
}

// Asks the file system and does not compare names, so "a.wav", "./a.wav" and a link to it are
// recognised as one file. If OUT does not exist the answer is false.
bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

// The output format: the --format member; else, unless --format source,
// the family OUT's extension names at IN's rate and channels; else IN's own.
std::optional<ChosenFormat> OutputChoice(const Options& options, const StreamFacts& source)
{
    // With --format source the returned format is empty, which SelectOutput takes as the order to
    // use IN's own.
    if (options.format || options.sourceFormat) return options.format;
    // WAVE_FORMAT_EXTENSIBLE (0xFFFE) is integer PCM when the library
    // describes it as PCM.
    constexpr LONG kPcmTag = 1, kExtensibleTag = 0xFFFE;
    // The extensible tag alone does not say whether samples are integers, so the library's
    // description is consulted for that tag only.
    const bool integerPcm =
        source.formatTag == kPcmTag || (source.formatTag == kExtensibleTag && source.formatString.rfind("PCM", 0) == 0);
    const SourceShape shape{source.sampleRate, source.channels, source.sampleSize, integerPcm};
    const std::optional<std::string> text = FormatForExtension(LowerExtension(options.out), shape);
    // An extension without a format of its own also ends in IN's own format. The generated text
    // goes through ParseFormat like one typed by the user, and so has the same argument order and
    // defaults.
    return text ? ParseFormat(*text) : std::nullopt;
}

// Selects the output on writer: the chosen member, or IN's own format (an
// open selects the source's format as the output, and the create that
// follows closes it again).
bool SelectOutput(IRorizIzud3* writer, const Options& options, const std::optional<ChosenFormat>& chosen)
{
    HRESULT hr = S_OK;
    if (chosen) {
        // The failure is reported under the family's name, e.g. "selecting mp3", because no file
        // is involved yet.
        hr = chosen->format->select(writer, chosen->arguments);
        if (FAILED(hr)) ReportFailure(std::string("selecting ") + chosen->format->family, hr);
    } else {
        const Text in(options.in);
        hr = writer->OpenFile(in.Get());
        if (FAILED(hr)) ReportFailure(options.in, hr);
    }
    return SUCCEEDED(hr);
}

// Copies every PCM block of reader into writer; false after reporting the
// failing call.
bool CopyAudio(IRorizIzud3* reader, IRorizIzud3* writer, const StreamFacts& source, Progress& progress)
{
    // One second a block: an array of it stays in the processor's cache
    // between the read and the write (larger blocks were measured to gain
    // nothing), and PCM in the output's format goes from the reader's array
    // straight to the file.
    const LONG block = source.sampleRate > 0 ? source.sampleRate : 44100;
    // Counts whole blocks, not the samples really delivered. It can pass the end by part of a
    // block, hence the min in the update below.
    int64_t done = 0;
    for (;;) {
        SAFEARRAY* array = nullptr;
        HRESULT hr = reader->ReadFileSample(block, &array);
        if (FAILED(hr)) {
            ReportFailure("reading", hr);
            return false;
        }
        // No array at all is the normal end of the stream, not an error.
        if (!array) break;
        LONG upper = -1;
        // Read before the array is destroyed. If the call fails, upper stays -1 and the loop ends
        // after this block.
        SafeArrayGetUBound(array, 1, &upper);
        hr = writer->WriteFile(array);
        // The array belongs to this function and is freed before the write's result is checked, so
        // a failed write does not leak it.
        SafeArrayDestroy(array);
        if (FAILED(hr)) {
            ReportFailure("writing", hr);
            return false;
        }
        // The test comes after the write, so this last block has still been passed to the writer.
        if (upper < 18) break;  // a head alone: the stream is over
        done += block;
        progress.Update(std::min(done, source.samples), source.samples, source.sampleRate);
    }
    // Forces the bar to 100% even if the stream ended earlier than its sample count promised.
    progress.Update(source.samples, source.samples, source.sampleRate, true);
    return true;
}

// One --json result line: what was written, or why nothing was.
void PrintResult(const Options& options, const char* status, const StreamFacts* written)
{
    nlohmann::json result{{"input", options.in}, {"output", options.out}, {"status", status}};
    // Without written this is a failure line, and the problem is taken from gFailure.
    if (written) {
        result["formatString"] = written->formatString;
        result["durationMs"] = written->duration;
        result["samples"] = written->samples;
    } else {
        nlohmann::json error{{"step", gFailure.step}, {"message", gFailure.message}};
        // The code goes out twice for a library failure: as an unsigned number, 2147500037, and as
        // text, 0x80004005. The batch shows the text form.
        if (gFailure.library) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08X", unsigned(gFailure.code));
            error["code"] = uint32_t(gFailure.code);
            error["hresult"] = code;
        }
        result["error"] = error;
    }
    // Must stay a single line, since the batch parses the last line of a worker's output. Bytes
    // that are not valid UTF-8 are replaced, where dump would otherwise throw.
    std::printf("%s\n", result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

// The status word of a conversion that cannot start: IN cannot be read, is
// OUT, or OUT exists and -n keeps it; nothing when it can.
const char* CheckPaths(const Options& options)
{
    // All these checks come before any audio object exists, so a refusal costs little and leaves
    // OUT untouched.
    if (auto problem = InputProblem(options.in)) {
        ReportProblem(options.in, *problem);
        return "failed";
    }
    if (SameFile(options.in, options.out)) {
        ReportProblem(options.out, "the output would overwrite the input");
        return "failed";
    }
    std::error_code ignored;
    // Looks at the link itself, so a dangling link at OUT counts as existing. WriteOutput lets
    // Commit decide again, as a file can appear during the conversion.
    if (options.keepExisting && std::filesystem::exists(std::filesystem::symlink_status(options.out, ignored))) {
        ReportProblem(options.out, "already exists (--overwrite replaces it)");
        return "exists";
    }
    return nullptr;
}

// Passes the parameters and selects the output format on writer; false
// after reporting the failure.
bool PrepareWriter(IRorizIzud3* writer, const Options& options, const StreamFacts& source)
{
    // Parameters go in before the format is selected, in the order given. The first one refused
    // ends the conversion.
    for (const Parameter& p : options.params) {
        const HRESULT hr = PassParameter(writer, p);
        if (FAILED(hr)) {
            ReportFailure("--param " + p.name, hr);
            return false;
        }
    }
    // The extension matters only when no --format was given; an explicit format may go into a file
    // with any extension.
    if (!options.format && !options.sourceFormat) {
        if (auto refusal = NoFormatForExtension(LowerExtension(options.out))) {
            ReportProblem(options.out, *refusal);
            return false;
        }
    }
    return SelectOutput(writer, options, OutputChoice(options, source));
}

// Copies reader's audio through writer into a pending output that becomes
// OUT when the file is finished; the status word of the result.
const char* WriteOutput(IRorizIzud3* reader, IRorizIzud3* writer, const StreamFacts& source, const Options& options)
{
    // Begin, write to Path, close the writer, Commit: the order matters, because Commit must find
    // a finished file. Every return before Commit leaves OUT as it was.
    PendingOutput pending;
    std::string problem;
    if (!pending.Begin(options.out, &problem)) {
        ReportProblem(options.out, problem);
        return "failed";
    }
    const Text out(pending.Path());
    HRESULT hr = writer->CreateFile(out.Get(), 1000);
    if (FAILED(hr)) {
        ReportFailure(options.out, hr);
        return "failed";
    }
    // The bar goes to standard error, so it does not mix with the result line on standard output.
    // Workers of a batch run with --json and --quiet and draw none.
    Progress progress(!options.quiet && !options.json && isatty(STDERR_FILENO));
    bool copied = CopyAudio(reader, writer, source, progress);
    reader->CloseFile();
    // Asked while the writer still has its file open; the facts describe the result and are
    // printed only if the commit succeeds.
    const StreamFacts written = FactsOf(writer);
    hr = writer->CloseFile();
    // A close that fails after a good copy is a failure in its own right, as the file may be
    // incomplete. After a failed copy its code is not reported, so the first cause stays in
    // gFailure.
    if (copied && FAILED(hr)) {
        ReportFailure("finishing " + options.out, hr);
        copied = false;
    }
    if (!copied) {
        // What a failed conversion left is not the file asked for: the
        // pending output goes with it (once the writer has closed it).
        if (FAILED(hr)) writer->CloseFile();
        return "failed";
    }
    bool exists = false;
    // The first argument allows replacing OUT. With -n, a file that appeared there during the
    // conversion is kept, and exists turns the status into "exists".
    if (!pending.Commit(!options.keepExisting, &exists, &problem)) {
        ReportProblem(options.out, problem);
        return exists ? "exists" : "failed";
    }
    // Success is printed here because the facts are at hand; RunConvert prints the JSON line of
    // the other outcomes, so a run gives one line.
    if (options.json)
        PrintResult(options, "converted", &written);
    else if (!options.quiet)
        std::printf("%s: %s, %" PRId64 " ms, %" PRId64 " samples\n", options.out.c_str(), written.formatString.c_str(),
                    written.duration, written.samples);
    return "converted";
}

// Converts IN into OUT; the status word of the result.
const char* Convert(const Options& options)
{
    if (const char* refused = CheckPaths(options)) return refused;
    // Two objects, because the source stays open for reading while the output is being written.
    Audio reader, writer;
    // Decided before the objects are created, since NewAudioFile takes it as an argument. Either
    // file name or the chosen family is enough, and both objects get the same setting.
    const bool wma = NamesWma(options.in) || NamesWma(options.out) ||
                     (options.format && std::string_view(options.format->format->family) == "wma");
    HRESULT hr = NewAudioFile(reader, wma);
    if (SUCCEEDED(hr)) hr = NewAudioFile(writer, wma);
    if (FAILED(hr)) {
        ReportFailure("creating the audio file object", hr);
        return "failed";
    }
    const Text in(options.in);
    // The reader must be open before PrepareWriter runs, which needs the rate, channels and sample
    // size of the source.
    hr = reader->OpenFile(in.Get());
    if (FAILED(hr)) {
        ReportFailure(options.in, hr);
        return "failed";
    }
    const StreamFacts source = FactsOf(reader.Get());
    if (!PrepareWriter(writer.Get(), options, source)) return "failed";
    return WriteOutput(reader.Get(), writer.Get(), source, options);
}

}  // namespace

int RunConvert(const std::vector<std::string>& args)
{
    // Tested before parsing, because the two forms have different options: here -o would be
    // unknown and exactly two files are required.
    if (IsBatch(args)) return RunBatch(args);
    const std::optional<Options> options = ParseOptions(args);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // A file that may not grow any more is a failed write to report (and a
    // partial output to remove), not a reason to die half way.
    signal(SIGXFSZ, SIG_IGN);
    gJsonResults = options->json;
    // Held as a std::string so that the comparison below is by text and not by pointer.
    const std::string status = Convert(*options);
    if (status == "converted") return 0;
    if (options->json) PrintResult(*options, status.c_str(), nullptr);
    // "exists" and "failed" both give 1; a caller that must tell them apart reads the status in
    // the JSON line.
    return 1;
}

// "source" is not a family in the table, so it is accepted before ParseFormat would refuse it. For
// any other bad text ParseFormat has already printed the reason.
bool ValidFormat(const std::string& text) { return text == "source" || ParseFormat(text).has_value(); }

// Builds one row per family from the same table that ParseFormat reads, so the listing cannot
// disagree with what is accepted. The mp3 row shows "SampleRate,Bitrate,Channels", "44100,128,2"
// and "SetFormatMP3".
std::string DescribeOutputFormats()
{
    std::string text;
    for (const OutputFormat& format : OutputFormats()) {
        std::string arguments, defaults;
        for (size_t i = 0; i < format.names.size(); ++i) {
            if (i) {
                arguments += ',';
                defaults += ',';
            }
            arguments += format.names[i];
            char number[32];
            // Only a floating-point last argument gets a decimal, so the mpc defaults read
            // "44100,2,5.0", which hints that a fraction is allowed there.
            std::snprintf(number, sizeof number, format.real && i + 1 == format.names.size() ? "%.1f" : "%.0f",
                          format.defaults[i]);
            defaults += number;
        }
        char line[256];
        // The widths are minimums: the vorbis argument list has 64 characters, more than its 54,
        // and just pushes the later columns to the right. A family without arguments shows "-" for
        // its defaults.
        std::snprintf(line, sizeof line, "  %-15s %-54s %-14s %s\n", format.family, arguments.c_str(),
                      defaults.empty() ? "-" : defaults.c_str(), format.member);
        text += line;
    }
    return text;
}

}  // namespace vekaudio
