// The `tags` and `markers` commands of vekaudio.
#pragma once

#include <string>
#include <vector>

namespace vekaudio {

// Prints the tag fields and the stream description of each file, or (with
// --set or --clear, one file) changes them and writes them back. Exit status
// 0 when every file was read (and written), 1 when any failed, 2 for a
// usage error.
int RunTags(const std::vector<std::string>& args);

// Prints the markers of a file, or changes them (--add, --delete, --clear)
// and writes them back, then prints them. Exit status as RunTags.
int RunMarkers(const std::vector<std::string>& args);

}  // namespace vekaudio
