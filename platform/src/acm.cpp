// Audio compression manager streams over the converter component: the
// sizes come from the component's GetByteCount, called through IDispatch so
// that this layer needs nothing of the component but its class identity.
#include <vekcom/msacm.h>
#include <vekcom/objbase.h>
#include <vekcom/object.h>
#include <vekcom/oleauto.h>

#include "containers/byte_reader.h"

#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <vector>

namespace {

// CLSID_FormatConverter of the converter component's type library.
DEFINE_GUID(kClsidFormatConverter, 0x33B9684B, 0xFB0C, 0x4A47, 0x82, 0x51, 0xF6, 0x66, 0x5B, 0x25, 0xF5, 0xA3);

// The converter's format records hold at most this many extra bytes.
constexpr size_t kMaxExtra = 162;
constexpr LONG kQueryStoredForPcm = 1;
constexpr LONG kQueryPcmForStored = 2;

// A format record as the caller gave it, copied field by field.
struct Record {
    WORD tag = 0;
    WORD channels = 0;
    DWORD rate = 0;
    DWORD avgBytes = 0;
    WORD blockAlign = 0;
    WORD bits = 0;
    std::vector<uint8_t> extra;

    // The stored record: the 18-byte header, then the extra bytes.
    std::vector<uint8_t> Header() const
    {
        vek::ByteWriter out;
        out.Put16(tag);
        out.Put16(channels);
        out.Put32(rate);
        out.Put32(avgBytes);
        out.Put16(blockAlign);
        out.Put16(bits);
        out.Put16(uint16_t(extra.size()));
        out.PutBytes(extra);
        return out.Take();
    }
};

// PCM records need not carry cbSize (a PCMWAVEFORMAT may stand in), so it
// is read only for other tags.
std::optional<Record> ReadRecord(const WAVEFORMATEX* format)
{
    Record r;
    r.tag = format->wFormatTag;
    r.channels = format->nChannels;
    r.rate = format->nSamplesPerSec;
    r.avgBytes = format->nAvgBytesPerSec;
    r.blockAlign = format->nBlockAlign;
    r.bits = format->wBitsPerSample;
    if (r.tag != WAVE_FORMAT_PCM) {
        if (format->cbSize > kMaxExtra) return std::nullopt;
        const auto* extra = reinterpret_cast<const uint8_t*>(format) + sizeof(WAVEFORMATEX);
        r.extra.assign(extra, extra + format->cbSize);
    }
    return r;
}

// Linear PCM as the PCM side of a stream: tag 1 with a consistent block.
bool IsPlainPcm(const Record& r)
{
    return r.tag == WAVE_FORMAT_PCM && r.channels >= 1 && r.channels <= 8 && r.bits % 8 == 0 && r.bits >= 8 &&
           r.bits <= 32 && r.blockAlign == r.channels * (r.bits / 8);
}

struct Stream {
    vekcom::ComPtr<IDispatch> converter;
    DISPID byteCount = 0;
    std::vector<uint8_t> storedHeader;  // the compressed (or source PCM) side, self-describing
    bool storedIsSource = true;
    DWORD storedPcmFrame = 0;  // bytes of one frame on the PCM side of GetByteCount
    DWORD pcmFrame = 0;        // bytes of one frame of this stream's PCM side
    bool uninitialiseCom = false;
};

std::mutex& LiveLock()
{
    static std::mutex lock;
    return lock;
}
std::set<Stream*>& LiveStreams()
{
    static std::set<Stream*> live;
    return live;
}

// GetByteCount(Header, Query, Bytes) through IDispatch.
std::optional<int64_t> AskByteCount(IDispatch* converter, DISPID id, const std::vector<uint8_t>& header, LONG query,
                                    int64_t bytes)
{
    if (bytes < 0 || bytes > INT32_MAX) return std::nullopt;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, ULONG(header.size()));
    if (!array) return std::nullopt;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) {
        SafeArrayDestroy(array);
        return std::nullopt;
    }
    std::memcpy(data, header.data(), header.size());
    SafeArrayUnaccessData(array);

    VARIANT args[3];
    for (VARIANT& v : args)
        VariantInit(&v);
    args[0].vt = VT_I4;  // arguments go last first
    args[0].lVal = LONG(bytes);
    args[1].vt = VT_I4;
    args[1].lVal = query;
    args[2].vt = VT_ARRAY | VT_UI1;
    args[2].parray = array;
    DISPPARAMS params{args, nullptr, 3, 0};
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr =
        converter->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    SafeArrayDestroy(array);
    std::optional<int64_t> count;
    if (SUCCEEDED(hr) && result.vt == VT_I4 && result.lVal >= 0) count = result.lVal;
    VariantClear(&result);
    if (FAILED(hr)) SetErrorInfo(0, nullptr);  // the caller gets an MMRESULT, not error information
    return count;
}

