// Helpers of the converter tests: the built module registered into a
// registry of the test process's own, arrays, error information, dispatch
// calls by name, test signals and WAVE files made with the reference tools.
#pragma once

#include <VekConverter.h>

#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace convtest {

// Registers VekConverter.so once per test program (into a registry file of
// the process's own beside the suite's) and gives each test a COM apartment.
class ConverterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // A new FormatConverter created by ProgID through the registry.
    vekcom::ComPtr<IFormatConverter> Create();

    static std::string moduleDir_;
    static std::string regsvr_;
    static bool registered_;
};

struct SafeArrayDeleter {
    void operator()(SAFEARRAY* a) const { SafeArrayDestroy(a); }
};
using Array = std::unique_ptr<SAFEARRAY, SafeArrayDeleter>;

Array MakeArray(std::span<const uint8_t> bytes);
std::vector<uint8_t> BytesOf(SAFEARRAY* array);

// The format record in WAVE's "fmt " layout.
struct Record {
    uint16_t tag = 1;
    uint16_t channels = 2;
    uint32_t rate = 44100;
    uint32_t avgBytes = 176400;
    uint16_t blockAlign = 4;
    uint16_t bits = 16;
    std::vector<uint8_t> extra;

    std::vector<uint8_t> Header() const;
};
Record Pcm(uint32_t rate, uint16_t channels, uint16_t bits);
// The record at the start of a self-describing array (fails the test when
// the array is too short).
Record ParseHeader(std::span<const uint8_t> bytes, size_t* headerSize = nullptr);

// Header + audio.
std::vector<uint8_t> Join(const Record& record, std::span<const uint8_t> audio);

// Convert through the vtable; the output bytes (header and audio), or the
// failure in hr.
std::vector<uint8_t> Convert(IFormatConverter* converter, std::span<const uint8_t> input, HRESULT* hr = nullptr);

// The calling thread's error description, taken (and so cleared).
std::u16string TakeErrorText(std::u16string* source = nullptr);
std::u16string Wide(const std::string& ascii);
std::string Narrow(std::u16string_view text);

// Dispatch by name: positional arguments in natural order.
HRESULT Call(IDispatch* object, const char16_t* name, WORD flags, std::vector<VARIANT> args, VARIANT* result);
VARIANT I4(LONG value);

// `frames` interleaved 16-bit frames: per channel a sine (frequency rising
// with the channel) at half scale plus a little deterministic noise.
std::vector<uint8_t> MakeSignal(uint32_t rate, uint16_t channels, size_t frames);
std::vector<int16_t> Samples(std::span<const uint8_t> bytes);

// A fresh folder under the temporary folder, removed with the object.
using TempDir = vektest::ScratchDir;

// RIFF WAVE with "fmt " (the record) and "data".
void WriteWave(const std::filesystem::path& path, const Record& record, std::span<const uint8_t> data);
// The "fmt " record and "data" bytes of a RIFF WAVE file.
bool ReadWave(const std::filesystem::path& path, Record& record, std::vector<uint8_t>& data);

// Runs a tool; its standard output, or nothing when it fails.
std::optional<std::vector<uint8_t>> RunCommand(const std::vector<std::string>& args);

}  // namespace convtest
