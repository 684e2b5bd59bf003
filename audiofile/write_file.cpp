// WriteFile: a self-describing array from the host, through the write
// converter when the file was created with conversion, into the container,
// whose header is written with the first block that carries audio.
#include "audiofile/quantities.h"
#include "audiofile/rorizizud3.h"
#include "containers/byte_reader.h"
#include "description/formattags.h"

#include <algorithm>

namespace vek {

namespace {

// Fields of the format record at the head of a block (0 when the block is
// too short to hold them).
uint16_t TagOf(std::span<const uint8_t> block) { return Le16At(block, 0).value_or(0); }
uint16_t BlockAlignOf(std::span<const uint8_t> block) { return Le16At(block, 12).value_or(0); }
int64_t RateOf(std::span<const uint8_t> head) { return Le32At(head, 4).value_or(0); }

// Whole frames of integer PCM behind a head: what a PCM encoder copies out
// as it is.
bool IsWholePcmFrames(std::span<const uint8_t> block, size_t head)
{
    const uint16_t tag = TagOf(block);
    const uint16_t blockAlign = BlockAlignOf(block);
    return formattag::IsIntegerPcm(tag) && blockAlign > 0 && block.size() > head &&
           (block.size() - head) % blockAlign == 0;
}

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

// a * b / c rounded half away from zero, as MulDiv rounds, in 64 bits
// (a >= 0, b > 0, c > 0).
int64_t RoundedScale(int64_t a, int64_t b, int64_t c)
{
    const __int128 quotient = (__int128(a) * b * 2 + c) / (__int128(c) * 2);
    return quotient > INT64_MAX ? INT64_MAX : int64_t(quotient);
}

// The milliseconds that `bytes` stored bytes of an array of `format` last:
// by the array's own byte rate; by its frames and rate when the record
// states no byte rate.
int64_t MillisecondsOf(const WaveFormat& format, int64_t bytes, int64_t frames)
{
    if (bytes <= 0) return 0;
    if (format.AvgBytesPerSec() > 0) return RoundedScale(bytes, 1000, format.AvgBytesPerSec());
    if (format.SampleRate() > 0) return RoundedScale(frames, 1000, format.SampleRate());
    return 0;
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
    if (accessKind_ == access::WmaComponent) return WriteWma(Array);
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
        if (writeConversion_ && !formattag::IsLinearPcm(TagOf(input))) return Raise(errors::InvalidArgument);
    }
    if (!writeConversion_) return StoreBlock(input);
    if (WritesStraight(input)) {
        // The converter would copy these frames out as they are: they go to
        // the file from the caller's array, and are counted here.
        const size_t head = HeadSizeOf(input);
        straightFrames_ += int64_t((input.size() - head) / BlockAlignOf(input));
        return StoreBlock(input);
    }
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
    const std::span<const uint8_t> bytes = BytesOf(input);
    // Audio into a converter without a running stream starts one, whose
    // count starts at zero.
    if (writeStream_ == WriteStream::Fresh && bytes.size() > HeadSizeOf(bytes)) straightFrames_ = 0;
    SAFEARRAY* converted = nullptr;
    const HRESULT hr = writeConverter_->Convert(input, &converted);
    output.reset(converted);
    if (hr == S_OK)
        NoteConverted(bytes, BytesOf(output.get()));
    else if (bytes.empty() || bytes.size() > HeadSizeOf(bytes))
        NoteFailedConversion(bytes.empty());
    return hr;
}

// A failed drain leaves no stream running; after failed audio the stream
// may hold anything. Either may have dropped the stream and its count
// (which is never 0 once frames went past the converter, as its first
// block went through it).
void RorizIzud3::NoteFailedConversion(bool drain)
{
    writeStream_ = drain ? WriteStream::Fresh : WriteStream::Mixed;
    vekcom::ComPtr<IConverterOutputInfo> info;
    if (SUCCEEDED(writeConverter_->GetOutputInfo(info.Put())) && info &&
        QuantityOf(info.Get(), &IConverterOutputInfo::get_Samples) == 0)
        straightFrames_ = 0;
}

// A PCM stream whose first block came back exactly as it went in (the same
// bytes, head and audio, in whole frames) passes every later block of that head
// and of whole frames on unchanged: the PCM encoder behind it copies
// frames of its own format and holds only an incomplete frame, and there
// is none. Any other block may leave something held, so the stream stays
// with the converter until it ends.
void RorizIzud3::NoteConverted(std::span<const uint8_t> input, std::span<const uint8_t> output)
{
    const size_t head = HeadSizeOf(input);
    if (input.empty()) {
        writeStream_ = WriteStream::Fresh;  // drained: the stream has ended
        return;
    }
    if (input.size() == head) return;  // a head alone changes nothing
    const bool fresh = writeStream_ == WriteStream::Fresh;
    writeStream_ = WriteStream::Mixed;
    if (!fresh || status_ != status::Created || !IsWholePcmFrames(input, head)) return;
    if (output.size() != input.size() || HeadSizeOf(output) != head ||
        !std::equal(input.begin(), input.end(), output.begin()))
        return;
    straightHead_.assign(input.begin(), input.begin() + ptrdiff_t(head));
    writeStream_ = WriteStream::Straight;
}

bool RorizIzud3::WritesStraight(std::span<const uint8_t> input) const
{
    if (writeStream_ != WriteStream::Straight || status_ != status::Created) return false;
    const size_t head = HeadSizeOf(input);
    return head != 0 && head == straightHead_.size() &&
           std::equal(straightHead_.begin(), straightHead_.end(), input.begin()) && IsWholePcmFrames(input, head);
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
    const int64_t previousDuration = stream_->Duration;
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
        if (!writeConversion_)
            stream_->Duration = previousDuration + MillisecondsOf(sourceFormat_, std::max<int64_t>(moved, 0), kept);
        else if (rate > 0)
            stream_->Duration = ScaleOrZero(stream_->Samples, 1000, rate);
    }
    // A record of format tag 0 describes nothing a container header can hold.
    if (headerRefused && sourceFormat_.FormatTag() == 0) return Raise(errors::InvalidArgument);
    if (headerRefused && !container_->Holds(sourceFormat_)) return Raise(errors::AudioFormatUnsupported);
    return Raise(errors::FileAccess);
}

