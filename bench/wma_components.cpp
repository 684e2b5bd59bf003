// The WMA components against ffmpeg, driven directly through their
// interfaces as the audio file object and the tag object drive them:
// decoding 10 minutes of WMA v2 (128 kbit/s) to a WAVE file, encoding the
// same signal to WMA v2 at 128 kbit/s, and a tag save of a file of about
// 100 MB. Prints one ratio line per measurement.
#include "converter_common.h"

#include <VekWma.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

using namespace vekbench;

constexpr int kRuns = 3;

struct Bstr {
    BSTR b;
    explicit Bstr(const fs::path& path) : b(NewPathString(path)) {}
    ~Bstr() { SysFreeString(b); }
};

void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// Decodes wma into a WAVE file at out through the file component.
bool DecodeToWave(ComSession& com, const fs::path& wma, const fs::path& out, std::string& error)
{
    vekcom::ComPtr<IWmaFile> file;
    HRESULT hr = com.CreateByProgId(u"VekWma.WmaFile", file);
    Bstr name(wma);
    if (SUCCEEDED(hr)) hr = file->OpenForReading(name.b);
    if (FAILED(hr)) {
        error = "OpenForReading: " + HresultText(hr);
        return false;
    }
    std::FILE* wave = std::fopen(out.c_str(), "wb");
    if (!wave) {
        error = "cannot write " + out.string();
        return false;
    }
    std::vector<uint8_t> head;
    head.resize(44);
    std::fwrite(head.data(), 1, head.size(), wave);
    uint64_t bytes = 0;
    uint32_t rate = 0, channels = 0;
    for (;;) {
        SAFEARRAY* block = nullptr;
        // About a second of the stored stream per call, as the audio file object reads.
        hr = file->ReadBlock(16000, &block);
        if (FAILED(hr) || !block) {
            error = "ReadBlock: " + HresultText(hr);
            std::fclose(wave);
            return false;
        }
        const auto* data = static_cast<const uint8_t*>(block->pvData);
        const size_t size = block->rgsabound[0].cElements;
        channels = data[2] | data[3] << 8;
        rate = data[4] | data[5] << 8 | data[6] << 16 | uint32_t(data[7]) << 24;
        if (size > 18) std::fwrite(data + 18, 1, size - 18, wave);
        bytes += size - 18;
        SafeArrayDestroy(block);
        if (size <= 18) break;
    }
    head.clear();
    head.insert(head.end(), {'R', 'I', 'F', 'F'});
    PutLe(head, uint32_t(36 + bytes), 4);
    head.insert(head.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLe(head, 16, 4);
    PutLe(head, 1, 2);
    PutLe(head, channels, 2);
    PutLe(head, rate, 4);
    PutLe(head, rate * channels * 2, 4);
    PutLe(head, channels * 2, 2);
    PutLe(head, 16, 2);
    head.insert(head.end(), {'d', 'a', 't', 'a'});
    PutLe(head, uint32_t(bytes), 4);
    std::fseek(wave, 0, SEEK_SET);
    std::fwrite(head.data(), 1, head.size(), wave);
    std::fclose(wave);
    file->CloseStream();
    return bytes > 0;
}

// Encodes the signal's raw PCM into out in blocks of about a second.
bool EncodeSignal(ComSession& com, const Signal& signal, const fs::path& out, std::string& error)
{
    vekcom::ComPtr<IWmaFile> file;
    HRESULT hr = com.CreateByProgId(u"VekWma.WmaFile", file);
    Bstr name(out);
    // The component's default profile: 128 kbit/s, 44100 Hz, stereo.
    if (SUCCEEDED(hr)) hr = file->CreateForWriting(name.b);
    if (FAILED(hr)) {
        error = "CreateForWriting: " + HresultText(hr);
        return false;
    }
    std::ifstream raw(signal.raw, std::ios::binary);
    const WaveHeader header = PcmHeader(44100, 2);
    std::vector<uint8_t> block(header.Size() + 176400);
    header.WriteTo(block.data());
    for (;;) {
        raw.read(reinterpret_cast<char*>(block.data() + header.Size()), 176400);
        const size_t got = size_t(raw.gcount());
        if (got == 0) break;
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, ULONG(header.Size() + got));
        std::copy_n(block.data(), header.Size() + got, static_cast<uint8_t*>(array->pvData));
        hr = file->WriteBlock(array);
        SafeArrayDestroy(array);
        if (FAILED(hr)) {
            error = "WriteBlock: " + HresultText(hr);
            return false;
        }
    }
    hr = file->CloseStream();
    if (FAILED(hr)) error = "CloseStream: " + HresultText(hr);
    return SUCCEEDED(hr);
}

