#include "audiofile/converter.h"

#include "audiofile/bytearray.h"

#include <VekRorizIzud3.h>

namespace vek {

namespace {

constexpr const char16_t* kAudioFormatProgId = u"VekFormatSettings.AudioFormat.1";
// The converter's answer for a format it has no encoder for.
constexpr HRESULT kNoEncoderForFormat = HRESULT(0x80040A01L);

// PCM bytes per decoded frame by the codec manager's rule: the source's own
// sample size for PCM (1) and tag 0x15, 16 bits for everything else.
int64_t PcmBytesPerSample(const WaveFormat& source)
{
    const uint16_t tag = source.FormatTag();
    return (tag == 1 || tag == 0x15) ? source.BitsPerSample() / 8 : 2;
}

std::optional<int64_t> AskByteCount(IFormatConverter* converter, SAFEARRAY* head, LONG query, int64_t bytes)
{
    if (bytes < 0 || bytes > INT32_MAX) return std::nullopt;
    LONG result = -1;
    if (FAILED(converter->GetByteCount(head, query, LONG(bytes), &result)) || result < 0) {
        // "Cannot tell" is an answer here, not a failure to report later.
        SetErrorInfo(0, nullptr);
        return std::nullopt;
    }
    return result;
}

HRESULT PutFormatFields(IAudioFormat* format, const WaveFormat& source)
{
    HRESULT hr = S_OK;
    auto put = [&hr](HRESULT result) {
        if (SUCCEEDED(hr) && FAILED(result)) hr = result;
    };
    put(format->put_AvgBytesPerSec(LONG(source.AvgBytesPerSec())));
    put(format->put_ExtraDataSize(LONG(source.ExtraSize())));
    put(format->put_BlockAlign(source.BlockAlign()));
    put(format->put_FormatTag(source.FormatTag()));
    put(format->put_SampleSize(source.BitsPerSample()));
    put(format->put_Channels(source.Channels()));
    put(format->put_SampleRate(LONG(source.SampleRate())));
    SafeArrayPtr extra =
        NewByteArray(std::span<const uint8_t>(source.Bytes()).subspan(WaveFormat::kHeaderSize, source.ExtraSize()));
    put(extra ? format->put_ExtraData(extra.get()) : E_OUTOFMEMORY);
    return hr;
}

}  // namespace

HRESULT CreateFormatConverter(ConverterPtr& out)
{
    out = nullptr;
    HRESULT hr =
        CoCreateInstance(CLSID_FormatConverter, nullptr, CLSCTX_INPROC_SERVER, IID_IFormatConverter, out.PutVoid());
    if (SUCCEEDED(hr) && !out) hr = E_NOINTERFACE;
    if (FAILED(hr)) out = nullptr;
    return hr;
}

std::optional<StoredSpan> StoredBytesForFrames(IFormatConverter* converter, const WaveFormat& source, int64_t frames)
{
    const int64_t channels = source.Channels();
    const int64_t bytesPerSample = PcmBytesPerSample(source);
    if (!converter || frames < 0 || channels < 1 || bytesPerSample < 1) return std::nullopt;
    if (frames > INT32_MAX / (channels * bytesPerSample)) return std::nullopt;
    SafeArrayPtr head = NewByteArray(HeadOf(source));
    if (!head) return std::nullopt;
    const auto stored = AskByteCount(converter, head.get(), 1, frames * channels * bytesPerSample);
    if (!stored) return std::nullopt;
    const auto pcm = AskByteCount(converter, head.get(), 2, *stored);
    if (!pcm) return std::nullopt;
    return StoredSpan{*stored, *pcm / channels / bytesPerSample};
}

std::optional<int64_t> FramesForStoredBytes(IFormatConverter* converter, const WaveFormat& source, int64_t bytes)
{
    const int64_t channels = source.Channels();
    const int64_t bytesPerSample = PcmBytesPerSample(source);
    if (!converter || channels < 1 || bytesPerSample < 1) return std::nullopt;
    SafeArrayPtr head = NewByteArray(HeadOf(source));
    if (!head) return std::nullopt;
    const auto pcm = AskByteCount(converter, head.get(), 2, bytes);
    if (!pcm) return std::nullopt;
    return *pcm / channels / bytesPerSample;
}

HRESULT SelectTargetFormat(IFormatConverter* converter, const WaveFormat& source)
{
    if (!converter) return E_POINTER;
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(kAudioFormatProgId, &clsid))) return S_OK;
    vekcom::ComPtr<IAudioFormat> format;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFormat, format.PutVoid())) || !format)
        return S_OK;
    if (FAILED(PutFormatFields(format.Get(), source))) return S_OK;
    const HRESULT hr = converter->SetTargetFormat(format.Get());
    if (hr == kNoEncoderForFormat) {
        // Reading needs no encoder: the output choice stays as it was, as
        // when no format object can be made.
        SetErrorInfo(0, nullptr);
        return S_OK;
    }
    return hr;
}

}  // namespace vek