// With conversion the converter counts what it has encoded; without it the
// block's own frames are counted (PCM by its block align, other formats as
// the codec manager decodes them, else by the record's byte rate) and its
// own duration added, by the byte rate of the block's record.
void RorizIzud3::AdvanceWrittenCounts(int64_t audioBytes)
{
    StreamInfo& info = *stream_;
    if (writeConversion_) {
        vekcom::ComPtr<IConverterOutputInfo> output;
        if (!writeConverter_ || FAILED(writeConverter_->GetOutputInfo(output.Put())) || !output) return;
        info.Duration = QuantityOf(output.Get(), &IConverterOutputInfo::get_Duration);
        const int64_t streamFrames = QuantityOf(output.Get(), &IConverterOutputInfo::get_Samples) + straightFrames_;
        info.Samples = streamFrames - unwrittenSamples_;
        if (unwrittenSamples_ > 0 && sourceFormat_.SampleRate() > 0) {
            info.Duration = ScaleOrZero(info.Samples, 1000, sourceFormat_.SampleRate());
        } else if (straightFrames_ > 0) {
            // Frames that went past the converter count in its duration as
            // it reckons it: the stream's frames * 1000 / its rate.
            info.Duration = ScaleOrZero(streamFrames, 1000, RateOf(straightHead_));
        }
        return;
    }
    if (audioBytes <= 0) return;
    int64_t frames = 0;
    const uint16_t blockAlign = sourceFormat_.BlockAlign();
    if (formattag::IsLinearPcm(sourceFormat_.FormatTag()) && blockAlign > 0) {
        frames = audioBytes / blockAlign;
    } else if (auto counted = FramesForStoredBytes(writeConverter_.Get(), sourceFormat_, audioBytes)) {
        frames = *counted;
    } else {
        frames = ScaleOrZero(audioBytes, sourceFormat_.SampleRate(), sourceFormat_.AvgBytesPerSec());
    }
    info.Samples += frames;
    info.Duration += MillisecondsOf(sourceFormat_, audioBytes, frames);
}

int64_t RorizIzud3::WriteAudio(std::span<const uint8_t> audio, bool* headerRefused)
{
    if (container_->NeedsHeader() && !container_->WriteHeader(sourceFormat_)) {
        *headerRefused = true;
        return 0;
    }
    return container_->Write(audio);
}

void RorizIzud3::TakeContainerCounts()
{
    StreamInfo& info = *stream_;
    info.Position = container_->Position();
    info.Size = container_->WrittenSize();
}

}  // namespace vek
