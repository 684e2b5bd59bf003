// vekidl: compiles an interface description into the public C++ header, the
// dispatch source (invokers and embedded type library) and the type library
// file.
//
//   vekidl --idl FILE.idl [--header OUT.h] [--dispatch-header OUT_dispatch.h]
//          [--dispatch OUT_dispatch.cpp] [--tlb OUT.tlb]
//
// Problems are reported as "file:line:col: message" with a non-zero exit
// status, and then no output is written. Outputs whose content would not
// change are left untouched, so that dependent objects are not rebuilt.
#include "checks.h"
#include "parser.h"
#include "writers.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Descriptions are a few hundred lines; anything far larger is not one.
constexpr std::uintmax_t kMaxIdlBytes = 4 * 1024 * 1024;

struct Options {
    std::string idl;
    std::string header;
    std::string dispatchHeader;
    std::string dispatchSource;
    std::string tlb;
};

int Usage(const char* message)
{
    if (message) std::cerr << "vekidl: " << message << "\n";
    std::cerr << "usage: vekidl --idl FILE.idl [--header OUT.h] [--dispatch-header OUT_dispatch.h]"
                 " [--dispatch OUT_dispatch.cpp] [--tlb OUT.tlb]\n";
    return 2;
}

bool ParseOptions(int argc, char** argv, Options& options, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string* target = arg == "--idl"               ? &options.idl
                              : arg == "--header"          ? &options.header
                              : arg == "--dispatch-header" ? &options.dispatchHeader
                              : arg == "--dispatch"        ? &options.dispatchSource
                              : arg == "--tlb"             ? &options.tlb
                                                           : nullptr;
        if (!target) {
            error = "unknown option '" + arg + "'";
            return false;
        }
        if (i + 1 >= argc) {
            error = "option '" + arg + "' needs a value";
            return false;
        }
        *target = argv[++i];
    }
    if (options.idl.empty()) {
        error = "no --idl file given";
        return false;
    }
    return true;
}

bool ReadFile(const std::string& path, std::string& text, std::string& error)
{
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    if (size > kMaxIdlBytes) {
        error = "file too large for an interface description";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        error = "read error";
        return false;
    }
    text = buffer.str();
    return true;
}

// Writes through a temporary file and a rename, so that a reader never sees
// half a file; leaves an unchanged file alone.
bool WriteIfChanged(const std::string& path, const std::string& content, std::string& error)
{
    std::string existing, ignored;
    std::error_code ec;
    if (fs::exists(path, ec) && ReadFile(path, existing, ignored) && existing == content) return true;
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    const std::string temp = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = std::strerror(errno);
            return false;
        }
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.close();
        if (!out) {
            error = "write error";
            fs::remove(temp, ec);
            return false;
        }
    }
    fs::rename(temp, path, ec);
    if (ec) {
        error = ec.message();
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

// How `from` (a file) includes `to`: a path relative to its own folder.
std::string IncludePath(const std::string& from, const std::string& to)
{
    std::error_code ec;
    const fs::path base = fs::absolute(from, ec).parent_path().lexically_normal();
    const fs::path target = fs::absolute(to, ec).lexically_normal();
    fs::path relative = target.lexically_relative(base);
    if (relative.empty()) relative = target.filename();
    return relative.generic_string();
}

void Print(const std::string& path, const vekidl::Diagnostic& d)
{
    std::cerr << path << ":" << d.pos.line << ":" << d.pos.column << ": " << d.message << "\n";
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) return Usage(error.c_str());

    std::string text;
    if (!ReadFile(options.idl, text, error)) {
        std::cerr << "vekidl: cannot read '" << options.idl << "': " << error << "\n";
        return 1;
    }

    vekidl::Document doc;
    doc.path = options.idl;
    vekidl::Diagnostic syntax;
    if (!vekidl::ParseIdl(text, doc, syntax)) {
        Print(options.idl, syntax);
        return 1;
    }
    const std::vector<vekidl::Diagnostic> problems = vekidl::Check(doc);
    for (const vekidl::Diagnostic& d : problems)
        Print(options.idl, d);
    if (!problems.empty()) return 1;

    const std::vector<uint8_t> tlb = vekcom::typelib::Serialize(doc.library);
    // The runtime must accept what is embedded; a refusal here is a fault in
    // this compiler or the runtime, found at build time instead of at load.
    vekcom::typelib::Library reread;
    if (!vekcom::typelib::Deserialize(tlb.data(), tlb.size(), reread, &error)) {
        std::cerr << options.idl << ":1:1: the runtime rejects the type library built from this file: " << error
                  << "\n";
        return 1;
    }

    const std::string source = fs::path(options.idl).filename().string();
    struct Output {
        const std::string& path;
        std::string content;
    };
    std::vector<Output> outputs;
    if (!options.header.empty()) outputs.push_back({options.header, vekidl::WriteHeader(doc, source)});
    if (!options.dispatchHeader.empty()) {
        const std::string include =
            options.header.empty() ? doc.library.name + ".h" : IncludePath(options.dispatchHeader, options.header);
        outputs.push_back({options.dispatchHeader, vekidl::WriteDispatchHeader(doc, source, include)});
    }
    if (!options.dispatchSource.empty()) {
        const std::string include = options.dispatchHeader.empty()
                                        ? doc.library.name + "_dispatch.h"
                                        : IncludePath(options.dispatchSource, options.dispatchHeader);
        outputs.push_back({options.dispatchSource, vekidl::WriteDispatchSource(doc, source, include, tlb)});
    }
    if (!options.tlb.empty()) outputs.push_back({options.tlb, std::string(tlb.begin(), tlb.end())});

    for (const Output& out : outputs) {
        if (!WriteIfChanged(out.path, out.content, error)) {
            std::cerr << "vekidl: cannot write '" << out.path << "': " << error << "\n";
            return 1;
        }
    }
    return 0;
}
