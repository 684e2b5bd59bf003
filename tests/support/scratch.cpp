#include "support/scratch.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace vektest {

namespace fs = std::filesystem;

ScratchDir::ScratchDir(const std::string& prefix)
{
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder from " + pattern);
    folder_ = pattern;
}

ScratchDir::~ScratchDir()
{
    // Read-only files and folders a test made must not keep the tree alive.
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ignored);
    fs::remove_all(folder_, ignored);
}

const ScratchDir& ProgramScratch(const std::string& prefix)
{
    static const ScratchDir folder(prefix);
    return folder;
}

}  // namespace vektest
