// ReadFile, ReadFileSample and ReadFileMs: stored bytes as the container
// holds them, and PCM through the read converter cut to the frames asked for.
#include "audiofile/quantities.h"
#include "audiofile/rorizizud3.h"
#include "description/formattags.h"

#include <vekcom/stringapiset.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vek {

namespace {

// A read size for streams that give no byte rate at all.
constexpr int64_t kFallbackReadSize = 64 * 1024;

bool IsPcm(const WaveFormat& format) { return formattag::IsIntegerPcm(format.FormatTag()); }

// Room the array of a read is first made with when the read asks for more:
// beyond it the array grows as bytes come, so that a request far larger
// than the stream costs no more than the stream.
constexpr size_t kFirstRoom = size_t(16) << 20;

// The array ReadFileSample hands out, filled in place as the pending arrays
// give their bytes, and cut to what it holds at the end.
class ReadResult {
public:
    // Starts the array with head, with room for `want` bytes in all.
    bool Start(std::span<const uint8_t> head, size_t want)
    {
        want_ = std::max(want, head.size());
        array_ = NewByteArray(std::min(want_, head.size() + kFirstRoom));
        if (!array_) return false;
        data_ = BytesOf(array_.get());
        if (data_.size() < head.size()) return false;
        std::copy(head.begin(), head.end(), data_.begin());
        size_ = head.size();
        return true;
    }

    bool Append(std::span<const uint8_t> bytes)
    {
        if (bytes.empty()) return true;
        if (size_ + bytes.size() > data_.size() && !Grow(size_ + bytes.size())) return false;
        std::copy(bytes.begin(), bytes.end(), data_.begin() + ptrdiff_t(size_));
        size_ += bytes.size();
        return true;
    }

    size_t Size() const { return size_; }
    std::span<const uint8_t> Bytes() const { return data_.first(size_); }

    // The array cut to what was put in it.
    SafeArrayPtr Finish()
    {
        if (size_ < data_.size()) {
            SAFEARRAYBOUND bound{ULONG(size_), 0};
            if (FAILED(SafeArrayRedim(array_.get(), &bound)) || BytesOf(array_.get()).size() != size_) return nullptr;
        }
        data_ = {};
        return std::move(array_);
    }

private:
    bool Grow(size_t needed)
    {
        const size_t room = std::min(want_, std::max(needed, data_.size() * 2));
        if (room < needed) return false;
        SAFEARRAYBOUND bound{ULONG(room), 0};
        if (FAILED(SafeArrayRedim(array_.get(), &bound))) return false;
        data_ = BytesOf(array_.get());
        return data_.size() == room;
    }

    SafeArrayPtr array_;
    std::span<uint8_t> data_;
    size_t size_ = 0;
    size_t want_ = 0;
};

}  // namespace

// ---------------------------------------------------------------- stored bytes

// At most `size` stored bytes (never past the stream's end, whatever the
// file claims) behind the source's head.
HRESULT RorizIzud3::ReadStored(int64_t size, SafeArrayPtr& array)
{
    // The WMA file component hands out arrays of its own, without a limit.
    if (accessKind_ == access::WmaComponent) return wmaAccess_.ReadBlock(size, rangeMode_, array, *stream_);
    const size_t head = sourceFormat_.HeadSize();
    size = std::clamp<int64_t>(size, 0, std::max<int64_t>(0, container_->Remaining()));
    size = std::min<int64_t>(size, int64_t(kMaxByteArray - head));
    array = NewByteArray(head + size_t(size));
    if (!array) return Raise(errors::Memory);
    std::span<uint8_t> bytes = BytesOf(array.get());
    uint32_t got = 0;
    while (got < uint64_t(size)) {
        const uint32_t n = container_->Read(bytes.data() + head + got, uint32_t(size - got));
        if (n == 0) break;
        got += n;
    }
    if (got < uint64_t(size)) {
        // Shrinking keeps the bytes in place.
        SAFEARRAYBOUND bound{ULONG(head + got), 0};
        if (FAILED(SafeArrayRedim(array.get(), &bound))) return Raise(errors::Memory);
        bytes = BytesOf(array.get());
        if (bytes.size() != head + got) return Raise(errors::Memory);
    }
    std::memcpy(bytes.data(), sourceFormat_.Bytes().data(), head);
    stream_->Position = container_->Position();
    return S_OK;
}

// ---------------------------------------------------------------- read converter

