// Encoding speed of the converter component against the reference
// encoders: the stereo 44100 Hz test signal goes through the converter
// (a setter, SetOutputFamily, PCM arrays of one second, then an empty array
// to drain) and through lame (CBR 128 and VBR V2), oggenc -q 5 and ffmpeg's
// AAC and AC-3 encoders reading the same signal as a WAVE file. One run
// each; ratio = ours / reference, target <= 1.05. An encoder the converter
// cannot do (its setter or Convert fails) is reported as skipped with the
// failure, never measured.
#include "converter_common.h"

#include <cstdio>
#include <functional>

namespace {

using namespace vekbench;

constexpr double kTarget = 1.05;

// Selects the output on a fresh converter; on failure names the call.
using Setup = std::function<HRESULT(IFormatConverter* converter, ComSession& com, std::string& call)>;

struct Case {
    std::string name;
    Setup setup;
    LONG family;
    uint16_t tag;      // of the encoded output
    std::string tool;  // the reference, as printed
    // The reference's command line for input WAV and output file.
    std::function<std::vector<std::string>(const std::string& wav, const std::string& out)> reference;
};

HRESULT SetupMp3Vbr(IFormatConverter* converter, ComSession& com, std::string& call)
{
    call = "creating VekFormatSettings.AudioFormatMP3";
    vekcom::ComPtr<IAudioFormatMP3> settings;
    HRESULT hr = com.CreateByProgId(u"VekFormatSettings.AudioFormatMP3", settings);
    if (FAILED(hr)) return hr;
    call = "setting the MP3 settings object's properties";
    // lame -V 2: the newer VBR search at quality 2, lame's own bitrate limits.
    if (FAILED(hr = settings->put_SampleRate(44100)) || FAILED(hr = settings->put_Channels(2)) ||
        FAILED(hr = settings->put_VbrCodingMethod(3)) || FAILED(hr = settings->put_VbrQuality(2)) ||
        FAILED(hr = settings->put_Bitrate(0)) || FAILED(hr = settings->put_VbrBitrate(0)))
        return hr;
    vekcom::ComPtr<IDispatch> dispatch;
    call = "QueryInterface(IDispatch) on the MP3 settings object";
    if (FAILED(hr = settings.As(dispatch))) return hr;
    call = "SetFormatMP3Ex";
    return converter->SetFormatMP3Ex(dispatch.Get());
}

HRESULT SetupAac(IFormatConverter* converter, ComSession& com, std::string& call)
{
    call = "creating VekFormatSettings.AudioFormatAAC";
    vekcom::ComPtr<IAudioFormatAAC> settings;
    HRESULT hr = com.CreateByProgId(u"VekFormatSettings.AudioFormatAAC", settings);
    if (FAILED(hr)) return hr;
    call = "setting the AAC settings object's properties";
    if (FAILED(hr = settings->put_SampleRate(44100)) || FAILED(hr = settings->put_Channels(2)) ||
        FAILED(hr = settings->put_Bitrate(128)))
        return hr;
    vekcom::ComPtr<IDispatch> dispatch;
    call = "QueryInterface(IDispatch) on the AAC settings object";
    if (FAILED(hr = settings.As(dispatch))) return hr;
    call = "SetFormatAAC";
    return converter->SetFormatAAC(dispatch.Get());
}

std::vector<Case> Cases()
{
    return {
        {"mp3 cbr 128",
         [](IFormatConverter* c, ComSession&, std::string& call) {
             call = "SetFormatMP3(44100, 128, 2)";
             return c->SetFormatMP3(44100, 128, 2);
         },
         2, 0x0055, "lame -b 128",
         [](const std::string& wav, const std::string& out) {
             return std::vector<std::string>{"lame", "--quiet", "-b", "128", wav, out};
         }},
        {"mp3 vbr V2", SetupMp3Vbr, 2, 0x0055, "lame -V 2",
         [](const std::string& wav, const std::string& out) {
             return std::vector<std::string>{"lame", "--quiet", "-V", "2", wav, out};
         }},
        {"vorbis q5",
         [](IFormatConverter* c, ComSession&, std::string& call) {
             call = "SetFormatOggVorbis(44100, 2, 0, 0, 0, 5)";
             return c->SetFormatOggVorbis(44100, 2, 0, 0, 0, 5);
         },
         4, 0x674F, "oggenc -q 5",
         [](const std::string& wav, const std::string& out) {
             return std::vector<std::string>{"oggenc", "-Q", "-q", "5", "-o", out, wav};
         }},
        {"aac 128", SetupAac, 22, 0xA106, "ffmpeg aac 128k",
         [](const std::string& wav, const std::string& out) {
             return std::vector<std::string>{"ffmpeg", "-v",   "error", "-i",   wav,  "-c:a", "aac",
                                             "-b:a",   "128k", "-f",    "adts", "-y", out};
         }},
        {"ac3 192",
         [](IFormatConverter* c, ComSession&, std::string& call) {
             call = "SetFormatAC3(44100, 192, 2, 3)";
             return c->SetFormatAC3(44100, 192, 2, 3);
         },
         14, 0x0092, "ffmpeg ac3 192k",
         [](const std::string& wav, const std::string& out) {
             return std::vector<std::string>{"ffmpeg", "-v",   "error", "-i",  wav,  "-c:a", "ac3",
                                             "-b:a",   "192k", "-f",    "ac3", "-y", out};
         }},
    };
}

std::string Kilobytes(uint64_t bytes) { return std::to_string((bytes + 512) / 1024) + " kB"; }

uint64_t FileSize(const fs::path& file)
{
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : uint64_t(size);
}

// Encodes the signal through a new converter. skip is set when the
// converter cannot do this output; error for any other failure.
double EncodeOurs(const Case& c, ComSession& com, const Signal& signal, StreamResult& result, std::string& skip)
{
    Stopwatch clock;
    vekcom::ComPtr<IFormatConverter> converter;
    HRESULT hr = com.CreateConverter(converter);
    if (FAILED(hr)) {
        result.error = "creating the converter failed: " + HresultText(hr);
        return 0;
    }
    std::string call;
    if (FAILED(hr = c.setup(converter.Get(), com, call))) {
        skip = call + " failed: " + HresultText(hr);
        return 0;
    }
    if (FAILED(hr = converter->SetOutputFamily(c.family))) {
        skip = "SetOutputFamily(" + std::to_string(c.family) + ") failed: " + HresultText(hr);
        return 0;
    }
    const WaveHeader input = PcmHeader(44100, 2);
    result = StreamFile(converter.Get(), signal.raw, 0, input, input.avgBytesPerSec);
    converter.Reset();
    if (result.converterFailed) {
        skip = result.error;
        result.error.clear();
    }
    return clock.Seconds();
}

void RunCase(const Case& c, const Options& options, const Signal& signal, ComSession& com, const fs::path& scratch)
{
    const std::string label = "encode " + c.name + " " + LengthLabel(options.seconds);
    WarmCache(signal.raw);
    StreamResult result;
    std::string skip;
    const double ours = EncodeOurs(c, com, signal, result, skip);
    if (!skip.empty()) {
        PrintSkipped(label, skip);
        return;
    }
    if (!result.error.empty()) {
        PrintFailed(label, result.error);
        return;
    }
    if (!result.outputHeader || result.outputHeader->formatTag != c.tag || result.audioBytes == 0) {
        PrintFailed(label, "the converter's output is not the selected format, or empty");
        return;
    }

    WarmCache(signal.wav);
    const fs::path out = scratch / "reference.out";
    const ProcessResult reference = RunProcess(c.reference(signal.wav.string(), out.string()));
    const uint64_t theirBytes = FileSize(out);
    std::error_code ignored;
    fs::remove(out, ignored);
    if (!reference.started || reference.status != 0) {
        PrintFailed(label, ProcessProblem(c.reference("", "")[0], reference));
        return;
    }
    Note(label + ": output " + Kilobytes(result.audioBytes) + ", " + c.tool + " " + Kilobytes(theirBytes));
    // Sizes far apart mean the two sides did different work: no ratio then.
    if (theirBytes == 0 || result.audioBytes * 2 < theirBytes || result.audioBytes > theirBytes * 2) {
        PrintFailed(label, "the output is " + Kilobytes(result.audioBytes) + " against " + Kilobytes(theirBytes) +
                               " from " + c.tool + "; the encodings are not comparable");
        return;
    }
    PrintRatio(label, ours, c.tool, reference.seconds, kTarget);
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    Signal signal;
    ComSession com;
    if (!StartConverterBenchmark("converter_encode", argc, argv, {"ffmpeg", "lame", "oggenc"}, true, options, signal,
                                 com))
        return 2;
    ScratchFolder scratch;
    if (scratch.path().empty()) {
        std::fprintf(stderr, "converter_encode: cannot create a temporary folder\n");
        return 2;
    }
    for (const Case& c : Cases())
        RunCase(c, options, signal, com, scratch.path());
    return 0;
}
