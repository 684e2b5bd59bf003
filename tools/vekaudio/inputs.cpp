/*
 * Checks whether a single input can be opened, and gathers the audio files of a folder tree. Which
 * extensions count as audio comes from the registered module: its path is looked up in the
 * registry, the library is loaded and its tab-separated table is parsed into a set. The tree walk
 * takes such a set as an argument and tests the lower-cased extension of the regular files it
 * meets against it. No state is kept between calls, and folders that cannot be read are reported
 * beside the files found.
 */
#include "inputs.h"
#include "text.h"

#include <VekRorizIzud3.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace vekaudio {

namespace {

namespace fs = std::filesystem;

std::string ModulePath()
{
    OLECHAR buffer[40];
    // The count includes the terminating null: a GUID in braces has 38 characters, so n is 39 and
    // n - 1 leaves the null out.
    const int n = StringFromGUID2(CLSID_RorizIzud3, buffer, 40);
    if (n <= 0) return {};
    const auto path = vekcom::ReadRegistryValue("CLSID\\" + Utf8(buffer, size_t(n - 1)) + "\\InprocServer32", "");
    return path ? *path : std::string();
}

std::vector<std::string_view> Fields(std::string_view line, char separator)
{
    // The views point into the caller's text, which must outlive them. Empty text still gives one
    // empty field.
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        const size_t at = line.find(separator, start);
        out.push_back(line.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

}  // namespace

std::optional<std::string> InputProblem(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return std::strerror(errno);
    // A folder can be opened with O_RDONLY, so the open below would not catch it.
    if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
    // Without O_NONBLOCK, opening a named pipe would wait until something opens it for writing.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::strerror(errno);
    close(fd);
    return std::nullopt;
}

std::string LowerExtension(const std::string& name)
{
    // From the last dot of the file name, as the library takes it (".wav"
    // alone is a WAVE name).
    const std::string file = fs::path(name).filename().string();
    const size_t dot = file.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : file.substr(dot);
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// The module lists each kind as "kind\tCODE\tNAME\tEXTENSIONS\tREAD\tWRITE".
std::set<std::string> ReadableExtensions()
{
    std::set<std::string> extensions;
    const std::string module = ModulePath();
    void* handle = module.empty() ? nullptr : dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto describe = handle ? reinterpret_cast<HRESULT (*)(BSTR*)>(dlsym(handle, "VekDescribeFormats")) : nullptr;
    BSTR text = nullptr;
    if (describe && SUCCEEDED(describe(&text)) && text) {
        // Needs a name of its own: the views taken in the loops point into this string.
        const std::string all = Utf8(text);
        for (std::string_view line : Fields(all, '\n')) {
            const auto fields = Fields(line, '\t');
            // The size test comes first, as a shorter row has no fields[4] to look at.
            if (fields.size() < 6 || fields[0] != "kind" || fields[4] != "read") continue;
            for (std::string_view extension : Fields(fields[3], ' '))
                if (!extension.empty()) extensions.emplace(extension);
        }
    }
    SysFreeString(text);
    if (handle) dlclose(handle);
    return extensions;
}

namespace {

void CollectFolder(const fs::path& top, const fs::path& folder, const std::set<std::string>& extensions,
                   std::vector<TreeFile>* files, std::vector<TreeProblem>* problems)
{
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
        problems->push_back({folder.string(), error.message()});
        return;
    }
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) {
            problems->push_back({folder.string(), error.message()});
            return;
        }
        const fs::path& path = entries->path();
        if (path.filename().string().rfind('.', 0) == 0) continue;
        std::error_code kindError;
        // A link leading back up the tree could make the recursion endless. A link to a regular
        // file is still taken below.
        if (entries->is_symlink(kindError) && entries->is_directory(kindError)) continue;
        if (entries->is_directory(kindError))
            CollectFolder(top, path, extensions, files, problems);
        else if (entries->is_regular_file(kindError) && extensions.count(LowerExtension(path.string())))
            files->push_back({path.string(), path.lexically_relative(top).string()});
    }
}

}  // namespace

std::vector<TreeFile> CollectTree(const std::string& folder, const std::set<std::string>& extensions,
                                  std::vector<TreeProblem>* problems)
{
    std::vector<TreeFile> files;
    CollectFolder(folder, folder, extensions, &files, problems);
    // A directory lists its entries in no set order. The comparison is by bytes, so "B.wav" comes
    // before "a.wav".
    std::sort(files.begin(), files.end(), [](const TreeFile& a, const TreeFile& b) { return a.path < b.path; });
    return files;
}

}  // namespace vekaudio
