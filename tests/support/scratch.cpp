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
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

const ScratchDir& ProgramScratch(const std::string& prefix)
{
    static const ScratchDir folder(prefix);
    return folder;
}

}  // namespace vektest
