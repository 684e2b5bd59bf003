// vekregsvr: registers and unregisters in-process component modules, and
// lists the classes the registry knows.
//
//   vekregsvr [/s] MODULE        calls the module's DllRegisterServer
//   vekregsvr [/s] /u MODULE     calls its DllUnregisterServer
//   vekregsvr --list             prints CLSID, ProgID and module of every class
//
// /s keeps quiet on success; failures always print, naming the module and
// the HRESULT. Exit status 0 on success.
#include "vekcom/vekcom.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

enum Status { kOk = 0, kFailed = 1, kUsage = 2, kLoadFailed = 3, kNoEntryPoint = 4, kCallFailed = 5 };

struct Options {
    bool silent = false;
    bool unregister = false;
    bool list = false;
    std::string module;
};

void PrintUsage(FILE* to)
{
    std::fprintf(to, "usage: vekregsvr [/s] [/u] MODULE\n"
                     "       vekregsvr --list\n"
                     "  /s      silent on success\n"
                     "  /u      unregister instead of register\n"
                     "  --list  print every registered class (CLSID, ProgID, module)\n");
}

bool IsOption(const char* arg, char letter)
{
    return (arg[0] == '/' || arg[0] == '-') && (arg[1] == letter || arg[1] == letter - 'a' + 'A') && arg[2] == 0;
}

// Parses the command line; returns false (after printing why) when it is
// not one of the accepted forms.
bool ParseArguments(int argc, char** argv, Options& options, bool& help)
{
    help = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--list") == 0) {
            options.list = true;
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "/?") == 0) {
            help = true;
            return true;
        } else if (IsOption(arg, 's')) {
            options.silent = true;
        } else if (IsOption(arg, 'u')) {
            options.unregister = true;
        } else if (std::strcmp(arg, "--") == 0 && i + 1 == argc - 1 && options.module.empty()) {
            options.module = argv[++i];
        } else if (arg[0] == '-' || (arg[0] == '/' && arg[1] != 0 && arg[2] == 0)) {
            std::fprintf(stderr, "vekregsvr: unknown option %s\n", arg);
            return false;
        } else if (options.module.empty()) {
            options.module = arg;
        } else {
            std::fprintf(stderr, "vekregsvr: more than one module given\n");
            return false;
        }
    }
    if (options.list) {
        if (!options.module.empty() || options.unregister) {
            std::fprintf(stderr, "vekregsvr: --list takes no module\n");
            return false;
        }
        return true;
    }
    if (options.module.empty()) {
        std::fprintf(stderr, "vekregsvr: no module given\n");
        return false;
    }
    return true;
}

// The module registers its own path (from dladdr), so it must be loaded by
// an absolute one.
std::string AbsolutePath(const std::string& path)
{
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return path;
    return absolute.lexically_normal().string();
}

int RunRegistration(const Options& options)
{
    const char* entry = options.unregister ? "DllUnregisterServer" : "DllRegisterServer";
    std::string module = AbsolutePath(options.module);
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        std::fprintf(stderr, "vekregsvr: cannot load %s (0x%08X): %s\n", module.c_str(),
                     unsigned(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)), why ? why : "unknown error");
        return kLoadFailed;
    }
    auto call = reinterpret_cast<LPFNREGISTERSERVER>(dlsym(handle, entry));
    if (!call) {
        std::fprintf(stderr, "vekregsvr: %s has no entry point %s (0x%08X)\n", module.c_str(), entry,
                     unsigned(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)));
        return kNoEntryPoint;
    }
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HRESULT hr = call();
    if (SUCCEEDED(init)) CoUninitialize();
    if (FAILED(hr)) {
        std::fprintf(stderr, "vekregsvr: %s in %s failed (0x%08X)\n", entry, module.c_str(), unsigned(hr));
        return kCallFailed;
    }
    if (!options.silent) std::printf("vekregsvr: %s in %s succeeded (0x%08X)\n", entry, module.c_str(), unsigned(hr));
    // The module stays loaded until exit: it may have left work for its
    // static destructors.
    return kOk;
}

std::string Text(const std::optional<std::string>& value) { return value && !value->empty() ? *value : "-"; }

int RunList()
{
    HKEY classes = nullptr;
    LONG status = RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &classes);
    if (status == ERROR_FILE_NOT_FOUND) return kOk;  // nothing registered
    for (DWORD index = 0; status == ERROR_SUCCESS; ++index) {
        char name[256];
        DWORD length = sizeof(name);
        status = RegEnumKeyExA(classes, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS) break;
        std::string key = std::string("CLSID\\") + name;
        std::printf("%s\t%s\t%s\n", name, Text(vekcom::ReadRegistryValue(key + "\\ProgID", "")).c_str(),
                    Text(vekcom::ReadRegistryValue(key + "\\InprocServer32", "")).c_str());
    }
    if (classes) RegCloseKey(classes);
    if (status != ERROR_NO_MORE_ITEMS) {
        std::fprintf(stderr, "vekregsvr: cannot read the registry %s (error %ld)\n", vekcom::RegistryPath().c_str(),
                     long(status));
        return kFailed;
    }
    return kOk;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    bool help = false;
    if (!ParseArguments(argc, argv, options, help)) {
        PrintUsage(stderr);
        return kUsage;
    }
    if (help) {
        PrintUsage(stdout);
        return kOk;
    }
    return options.list ? RunList() : RunRegistration(options);
}
