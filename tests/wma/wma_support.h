// Helpers of the WMA component tests: both components created through the
// registry and driven by name through IDispatch, as their owners call them,
// and WMA files made by ffmpeg.
#pragma once

#include "support/com_test_support.h"
#include "support/files.h"
#include "support/media_tools.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wmatest {

using vektest::Bytes;
using vektest::Var;

// A BSTR argument that frees itself.
struct Text {
    VARIANT v;
    explicit Text(const std::string& utf8);
    ~Text() { VariantClear(&v); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
};

std::string Utf8(BSTR text);

// The WMA module (and the format-settings module, for profiles) registered
// in a registry of the test's own.
class WmaTest : public vektest::ModuleRegistryTest {
protected:
    WmaTest() : ModuleRegistryTest("wma", "VekWma.so") {}
    void SetUp() override;

    vekcom::ComPtr<IDispatch> NewFile();
    vekcom::ComPtr<IDispatch> NewTags();
    // An AudioFormatWMA object selecting a profile of the given rate,
    // channels and bitrate (bit/s), through a profile list of its own.
    vekcom::ComPtr<IDispatch> NewProfile(int rate, int channels, int bitrate);

    vektest::ScratchDir scratch_{"wmatest"};
};

// Calls by name; the result of a method or property get in *result.
HRESULT CallMethod(IDispatch* object, const char16_t* name, std::vector<VARIANT> args, VARIANT* result = nullptr);
HRESULT PutLong(IDispatch* object, const char16_t* name, int32_t value);
HRESULT PutText(IDispatch* object, const char16_t* name, const std::string& utf8);
int64_t GetNumber(IDispatch* object, const char16_t* name);
std::string GetText(IDispatch* object, const char16_t* name);

// OpenForReading / CreateForWriting / LoadFile / SaveFile with a path.
HRESULT CallWithPath(IDispatch* object, const char16_t* name, const std::string& path);

// ReadBlock(size, out array): the array's bytes.
HRESULT ReadBlock(IDispatch* file, int32_t size, Bytes* block);
// SeekStream(position as VT_I8, origin, out current position).
HRESULT SeekStream(IDispatch* file, int64_t position, int32_t origin, int64_t* current = nullptr,
                   VARTYPE* currentType = nullptr);
HRESULT WriteBlock(IDispatch* file, const Bytes& block);

// The info object of GetOutputInfo or GetDescription.
vekcom::ComPtr<IDispatch> InfoOf(IDispatch* component, const char16_t* member);

// Reads the whole stream with blocks of size bytes; the PCM without heads.
Bytes ReadAll(IDispatch* file, int32_t size);

// The 18-byte head of 16-bit PCM and a block of it.
Bytes PcmHead(int rate, int channels);
Bytes PcmBlock(int rate, int channels, const Bytes& pcm);

// A WMA file made by ffmpeg from a test tone, cached per program:
// `ffmpeg -f lavfi -i sine... -ac CH -ar RATE -c:a CODEC -b:a BITRATE EXTRA`.
struct WmaSource {
    std::string codec = "wmav2";
    int rate = 44100;
    int channels = 2;
    std::string bitrate = "128k";
    double seconds = 2.0;
};
std::string MakeWma(const WmaSource& source, const std::vector<std::string>& extra = {}, const std::string& name = "");

// Interleaved 16-bit frames of a two-tone test signal.
Bytes TestTone(int rate, int channels, int64_t frames);

}  // namespace wmatest
