// vekaudio: the command-line face of the library. Every answer comes from
// the registered VekRorizIzud3 module itself.
#include "convert.h"
#include "info.h"
#include "tags.h"
#include "text.h"
#include "wma.h"

#include <VekRorizIzud3.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vekaudio::Utf8;

constexpr const char* kUsage =
    "usage: vekaudio COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  --version   print the tool's and the module's version\n"
    "  formats     list the file kinds and output families this build supports\n"
    "  info [--json] [-r] FILE|FOLDER...\n"
    "              describe each file: kind, format, rate, channels, sample size,\n"
    "              format tag, bitrate, duration, samples and size (--json: one\n"
    "              JSON object per file; -r: the audio files below a folder);\n"
    "              exit status 1 when any file fails\n"
    "  convert IN OUT [--format SPEC|source] [--param NAME=VALUE]... [-n] [--json] [--quiet]\n"
    "              write IN's audio into OUT, whose kind its extension names, in\n"
    "              the output format SPEC (a family and its arguments, e.g.\n"
    "              mp3:44100,128,2; missing trailing arguments take their\n"
    "              defaults; without --format the family OUT's extension names,\n"
    "              at IN's rate and channels; source: IN's own); --param passes\n"
    "              an additional parameter (whole numbers as integers, true/false\n"
    "              as booleans, anything else as text); OUT appears only when\n"
    "              finished, a failed conversion leaves it as it was; -n keeps\n"
    "              an existing OUT\n"
    "  convert -o OUTDIR [--format SPEC|source] [--ext .EXT] [-j N] [-r] [--overwrite] [--json] IN...\n"
    "              convert many files into OUTDIR, N at a time (default: the\n"
    "              processors), a folder's tree mirrored with -r; existing\n"
    "              outputs are kept unless --overwrite; exit status 1 when any\n"
    "              file fails\n"
    "  tags FILE... [--json]\n"
    "              print each file's tag fields and stream description\n"
    "  tags FILE [--id3 1|2] [--clear] [--set NAME=VALUE]...\n"
    "              change the tag fields (Title, Artist, Album, Comments,\n"
    "              Copyright, Composer, URL, EncodedBy, Genre, OriginalArtist,\n"
    "              Year, Track) and write them back; --id3 picks the ID3\n"
    "              version of MP3 files (default 2)\n"
    "  markers FILE [--json] [--clear] [--delete N]... [--add POS[:LENGTH]:LABEL[:NOTE]]...\n"
    "              print a WAVE file's markers, or change them and write them\n"
    "              back (positions in bytes of audio data)\n"
    "  help        print this text\n";

std::string GuidText(REFGUID guid)
{
    OLECHAR buffer[40];
    int n = StringFromGUID2(guid, buffer, 40);
    return n > 0 ? Utf8(buffer, size_t(n - 1)) : std::string();
}

// Path of the module that serves the audio file class, from the registry.
std::string ModulePath()
{
    auto path = vekcom::ReadRegistryValue("CLSID\\" + GuidText(CLSID_RorizIzud3) + "\\InprocServer32", "");
    return path ? *path : std::string();
}

void PrintError(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "vekaudio: %s failed (0x%08X)\n", what, unsigned(hr));
    vekcom::ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) == S_OK && info) {
        BSTR text = nullptr;
        if (SUCCEEDED(info->GetDescription(&text)) && text) {
            std::fprintf(stderr, "vekaudio: %s\n", Utf8(text, SysStringLen(text)).c_str());
        }
        SysFreeString(text);
    }
}

// Splits "a\tb\tc" into its fields.
std::vector<std::string> Fields(std::string_view line)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        out.emplace_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return out;
}

int RunVersion()
{
    std::printf("vekaudio %s\n", VEK_VERSION);
    std::string module = ModulePath();
    if (module.empty()) {
        std::printf("module: not registered (registry %s)\n", vekcom::RegistryPath().c_str());
        return 0;
    }
    std::printf("module: %s\n", module.c_str());
    return 0;
}

int RunFormats()
{
    std::string module = ModulePath();
    if (module.empty()) {
        std::fprintf(stderr, "vekaudio: the VekRorizIzud3 module is not registered (registry %s)\n",
                     vekcom::RegistryPath().c_str());
        return 1;
    }
    // Make sure the class really comes up before asking the module for its tables.
    vekcom::ComPtr<IRorizIzud3> audio;
    HRESULT hr = CoCreateInstance(CLSID_RorizIzud3, nullptr, CLSCTX_INPROC_SERVER, IID_IRorizIzud3, audio.PutVoid());
    if (FAILED(hr)) {
        PrintError("creating the audio file object", hr);
        return 1;
    }
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto describe = handle ? reinterpret_cast<HRESULT (*)(BSTR*)>(dlsym(handle, "VekDescribeFormats")) : nullptr;
    if (!describe) {
        std::fprintf(stderr, "vekaudio: %s does not describe its formats\n", module.c_str());
        if (handle) dlclose(handle);
        return 1;
    }
    BSTR text = nullptr;
    hr = describe(&text);
    std::string all = SUCCEEDED(hr) && text ? Utf8(text, SysStringLen(text)) : std::string();
    SysFreeString(text);
    dlclose(handle);
    if (FAILED(hr)) {
        PrintError("describing the formats", hr);
        return 1;
    }

    std::vector<std::vector<std::string>> kinds, families;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        auto fields = Fields(std::string_view(all).substr(start, end - start));
        if (fields[0] == "kind" && fields.size() >= 6) kinds.push_back(fields);
        if (fields[0] == "family" && fields.size() >= 5) families.push_back(fields);
        start = end + 1;
    }
    std::printf("File kinds (read/write: what this build does today):\n");
    std::printf("  %-5s %-34s %-32s %-5s %s\n", "code", "kind", "extensions", "read", "write");
    for (const auto& k : kinds)
        std::printf("  %-5s %-34s %-32s %-5s %s\n", k[1].c_str(), k[2].c_str(), k[3].c_str(), k[4].c_str(),
                    k[5].c_str());
    std::printf("\nCodec families:\n");
    std::printf("  %-5s %-34s %-5s %s\n", "code", "family", "read", "write");
    for (const auto& f : families)
        std::printf("  %-5s %-34s %-5s %s\n", f[1].c_str(), f[2].c_str(), f[3].c_str(), f[4].c_str());
    std::printf("\nOutput formats of convert --format SPEC (SPEC = family:arguments in order):\n");
    std::printf("  %-15s %-54s %-14s %s\n", "family", "arguments", "defaults", "member");
    std::fputs(vekaudio::DescribeOutputFormats().c_str(), stdout);
    std::fputs(vekaudio::DescribeWma().c_str(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string_view command = argv[1];
    if (command == "help" || command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command != "--version" && command != "formats" && command != "info" && command != "convert" &&
        command != "tags" && command != "markers") {
        std::fprintf(stderr, "vekaudio: unknown command '%s'\n%s", argv[1], kUsage);
        return 2;
    }
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) {
        PrintError("initialising COM", hr);
        return 1;
    }
    const std::vector<std::string> args(argv + 2, argv + argc);
    int rc = command == "--version" ? RunVersion()
             : command == "formats" ? RunFormats()
             : command == "info"    ? vekaudio::RunInfo(args)
             : command == "tags"    ? vekaudio::RunTags(args)
             : command == "markers" ? vekaudio::RunMarkers(args)
                                    : vekaudio::RunConvert(args);
    CoUninitialize();
    return rc;
}
