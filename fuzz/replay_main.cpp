// A main for a fuzz target built with the ordinary compiler: runs the
// target's entry point once over every file named on the command line and
// every file in the folders named there (the corpus and the saved findings),
// so that the test suite replays them without libFuzzer. A broken property
// aborts (vekfuzz::Require) and a sanitizer finding ends the process, so
// either fails the test.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Only some targets set up state once per process.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

// The files of a folder in name order (so that a run repeats), or the named
// file itself; false when the name exists as neither.
bool CollectInputs(const fs::path& name, std::vector<fs::path>& inputs)
{
    std::error_code error;
    if (fs::is_regular_file(name, error)) {
        inputs.push_back(name);
        return true;
    }
    if (!fs::is_directory(name, error)) return false;
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(name, error))
        if (entry.is_regular_file(error)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    inputs.insert(inputs.end(), files.begin(), files.end());
    return !error;
}

bool ReadInput(const fs::path& path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// One input in a buffer of exactly its size, as libFuzzer hands it over, so
// that a read past the end is seen by AddressSanitizer.
void RunInput(const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> exact(bytes);
    exact.shrink_to_fit();
    LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER-OR-FILE...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (!CollectInputs(argv[i], inputs)) {
            std::fprintf(stderr, "no such file or folder: %s\n", argv[i]);
            return 2;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 2;
    }
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<uint8_t> bytes;
    for (const fs::path& input : inputs) {
        // Named first, so that the log of a failed run ends at its input.
        std::fprintf(stderr, "replaying %s\n", input.c_str());
        std::fflush(stderr);
        if (!ReadInput(input, bytes)) {
            std::fprintf(stderr, "cannot read %s\n", input.c_str());
            return 2;
        }
        RunInput(bytes);
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