bool SaveTags(ComSession& com, const fs::path& wma, std::string& error)
{
    vekcom::ComPtr<IWmaTags> tags;
    HRESULT hr = com.CreateByProgId(u"VekWma.WmaTags", tags);
    Bstr name(wma);
    if (SUCCEEDED(hr)) hr = tags->LoadFile(name.b);
    BSTR title = SysAllocString(u"A new title");
    if (SUCCEEDED(hr)) hr = tags->put_Title(title);
    SysFreeString(title);
    if (SUCCEEDED(hr)) hr = tags->SaveFile(name.b);
    if (FAILED(hr)) error = "tag save: " + HresultText(hr);
    return SUCCEEDED(hr);
}

// Mean seconds of runs of work, each after an untimed prepare; false with
// the reason when one fails.
template <class Work, class Prepare>
bool TimeOurs(Work&& work, double& mean, std::string& error, Prepare&& prepare)
{
    prepare();
    if (!work(error)) return false;  // warm-up
    double total = 0;
    for (int i = 0; i < kRuns; ++i) {
        prepare();
        const Stopwatch watch;
        if (!work(error)) return false;
        total += watch.Seconds();
    }
    mean = total / kRuns;
    return true;
}

template <class Work>
bool TimeOurs(Work&& work, double& mean, std::string& error)
{
    return TimeOurs(work, mean, error, [] {});
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    options.data = DefaultDataFolder();
    if (!ParseOptions(argc, argv, options)) return 2;
    if (!HaveTools({"ffmpeg"})) return 2;
    std::string error;
    Signal signal;
    if (!PrepareSignal(options, signal, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    ComSession com;
    if (!com.StartModules({"VekWma.so", "VekFormatSettings.so"}, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const std::string length = LengthLabel(options.seconds);
    const fs::path wma = options.data / ("signal-" + std::to_string(options.seconds) + "-wmav2-128k.wma");
    if (!EncodeWithFfmpeg(signal.wav, {}, {"-c:a", "wmav2", "-b:a", "128k", "-f", "asf"}, wma, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    WarmCache(wma);
    WarmCache(signal.wav);
    ScratchFolder scratch;
    std::vector<double> theirs;
    double ours = 0;

    const fs::path ourWave = scratch.path() / "ours.wav", theirWave = scratch.path() / "theirs.wav";
    const std::string decodeLabel = "decode wmav2 128k " + length + " to WAVE";
    if (!TimeOurs([&](std::string& e) { return DecodeToWave(com, wma, ourWave, e); }, ours, error))
        PrintFailed(decodeLabel, error);
    else if (!TimeProcesses({{"ffmpeg", "-v", "error", "-y", "-i", wma.string(), theirWave.string()}}, kRuns, theirs,
                            error))
        PrintFailed(decodeLabel, error);
    else
        PrintRatio(decodeLabel, ours, "ffmpeg", theirs[0], 1.00);

    const fs::path ourWma = scratch.path() / "ours.wma", theirWma = scratch.path() / "theirs.wma";
    const std::string encodeLabel = "encode wmav2 128k " + length;
    if (!TimeOurs([&](std::string& e) { return EncodeSignal(com, signal, ourWma, e); }, ours, error))
        PrintFailed(encodeLabel, error);
    else if (!TimeProcesses({{"ffmpeg", "-v", "error", "-y", "-i", signal.wav.string(), "-c:a", "wmav2", "-b:a", "128k",
                              theirWma.string()}},
                            kRuns, theirs, error))
        PrintFailed(encodeLabel, error);
    else
        PrintRatio(encodeLabel, ours, "ffmpeg", theirs[0], 1.05);

    // About 100 MB: the 128 kbit/s stream repeated (6250 s).
    const int repeats = std::max(1, 6250 / options.seconds);
    const fs::path big = options.data / ("signal-" + std::to_string(options.seconds) + "-wmav2-128k-x" +
                                         std::to_string(repeats) + ".wma");
    if (!EncodeWithFfmpeg(wma, {"-stream_loop", std::to_string(repeats - 1)}, {"-c", "copy", "-f", "asf"}, big, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const fs::path ourCopy = scratch.path() / "tagged.wma", theirOut = scratch.path() / "tagged-ffmpeg.wma";
    std::error_code ec;
    const std::string saveLabel = "tag save of " + std::to_string(fs::file_size(big, ec) / 1000000) + " MB WMA";
    WarmCache(big);
    const auto copyBig = [&] { fs::copy_file(big, ourCopy, fs::copy_options::overwrite_existing); };
    if (!TimeOurs([&](std::string& e) { return SaveTags(com, ourCopy, e); }, ours, error, copyBig))
        PrintFailed(saveLabel, error);
    else if (!TimeProcesses({{"ffmpeg", "-v", "error", "-y", "-i", big.string(), "-c", "copy", "-map_metadata", "0",
                              "-metadata", "title=A new title", theirOut.string()}},
                            kRuns, theirs, error))
        PrintFailed(saveLabel, error);
    else
        PrintRatio(saveLabel, ours, "ffmpeg", theirs[0], 1.50);
    return 0;
}
