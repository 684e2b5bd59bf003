#include "converter_support.h"

#include "support/byte_image.h"
#include "support/files.h"
#include "support/run_tool.h"

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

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

std::string RegistryOfThisProcess() { return Env("VEK_COM_REGISTRY") + ".converter-" + std::to_string(getpid()); }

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
    registered_ = vektest::RunTool({regsvr_, "/s", resolved}).Succeeded();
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
    return vektest::ByteImage()
        .Le16(tag)
        .Le16(channels)
        .Le32(rate)
        .Le32(avgBytes)
        .Le16(blockAlign)
        .Le16(bits)
        .Le16(uint16_t(extra.size()))
        .Raw(extra)
        .bytes;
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
    r.tag = vektest::ReadLe16(bytes, 0);
    r.channels = vektest::ReadLe16(bytes, 2);
    r.rate = vektest::ReadLe32(bytes, 4);
    r.avgBytes = vektest::ReadLe32(bytes, 8);
    r.blockAlign = vektest::ReadLe16(bytes, 12);
    r.bits = vektest::ReadLe16(bytes, 14);
    const size_t extra = vektest::ReadLe16(bytes, 16);
    EXPECT_GE(bytes.size(), 18 + extra);
    if (bytes.size() >= 18 + extra) r.extra.assign(bytes.begin() + 18, bytes.begin() + ptrdiff_t(18 + extra));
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
    if (hr)
        *hr = result;
    else
        EXPECT_EQ(result, S_OK) << Narrow(TakeErrorText());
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
    for (char16_t c : text)
        out += c < 0x80 ? char(c) : '?';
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
            const auto s = uint16_t(int16_t(std::lround(v * 32767.0)));
            out.push_back(uint8_t(s));
            out.push_back(uint8_t(s >> 8));
        }
    }
    return out;
}

std::vector<int16_t> Samples(std::span<const uint8_t> bytes)
{
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = int16_t(vektest::ReadLe16(bytes, 2 * i));
    return out;
}

void WriteWave(const fs::path& path, const Record& record, std::span<const uint8_t> data)
{
    std::vector<uint8_t> fmt = record.Header();
    if (record.tag == 1) fmt.resize(16);  // PCM "fmt " chunks carry no extra-size field
    vektest::ByteImage wave;
    wave.ChunkHeader("fmt ", uint32_t(fmt.size())).Raw(fmt).Chunk("data", data);
    vektest::WriteFileBytes(path, vektest::ByteImage().Form("RIFF", "WAVE", wave.bytes).bytes);
}

bool ReadWave(const fs::path& path, Record& record, std::vector<uint8_t>& data)
{
    const std::vector<uint8_t> file = vektest::ReadFileBytes(path);
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false, haveData = false;
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = vektest::ReadLe32(file, at + 4);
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

std::optional<std::vector<uint8_t>> RunCommand(const std::vector<std::string>& args)
{
    const vektest::ToolRun run = vektest::RunTool(args);
    if (!run.Succeeded()) return std::nullopt;
    return std::vector<uint8_t>(run.out.begin(), run.out.end());
}

}  // namespace convtest
