// WriteFile: a self-describing array from the host, through the write
// converter when the file was created with conversion, into the container,
// whose header is written with the first block that carries audio.
#include "audiofile/kindprobe.h"
#include "audiofile/quantities.h"
#include "audiofile/rorizizud3.h"

#include <vekcom/mmsystem.h>

#include <algorithm>
#include <filesystem>

namespace vek {

namespace {

constexpr uint16_t kTagPcm = 0x0001;
constexpr uint16_t kTagFloat = 0x0003;
constexpr uint16_t kTagExtensible = 0xFFFE;

bool IsPcmTag(uint16_t tag) { return tag == kTagPcm || tag == kTagFloat || tag == kTagExtensible; }

uint16_t TagOf(std::span<const uint8_t> block) { return uint16_t(block[0] | (block[1] << 8)); }

// Whether array is a one-dimensional array of bytes (or none at all, which
// is taken as empty).
bool IsByteArray(SAFEARRAY* array)
{
    return !array || (SafeArrayGetDim(array) == 1 && SafeArrayGetElemsize(array) == 1 &&
                      (array->rgsabound[0].cElements == 0 || array->pvData));
}

// Hands the caller an empty array in place of the one given (the array
// stays the caller's; one that is locked or of a fixed size keeps its bytes).
void EmptyCallersArray(SAFEARRAY* array)
{
    if (!array || SafeArrayGetDim(array) != 1) return;
    SAFEARRAYBOUND none{0, 0};
    SafeArrayRedim(array, &none);
}

int64_t QuantityOf(IConverterOutputInfo* info, HRESULT (STDMETHODCALLTYPE IConverterOutputInfo::*get)(VARIANT*))
{
    VARIANT value;
    VariantInit(&value);
    if (FAILED((info->*get)(&value))) return 0;
    const int64_t quantity = PositionOf(value);
    VariantClear(&value);
    return quantity;
}

}  // namespace

HRESULT RorizIzud3::WriteFile(SAFEARRAY* Array)
{
    // Nothing can be written while closed or open for reading only.
    if (status_ < status::ReadingWriting) {
        EmptyCallersArray(Array);
        return S_OK;
    }
    try {
        return WriteArray(Array);
    } catch (const std::bad_alloc&) {
        return Raise(errors::Memory);
    }
}

// An array is refused whole (ErrorCode 8, nothing written) when it is not
// one of bytes, is shorter than its own head, declares more extra bytes
// than a format record holds, or is not PCM while the converter encodes.
HRESULT RorizIzud3::WriteArray(SAFEARRAY* array)
{
    if (!IsByteArray(array)) return Raise(errors::InvalidArgument);
    const std::span<const uint8_t> input = BytesOf(array);
    if (!input.empty()) {
        const size_t head = HeadSizeOf(input);
        if (head == 0 || head > WaveFormat::kSize) return Raise(errors::InvalidArgument);
        if (writeConversion_ && !IsPcmTag(TagOf(input))) return Raise(errors::InvalidArgument);
    }
    if (!writeConversion_) return StoreBlock(input);
    // An empty array (or none) asks the converter for what it holds.
    SafeArrayPtr empty;
    if (!array) {
        empty = NewByteArray(size_t(0));
        if (!empty) return Raise(errors::Memory);
    }
    SafeArrayPtr converted;
    HRESULT hr = ConvertForWrite(array ? array : empty.get(), converted);
    if (hr != S_OK) return hr;
    return StoreBlock(BytesOf(converted.get()));
}

HRESULT RorizIzud3::ConvertForWrite(SAFEARRAY* input, SafeArrayPtr& output)
{
    if (!writeConverter_) return E_POINTER;
    SAFEARRAY* converted = nullptr;
    const HRESULT hr = writeConverter_->Convert(input, &converted);
    output.reset(converted);
    return hr;
}

HRESULT RorizIzud3::StoreBlock(std::span<const uint8_t> block)
{
    size_t head = WaveFormat::kHeaderSize;
    if (!block.empty()) {
        head = HeadSizeOf(block);
        if (head == 0 || head > WaveFormat::kSize)
            return RaiseFailure(E_UNEXPECTED, u"The converter returned an array that is not self-describing.",
                                kRorizIzud3Class);
        // A created file takes the format of what is written; a file opened
        // for writing keeps the format it holds.
        if (status_ == status::Created) {
            sourceFormat_.Clear();
            std::copy_n(block.begin(), head, sourceFormat_.Bytes().begin());
        }
    }
    const std::span<const uint8_t> audio = block.size() > head ? block.subspan(head) : std::span<const uint8_t>();
    const int64_t previous = stream_->Samples;
    if (status_ == status::Created) AdvanceWrittenCounts(int64_t(audio.size()));
    if (audio.empty()) return S_OK;

    bool headerRefused = false;
    const int64_t moved = WriteAudio(audio, &headerRefused);
    TakeContainerCounts();
    if (moved == int64_t(audio.size())) return S_OK;
    // What did not reach the file is not counted: the headers written at
    // close then describe the file as it is.
    if (status_ == status::Created) {
        const int64_t counted = stream_->Samples - previous;
        const int64_t kept = ScaleOrZero(counted, std::max<int64_t>(moved, 0), int64_t(audio.size()));
        unwrittenSamples_ += counted - kept;
        stream_->Samples = previous + kept;
        const int64_t rate = sourceFormat_.SampleRate();
        if (rate > 0) stream_->Duration = ScaleOrZero(stream_->Samples, 1000, rate);
    }
    // A record of format tag 0 describes nothing a container header can hold.
    if (headerRefused && sourceFormat_.FormatTag() == 0) return Raise(errors::InvalidArgument);
    return Raise(errors::FileAccess);
}

// With conversion the converter counts what it has encoded; without it the
// block's own frames are counted: PCM by its block align, other formats as
// the codec manager decodes them, else by the record's byte rate.
void RorizIzud3::AdvanceWrittenCounts(int64_t audioBytes)
{
    StreamInfo& info = *stream_;
    if (writeConversion_) {
        vekcom::ComPtr<IConverterOutputInfo> output;
        if (!writeConverter_ || FAILED(writeConverter_->GetOutputInfo(output.Put())) || !output) return;
        info.Duration = QuantityOf(output.Get(), &IConverterOutputInfo::get_Duration);
        info.Samples = QuantityOf(output.Get(), &IConverterOutputInfo::get_Samples) - unwrittenSamples_;
        if (unwrittenSamples_ > 0 && sourceFormat_.SampleRate() > 0)
            info.Duration = ScaleOrZero(info.Samples, 1000, sourceFormat_.SampleRate());
        return;
    }
    if (audioBytes <= 0) return;
    int64_t frames = 0;
    const uint16_t blockAlign = sourceFormat_.BlockAlign();
    if (IsPcmTag(sourceFormat_.FormatTag()) && blockAlign > 0) {
        frames = audioBytes / blockAlign;
    } else if (auto counted = FramesForStoredBytes(writeConverter_.Get(), sourceFormat_, audioBytes)) {
        frames = *counted;
    } else {
        frames = ScaleOrZero(audioBytes, sourceFormat_.SampleRate(), sourceFormat_.AvgBytesPerSec());
    }
    info.Samples += frames;
    const int64_t rate = sourceFormat_.SampleRate();
    if (rate > 0) info.Duration = ScaleOrZero(info.Samples, 1000, rate);
}

// The multimedia layer buffers: its count says what it took, not what the
// disk took. Flushing after every block finds a full disk at the block that
// meets it; what reached the disk is then what the file holds.
int64_t RorizIzud3::WriteRiffAudio(std::span<const uint8_t> audio)
{
    const int64_t start = int64_t(riffWaveFile_.DataOffset()) + riffWaveFile_.Position();
    const int64_t taken =
        std::max(0, riffWaveFile_.Write(audio.data(), int32_t(std::min<int64_t>(int64_t(audio.size()), INT32_MAX))));
    if (mmioFlush(riffWaveFile_.Handle(), 0) == MMSYSERR_NOERROR) return taken;
    const std::optional<std::string> path = NarrowFileName(fileName_.Get());
    std::error_code error;
    const int64_t length = path ? int64_t(std::filesystem::file_size(*path, error)) : 0;
    return error ? 0 : std::clamp<int64_t>(length - start, 0, taken);
}

int64_t RorizIzud3::WriteAudio(std::span<const uint8_t> audio, bool* headerRefused)
{
    const int64_t count = int64_t(audio.size());
    switch (accessKind_) {
    case access::RiffWave:
        if (riffWaveFile_.DataOffset() == 0) {
            riffWaveFile_.Format() = sourceFormat_;
            if (!riffWaveFile_.WriteHeader()) {
                *headerRefused = true;
                return 0;
            }
        }
        return WriteRiffAudio(audio);
    case access::FormatPrefixed:
        if (formatPrefixedFile_.HeaderLength() == 0) {
            formatPrefixedFile_.Format() = sourceFormat_;
            if (!formatPrefixedFile_.WriteHeader()) {
                *headerRefused = true;
                return 0;
            }
        }
        return formatPrefixedFile_.Write(audio.data(), count);
    case access::Binary: {
        int64_t total = 0;
        while (total < count) {
            const uint32_t piece = uint32_t(std::min<int64_t>(count - total, 0x40000000));
            const uint32_t written = binaryFile_.Write(audio.data() + total, piece);
            total += written;
            if (written < piece) break;
        }
        return total;
    }
    default: return 0;
    }
}

void RorizIzud3::TakeContainerCounts()
{
    StreamInfo& info = *stream_;
    switch (accessKind_) {
    case access::RiffWave:
        info.Position = riffWaveFile_.Position();
        info.Size = riffWaveFile_.DataSize();
        break;
    case access::FormatPrefixed:
        info.Position = formatPrefixedFile_.Position();
        info.Size = formatPrefixedFile_.Size();
        break;
    case access::Binary:
        info.Position = binaryFile_.Position();
        info.Size = binaryFile_.Size();
        break;
    default: break;
    }
}

}  // namespace vek
