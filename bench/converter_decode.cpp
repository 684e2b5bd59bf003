// Decoding speed of the converter component against ffmpeg: the test signal
// is encoded to MP3, AAC (ADTS), Ogg Vorbis and AC-3 by ffmpeg, then each
// file is decoded to 16-bit PCM through the converter the way the audio
// file object reads a stream (arrays of the stream's format record and
// about one second of stored bytes, then an empty array to drain), and by
// `ffmpeg -i FILE -f s16le /dev/null`. One run each; ratio = ours / ffmpeg.
#include "converter_common.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace {

using namespace vekbench;

constexpr double kTarget = 1.0;

struct Case {
    const char* name;
    const char* extension;
    std::vector<std::string> ffmpegOptions;  // how ffmpeg makes the file
    // The stream's format record and the offset of its first stored byte;
    // false with the reason when the file does not have the expected shape.
    std::function<bool(const fs::path& file, int seconds, WaveHeader& header, uint64_t& offset, std::string& error)>
        describe;
};

std::vector<uint8_t> FirstBytes(const fs::path& file, size_t count)
{
    std::vector<uint8_t> bytes(count);
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return {};
    const size_t got = std::fread(bytes.data(), 1, count, f);
    std::fclose(f);
    bytes.resize(got);
    return bytes;
}

uint64_t FileSize(const fs::path& file)
{
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : uint64_t(size);
}

// Length of an ID3v2 tag at the start of the file (0 without one); the
// stream's first frame follows it.
uint64_t Id3v2Length(const fs::path& file)
{
    const std::vector<uint8_t> b = FirstBytes(file, 10);
    if (b.size() < 10 || b[0] != 'I' || b[1] != 'D' || b[2] != '3') return 0;
    if ((b[6] | b[7] | b[8] | b[9]) & 0x80) return 0;  // not a syncsafe size: no tag
    const uint64_t size = uint64_t(b[6]) << 21 | uint64_t(b[7]) << 14 | uint64_t(b[8]) << 7 | b[9];
    return 10 + size + ((b[5] & 0x10) ? 10 : 0);
}

WaveHeader Compressed(uint16_t tag, uint32_t avgBytesPerSec, uint16_t bits)
{
    WaveHeader h;
    h.formatTag = tag;
    h.channels = 2;
    h.sampleRate = 44100;
    h.avgBytesPerSec = avgBytesPerSec;
    h.blockAlign = 1;
    h.bitsPerSample = bits;
    return h;
}

// Byte rate measured over the whole file, at least 1.
uint32_t AverageByteRate(const fs::path& file, int seconds)
{
    const uint64_t rate = FileSize(file) / uint64_t(seconds);
    return uint32_t(std::clamp<uint64_t>(rate, 1, UINT32_MAX));
}

bool DescribeMp3(const fs::path& file, int, WaveHeader& header, uint64_t& offset, std::string&)
{
    constexpr uint32_t kbps = 192;
    header = Compressed(0x0055, kbps * 125, 0);
    // The MPEG layer-3 record: id, flags, block size, frames per block,
    // codec delay.
    Put16(header.extra, 1);
    Put32(header.extra, 2);
    Put16(header.extra, kbps * 144000 / 44100);
    Put16(header.extra, 1);
    Put16(header.extra, 1393);
    offset = Id3v2Length(file);
    return true;
}

bool DescribeAac(const fs::path& file, int seconds, WaveHeader& header, uint64_t& offset, std::string& error)
{
    const std::vector<uint8_t> adts = FirstBytes(file, 7);
    if (adts.size() < 7 || adts[0] != 0xFF || (adts[1] & 0xF6) != 0xF0) {
        error = "the AAC file does not begin with an ADTS header";
        return false;
    }
    header = Compressed(0xA106, AverageByteRate(file, seconds), 16);
    // Channel mask (0: from the channel count), two zero words, the ADTS
    // profile, then the stream's first ADTS header.
    Put16(header.extra, 0);
    Put16(header.extra, 0);
    Put16(header.extra, 0);
    Put16(header.extra, adts[2] >> 6);
    header.extra.insert(header.extra.end(), adts.begin(), adts.end());
    offset = 0;
    return true;
}

bool DescribeVorbis(const fs::path& file, int seconds, WaveHeader& header, uint64_t& offset, std::string& error)
{
    const std::vector<uint8_t> start = FirstBytes(file, 4);
    if (start.size() < 4 || start[0] != 'O' || start[1] != 'g' || start[2] != 'g' || start[3] != 'S') {
        error = "the Ogg file does not begin with an Ogg page";
        return false;
    }
    header = Compressed(0x674F, AverageByteRate(file, seconds), 16);
    header.extra = {0x00, 0x00, 0x01, 0x02, 0x02, 0x20, 0x17, 0x07};
    offset = 0;  // the whole file: the decoder reads the Vorbis headers from it
    return true;
}

