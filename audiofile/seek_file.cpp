// SeekFile, SeekFileToSample and SeekFileToMs: the container's read position
// by stored bytes, sample frames or milliseconds.
#include "audiofile/quantities.h"
#include "audiofile/rorizizud3.h"
#include "description/formattags.h"

namespace vek {

namespace {

bool IsPcm(const WaveFormat& format) { return formattag::IsIntegerPcm(format.FormatTag()); }

bool IsOrigin(LONG origin) { return origin >= seekorigin::Current && origin <= seekorigin::DataStart; }

VARIANT PositionVariant(int64_t position)
{
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I8;
    value.llVal = position;
    return value;
}

}  // namespace

// Moves the container, drops what the previous reads left over and starts
// the decoder afresh at the new place (keeping the PCM format it delivers).
HRESULT RorizIzud3::SeekBytes(int64_t position, LONG origin, int64_t* current)
{
    // The WMA file component places its stream itself: no block to round to.
    if (accessKind_ == access::WmaComponent) return SeekWma(PositionVariant(position), origin, current);
    const int64_t blockAlign = sourceFormat_.BlockAlign();
    if (blockAlign > 0) position = position / blockAlign * blockAlign;
    container_->Seek(position, origin);
    return SettleAfterSeek(current);
}

HRESULT RorizIzud3::SettleAfterSeek(int64_t* current)
{
    DiscardPending();
    stream_->Position = container_->Position();
    *current = stream_->Position;
    if (readConverter_ && readConversion_) return RestartDecoder();
    if (readConverter_) readConverter_->Reset();
    return S_OK;
}

// Block codecs and other compressed sources are counted by the codec
// manager (the byte rate of their description is only an estimate, and for
// the telephony kinds it is the rate of the PCM they stand for); PCM by its
// byte rate. A seek from the start answers the frame it was asked for (or
// the first frame of the block that holds it); relative seeks answer the
// frame they arrived at.
HRESULT RorizIzud3::SeekSamples(int64_t sample, LONG origin, int64_t* current)
{
    // Containers that know where their frames start seek to one exactly.
    if (const std::optional<int64_t> landed = container_->SeekSample(sample, origin)) {
        int64_t position = 0;
        HRESULT hr = SettleAfterSeek(&position);
        *current = *landed;
        return hr;
    }
    const StreamInfo& info = *stream_;
    const int32_t chunk = StoredBytesPerSecond(info);
    const bool counted = !IsPcm(sourceFormat_) || outputFamily_ == family::Generic;
    int64_t bytes = ScaleOrZero(sample, chunk, info.SampleRate);
    if (counted) {
        if (auto span = StoredBytesForFrames(writeConverter_.Get(), sourceFormat_, sample)) {
            bytes = span->bytes;
            sample = span->frames;
        }
    }
    int64_t reached = 0;
    HRESULT hr = SeekBytes(bytes, origin, &reached);
    if (FAILED(hr)) return hr;
    if (accessKind_ == access::WmaComponent && origin == seekorigin::DataStart) DropToFrame(sample, reached);
    if (conversionFamily_ == family::Generic && origin == seekorigin::DataStart) {
        *current = sample;
        return S_OK;
    }
    if (conversionFamily_ == family::Generic && counted) {
        if (auto frames = FramesForStoredBytes(writeConverter_.Get(), sourceFormat_, reached)) {
            *current = *frames;
            return S_OK;
        }
    }
    *current = ScaleOrZero(reached, info.SampleRate, chunk);
    return S_OK;
}

HRESULT RorizIzud3::SeekFile(VARIANT Position, LONG Origin, VARIANT* CurrentPosition)
{
    if (!CurrentPosition) return E_POINTER;
    const VARTYPE type = ResultTypeFor(Position, rangeMode_);
    PutPosition(CurrentPosition, type, 0);
    if (status_ == status::Closed) return S_OK;
    if (!IsOrigin(Origin)) return Raise(errors::InvalidArgument);
    int64_t reached = 0;
    HRESULT hr = accessKind_ == access::WmaComponent ? SeekWma(Position, Origin, &reached)
                                                     : SeekBytes(PositionOf(Position), Origin, &reached);
    if (FAILED(hr)) return hr;
    PutPosition(CurrentPosition, type, reached);
    return S_OK;
}

HRESULT RorizIzud3::SeekFileToSample(VARIANT Sample, LONG Origin, VARIANT* CurrentSample)
{
    if (!CurrentSample) return E_POINTER;
    const VARTYPE type = ResultTypeFor(Sample, rangeMode_);
    PutPosition(CurrentSample, type, 0);
    if (status_ == status::Closed) return S_OK;
    if (!IsOrigin(Origin)) return Raise(errors::InvalidArgument);
    int64_t reached = 0;
    HRESULT hr = SeekSamples(PositionOf(Sample), Origin, &reached);
    if (FAILED(hr)) return hr;
    PutPosition(CurrentSample, type, reached);
    return S_OK;
}

HRESULT RorizIzud3::SeekFileToMs(VARIANT Time, LONG Origin, VARIANT* CurrentTime)
{
    if (!CurrentTime) return E_POINTER;
    const VARTYPE type = ResultTypeForMode(rangeMode_);
    PutPosition(CurrentTime, type, 0);
    if (status_ == status::Closed) return S_OK;
    if (!IsOrigin(Origin)) return Raise(errors::InvalidArgument);
    const int32_t rate = stream_->SampleRate;
    int64_t reached = 0;
    HRESULT hr = SeekSamples(ScaleOrZero(rate, PositionOf(Time), 1000), Origin, &reached);
    if (FAILED(hr)) return hr;
    PutPosition(CurrentTime, type, ScaleOrZero(reached, 1000, rate));
    return S_OK;
}

}  // namespace vek
