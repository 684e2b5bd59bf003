// Sample-rate conversion speed of the converter component against ffmpeg:
// the 44100 Hz stereo 16-bit test signal goes through the converter to
// 48000 Hz (PCM arrays of one second, SetPcmTarget(48000, 2, 16, 0), then an
// empty array to drain) and through ffmpeg's aresample filter, at the same
// quality on both sides: the converter's default (the SoX engine, precision
// 20) against `aresample=48000:resampler=soxr:precision=20`, and the
// converter with "HighQualityResampling" false against ffmpeg's default
// `aresample=48000`. One run each; ratio = ours / ffmpeg. The converter's
// output must hold exactly round(N x 48000 / 44100) frames for N input frames.
#include "converter_common.h"

#include <cstdio>

namespace {

using namespace vekbench;

constexpr double kTarget = 1.0;
constexpr int64_t kInRate = 44100;
constexpr int64_t kOutRate = 48000;

double ResampleOurs(ComSession& com, const Signal& signal, bool highQuality, StreamResult& result)
{
    Stopwatch clock;
    vekcom::ComPtr<IFormatConverter> converter;
    HRESULT hr = com.CreateConverter(converter);
    if (FAILED(hr)) {
        result.error = "creating the converter failed: " + HresultText(hr);
        return 0;
    }
    if (!highQuality) {
        VARIANT off;
        VariantInit(&off);
        off.vt = VT_BOOL;
        off.boolVal = VARIANT_FALSE;
        BSTR name = SysAllocString(u"HighQualityResampling");
        hr = converter->SetParam(name, off);
        SysFreeString(name);
        if (FAILED(hr)) {
            result.error = "SetParam(HighQualityResampling, false) failed: " + HresultText(hr);
            return 0;
        }
    }
    hr = converter->SetPcmTarget(LONG(kOutRate), 2, 16, 0);
    if (FAILED(hr)) {
        result.error = "SetPcmTarget(48000, 2, 16, 0) failed: " + HresultText(hr);
        return 0;
    }
    hr = converter->SetOutputFamily(20);
    if (FAILED(hr)) {
        result.error = "SetOutputFamily(20) failed: " + HresultText(hr);
        return 0;
    }
    const WaveHeader input = PcmHeader(uint32_t(kInRate), 2);
    result = StreamFile(converter.Get(), signal.raw, 0, input, input.avgBytesPerSec);
    converter.Reset();
    return clock.Seconds();
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    Signal signal;
    ComSession com;
    if (!StartConverterBenchmark("converter_resample", argc, argv, {"ffmpeg"}, false, options, signal, com)) return 2;

    WarmCache(signal.raw);
    struct Run {
        bool highQuality;
        const char* quality;
        const char* filter;
    };
    const Run runs[] = {{true, "high quality", "aresample=48000:resampler=soxr:precision=20"},
                        {false, "standard quality", "aresample=48000"}};
    for (const Run& run : runs) {
        const std::string label =
            std::string("resample 44100 -> 48000 ") + run.quality + " " + LengthLabel(options.seconds);
        StreamResult result;
        const double ours = ResampleOurs(com, signal, run.highQuality, result);
        if (!result.error.empty()) {
            PrintFailed(label, result.error);
            continue;
        }
        if (!result.outputHeader || result.outputHeader->formatTag != 1 ||
            result.outputHeader->sampleRate != kOutRate || result.outputHeader->channels != 2 ||
            result.outputHeader->bitsPerSample != 16) {
            PrintFailed(label, "the output is not 16-bit stereo PCM at 48000 Hz");
            continue;
        }
        if (!result.sound) {
            PrintFailed(label, "the resampled output is silent");
            continue;
        }
        const ProcessResult reference =
            RunProcess({"ffmpeg", "-v", "error", "-f", "s16le", "-ar", "44100", "-ac", "2", "-i", signal.raw.string(),
                        "-af", run.filter, "-f", "s16le", "-y", "/dev/null"});
        if (!reference.started || reference.status != 0)
            PrintFailed(label, ProcessProblem("ffmpeg", reference));
        else
            PrintRatio(label, ours, std::string("ffmpeg ") + run.filter, reference.seconds, kTarget);

        // Nearest whole frame, halves up.
        const int64_t expected = (signal.frames * kOutRate * 2 + kInRate) / (2 * kInRate);
        const int64_t frames = int64_t(result.audioBytes / 4);
        std::printf("resample 44100 -> 48000 %s frames: %lld out of %lld in (expected %lld: %s)\n", run.quality,
                    (long long)frames, (long long)signal.frames, (long long)expected,
                    frames == expected ? "ok" : "MISMATCH");
    }
    return 0;
}
