#include "components/formatsettings/audioformat.h"

#include "components/formatsettings/bytearray.h"
#include "components/formatsettings/properties.h"
#include "components/formatsettings/sourceformat.h"

namespace vekfmt {

namespace {

const ClassInfo& Self() { return kAudioFormatClass; }

}  // namespace

HRESULT CreateAudioFormat(const FormatRecord& record, IAudioFormat** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    try {
        vekcom::ComPtr<AudioFormat> object;
        HRESULT hr = vekcom::CreateObject(object);
        if (FAILED(hr)) return hr;
        object->SetRecord(record);
        *out = object.Detach();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT AudioFormat::Put16(uint16_t& field, LONG value, const char16_t* name)
{
    if (value < 0 || value > 0xFFFF)
        return Raise(E_INVALIDARG, std::u16string(name) + u" must be between 0 and 65535.", Self());
    field = uint16_t(value);
    return S_OK;
}

HRESULT AudioFormat::Put31(uint32_t& field, LONG value, const char16_t* name)
{
    if (value < 0) return Raise(E_INVALIDARG, std::u16string(name) + u" must not be negative.", Self());
    field = uint32_t(value);
    return S_OK;
}

HRESULT AudioFormat::get_FormatTag(LONG* pVal) { return GetLong(record_.formatTag, pVal); }
HRESULT AudioFormat::get_Channels(LONG* pVal) { return GetLong(record_.channels, pVal); }
HRESULT AudioFormat::get_SampleRate(LONG* pVal) { return GetLong(LONG(record_.sampleRate), pVal); }
HRESULT AudioFormat::get_BlockAlign(LONG* pVal) { return GetLong(record_.blockAlign, pVal); }
HRESULT AudioFormat::get_AvgBytesPerSec(LONG* pVal) { return GetLong(LONG(record_.avgBytesPerSec), pVal); }
HRESULT AudioFormat::get_SampleSize(LONG* pVal) { return GetLong(record_.bitsPerSample, pVal); }
HRESULT AudioFormat::get_ExtraDataSize(LONG* pVal) { return GetLong(LONG(record_.extra.size()), pVal); }

HRESULT AudioFormat::put_FormatTag(LONG newVal)
{
    return Guard(Self(), [&] { return Put16(record_.formatTag, newVal, u"FormatTag"); });
}
HRESULT AudioFormat::put_Channels(LONG newVal)
{
    return Guard(Self(), [&] { return Put16(record_.channels, newVal, u"Channels"); });
}
HRESULT AudioFormat::put_SampleRate(LONG newVal)
{
    return Guard(Self(), [&] { return Put31(record_.sampleRate, newVal, u"SampleRate"); });
}
HRESULT AudioFormat::put_BlockAlign(LONG newVal)
{
    return Guard(Self(), [&] { return Put16(record_.blockAlign, newVal, u"BlockAlign"); });
}
HRESULT AudioFormat::put_AvgBytesPerSec(LONG newVal)
{
    return Guard(Self(), [&] { return Put31(record_.avgBytesPerSec, newVal, u"AvgBytesPerSec"); });
}
HRESULT AudioFormat::put_SampleSize(LONG newVal)
{
    return Guard(Self(), [&] { return Put16(record_.bitsPerSample, newVal, u"SampleSize"); });
}

HRESULT AudioFormat::put_ExtraDataSize(LONG newVal)
{
    return Guard(Self(), [&] {
        if (newVal < 0 || size_t(newVal) > kMaxExtraSize)
            return Raise(E_INVALIDARG, u"ExtraDataSize must be between 0 and 162.", Self());
        record_.extra.resize(size_t(newVal), 0);
        return S_OK;
    });
}

HRESULT AudioFormat::get_ExtraData(SAFEARRAY** pVal)
{
    return Guard(Self(), [&] {
        HRESULT hr = MakeByteArray(record_.extra, pVal);
        if (hr == E_OUTOFMEMORY) return Raise(hr, u"Out of memory.", Self());
        return hr;
    });
}

HRESULT AudioFormat::put_ExtraData(SAFEARRAY* newVal)
{
    return Guard(Self(), [&] {
        switch (ReadByteArray(newVal, kMaxExtraSize, record_.extra)) {
        case ByteArrayRead::Ok: return S_OK;
        case ByteArrayRead::TooLarge: return Raise(E_INVALIDARG, u"ExtraData holds more than 162 bytes.", Self());
        case ByteArrayRead::NotBytes: break;
        }
        return Raise(E_INVALIDARG, u"ExtraData must be a one-dimensional array of bytes.", Self());
    });
}

HRESULT AudioFormat::SetFromQuickTimeMenu(VARIANT_BOOL* Result) { return GetBool(false, Result); }
HRESULT AudioFormat::SetFromACMMenu(VARIANT_BOOL* Result) { return GetBool(false, Result); }

HRESULT AudioFormat::SetFromFile(BSTR FileName, VARIANT_BOOL* Result)
{
    if (!Result) return E_POINTER;
    *Result = VARIANT_FALSE;
    return Guard(Self(), [&] {
        auto record = ReadSourceFormat(FileName);
        if (!record) return S_OK;
        record_ = std::move(*record);
        *Result = VARIANT_TRUE;
        return S_OK;
    });
}

}  // namespace vekfmt