// At the start of a stream the read converter is set to deliver PCM in the
// AudioArray format (or the source's own rate, channels, size and mask);
// PCM sources pass through untouched unless the AudioArray format differs.
HRESULT RorizIzud3::ConfigureReadConverter()
{
    const StreamInfo& info = *stream_;
    readConversion_ = false;
    readTarget_ = PcmTarget{info.SampleRate, info.Channels, info.SampleSize, info.ChannelsMask};
    const PcmTarget audioArray{audioArraySampleRate_, audioArrayChannels_, audioArraySampleSize_,
                               audioArrayChannelsMask_};
    bool convert = true;
    PcmTarget target = audioArrayEnabled_ ? audioArray : readTarget_;
    if (IsPcm(sourceFormat_)) {
        convert = audioArrayEnabled_ &&
                  (audioArray.sampleRate != info.SampleRate || audioArray.channels != info.Channels ||
                   audioArray.sampleSize != info.SampleSize || audioArray.channelsMask != info.ChannelsMask);
    }
    const bool midStream = !readConfigured_ && info.Position > 0;
    if (convert) {
        // A fresh stream starts the decoder afresh.
        if (info.Position == 0 && !pending_) readConverter_->Reset();
        HRESULT hr =
            readConverter_->SetPcmTarget(target.sampleRate, target.channels, target.sampleSize, target.channelsMask);
        if (FAILED(hr)) return hr;
        hr = readConverter_->SetOutputFamily(family::Pcm);
        if (FAILED(hr)) return hr;
        readConversion_ = true;
        readTarget_ = target;
    }
    readConfigured_ = true;
    // The first read of this stream comes after a seek into its middle.
    return convert && midStream ? RestartDecoder() : S_OK;
}

HRESULT RorizIzud3::RestartDecoder()
{
    readConverter_->Reset();
    HRESULT hr = readConverter_->SetPcmTarget(readTarget_.sampleRate, readTarget_.channels, readTarget_.sampleSize,
                                              readTarget_.channelsMask);
    if (SUCCEEDED(hr)) hr = readConverter_->SetOutputFamily(family::Pcm);
    if (FAILED(hr)) return hr;
    const int64_t resume = container_->Position();
    if (streamHeaderBytes_ <= 0 || resume == 0) return S_OK;
    // Give the decoder the header pages, then go back to where the stream stood.
    container_->Seek(0, seekorigin::DataStart);
    SafeArrayPtr headers;
    hr = ReadStored(streamHeaderBytes_, headers);
    if (SUCCEEDED(hr)) {
        SAFEARRAY* converted = nullptr;
        hr = readConverter_->Convert(headers.get(), &converted);
        SafeArrayDestroy(converted);
    }
    container_->Seek(resume, seekorigin::DataStart);
    stream_->Position = container_->Position();
    if (FAILED(hr)) return hr;
    return stream_->Position == resume ? S_OK : Raise(errors::FileAccess);
}

// Stored bytes for `frames` frames: what the codec manager says for the
// source (exact for block codecs), else the stream's byte rate.
int64_t RorizIzud3::RawBytesForFrames(int64_t frames) const
{
    const StreamInfo& info = *stream_;
    const int32_t chunk = StoredBytesPerSecond(info);
    int64_t raw = -1;
    // The WMA file component's stored bytes are not the PCM it describes.
    if (conversionFamily_ == family::Generic && accessKind_ != access::WmaComponent) {
        if (auto span = StoredBytesForFrames(writeConverter_.Get(), sourceFormat_, frames)) raw = span->bytes;
    }
    if (raw < 0) raw = MulDiv(int(std::min<int64_t>(frames, INT32_MAX)), chunk, info.SampleRate);
    if (raw < 1) raw = chunk > 0 ? chunk : kFallbackReadSize;
    return raw;
}

// The empty array that has the decoder hand out what it still holds and
// end the stream.
HRESULT RorizIzud3::DrainReadConverter()
{
    readDrained_ = true;
    // An array without even a head: a head alone would be taken as data.
    SafeArrayPtr empty = NewByteArray(size_t(0));
    if (!empty) return Raise(errors::Memory);
    SAFEARRAY* converted = nullptr;
    HRESULT hr = readConverter_->Convert(empty.get(), &converted);
    SafeArrayPtr result(converted);
    if (hr != S_OK) return hr;
    pending_ = std::move(result);
    pendingConsumed_ = 0;
    return S_OK;
}

void RorizIzud3::DiscardPending()
{
    skipFrames_ = 0;
    pending_.reset();
    pendingConsumed_ = 0;
    readDrained_ = false;
}

// ---------------------------------------------------------------- members

HRESULT RorizIzud3::ReadFile(LONG Size, SAFEARRAY** Array)
{
    if (!Array) return E_POINTER;
    *Array = nullptr;
    SafeArrayPtr out;
    if (status_ == status::Closed) {
        out = NewByteArray(size_t(0));
        if (!out) return Raise(errors::Memory);
    } else {
        HRESULT hr = ReadStored(Size, out);
        if (FAILED(hr)) return hr;
    }
    *Array = out.release();
    return S_OK;
}