bool DescribeAc3(const fs::path& file, int, WaveHeader& header, uint64_t& offset, std::string& error)
{
    const std::vector<uint8_t> start = FirstBytes(file, 2);
    if (start.size() < 2 || start[0] != 0x0B || start[1] != 0x77) {
        error = "the AC-3 file does not begin with a sync frame";
        return false;
    }
    header = Compressed(0x0092, 192 * 125, 16);
    header.extra = {0, 0};
    offset = 0;
    return true;
}

// Decodes file through a new converter; the time taken and the outcome.
double DecodeOurs(ComSession& com, const fs::path& file, const WaveHeader& header, uint64_t offset,
                  StreamResult& result)
{
    Stopwatch clock;
    vekcom::ComPtr<IFormatConverter> converter;
    HRESULT hr = com.CreateConverter(converter);
    if (FAILED(hr)) {
        result.error = "creating the converter failed: " + HresultText(hr);
        return 0;
    }
    hr = converter->SetPcmTarget(LONG(header.sampleRate), header.channels, 16, 0);
    if (FAILED(hr)) {
        result.error = "SetPcmTarget failed: " + HresultText(hr);
        return 0;
    }
    hr = converter->SetOutputFamily(20);
    if (FAILED(hr)) {
        result.error = "SetOutputFamily(20) failed: " + HresultText(hr);
        return 0;
    }
    result = StreamFile(converter.Get(), file, offset, header, header.avgBytesPerSec);
    converter.Reset();
    return clock.Seconds();
}

// Why the decoded output is not the signal, or empty when it is.
std::string OutputProblem(const StreamResult& result, int64_t expectedFrames)
{
    if (!result.outputHeader) return "the converter returned no output";
    const WaveHeader& h = *result.outputHeader;
    if (h.formatTag != 1 || h.channels != 2 || h.sampleRate != 44100 || h.bitsPerSample != 16)
        return "the output is tag " + std::to_string(h.formatTag) + ", " + std::to_string(h.channels) + " channels, " +
               std::to_string(h.sampleRate) + " Hz, " + std::to_string(h.bitsPerSample) +
               " bits, not 16-bit stereo PCM at 44100 Hz";
    if (!result.sound) return "the decoded output is silent";
    const int64_t frames = int64_t(result.audioBytes / 4);
    // Encoder delay and padding add a few thousand frames at most.
    const int64_t slack = expectedFrames / 100 + 4096;
    if (frames < expectedFrames - slack || frames > expectedFrames + slack)
        return "decoded " + std::to_string(frames) + " frames, the signal has " + std::to_string(expectedFrames);
    return {};
}

void RunCase(const Case& c, const Options& options, const Signal& signal, ComSession& com)
{
    const std::string label = std::string("decode ") + c.name + " " + LengthLabel(options.seconds);
    const fs::path file = options.data / ("signal-" + std::to_string(options.seconds) + "s." + c.extension);
    std::string error;
    if (!EncodeWithFfmpeg(signal.wav, {}, c.ffmpegOptions, file, error)) {
        PrintSkipped(label, "the test file cannot be made: " + error);
        return;
    }
    WaveHeader header;
    uint64_t offset = 0;
    if (!c.describe(file, options.seconds, header, offset, error)) {
        PrintFailed(label, error);
        return;
    }
    WarmCache(file);
    StreamResult result;
    const double ours = DecodeOurs(com, file, header, offset, result);
    if (!result.error.empty()) {
        PrintFailed(label, result.error);
        return;
    }
    if (const std::string problem = OutputProblem(result, signal.frames); !problem.empty()) {
        PrintFailed(label, problem);
        return;
    }
    Note(label + ": " + std::to_string(result.audioBytes / 4) + " frames decoded (the signal has " +
         std::to_string(signal.frames) + ")");
    const ProcessResult reference =
        RunProcess({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "s16le", "-y", "/dev/null"});
    if (!reference.started || reference.status != 0) {
        PrintFailed(label, ProcessProblem("ffmpeg", reference));
        return;
    }
    PrintRatio(label, ours, "ffmpeg", reference.seconds, kTarget);
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    Signal signal;
    ComSession com;
    if (!StartConverterBenchmark("converter_decode", argc, argv, {"ffmpeg"}, false, options, signal, com)) return 2;
    const std::vector<Case> cases{
        {"mp3", "mp3", {"-c:a", "libmp3lame", "-b:a", "192k", "-f", "mp3"}, DescribeMp3},
        {"aac", "aac", {"-c:a", "aac", "-b:a", "160k", "-f", "adts"}, DescribeAac},
        {"vorbis", "ogg", {"-c:a", "libvorbis", "-q:a", "5", "-f", "ogg"}, DescribeVorbis},
        {"ac3", "ac3", {"-c:a", "ac3", "-b:a", "192k", "-f", "ac3"}, DescribeAc3},
    };
    for (const Case& c : cases)
        RunCase(c, options, signal, com);
    return 0;
}
