/*
 * Prepares the test process and supplies the helpers that the audio file tests share. Before the
 * first test a global environment registers the built modules in a private registry and
 * initialises COM; afterwards it undoes this and deletes the scratch folder. That folder holds the
 * registry, generated media and decoded output, and is created on first use. External tools run as
 * child processes that inherit the environment, so the registry path must be set before the
 * registration tool starts. The remaining helpers convert between COM values and standard
 * containers and collect the PCM of an open file.
 */
#include "support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

// POSIX leaves this declaration to the program. It is passed on to child processes, so variables
// set with setenv reach them.
extern char** environ;

namespace audiotest {

namespace fs = std::filesystem;

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Registers the modules of the build in a registry of this program's own
// and initialises COM on the test thread for the whole run.
class Environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const std::string modules = Env("VEK_BUILD_MODULE_DIR");
        const std::string bin = Env("VEK_TEST_BIN");
        ASSERT_FALSE(modules.empty() || bin.empty())
            << "run through ctest: VEK_BUILD_MODULE_DIR and VEK_TEST_BIN are needed";
        setenv("VEK_COM_REGISTRY", (Scratch() + "/registry").c_str(), 1);
        for (const char* module : {"VekRorizIzud3.so", "VekConverter.so", "VekFormatSettings.so"}) {
            const std::string path = modules + "/" + module;
            // The format-settings module is optional: without it the
            // source's format is simply not handed on as a format object.
            if (std::string(module) == "VekFormatSettings.so" && !fs::exists(path)) continue;
            // Run waits for the tool to finish, so registration is complete before any test
            // creates an object.
            ASSERT_EQ(Run({bin + "/tools/vekregsvr", "/s", path}), 0) << "registering " << path;
        }
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    }
    void TearDown() override
    {
        // Unloads modules no longer in use while COM is still initialised, hence before
        // CoUninitialize.
        CoFreeUnusedLibraries();
        CoUninitialize();
        std::error_code ignored;
        fs::remove_all(Scratch(), ignored);
    }
};

// The initialiser runs before main and so registers the environment in time. GoogleTest takes
// ownership of the object.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

