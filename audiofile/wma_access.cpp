#include "audiofile/wma_access.h"

#include "external/wma_calls.h"

#include <vekcom/oleauto.h>

#include <algorithm>
#include <array>

namespace vek {

namespace {

constexpr uint16_t kPcmTag = 0x0001;
constexpr uint16_t kExtensibleTag = 0xFFFE;
constexpr uint16_t kExtensibleExtraSize = 22;
// The standard PCM sub-format of the extensible layout, as stored.
constexpr std::array<uint8_t, 16> kPcmSubFormat = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                   0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Size and Samples of the component: 32 bits sign-extended in range mode
// 1, else 64 bits.
int64_t QuantityByMode(const WmaInfo& info, const char16_t* name, int32_t rangeMode)
{
    const int64_t value = info.Quantity(name);
    return rangeMode == 1 ? int64_t(int32_t(uint32_t(uint64_t(value)))) : value;
}

// The PCM arrays the component delivers: 3 or more channels in the
// extensible layout, else plain PCM.
WaveFormat DeliveredPcm(const StreamInfo& info)
{
    WaveFormat format;
    const uint16_t channels = uint16_t(info.Channels);
    const uint16_t bits = uint16_t(info.SampleSize);
    const uint16_t blockAlign = uint16_t(uint32_t(channels) * bits / 8);
    format.SetChannels(channels);
    format.SetSampleRate(uint32_t(info.SampleRate));
    format.SetBitsPerSample(bits);
    format.SetBlockAlign(blockAlign);
    format.SetAvgBytesPerSec(uint32_t(uint64_t(blockAlign) * uint32_t(info.SampleRate)));
    if (info.Channels >= 3) {
        format.SetFormatTag(kExtensibleTag);
        format.SetStoredExtraSize(kExtensibleExtraSize);
        format.SetExtra16(0, bits);
        format.SetExtra32(2, uint32_t(info.ChannelsMask));
        std::copy(kPcmSubFormat.begin(), kPcmSubFormat.end(),
                  format.Bytes().begin() + ptrdiff_t(WaveFormat::kHeaderSize + 6));
    } else {
        format.SetFormatTag(kPcmTag);
    }
    return format;
}

// A one-dimensional array of bytes from 0, the only kind handed on: the
// component's array goes to the host and the read converter as it is.
bool IsPlainByteArray(SAFEARRAY* array)
{
    return SafeArrayGetDim(array) == 1 && SafeArrayGetElemsize(array) == 1 && array->rgsabound[0].lLbound == 0 &&
           (array->rgsabound[0].cElements == 0 || array->pvData);
}

// The values of a stream description both the open and the create take.
void TakeFormat(const WmaInfo& output, StreamInfo& info)
{
    info.FormatTag = output.Long(u"FormatTag");
    info.Bitrate = output.Long(u"Bitrate");
    info.SampleSize = output.Long(u"SampleSize");
    info.BlockAlign = output.Long(u"BlockAlign");
    info.Channels = output.Long(u"Channels");
    info.CompressRate = output.Double(u"CompressRate");
    info.SampleRate = output.Long(u"SampleRate");
    info.ChannelsMask = output.Long(u"ChannelsMask");
}

}  // namespace

HRESULT WmaAccess::Open(IUnknown* component, BSTR path, int32_t rangeMode, StreamInfo& info, WaveFormat& format)
{
    Close();
    const HRESULT opened = WmaOpenForReading(component, path);
    if (opened != S_OK) return opened;
    component_ = vekcom::ComPtr<IUnknown>(component);
    rangeMode_ = rangeMode;
    WmaInfo output;
    HRESULT hr = output.FromFileComponent(component);
    if (FAILED(hr)) return hr;
    TakeFormat(output, info);
    info.MaxBitrate = info.AverageBitrate = info.Bitrate;
    info.Size = QuantityByMode(output, u"Size", rangeMode);
    info.Samples = QuantityByMode(output, u"Samples", rangeMode);
    hr = output.Text(u"FormatString", info.FormatString);
    if (FAILED(hr)) info.FormatString.Reset();
    format = DeliveredPcm(info);
    size_ = info.Size;
    position_ = 0;
    return S_OK;
}

HRESULT WmaAccess::Create(IUnknown* component, BSTR path, StreamInfo& info)
{
    Close();
    const HRESULT created = WmaCreateForWriting(component, path);
    if (created != S_OK) return created;
    component_ = vekcom::ComPtr<IUnknown>(component);
    size_ = position_ = 0;
    WmaInfo output;
    HRESULT hr = output.FromFileComponent(component);
    if (FAILED(hr)) return hr;
    TakeFormat(output, info);
    return S_OK;
}

HRESULT WmaAccess::ReadBlock(int64_t size, int32_t rangeMode, SafeArrayPtr& array, StreamInfo& info)
{
    array.reset();
    if (!component_) return E_POINTER;
    const int64_t wanted = std::max<int64_t>(size, 0) + (dropBytes_ > 0 ? dropStored_ : 0);
    const int32_t asked = int32_t(std::clamp<int64_t>(wanted, 0, INT32_MAX));
    SAFEARRAY* block = nullptr;
    const HRESULT hr = WmaReadBlock(component_.Get(), asked, &block);
    array.reset(block);
    if (hr != S_OK) {
        array.reset();
        return hr;
    }
    if (array && !IsPlainByteArray(array.get())) array.reset();
    TakePosition(rangeMode);
    info.Position = position_;
    return DropFrom(array);
}

void WmaAccess::DropFrames(int64_t frames, uint32_t frameBytes, int64_t storedBytes)
{
    dropBytes_ = frames > 0 ? frames * frameBytes : 0;
    dropStored_ = dropBytes_ > 0 ? storedBytes : 0;
}

// The array without the PCM still to be dropped after its head.
HRESULT WmaAccess::DropFrom(SafeArrayPtr& array)
{
    if (dropBytes_ <= 0 || !array) return S_OK;
    const std::span<const uint8_t> bytes = BytesOf(array.get());
    const size_t head = HeadSizeOf(bytes);
    if (head == 0 || bytes.size() <= head) return S_OK;
    const size_t drop = size_t(std::min<int64_t>(dropBytes_, int64_t(bytes.size() - head)));
    SafeArrayPtr kept = NewByteArray(bytes.size() - drop);
    if (!kept) return E_OUTOFMEMORY;
    std::span<uint8_t> into = BytesOf(kept.get());
    std::copy(bytes.begin(), bytes.begin() + ptrdiff_t(head), into.begin());
    std::copy(bytes.begin() + ptrdiff_t(head + drop), bytes.end(), into.begin() + ptrdiff_t(head));
    array = std::move(kept);
    dropBytes_ -= int64_t(drop);
    if (dropBytes_ <= 0) dropStored_ = 0;
    return S_OK;
}

HRESULT WmaAccess::WriteBlock(SAFEARRAY* array, StreamInfo& info)
{
    if (!component_) return E_POINTER;
    HRESULT hr = WmaWriteBlock(component_.Get(), array);
    if (FAILED(hr)) return hr;
    WmaInfo output;
    if (FAILED(output.FromFileComponent(component_.Get()))) return S_OK;
    info.Duration = output.Changed(u"Duration", VT_I8);
    info.Samples = output.Changed(u"Samples", VT_I8);
    info.Size = size_ = output.Changed(u"Size", VT_I8);
    info.Position = position_ = output.Changed(u"Position", VT_I8);
    return S_OK;
}

HRESULT WmaAccess::SeekStream(const VARIANT& position, LONG origin, int32_t rangeMode)
{
    if (!component_) return E_POINTER;
    DropFrames(0, 0, 0);
    VARIANT current;
    const HRESULT hr = WmaSeekStream(component_.Get(), position, origin, &current);
    VariantClear(&current);
    if (FAILED(hr)) return hr;
    TakePosition(rangeMode);
    return S_OK;
}

void WmaAccess::Seek(int64_t offset, SeekOrigin origin)
{
    VARIANT position;
    VariantInit(&position);
    position.vt = VT_I8;
    position.llVal = offset;
    SeekStream(position, origin, rangeMode_);
}

HRESULT WmaAccess::Close()
{
    if (!component_) return S_OK;
    const HRESULT hr = WmaCloseStream(component_.Get());
    if (FAILED(hr)) return hr;
    component_ = nullptr;
    size_ = position_ = 0;
    DropFrames(0, 0, 0);
    return S_OK;
}

void WmaAccess::TakePosition(int32_t rangeMode)
{
    WmaInfo output;
    if (FAILED(output.FromFileComponent(component_.Get()))) return;
    position_ = QuantityByMode(output, u"Position", rangeMode);
}

}  // namespace vek
