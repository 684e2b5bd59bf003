#include "audiofile/bytearray.h"

#include "containers/byte_reader.h"

#include <cstring>

namespace vek {

SafeArrayPtr NewByteArray(size_t size)
{
    if (size > kMaxByteArray) return nullptr;
    // SafeArrayCreateVector hands out zeroed storage already.
    SafeArrayPtr array(SafeArrayCreateVector(VT_UI1, 0, ULONG(size)));
    if (array && size && BytesOf(array.get()).size() != size) return nullptr;
    return array;
}

SafeArrayPtr NewByteArray(std::span<const uint8_t> bytes)
{
    SafeArrayPtr array = NewByteArray(bytes.size());
    if (array && !bytes.empty()) std::memcpy(BytesOf(array.get()).data(), bytes.data(), bytes.size());
    return array;
}

std::span<uint8_t> BytesOf(SAFEARRAY* array)
{
    if (!array || SafeArrayGetDim(array) != 1 || SafeArrayGetElemsize(array) != 1 || !array->pvData) return {};
    return {static_cast<uint8_t*>(array->pvData), size_t(array->rgsabound[0].cElements)};
}

size_t HeadSizeOf(std::span<const uint8_t> bytes)
{
    if (bytes.size() < WaveFormat::kHeaderSize) return 0;
    const size_t head = WaveFormat::kHeaderSize + Le16At(bytes, 16).value_or(0);
    return head <= bytes.size() ? head : 0;
}

std::span<const uint8_t> HeadOf(const WaveFormat& format)
{
    return std::span<const uint8_t>(format.Bytes()).first(format.HeadSize());
}

}  // namespace vek
