#include "converter_support.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace convtest {

namespace fs = std::filesystem;

std::string ConverterTest::moduleDir_;
std::string ConverterTest::regsvr_;
bool ConverterTest::registered_ = false;

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

int Spawn(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return uint32_t(Get16(p)) | (uint32_t(Get16(p + 2)) << 16); }

std::string RegistryOfThisProcess()
{
    return Env("VEK_COM_REGISTRY") + ".converter-" + std::to_string(getpid());
}

// The process's own registry goes when the process ends.
void RemoveProcessRegistry()
{
    const std::string registry = Env("VEK_COM_REGISTRY");
    if (registry.find(".converter-") == std::string::npos) return;
    std::error_code ignored;
    fs::remove(registry, ignored);
    fs::remove(registry + ".lock", ignored);
}

}  // namespace

void ConverterTest::SetUpTestSuite()
{
    if (registered_) return;
    moduleDir_ = Env("VEK_BUILD_MODULE_DIR");
    const std::string bin = Env("VEK_TEST_BIN");
    if (moduleDir_.empty() || bin.empty() || Env("VEK_COM_REGISTRY").empty()) return;
    // A registry of this process alone, so that tests running in parallel
    // never see each other's registrations.
    const std::string registry = RegistryOfThisProcess();
    fs::create_directories(fs::path(registry).parent_path());
    std::error_code ignored;
    fs::remove(registry, ignored);
    setenv("VEK_COM_REGISTRY", registry.c_str(), 1);
    char resolved[PATH_MAX];
    if (!realpath((moduleDir_ + "/VekConverter.so").c_str(), resolved)) return;
    regsvr_ = bin + "/tools/vekregsvr";
    registered_ = Spawn({regsvr_, "/s", resolved}) == 0;
    std::atexit(RemoveProcessRegistry);
}

void ConverterTest::TearDownTestSuite() {}



void ConverterTest::SetUp()
{
    ASSERT_TRUE(registered_) << "run through ctest: VEK_COM_REGISTRY, VEK_BUILD_MODULE_DIR and VEK_TEST_BIN are "
                                "needed, and registering VekConverter.so must succeed";
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
}

void ConverterTest::TearDown()
{
    SetErrorInfo(0, nullptr);
    CoFreeUnusedLibraries();
    CoUninitialize();
}

vekcom::ComPtr<IFormatConverter> ConverterTest::Create()
{
    vekcom::ComPtr<IFormatConverter> converter;
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"VekConverter.FormatConverter", &clsid), S_OK);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IFormatConverter, converter.PutVoid()), S_OK);
    return converter;
}

Array MakeArray(std::span<const uint8_t> bytes)
{
    Array array(SafeArrayCreateVector(VT_UI1, 0, ULONG(bytes.size())));
    if (!array || bytes.empty()) return array;
    void* data = nullptr;
    SafeArrayAccessData(array.get(), &data);
    std::memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(array.get());
    return array;
}

std::vector<uint8_t> BytesOf(SAFEARRAY* array)
{
    if (!array || array->rgsabound[0].cElements == 0) return {};
    void* data = nullptr;
    SafeArrayAccessData(array, &data);
    const auto* p = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> out(p, p + array->rgsabound[0].cElements);
    SafeArrayUnaccessData(array);
    return out;
}

std::vector<uint8_t> Record::Header() const
{
    std::vector<uint8_t> out;
    Put16(out, tag);
    Put16(out, channels);
    Put32(out, rate);
    Put32(out, avgBytes);
    Put16(out, blockAlign);
    Put16(out, bits);
    Put16(out, uint32_t(extra.size()));
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

Record Pcm(uint32_t rate, uint16_t channels, uint16_t bits)
{
    Record r;
    r.tag = 1;
    r.channels = channels;
    r.rate = rate;
    r.blockAlign = uint16_t(channels * bits / 8);
    r.avgBytes = rate * r.blockAlign;
    r.bits = bits;
    return r;
}

Record ParseHeader(std::span<const uint8_t> bytes, size_t* headerSize)
{
    Record r;
    EXPECT_GE(bytes.size(), 18u);
    if (bytes.size() < 18) return r;
    const uint8_t* p = bytes.data();
    r.tag = Get16(p);
    r.channels = Get16(p + 2);
    r.rate = Get32(p + 4);
    r.avgBytes = Get32(p + 8);
    r.blockAlign = Get16(p + 12);
    r.bits = Get16(p + 14);
    const size_t extra = Get16(p + 16);
    EXPECT_GE(bytes.size(), 18 + extra);
    if (bytes.size() >= 18 + extra) r.extra.assign(p + 18, p + 18 + extra);
    if (headerSize) *headerSize = 18 + r.extra.size();
    return r;
}

std::vector<uint8_t> Join(const Record& record, std::span<const uint8_t> audio)
{
    std::vector<uint8_t> out = record.Header();
    out.insert(out.end(), audio.begin(), audio.end());
    return out;
}

std::vector<uint8_t> Convert(IFormatConverter* converter, std::span<const uint8_t> input, HRESULT* hr)
{
    Array in = MakeArray(input);
    SAFEARRAY* out = nullptr;
    const HRESULT result = converter->Convert(input.empty() ? nullptr : in.get(), &out);
    if (hr) *hr = result;
    else EXPECT_EQ(result, S_OK) << Narrow(TakeErrorText());
    Array holder(out);
    return BytesOf(out);
}

std::u16string TakeErrorText(std::u16string* source)
{
    vekcom::ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) != S_OK || !info) return {};
    BSTR text = nullptr;
    info->GetDescription(&text);
    std::u16string description = text ? std::u16string(text, SysStringLen(text)) : std::u16string();
    SysFreeString(text);
    if (source) {
        text = nullptr;
        info->GetSource(&text);
        *source = text ? std::u16string(text, SysStringLen(text)) : std::u16string();
        SysFreeString(text);
    }
    return description;
}

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string Narrow(std::u16string_view text)
{
    std::string out;
    for (char16_t c : text) out += c < 0x80 ? char(c) : '?';
    return out;
}