// Balances the COM initialisation acmStreamOpen may have done.
void ReleaseStream(Stream* stream)
{
    const bool uninitialise = stream->uninitialiseCom;
    delete stream;
    if (uninitialise) CoUninitialize();
}

// Fills the conversion description of a pair of records; false when this
// layer cannot size it.
bool DescribePair(const Record& source, const Record& destination, Stream& stream)
{
    if (source.rate == 0 || source.rate != destination.rate) return false;
    const bool sourcePcm = IsPlainPcm(source);
    const bool destinationPcm = IsPlainPcm(destination);
    if (destinationPcm) {
        stream.storedIsSource = true;
        stream.storedHeader = source.Header();
        stream.pcmFrame = destination.blockAlign;
        // GetByteCount counts a PCM source in its own size, others in 16 bits.
        stream.storedPcmFrame = sourcePcm ? source.blockAlign : DWORD(source.channels) * 2;
        return source.channels >= 1;
    }
    if (sourcePcm) {
        if (destination.tag == WAVE_FORMAT_PCM) return false;
        stream.storedIsSource = false;
        stream.storedHeader = destination.Header();
        stream.pcmFrame = source.blockAlign;
        stream.storedPcmFrame = DWORD(destination.channels) * 2;
        return destination.channels >= 1;
    }
    return false;
}

MMRESULT OpenStream(LPHACMSTREAM phas, const WAVEFORMATEX* pwfxSrc, const WAVEFORMATEX* pwfxDst, DWORD fdwOpen)
{
    const auto source = ReadRecord(pwfxSrc);
    const auto destination = ReadRecord(pwfxDst);
    if (!source || !destination) return ACMERR_NOTPOSSIBLE;
    auto* stream = new (std::nothrow) Stream;
    if (!stream) return MMSYSERR_NOMEM;
    if (!DescribePair(*source, *destination, *stream)) {
        delete stream;
        return ACMERR_NOTPOSSIBLE;
    }

    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    stream->uninitialiseCom = init == S_OK || init == S_FALSE;
    if (FAILED(init) && init != RPC_E_CHANGED_MODE) {
        ReleaseStream(stream);
        return ACMERR_NOTPOSSIBLE;
    }
    LPOLESTR name = const_cast<LPOLESTR>(u"GetByteCount");
    if (FAILED(CoCreateInstance(kClsidFormatConverter, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                stream->converter.PutVoid())) ||
        !stream->converter ||
        FAILED(stream->converter->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &stream->byteCount)) ||
        !AskByteCount(stream->converter.Get(), stream->byteCount, stream->storedHeader, kQueryPcmForStored, 0)) {
        // No converter, or a format its tables cannot size.
        stream->converter = nullptr;
        ReleaseStream(stream);
        return ACMERR_NOTPOSSIBLE;
    }
    if (fdwOpen & ACM_STREAMOPENF_QUERY) {
        stream->converter = nullptr;
        ReleaseStream(stream);
        if (phas) *phas = nullptr;
        return MMSYSERR_NOERROR;
    }
    {
        std::lock_guard<std::mutex> lock(LiveLock());
        LiveStreams().insert(stream);
    }
    *phas = reinterpret_cast<HACMSTREAM>(stream);
    return MMSYSERR_NOERROR;
}

// The stream behind a handle, with its converter held, or nothing.
std::optional<Stream> FindStream(HACMSTREAM has)
{
    std::lock_guard<std::mutex> lock(LiveLock());
    auto* stream = reinterpret_cast<Stream*>(has);
    if (!LiveStreams().count(stream)) return std::nullopt;
    Stream copy;
    copy.converter = stream->converter;
    copy.byteCount = stream->byteCount;
    copy.storedHeader = stream->storedHeader;
    copy.storedIsSource = stream->storedIsSource;
    copy.storedPcmFrame = stream->storedPcmFrame;
    copy.pcmFrame = stream->pcmFrame;
    return copy;
}

