/*
 * Gives the audio file tests their common ground: private COM registration, media files in a
 * scratch folder, and wrappers that unpack or release what COM calls return. The global
 * Environment is added during static initialisation, but its SetUp runs before the first test, and
 * object creation depends on it. Registration, Media and WriteFileBytes share the folder from
 * Scratch. ReadAllPcm passes the arrays it reads through Take and strips their headers, which
 * leaves samples that SnrDb can compare with a decode from FfmpegPcm16.
 */
#include "support.h"

#include "support/media_tools.h"
#include "support/run_tool.h"
#include "support/scratch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace audiotest {

namespace fs = std::filesystem;

namespace {

// An unset variable gives an empty string, so SetUp rejects unset and empty values with one test.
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
        // Must come before the registration tool runs and before COM is used here, so that both
        // work with the private registry.
        setenv("VEK_COM_REGISTRY", (Scratch() + "/registry").c_str(), 1);
        for (const char* module : {"VekRorizIzud3.so", "VekConverter.so", "VekFormatSettings.so"}) {
            const std::string path = modules + "/" + module;
            // The format-settings module is optional: without it the
            // source's format is simply not handed on as a format object.
            if (std::string(module) == "VekFormatSettings.so" && !fs::exists(path)) continue;
            ASSERT_TRUE(vektest::RunTool({bin + "/tools/vekregsvr", "/s", path}).Succeeded()) << "registering " << path;
        }
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    }
    void TearDown() override
    {
        // Unloading has to happen while COM is still initialised, hence before CoUninitialize.
        CoFreeUnusedLibraries();
        CoUninitialize();
    }
};

// Googletest takes ownership of the environment and deletes it. The constant exists so that the
// registration runs as part of static initialisation.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

const std::string& Scratch()
{
    static const std::string folder = vektest::ProgramScratch("vekaudiofile").Folder().string();
    return folder;
}

std::string Media(const std::string& name, const std::string& recipe)
{
    // Keyed by name alone: a second call with the same name and another recipe returns the file
    // made first.
    static std::map<std::string, std::string> made;
    if (auto it = made.find(name); it != made.end()) return it->second;
    const std::string path = Scratch() + "/" + name;
    std::string command = recipe;
    // The search resumes at the end of the inserted path, so a folder or file name that itself
    // contains OUT is not replaced again.
    for (size_t at = command.find("OUT"); at != std::string::npos; at = command.find("OUT", at + path.size()))
        command.replace(at, 3, "'" + path + "'");
    // Success of the command is not enough; the file must exist. Failures are not cached, so a
    // later call tries again.
    if (!vektest::RunTool({"sh", "-c", command}).Succeeded() || !fs::exists(path)) {
        ADD_FAILURE() << "making " << name << " failed: " << command;
        return "";
    }
    made[name] = path;
    return path;
}

std::string WriteFileBytes(const std::string& name, const std::vector<uint8_t>& bytes)
{
    const std::string path = Scratch() + "/" + name;
    vektest::WriteFileBytes(path, bytes);
    return path;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t count)
{
    // Clamping from first keeps the subtraction below from wrapping: with 10 bytes and from 12,
    // from becomes 10 and count 0.
    from = std::min(from, bytes.size());
    count = std::min(count, bytes.size() - from);
    return std::vector<uint8_t>(bytes.begin() + ptrdiff_t(from), bytes.begin() + ptrdiff_t(from + count));
}

std::vector<uint8_t> FfmpegPcm16(const std::string& path, const std::vector<std::string>& inputArgs)
{
    const vektest::PcmDecode decode =
        vektest::DecodeToPcm(path, {.format = "s16le", .codec = "pcm_s16le", .inputArgs = inputArgs});
    EXPECT_TRUE(decode.ran) << "ffmpeg could not decode " << path << ": " << decode.errors;
    return decode.pcm;
}

RiffLayout ReadRiffLayout(const std::vector<uint8_t>& file)
{
    RiffLayout layout;
    auto le32 = [&](size_t at) {
        return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 |
               uint32_t(file[at + 3]) << 24;
    };
    // Skips the RIFF tag, the length and the form type, 4 bytes each.
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const std::string id(file.begin() + ptrdiff_t(at), file.begin() + ptrdiff_t(at + 4));
        const uint32_t size = le32(at + 4);
        if (id == "fmt ")
            layout.fmt.assign(file.begin() + ptrdiff_t(at + 8),
                              file.begin() + ptrdiff_t(std::min(file.size(), at + 8 + size)));
        if (id == "data") {
            // The size is the one declared in the header, even if the file is shorter. The walk
            // ends here, so a fmt chunk placed after the data is not found.
            layout.dataOffset = at + 8;
            layout.dataSize = size;
            break;
        }
        // RIFF chunks are padded to even length: a size of 5 advances by 8 + 5 + 1 = 14.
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
    std::u16string wide(path.begin(), path.end());
    BSTR out = nullptr;
    vek::Bstr::Allocate(wide, &out);
    return vek::Bstr(out);
}

std::vector<uint8_t> Take(SAFEARRAY* array)
{
    vek::SafeArrayPtr owned(array);
    const std::span<uint8_t> bytes = vek::BytesOf(array);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<uint8_t> ReadAllPcm(vek::RorizIzud3* audio, LONG frames, std::vector<uint8_t>* head)
{
    std::vector<uint8_t> pcm;
    // The bound turns a reader that does not reach its end into a finished loop instead of a hang.
    for (int guard = 0; guard < 100000; ++guard) {
        SAFEARRAY* array = nullptr;
        EXPECT_EQ(audio->ReadFileSample(frames, &array), S_OK);
        if (!array) break;
        const std::vector<uint8_t> bytes = Take(array);
        const size_t headSize = vek::HeadSizeOf(bytes);
        EXPECT_GT(headSize, 0u);
        if (headSize == 0) break;
        if (head && head->empty()) head->assign(bytes.begin(), bytes.begin() + ptrdiff_t(headSize));
        // A block holding just a header marks the end, as does a null array above.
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

// GetErrorInfo also clears the thread's error object, so a second call in a row returns an empty
// string.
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

double SnrDb(const std::vector<uint8_t>& decoded, const std::vector<uint8_t>& reference, size_t from)
{
    double signal = 0, noise = 0;
    // from is a byte offset and must be even to stay on sample boundaries. The loop covers the
    // common length and skips an odd last byte.
    for (size_t i = from; i + 1 < std::min(decoded.size(), reference.size()); i += 2) {
        const double x = int16_t(decoded[i] | decoded[i + 1] << 8), y = int16_t(reference[i] | reference[i + 1] << 8);
        signal += y * y;
        noise += (x - y) * (x - y);
    }
    // The floor of 1 avoids division by zero for identical input: a signal sum of 1000000 with no
    // noise gives 60 dB.
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

}  // namespace audiotest
