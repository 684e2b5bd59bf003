// The tools tests' world: the build's modules registered in a registry of
// the program's own (VEK_COM_REGISTRY, which the tool inherits), a scratch
// folder, audio files made by sox and ffmpeg, and runs of the built tool.
#pragma once

#include "support/media_tools.h"
#include "support/run_tool.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace tooltest {

// The program's scratch folder (removed at exit).
const std::string& Scratch();

// The built vekaudio.
std::string Tool();

// vekaudio ARGS, its standard input from /dev/null.
vektest::ToolRun Vekaudio(const std::vector<std::string>& args);

// vekaudio ARGS started in the background with its output thrown away; the
// process id, or -1.
pid_t StartVekaudio(const std::vector<std::string>& args);

// The exit status of a background run (the signal as 128 + N).
int WaitFor(pid_t pid);

// A file made once per program by `sh -c recipe`, OUT standing for its path
// in the scratch folder; "" (and a failure) when the recipe fails.
std::string Media(const std::string& name, const std::string& recipe);

// ffprobe's first audio stream and container.
vektest::StreamProbe Probe(const std::string& path);

// Sample frames in the file by ffmpeg's decode (16-bit, the file's channels).
int64_t DecodedFrames(const std::string& path, int channels);

// The names in a folder (hidden ones too), sorted.
std::vector<std::string> Names(const std::string& folder);

}  // namespace tooltest