HRESULT Call(IDispatch* object, const char16_t* name, WORD flags, std::vector<VARIANT> args, VARIANT* result)
{
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, UINT(reversed.size()), 0};
    if (flags & DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &put;
        params.cNamedArgs = 1;
    }
    EXCEPINFO excep{};
    hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &excep, nullptr);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    return hr;
}

VARIANT I4(LONG value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

std::vector<uint8_t> MakeSignal(uint32_t rate, uint16_t channels, size_t frames)
{
    std::vector<uint8_t> out;
    out.reserve(frames * channels * 2);
    uint32_t noise = 12345;
    for (size_t i = 0; i < frames; ++i) {
        for (uint16_t c = 0; c < channels; ++c) {
            noise = noise * 1103515245u + 12345u;
            const double t = double(i) / rate;
            const double v = 0.5 * std::sin(2 * M_PI * (440.0 + 220.0 * c) * t) + ((noise >> 16) % 200 - 100) / 32768.0;
            const auto s = int16_t(std::lround(v * 32767.0));
            Put16(out, uint16_t(s));
        }
    }
    return out;
}

std::vector<int16_t> Samples(std::span<const uint8_t> bytes)
{
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = int16_t(Get16(bytes.data() + 2 * i));
    return out;
}

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "vekconv-XXXXXX").string();
    if (char* made = mkdtemp(pattern.data())) path_ = made;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
}

void WriteWave(const fs::path& path, const Record& record, std::span<const uint8_t> data)
{
    std::vector<uint8_t> fmt = record.Header();
    if (record.tag == 1) fmt.resize(16);  // PCM "fmt " chunks carry no extra-size field
    std::vector<uint8_t> file{'R', 'I', 'F', 'F'};
    Put32(file, uint32_t(4 + 8 + fmt.size() + 8 + data.size() + (data.size() & 1)));
    file.insert(file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(file, uint32_t(fmt.size()));
    file.insert(file.end(), fmt.begin(), fmt.end());
    file.insert(file.end(), {'d', 'a', 't', 'a'});
    Put32(file, uint32_t(data.size()));
    file.insert(file.end(), data.begin(), data.end());
    if (data.size() & 1) file.push_back(0);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

bool ReadWave(const fs::path& path, Record& record, std::vector<uint8_t>& data)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false, haveData = false;
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = Get32(file.data() + at + 4);
        const size_t body = at + 8;
        const size_t available = std::min<size_t>(size, file.size() - body);
        if (std::memcmp(file.data() + at, "fmt ", 4) == 0 && available >= 16) {
            std::vector<uint8_t> fmt(file.begin() + ptrdiff_t(body), file.begin() + ptrdiff_t(body + available));
            if (fmt.size() < 18) fmt.resize(18, 0);
            record = ParseHeader(fmt);
            haveFormat = true;
        } else if (std::memcmp(file.data() + at, "data", 4) == 0) {
            data.assign(file.begin() + ptrdiff_t(body), file.begin() + ptrdiff_t(body + available));
            haveData = true;
        }
        at = body + available + (available & 1);
    }
    return haveFormat && haveData;
}

std::optional<std::vector<uint8_t>> RunCommand(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::vector<uint8_t> out;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.insert(out.end(), buffer, buffer + n);
    if (pclose(pipe) != 0) return std::nullopt;
    return out;
}

}  // namespace convtest
