// The audiofile tests' world: COM initialised on the test thread, a registry
// of the program's own in which the audio file module and the converter are
// registered, audio files made at test time by ffmpeg and sox, and helpers
// that read what the audio file object hands out.
#pragma once

#include "audiofile/rorizizud3.h"

#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace audiotest {

using vektest::ReadFileBytes;

// The program's scratch folder (removed at exit).
const std::string& Scratch();

// A file made once per test program by the shell command `recipe` (run as
// `sh -c`, so that recipes can pipe one tool into another), in which OUT
// stands for the file's path. Fails the test (and returns "") when the
// recipe fails.
std::string Media(const std::string& name, const std::string& recipe);

// A file of the given bytes in the scratch folder.
std::string WriteFileBytes(const std::string& name, const std::vector<uint8_t>& bytes);
// count bytes of bytes from `from`, cut to what there is.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t count);

// ffmpeg's decode of path to interleaved 16-bit little-endian PCM (inputArgs
// go before -i, for headerless streams).
std::vector<uint8_t> FfmpegPcm16(const std::string& path, const std::vector<std::string>& inputArgs = {});

// The payload of the first "data" chunk of a RIFF file and its "fmt " bytes,
// found by walking the chunks independently of the library.
struct RiffLayout {
    std::vector<uint8_t> fmt;
    size_t dataOffset = 0;
    uint32_t dataSize = 0;  // as declared
};
RiffLayout ReadRiffLayout(const std::vector<uint8_t>& file);

// A new audio file object (the module's own class, so that tests can see
// its state), or a failed expectation.
vekcom::ComPtr<vek::RorizIzud3> NewAudioFile();

vek::Bstr Name(const std::string& path);

// The bytes of an array the object handed out (and frees it).
std::vector<uint8_t> Take(SAFEARRAY* array);

// Reads the whole stream with ReadFileSample(frames) calls and returns the
// audio bytes without the heads; the first head goes to *head.
std::vector<uint8_t> ReadAllPcm(vek::RorizIzud3* audio, LONG frames, std::vector<uint8_t>* head = nullptr);

// The signal-to-noise ratio in dB of 16-bit little-endian PCM `decoded`
// against `reference`, over their common length from byte `from`.
double SnrDb(const std::vector<uint8_t>& decoded, const std::vector<uint8_t>& reference, size_t from = 0);

// The VARIANT values of the AudioInfo.
int64_t Quantity(const VARIANT& value);

// Holds a VARIANT and clears it.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    ~Var() { VariantClear(&v); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
};

VARIANT I4(LONG value);
VARIANT I8(int64_t value);

// The thread's error description (taken, so cleared).
std::u16string TakeErrorText();

}  // namespace audiotest
