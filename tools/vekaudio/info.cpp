// vekaudio info: the description the library gives of each file, as text or
// as one JSON object per line. Only the COM surface is used: the audio file
// object by ProgID, its IRorizIzud3 and IAudioInfo vtables.
#include "info.h"
#include "inputs.h"
#include "text.h"
#include "wma.h"

#include <VekRorizIzud3.h>

#include <nlohmann/json.hpp>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

namespace vekaudio {

namespace {

struct Description {
    int32_t kind = 0;
    std::string formatString;
    LONG sampleRate = 0, channels = 0, channelsMask = 0, sampleSize = 0, formatTag = 0, blockAlign = 0, bitrate = 0;
    double compressRate = 0;
    int64_t duration = 0, samples = 0, size = 0;
};

struct Failure {
    HRESULT code = S_OK;
    std::string message;
};

// The thread's error information for a failed call (its description, or a
// generic text when the library left none).
Failure FailureOf(HRESULT hr)
{
    Failure failure{hr, {}};
    vekcom::ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) == S_OK && info) {
        BSTR text = nullptr;
        if (SUCCEEDED(info->GetDescription(&text))) failure.message = Utf8(text);
        SysFreeString(text);
    }
    if (failure.message.empty()) failure.message = "call failed";
    return failure;
}

int64_t QuantityOf(const VARIANT& value) { return value.vt == VT_I8 ? int64_t(value.llVal) : int64_t(value.lVal); }

// Reads every property; the first failing call ends the description.
HRESULT Describe(IRorizIzud3* audio, Description& d)
{
    vekcom::ComPtr<IAudioInfo> info;
    HRESULT hr = audio->get_AudioInfo(info.Put());
    if (FAILED(hr) || !info) return FAILED(hr) ? hr : E_POINTER;
    VARIANT kind;
    VariantInit(&kind);
    BSTR name = SysAllocString(u"FileKind");
    hr = audio->GetAdditionalParam(name, &kind);
    SysFreeString(name);
    if (FAILED(hr)) return hr;
    d.kind = kind.vt == VT_I4 ? kind.lVal : 0;
    VariantClear(&kind);

    BSTR format = nullptr;
    if (FAILED(hr = info->get_FormatString(&format))) return hr;
    d.formatString = Utf8(format);
    SysFreeString(format);
    VARIANT duration, samples, size;
    VariantInit(&duration);
    VariantInit(&samples);
    VariantInit(&size);
    const HRESULT results[] = {
        info->get_SampleRate(&d.sampleRate),
        info->get_Channels(&d.channels),
        info->get_ChannelsMask(&d.channelsMask),
        info->get_SampleSize(&d.sampleSize),
        info->get_FormatTag(&d.formatTag),
        info->get_BlockAlign(&d.blockAlign),
        info->get_Bitrate(&d.bitrate),
        info->get_CompressRate(&d.compressRate),
        info->get_Duration(&duration),
        info->get_Samples(&samples),
        info->get_Size(&size),
    };
    for (HRESULT result : results)
        if (FAILED(result)) return result;
    d.duration = QuantityOf(duration);
    d.samples = QuantityOf(samples);
    d.size = QuantityOf(size);
    return S_OK;
}

std::string ClockText(int64_t ms)
{
    const bool negative = ms < 0;
    const uint64_t v = negative ? uint64_t(-(ms + 1)) + 1 : uint64_t(ms);
    char text[64];
    std::snprintf(text, sizeof text, "%s%" PRIu64 ":%02u:%02u.%03u", negative ? "-" : "", v / 3600000,
                  unsigned(v / 60000 % 60), unsigned(v / 1000 % 60), unsigned(v % 1000));
    return text;
}

std::string Hex(uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, unsigned(value));
    return text;
}

void PrintText(const std::string& file, const Description& d)
{
    std::printf("%s\n", file.c_str());
    std::printf("  kind:          %d\n", int(d.kind));
    std::printf("  format:        %s\n", d.formatString.c_str());
    std::printf("  sample rate:   %ld Hz\n", long(d.sampleRate));
    std::printf("  channels:      %ld (mask %s)\n", long(d.channels), Hex(uint32_t(d.channelsMask), 1).c_str());
    std::printf("  sample size:   %ld bits\n", long(d.sampleSize));
    std::printf("  format tag:    %s\n", Hex(uint32_t(d.formatTag), 4).c_str());
    std::printf("  block align:   %ld bytes\n", long(d.blockAlign));
    std::printf("  bitrate:       %ld kbit/s\n", long(d.bitrate));
    std::printf("  compress rate: %.3f\n", d.compressRate);
    std::printf("  duration:      %s (%" PRId64 " ms)\n", ClockText(d.duration).c_str(), d.duration);
    std::printf("  samples:       %" PRId64 "\n", d.samples);
    std::printf("  size:          %" PRId64 " bytes\n", d.size);
}