// Runs a program found through PATH and waits for it. The result is its exit code, or -1 if it
// could not be started or ended by a signal. Output without a target goes to /dev/null.
int Run(const std::vector<std::string>& args, const std::string& output, const std::string& errors)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string target = output.empty() ? "/dev/null" : output;
    posix_spawn_file_actions_addopen(&actions, 1, target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string errorTarget = errors.empty() ? "/dev/null" : errors;
    posix_spawn_file_actions_addopen(&actions, 2, errorTarget.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // argv needs writable strings, so the pointers refer to this copy, which must live until the
    // spawn.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// mkdtemp replaces the X characters with a unique name and creates the folder. The static keeps
// one folder for the whole run.
const std::string& Scratch()
{
    static const std::string folder = [] {
        std::string pattern = (fs::temp_directory_path() / "vekaudiofile-XXXXXX").string();
        const char* made = mkdtemp(pattern.data());
        return made ? std::string(made) : std::string();
    }();
    return folder;
}

// Runs a shell recipe once per name and returns the cached path afterwards. The name alone is the
// key: a different recipe under a used name is not run. A failure is not cached, so the next call
// tries again.
std::string Media(const std::string& name, const std::string& recipe)
{
    static std::map<std::string, std::string> made;
    if (auto it = made.find(name); it != made.end()) return it->second;
    const std::string path = Scratch() + "/" + name;
    std::string command = recipe;
    // The search resumes behind the inserted path, so an OUT inside that path is not replaced in
    // turn.
    for (size_t at = command.find("OUT"); at != std::string::npos; at = command.find("OUT", at + path.size()))
        command.replace(at, 3, "'" + path + "'");
    if (Run({"sh", "-c", command}) != 0 || !fs::exists(path)) {
        ADD_FAILURE() << "making " << name << " failed: " << command;
        return "";
    }
    made[name] = path;
    return path;
}

std::string WriteFileBytes(const std::string& name, const std::vector<uint8_t>& bytes)
{
    const std::string path = Scratch() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// Clamps both values: from a vector of 10 bytes, offset 8 and count 5 give 2 bytes. The offset
// goes first, so the subtraction cannot wrap around.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t count)
{
    from = std::min(from, bytes.size());
    count = std::min(count, bytes.size() - from);
    return std::vector<uint8_t>(bytes.begin() + ptrdiff_t(from), bytes.begin() + ptrdiff_t(from + count));
}

std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> FfmpegPcm16(const std::string& path, const std::vector<std::string>& inputArgs)
{
    // Numbers the output files so that one decode does not overwrite another.
    static int counter = 0;
    const std::string out = Scratch() + "/decoded-" + std::to_string(++counter) + ".raw";
    std::vector<std::string> args{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    // ffmpeg applies options to the file that follows them, so those describing the input must
    // come before -i.
    args.insert(args.end(), inputArgs.begin(), inputArgs.end());
    for (const char* a : {"-i", path.c_str(), "-f", "s16le", "-acodec", "pcm_s16le"}) args.emplace_back(a);
    args.push_back(out);
    EXPECT_EQ(Run(args), 0) << "ffmpeg could not decode " << path;
    return ReadFileBytes(out);
}

RiffLayout ReadRiffLayout(const std::vector<uint8_t>& file)
{
    RiffLayout layout;
    auto le32 = [&](size_t at) {
        return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 |
               uint32_t(file[at + 3]) << 24;
    };
    // Skips the 12 bytes of RIFF, size and form type.
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const std::string id(file.begin() + ptrdiff_t(at), file.begin() + ptrdiff_t(at + 4));
        const uint32_t size = le32(at + 4);
        if (id == "fmt ") layout.fmt.assign(file.begin() + ptrdiff_t(at + 8),
                                            file.begin() + ptrdiff_t(std::min(file.size(), at + 8 + size)));
        if (id == "data") {
            // The size is taken as declared in the header, even if the file holds fewer bytes.
            layout.dataOffset = at + 8;
            layout.dataSize = size;
            break;
        }
        // Chunks are padded to even length: a size of 5 advances by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return layout;
}

vekcom::ComPtr<vek::RorizIzud3> NewAudioFile()
{
    vekcom::ComPtr<vek::RorizIzud3> audio;
    EXPECT_EQ(vekcom::CreateObject(audio), S_OK);
    return audio;
}

vek::Bstr Name(const std::string& path)
{
    // Widens byte by byte, which is right for ASCII paths only.
    std::u16string wide(path.begin(), path.end());
    BSTR out = nullptr;
    vek::Bstr::Allocate(wide, &out);
    return vek::Bstr(out);
}

std::vector<uint8_t> Take(SAFEARRAY* array)
{
    // Takes ownership, so the array is destroyed on return; the bytes are copied out before that.
    vek::SafeArrayPtr owned(array);
    const std::span<uint8_t> bytes = vek::BytesOf(array);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Each array is a head followed by PCM, and only the PCM is joined. Reading ends at a null array
// or at one with nothing behind its head. The guard stops a reader that never reaches its end.
std::vector<uint8_t> ReadAllPcm(vek::RorizIzud3* audio, LONG frames, std::vector<uint8_t>* head)
{
    std::vector<uint8_t> pcm;
    for (int guard = 0; guard < 100000; ++guard) {
        SAFEARRAY* array = nullptr;
        EXPECT_EQ(audio->ReadFileSample(frames, &array), S_OK);
        if (!array) break;
        const std::vector<uint8_t> bytes = Take(array);
        const size_t headSize = vek::HeadSizeOf(bytes);
        EXPECT_GT(headSize, 0u);
        if (headSize == 0) break;
        if (head && head->empty()) head->assign(bytes.begin(), bytes.begin() + ptrdiff_t(headSize));
        if (bytes.size() == headSize) break;
        pcm.insert(pcm.end(), bytes.begin() + ptrdiff_t(headSize), bytes.end());
    }
    return pcm;
}

int64_t Quantity(const VARIANT& value) { return value.vt == VT_I8 ? value.llVal : value.lVal; }

VARIANT I4(LONG value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

VARIANT I8(int64_t value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I8;
    v.llVal = value;
    return v;
}

// GetErrorInfo also clears the thread's error object, so a second call returns an empty string
// unless a new error was set.
std::u16string TakeErrorText()
{
    vekcom::ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) != S_OK || !info) return {};
    BSTR text = nullptr;
    info->GetDescription(&text);
    std::u16string out = text ? std::u16string(text, SysStringLen(text)) : std::u16string();
    SysFreeString(text);
    return out;
}

}  // namespace audiotest