// Scales a frame count to bytes of a frame size; nothing beyond 32 bits.
std::optional<DWORD> FramesToBytes(int64_t frames, DWORD frameBytes)
{
    const int64_t bytes = frames * int64_t(frameBytes);
    if (bytes < 0 || bytes > int64_t(UINT32_MAX)) return std::nullopt;
    return DWORD(bytes);
}

std::optional<DWORD> SizeOf(const Stream& s, DWORD cbInput, bool bySource)
{
    // The stored side is measured by the table; the PCM side by frames.
    const bool inputIsStored = bySource == s.storedIsSource;
    IDispatch* converter = s.converter.Get();
    if (inputIsStored) {
        const auto pcm = AskByteCount(converter, s.byteCount, s.storedHeader, kQueryPcmForStored, cbInput);
        if (!pcm) return std::nullopt;
        return FramesToBytes(*pcm / s.storedPcmFrame, s.pcmFrame);
    }
    const int64_t frames = int64_t(cbInput / s.pcmFrame);
    const auto stored =
        AskByteCount(converter, s.byteCount, s.storedHeader, kQueryStoredForPcm, frames * int64_t(s.storedPcmFrame));
    if (!stored) return std::nullopt;
    return DWORD(*stored);
}

}  // namespace

EXTERN_C VEKCOM_API MMRESULT ACMAPI acmStreamOpen(LPHACMSTREAM phas, HACMDRIVER had, LPWAVEFORMATEX pwfxSrc,
                                                  LPWAVEFORMATEX pwfxDst, LPWAVEFILTER pwfltr, DWORD_PTR dwCallback,
                                                  DWORD_PTR dwInstance, DWORD fdwOpen)
{
    (void)dwCallback;
    (void)dwInstance;
    const bool query = (fdwOpen & ACM_STREAMOPENF_QUERY) != 0;
    if (phas && !query) *phas = nullptr;
    if ((!phas && !query) || !pwfxSrc || !pwfxDst) return MMSYSERR_INVALPARAM;
    if (fdwOpen & ~DWORD(ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_NONREALTIME)) return MMSYSERR_INVALFLAG;
    // There are no separate drivers to choose from.
    if (had) return MMSYSERR_INVALHANDLE;
    if (pwfltr) return ACMERR_NOTPOSSIBLE;
    try {
        return OpenStream(phas, pwfxSrc, pwfxDst, fdwOpen);
    } catch (const std::bad_alloc&) {
        return MMSYSERR_NOMEM;
    } catch (...) {
        return MMSYSERR_ERROR;
    }
}

EXTERN_C VEKCOM_API MMRESULT ACMAPI acmStreamSize(HACMSTREAM has, DWORD cbInput, LPDWORD pdwOutputBytes, DWORD fdwSize)
{
    try {
        const auto stream = FindStream(has);
        if (!stream) return MMSYSERR_INVALHANDLE;
        if (!pdwOutputBytes) return MMSYSERR_INVALPARAM;
        const DWORD kind = fdwSize & ACM_STREAMSIZEF_QUERYMASK;
        if ((fdwSize & ~DWORD(ACM_STREAMSIZEF_QUERYMASK)) ||
            (kind != ACM_STREAMSIZEF_SOURCE && kind != ACM_STREAMSIZEF_DESTINATION))
            return MMSYSERR_INVALFLAG;
        *pdwOutputBytes = 0;
        const auto size = SizeOf(*stream, cbInput, kind == ACM_STREAMSIZEF_SOURCE);
        if (!size) return ACMERR_NOTPOSSIBLE;
        *pdwOutputBytes = *size;
        return MMSYSERR_NOERROR;
    } catch (const std::bad_alloc&) {
        return MMSYSERR_NOMEM;
    } catch (...) {
        return MMSYSERR_ERROR;
    }
}

EXTERN_C VEKCOM_API MMRESULT ACMAPI acmStreamClose(HACMSTREAM has, DWORD fdwClose)
{
    auto* stream = reinterpret_cast<Stream*>(has);
    {
        std::lock_guard<std::mutex> lock(LiveLock());
        if (!LiveStreams().count(stream)) return MMSYSERR_INVALHANDLE;
        if (fdwClose != 0) return MMSYSERR_INVALFLAG;
        LiveStreams().erase(stream);
    }
    stream->converter = nullptr;
    ReleaseStream(stream);
    return MMSYSERR_NOERROR;
}