nlohmann::json JsonOf(const std::string& file, const Description& d)
{
    return nlohmann::json{
        {"file", file},
        {"kind", d.kind},
        {"formatString", d.formatString},
        {"sampleRate", d.sampleRate},
        {"channels", d.channels},
        {"channelsMask", d.channelsMask},
        {"sampleSize", d.sampleSize},
        {"formatTag", d.formatTag},
        {"blockAlign", d.blockAlign},
        {"bitrate", d.bitrate},
        {"compressRate", d.compressRate},
        {"durationMs", d.duration},
        {"duration", ClockText(d.duration)},
        {"samples", d.samples},
        {"size", d.size},
    };
}

// A file the library was not asked about: only the reason.
nlohmann::json JsonOfProblem(const std::string& file, const std::string& reason)
{
    return nlohmann::json{{"file", file}, {"error", {{"message", reason}}}};
}

nlohmann::json JsonOf(const std::string& file, const Failure& f)
{
    return nlohmann::json{
        {"file", file},
        {"error", {{"code", uint32_t(f.code)}, {"hresult", Hex(uint32_t(f.code), 8)}, {"message", f.message}}}};
}

// One line of JSON; text that is not UTF-8 is replaced, never refused.
void PrintJson(const nlohmann::json& object)
{
    std::printf("%s\n", object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

}  // namespace

int RunInfo(const std::vector<std::string>& args)
{
    bool json = false, recursive = false;
    std::vector<std::string> given;
    for (const std::string& arg : args) {
        if (arg == "--json")
            json = true;
        else if (arg == "-r" || arg == "--recursive")
            recursive = true;
        else
            given.push_back(arg);
    }
    if (given.empty()) {
        std::fputs("usage: vekaudio info [--json] [-r] FILE|FOLDER...\n", stderr);
        return 2;
    }
    // With -r a folder stands for the audio files below it; any other
    // input that cannot be read is reported without asking the library.
    std::vector<std::string> files;
    std::vector<TreeProblem> problems;
    const std::set<std::string> extensions = recursive ? ReadableExtensions() : std::set<std::string>{};
    for (const std::string& input : given) {
        std::error_code error;
        if (!recursive || !std::filesystem::is_directory(input, error)) {
            files.push_back(input);
            continue;
        }
        for (const TreeFile& file : CollectTree(input, extensions, &problems))
            files.push_back(file.path);
    }

    CLSID clsid{};
    vekcom::ComPtr<IRorizIzud3> audio;
    HRESULT hr = CLSIDFromProgID(u"VekRorizIzud3.RorizIzud3", &clsid);
    if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IRorizIzud3, audio.PutVoid());
    if (FAILED(hr) || !audio) {
        const Failure failure = FailureOf(FAILED(hr) ? hr : E_POINTER);
        std::fprintf(stderr, "vekaudio: creating the audio file object failed: %s (%s)\n", failure.message.c_str(),
                     Hex(uint32_t(failure.code), 8).c_str());
        return 1;
    }

    int failed = int(problems.size());
    for (const TreeProblem& problem : problems) {
        if (json)
            PrintJson(JsonOfProblem(problem.path, problem.reason));
        else
            std::fprintf(stderr, "vekaudio: %s: %s\n", problem.path.c_str(), problem.reason.c_str());
    }
    for (const std::string& file : files) {
        if (auto reason = InputProblem(file)) {
            ++failed;
            if (json)
                PrintJson(JsonOfProblem(file, *reason));
            else
                std::fprintf(stderr, "vekaudio: %s: %s\n", file.c_str(), reason->c_str());
            std::fflush(stdout);
            continue;
        }
        if (NamesWma(file)) EnableWma(audio.Get());
        const std::u16string wide = Utf16(file);
        BSTR name = SysAllocStringLen(wide.data(), UINT(wide.size()));
        hr = name ? audio->OpenFile(name) : E_OUTOFMEMORY;
        SysFreeString(name);
        Description description;
        if (SUCCEEDED(hr)) hr = Describe(audio.Get(), description);
        if (FAILED(hr)) {
            ++failed;
            const Failure failure = FailureOf(hr);
            if (json)
                PrintJson(JsonOf(file, failure));
            else
                std::fprintf(stderr, "vekaudio: %s: %s (%s)\n", file.c_str(), failure.message.c_str(),
                             Hex(uint32_t(failure.code), 8).c_str());
        } else if (json) {
            PrintJson(JsonOf(file, description));
        } else {
            PrintText(file, description);
        }
        std::fflush(stdout);
        audio->CloseFile();
    }
    return failed ? 1 : 0;
}

}  // namespace vekaudio