HRESULT RorizIzud3::ReadFileSample(LONG Sample, SAFEARRAY** Array)
{
    if (!Array) return E_POINTER;
    *Array = nullptr;
    if (status_ == status::Closed) return S_OK;
    if (!readConverter_ && FAILED(CreateFormatConverter(readConverter_))) return Raise(errors::ControlNotInstalled);
    StreamInfo& info = *stream_;
    const int64_t frames = std::max<LONG>(Sample, 0);
    if (info.Position < 2 || !readConfigured_) {
        HRESULT hr = ConfigureReadConverter();
        if (FAILED(hr)) return hr;
    }
    const int64_t raw = RawBytesForFrames(frames);
    // The PCM bytes of `frames` frames in the format the reads deliver.
    const int64_t frameBits = int64_t(readTarget_.channels) * readTarget_.sampleSize;
    int64_t want = frameBits > 0 && frames <= INT64_MAX / frameBits ? frames * frameBits / 8 : 0;
    want = std::min<int64_t>(want, int64_t(kMaxByteArray - WaveFormat::kSize));

    ReadResult result;
    bool haveArray = false;
    bool exhausted = false;
    int64_t out = 0;
    for (;;) {
        if (pending_) {
            const std::span<const uint8_t> bytes = BytesOf(pending_.get());
            const size_t head = HeadSizeOf(bytes);
            if (head == 0) {
                // Not a self-describing array: nothing in it can be handed out.
                pending_.reset();
                pendingConsumed_ = 0;
                continue;
            }
            if (skipFrames_ > 0) {
                const int64_t frameBytes = int64_t(readTarget_.channels) * readTarget_.sampleSize / 8;
                const size_t from = pendingConsumed_ == 0 ? head : pendingConsumed_;
                const int64_t frames = frameBytes > 0 ? int64_t(bytes.size() - from) / frameBytes : 0;
                if (frames <= skipFrames_) {
                    skipFrames_ -= frames;
                    pending_.reset();
                    pendingConsumed_ = 0;
                    continue;
                }
                pendingConsumed_ = uint32_t(from + size_t(skipFrames_ * frameBytes));
                skipFrames_ = 0;
            }
            if (out == 0 && !haveArray && pendingConsumed_ == 0 && want > 0 && int64_t(bytes.size() - head) == want) {
                // The pending array is exactly the answer (a whole raw chunk of
                // PCM, or one converted block): hand it out as it is.
                *Array = pending_.release();
                pendingConsumed_ = 0;
                return S_OK;
            }
            if (out == 0) {
                out = int64_t(head);
                if (!haveArray) {
                    want += int64_t(head);
                    haveArray = true;
                }
                if (!result.Start(bytes.first(head), size_t(want))) return Raise(errors::Memory);
            }
            if (pendingConsumed_ == 0) pendingConsumed_ = uint32_t(head);
            const int64_t k = std::min<int64_t>(int64_t(bytes.size()) - pendingConsumed_, want - out);
            if (k > 0) {
                if (!result.Append(bytes.subspan(pendingConsumed_, size_t(k)))) return Raise(errors::Memory);
                out += k;
                pendingConsumed_ += uint32_t(k);
            }
            if (pendingConsumed_ >= bytes.size()) {
                pending_.reset();
                pendingConsumed_ = 0;
            }
        }
        if (out >= want) break;
        if (exhausted || info.Position >= info.Size) {
            // Decoders with delay give their last frames for an empty array.
            if (readConversion_ && !readDrained_) {
                HRESULT hr = DrainReadConverter();
                if (hr != S_OK) return hr;
                continue;
            }
            break;
        }
        SafeArrayPtr stored;
        HRESULT hr = ReadStored(raw, stored);
        if (FAILED(hr)) return hr;
        if (BytesOf(stored.get()).size() <= sourceFormat_.HeadSize()) {
            // Nothing moved although the stream is not over: treat it as its end.
            exhausted = true;
            continue;
        }
        if (readConversion_) {
            SAFEARRAY* converted = nullptr;
            hr = readConverter_->Convert(stored.get(), &converted);
            SafeArrayPtr decoded(converted);
            if (hr != S_OK) return hr;
            pending_ = std::move(decoded);
        } else {
            pending_ = std::move(stored);
        }
        pendingConsumed_ = 0;
        // Frames decoded from before where the stream was to start are left out.
        const std::optional<int64_t> lead = container_->TakeLead();
        if (lead && readConversion_) skipFrames_ = *lead;
    }
    // At the end of the stream a head without frames (what a drain that held
    // nothing gives back) is no array at all.
    const bool ended = exhausted || info.Position >= info.Size;
    if (!haveArray || (ended && result.Size() <= HeadSizeOf(result.Bytes()))) return S_OK;
    SafeArrayPtr array = result.Finish();
    if (!array) return Raise(errors::Memory);
    *Array = array.release();
    return S_OK;
}

HRESULT RorizIzud3::ReadFileMs(LONG Time, SAFEARRAY** Array)
{
    if (!Array) return E_POINTER;
    *Array = nullptr;
    if (status_ == status::Closed) return S_OK;
    return ReadFileSample(MulDiv(Time, stream_->SampleRate, 1000), Array);
}

}  // namespace vek
