// Running a program of the system or the build: an argument vector (no
// shell), found on PATH when it names no folder, with its standard input
// from /dev/null and its standard output and errors captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vektest {

struct ToolRun {
    bool started = false;  // the program could be run at all
    int status = -1;       // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;

    bool Succeeded() const { return started && status == 0; }
};

// `folder`, when given, is the program's working folder.
ToolRun RunTool(const std::vector<std::string>& args, const std::string& folder = {});

// The blank-separated words of a fixed option list ("-c:a pcm_s16le -ar
// 8000"), for tables of tool options; no quoting.
std::vector<std::string> SplitWords(const std::string& text);

// Whether `name` is an executable file on PATH.
bool HaveTool(const std::string& name);

}  // namespace vektest

// Skips the current test when a reference tool is not installed.
#define VEKTEST_SKIP_WITHOUT(tool)                                                                                     \
    do {                                                                                                               \
        if (!::vektest::HaveTool(tool)) GTEST_SKIP() << (tool) << " is not installed";                                 \
    } while (false)
