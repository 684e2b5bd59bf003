// The files a command is given: a check that an input can be read at all
// (before the library is asked, so that a missing file is reported as
// such), and the audio files of a folder tree.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vekaudio {

// Why `path` cannot be read as a file ("No such file or directory", "Is a
// directory", "Permission denied"); nothing when it can.
std::optional<std::string> InputProblem(const std::string& path);

// The extensions (".wav", lower case) of the kinds the registered module
// reads, from its own table; empty when it does not describe them.
std::set<std::string> ReadableExtensions();

struct TreeFile {
    std::string path;      // as found (the folder given, then the rest)
    std::string relative;  // below the folder given
};

// The regular files below `folder` whose extension is in `extensions`, in
// name order; hidden files and folders (".name", as the tool's temporary
// files are) are passed over and symbolic links to folders not followed.
// A folder that cannot be read adds its name and reason to *problems.
struct TreeProblem {
    std::string path, reason;
};
std::vector<TreeFile> CollectTree(const std::string& folder, const std::set<std::string>& extensions,
                                  std::vector<TreeProblem>* problems);

// The extension of a name in lower case (".wav": from the last dot of the
// file name, as the library reads it), or "".
std::string LowerExtension(const std::string& name);

}  // namespace vekaudio
