#include "byte_array.h"

#include <cstring>

namespace vekconv {

SafeArrayPtr NewByteArray(std::span<const uint8_t> bytes)
{
    if (bytes.size() > kMaxByteArray) return nullptr;
    SafeArrayPtr array(SafeArrayCreateVector(VT_UI1, 0, ULONG(bytes.size())));
    if (!array) return nullptr;
    if (bytes.empty()) return array;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array.get(), &data)) || !data) return nullptr;
    std::memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(array.get());
    return array;
}

bool ReadByteArray(SAFEARRAY* array, std::vector<uint8_t>& out)
{
    out.clear();
    if (!array) return true;
    if (SafeArrayGetDim(array) != 1 || SafeArrayGetElemsize(array) != 1) return false;
    const size_t count = array->rgsabound[0].cElements;
    if (count == 0) return true;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data)) || !data) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    out.assign(bytes, bytes + count);
    SafeArrayUnaccessData(array);
    return true;
}

}  // namespace vekconv
